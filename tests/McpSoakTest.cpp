// One ov-serve-mcp serving thousands of mixed calls in both protocol eras (stateless requests
// carrying the protocol version in _meta, and handshake requests after initialize) while another
// process keeps adding, rewriting, renaming and removing meetings and switching access, as the
// host application does while it records. Each change is one atomic step on the file system, so
// every answer must be the CLI's answer for the store as it was just before or just after some
// change the call overlapped, never a mixture of two; and the server's memory stays flat. The
// handshake client and a stateless stream are subscribed to the list and to the latest meeting
// meanwhile: each change to what they watch must be told to each of them after it was made.

#include "Command/Run.h"
#include "InteractiveProcess.h"
#include "MCP/Prompts.h"
#include "Meetings/ReadError.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <strings.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;

namespace {

#ifdef OV_SERVE_SANITIZED
constexpr int callCount = 1200;
#else
constexpr int callCount = 6000;
#endif
// Calls between two changes of the store; the changer runs on its own, so changes still land
// in the middle of calls.
constexpr int callsPerChange = 7;

const std::string idA = "A1000000-0000-4000-8000-000000000001";
const std::string idB = "B2000000-0000-4000-8000-000000000002";
const std::string idC = "C3000000-0000-4000-8000-000000000003";
const std::string idD = "D4000000-0000-4000-8000-000000000004";

OrvaServeMeetings::Meeting meeting(const std::string& id, const std::string& title, int day, const std::string& said) {
    OrvaServeMeetings::Meeting m;
    m.id = uuid(id);
    m.title = title;
    m.languageCode = "en";
    m.startedAt = utc(2026, 11, day, 9, 30);
    m.endedAt = utc(2026, 11, day, 10, 5);
    m.state = "completed";
    const auto ana = uuid("AAAAAAAA-0000-4000-8000-000000000001");
    const auto ben = uuid("BBBBBBBB-0000-4000-8000-000000000002");
    m.speakers = {{ana, "Ana", true, std::nullopt}, {ben, "Ben Okafor", false, std::nullopt}};
    m.transcriptSegments = {segment(1, 4, said, ana), segment(31, 40, "The budget is due on Thursday.", ben),
                            segment(61, 70, "Next steps: " + said, std::nullopt)};
    return m;
}

std::string preferences(bool access) {
    return access ? TestSupport::accessOnPreferences
                  : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n</dict>\n</plist>\n";
}

// The store and preferences under one home, changed only by whole-file or whole-folder renames
// from a staging folder beside the store, so that a reader sees each change at once or not at all.
struct Home {
    TestSupport::TempDir home;
    std::string store = home / ".local/share/Orvane/Meetings";
    std::string staging = home / "staging";
    int staged = 0;

    std::string stagedPath() { return staging + "/" + std::to_string(staged++); }

    void putFile(const std::string& path, const std::string& content) {
        const std::string temporary = stagedPath();
        TestSupport::writeFile(temporary, content);
        fs::rename(temporary, path);
    }
    void add(const std::string& folder, const OrvaServeMeetings::Meeting& m) {
        const std::string temporary = stagedPath();
        TestSupport::writeSession(staging, fs::path(temporary).filename().string(), m);
        fs::rename(temporary, store + "/" + folder);
    }
    void rewrite(const std::string& folder, const OrvaServeMeetings::Meeting& m) {
        putFile(store + "/" + folder + "/session.json", TestSupport::sessionJson(m));
    }
    void remove(const std::string& folder) {
        const std::string temporary = stagedPath();
        fs::rename(store + "/" + folder, temporary);
        fs::remove_all(temporary);
    }
    void access(bool on) { putFile(home / ".config/com.OrvaApp.app.plist", preferences(on)); }
};

// A starting store and changes in a cycle that ends where it started: state k is the store
// after change k, and state 0 (and every multiple of the cycle's length) is the starting one.
struct Cycle {
    std::function<void(Home&)> start;
    std::vector<std::function<void(Home&)>> changes;
};

void homeFolders(Home& h) {
    TestSupport::makeDirectories(h.staging);
    TestSupport::makeDirectories(h.store);
    TestSupport::makeDirectories(h.home / ".config");
    h.access(true);
}

// A session file that is no meeting (the CLI skips it) stands for a meeting not there yet.
const std::string notAMeeting = "{}";

// Every change replaces one file whose path stays: a meeting appears and disappears by its
// session file turning into a meeting and back, as a recording starts and is discarded.
const Cycle filesReplaced = {
    [](Home& h) {
        homeFolders(h);
        h.add("a", meeting(idA, "Alpha", 1, "Budget review starts."));
        h.add("b", meeting(idB, "Beta", 2, "Hiring plan."));
        h.add("c", meeting(idC, "Gamma", 3, "Roadmap and budget."));
        TestSupport::writeFile(h.store + "/d/session.json", notAMeeting);
    },
    {
        [](Home& h) { h.rewrite("d", meeting(idD, "Delta launch", 4, "A new budget meeting.")); },
        [](Home& h) { h.rewrite("a", meeting(idA, "Alpha, rewritten", 1, "Budget review begins again.")); },
        [](Home& h) { h.putFile(h.store + "/c/session.json", notAMeeting); },
        [](Home& h) { h.access(false); },
        [](Home& h) { h.access(true); },
        [](Home& h) { h.rewrite("c", meeting(idC, "Gamma", 3, "Roadmap and budget.")); },
        [](Home& h) { h.rewrite("a", meeting(idA, "Alpha", 1, "Budget review starts.")); },
        [](Home& h) { h.putFile(h.store + "/d/session.json", notAMeeting); },
        [](Home& h) { h.rewrite("b", meeting(idB, "Beta, moved to the 5th", 5, "Hiring plan.")); },
        [](Home& h) { h.rewrite("b", meeting(idB, "Beta", 2, "Hiring plan.")); },
    },
};

// Whole meeting folders come, are renamed and go, as the host application files recordings.
const Cycle foldersMoved = {
    [](Home& h) {
        homeFolders(h);
        h.add("a", meeting(idA, "Alpha", 1, "Budget review starts."));
        h.add("b", meeting(idB, "Beta", 2, "Hiring plan."));
        h.add("c", meeting(idC, "Gamma", 3, "Roadmap and budget."));
    },
    {
        [](Home& h) { h.add("d", meeting(idD, "Delta launch", 4, "A new budget meeting.")); },
        [](Home& h) { h.rewrite("a", meeting(idA, "Alpha, rewritten", 1, "Budget review begins again.")); },
        [](Home& h) { fs::rename(h.store + "/b", h.store + "/b-renamed"); },
        [](Home& h) { h.remove("c"); },
        [](Home& h) { h.access(false); },
        [](Home& h) { h.access(true); },
        [](Home& h) { h.add("c", meeting(idC, "Gamma", 3, "Roadmap and budget.")); },
        [](Home& h) { h.rewrite("a", meeting(idA, "Alpha", 1, "Budget review starts.")); },
        [](Home& h) { h.remove("d"); },
        [](Home& h) { fs::rename(h.store + "/b-renamed", h.store + "/b"); },
    },
};

// What a call's answer is reduced to for comparing: the text and whether it failed.
struct Answer {
    std::string text;
    bool failed = false;
    bool operator==(const Answer&) const = default;
};

enum class Kind { tool, prompt, resourceList, resourceRead, completion };

struct Call {
    Kind kind;
    std::string method;
    std::string params;               // without _meta
    std::vector<std::string> words;   // the CLI's words (for the lists and completion: meet list --json)
};

const std::vector<Call> calls = {
    {Kind::tool, "tools/call", R"({"name":"list_meetings","arguments":{}})", {"meet", "list"}},
    {Kind::tool, "tools/call", R"({"name":"show_meeting","arguments":{"id":"latest"}})", {"meet", "show", "--", "latest"}},
    {Kind::tool, "tools/call", R"({"name":"show_meeting","arguments":{"id":"B2","from":"0:30"}})",
     {"meet", "show", "--from", "0:30", "--", "B2"}},
    {Kind::tool, "tools/call", R"({"name":"search_meetings","arguments":{"query":"budget"}})", {"meet", "search", "--", "budget"}},
    {Kind::tool, "tools/call", R"({"name":"meeting_access_status","arguments":{}})", {"status"}},
    {Kind::tool, "tools/call", R"({"name":"show_meeting","arguments":{"id":"latest","json":true,"wait_for_previous":true}})",
     {"meet", "show", "--json", "--", "latest"}},
    {Kind::tool, "tools/call", R"({"name":"get_meeting_summary","arguments":{"id":"A1"}})", {"meet", "summary", "--", "A1"}},
    {Kind::prompt, "prompts/get", R"({"name":"summarize_meeting","arguments":{"id":"a1"}})", {"meet", "show", "--", "a1"}},
    {Kind::resourceList, "resources/list", "{}", {"meet", "list", "--json", "--limit", "1000000"}},
    {Kind::resourceRead, "resources/read", R"({"uri":"orvane://meetings/latest"})", {"meet", "show", "--", "latest"}},
    {Kind::resourceRead, "resources/read", R"({"uri":"orvane://meetings/D4"})", {"meet", "show", "--", "D4"}},
    {Kind::completion, "completion/complete",
     R"({"ref":{"type":"ref/prompt","name":"summarize_meeting"},"argument":{"name":"id","value":""}})",
     {"meet", "list", "--json", "--limit", "1000000"}},
    {Kind::completion, "completion/complete",
     R"({"ref":{"type":"ref/resource","uri":"orvane://meetings/{id}"},"argument":{"name":"id","value":"c"}})",
     {"meet", "list", "--json", "--limit", "1000000"}},
};

const std::string modernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"soak","version":"1"},"io.modelcontextprotocol/clientCapabilities":{}})";

std::string requestLine(int id, const Call& call, bool modern) {
    std::string params = call.params;
    if (modern) params = params == "{}" ? "{" + modernMeta + "}" : "{" + modernMeta + "," + params.substr(1);
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + call.method + R"(","params":)" + params + "}\n";
}

// "id<TAB>title" per offered meeting, newest first, from `meet list --json`; the completion's
// values are the ids starting with `typed`, case-insensitive.
std::string listedMeetings(simdjson::dom::parser& parser, const std::string& json, Kind kind, const std::string& typed) {
    simdjson::dom::array meetings;
    if (parser.parse(json).get_array().get(meetings)) return {};
    std::string text;
    for (simdjson::dom::element m : meetings) {
        const std::string id(m["id"].get_string().value_unsafe());
        if (kind == Kind::completion) {
            if (strncasecmp(id.c_str(), typed.c_str(), typed.size()) == 0) text += id + "\n";
        } else {
            text += id + "\t" + std::string(m["title"].get_string().value_unsafe()) + "\n";
        }
    }
    return text;
}

std::string typedValue(const Call& call) {
    const auto at = call.params.find(R"("value":")");
    return call.params.substr(at + 9, call.params.find('"', at + 9) - at - 9);
}

// The CLI's answer to `call` on the store as it is now.
Answer expectedAnswer(const Call& call, const std::map<std::string, std::string>& environment, simdjson::dom::parser& parser) {
    const auto run = TestSupport::runProgram(OV_SERVE_BINARY, call.words, environment);
    std::string text = run.exitCode == 0 ? run.out : run.err;
    if (text.ends_with('\n')) text.pop_back();
    const std::string usageBlock = "\n\n" + std::string(OrvaServeCommand::usage);
    if (text.ends_with(usageBlock)) text.resize(text.size() - usageBlock.size());
    switch (call.kind) {
    case Kind::tool: return {text, run.exitCode != 0};
    case Kind::prompt: {
        const std::string instructions(OrvaServeMCP::defaultSummaryPrompt);
        const std::string id = call.words.back();
        if (run.exitCode == 0) return {instructions + "\n\n" + text, false};
        // An id that names no meeting gives the prompt that tells the model to read it.
        if (text == OrvaServeMeetings::ReadError::notFound(id).errorDescription() ||
            text == OrvaServeMeetings::ReadError::noMeetings().errorDescription())
            return {OrvaServeMCP::unreadMeetingPrompt(id, instructions), false};
        return {text, true};
    }
    // A meeting read as a resource is the bytes meet show writes, final line feed included.
    case Kind::resourceRead: return {run.exitCode == 0 ? run.out : text, run.exitCode != 0};
    case Kind::resourceList:
    case Kind::completion:
        return {run.exitCode == 0 ? listedMeetings(parser, run.out, call.kind, call.kind == Kind::completion ? typedValue(call) : "") : "", false};
    }
    return {};
}

// The server's reply reduced the same way; `problem` says what is wrong with its shape.
Answer actualAnswer(const Call& call, simdjson::dom::element reply, bool modern, std::string& problem) {
    simdjson::dom::element result;
    std::string_view text;
    if (reply["result"].get(result)) {
        if (reply["error"]["message"].get_string().get(text)) problem = "neither a result nor an error";
        return {std::string(text), true};
    }
    std::string_view resultType;
    if (modern && (result["resultType"].get_string().get(resultType) || resultType != "complete"))
        problem = "a modern result without resultType \"complete\"";
    switch (call.kind) {
    case Kind::tool: {
        bool isError = false;
        if (result["isError"].get_bool().get(isError)) isError = false;
        if (result["content"].at(0)["text"].get_string().get(text)) problem = "no text content";
        return {std::string(text), isError};
    }
    case Kind::prompt:
        if (result["messages"].at(0)["content"]["text"].get_string().get(text)) problem = "no prompt message";
        return {std::string(text), false};
    case Kind::resourceRead:
        if (result["contents"].at(0)["text"].get_string().get(text)) problem = "no text contents";
        return {std::string(text), false};
    case Kind::resourceList: {
        std::string listed;
        simdjson::dom::array resources;
        if (result["resources"].get_array().get(resources)) problem = "no resources";
        for (simdjson::dom::element resource : resources) {
            std::string_view uri, name;
            if (resource["uri"].get_string().get(uri) || resource["name"].get_string().get(name)) problem = "a resource without uri or name";
            if (uri.starts_with("skill://")) continue;
            constexpr std::string_view prefix = "orvane://meetings/";
            if (!uri.starts_with(prefix)) problem = "a resource that is not a meeting: " + std::string(uri);
            else listed += std::string(uri.substr(prefix.size())) + "\t" + std::string(name) + "\n";
        }
        return {listed, false};
    }
    case Kind::completion: {
        std::string values;
        simdjson::dom::array array;
        if (result["completion"]["values"].get_array().get(array)) problem = "no completion values";
        for (simdjson::dom::element value : array) values += std::string(value.get_string().value_unsafe()) + "\n";
        return {values, false};
    }
    }
    return {};
}

// A failed answer carries the CLI's message; a resource read that fails may add to it.
bool matches(const Call& call, const Answer& actual, const Answer& expected) {
    if (actual.failed != expected.failed) return false;
    if (expected.failed && call.kind == Kind::resourceRead) return actual.text.find(expected.text) != std::string::npos;
    return actual.text == expected.text;
}

long residentKiB(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status) return -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (std::string_view(line).starts_with("VmRSS:")) kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kib;
}

// Shared between this process and the changer, which is forked from it.
struct Progress {
    std::atomic<int> callsDone{0};
    std::atomic<int> changesDone{0};
    std::atomic<int> changesWanted{0};
};

// Serves callCount mixed calls in both eras from one server while a forked changer walks
// `cycle` round and round, and checks every answer against the CLI's for the states the call
// overlapped, then the server's memory and exit.
void soak(const Cycle& cycle) {
    const auto& changes = cycle.changes;
    Home h;
    cycle.start(h);
    const std::map<std::string, std::string> environment{{"HOME", h.home.path()}, {"PATH", "/usr/bin:/bin"}, {"TZ", "Europe/Berlin"}};

    // The CLI's answers in every state of the cycle, recorded on the same home by applying the
    // same changes; after the last one the store is the starting one again.
    simdjson::dom::parser cliParser;
    std::vector<std::vector<Answer>> expected(changes.size());
    for (std::size_t state = 0; state <= changes.size(); ++state) {
        std::vector<Answer> answers;
        for (const Call& call : calls) answers.push_back(expectedAnswer(call, environment, cliParser));
        if (state == changes.size()) {
            ASSERT_EQ(answers, expected[0]) << "the cycle of changes must end at the starting store";
        } else {
            expected[state] = std::move(answers);
            changes[state](h);
        }
    }
    // The calls can tell the first change happened, and access goes off somewhere in the cycle.
    EXPECT_NE(expected[0], expected[1]);
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const std::vector<Answer>& answers) {
        return answers[4].text.starts_with("Meeting access: off");
    }));

    InteractiveProcess::Process server(OV_SERVE_MCP_BINARY, {}, environment);
    ASSERT_TRUE(server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                            R"("capabilities":{},"clientInfo":{"name":"soak","version":"1"}}})" "\n"
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"));
    ASSERT_TRUE(server.readReply());
    // The handshake client hears of the list from the one it sees now, and of the latest meeting;
    // a stateless stream hears of both too.
    ASSERT_TRUE(server.send(R"({"jsonrpc":"2.0","id":-1,"method":"resources/list","params":{}})" "\n"
                            R"({"jsonrpc":"2.0","id":-2,"method":"resources/subscribe","params":{"uri":"orvane://meetings/latest"}})" "\n"));
    ASSERT_TRUE(server.readReply());
    ASSERT_EQ(server.readReply(), R"({"id":-2,"jsonrpc":"2.0","result":{}})");
    ASSERT_TRUE(server.send(R"({"jsonrpc":"2.0","id":"soak","method":"subscriptions/listen","params":{)" + modernMeta +
                            R"(,"notifications":{"resourcesListChanged":true,"resourceSubscriptions":["orvane://meetings/latest"]}}})" "\n"));
    const auto acknowledged = server.readLine();
    ASSERT_TRUE(acknowledged && acknowledged->find(R"("resourceSubscriptions":["orvane:\/\/meetings\/latest"],"resourcesListChanged":true)") !=
                                   std::string::npos)
        << acknowledged.value_or("(none)");
    // Each notification told, by subscriber and kind: how many replies had been read before it.
    std::map<std::pair<std::string, std::string>, std::vector<int>> told;
    std::vector<std::string> strange;
    const auto takeNotifications = [&](int repliesBefore) {
        for (const std::string& line : server.notifications) {
            const std::string who = line.find(R"("io.modelcontextprotocol\/subscriptionId":"soak")") != std::string::npos ? "stream" : "handshake";
            if (line.find("notifications/resources/list_changed") != std::string::npos) {
                told[{who, "list"}].push_back(repliesBefore);
            } else if (line.find(R"(notifications/resources/updated","params":{)") != std::string::npos &&
                       line.ends_with(R"("uri":"orvane:\/\/meetings\/latest"}})")) {
                told[{who, "latest"}].push_back(repliesBefore);
            } else {
                strange.push_back(line);
            }
        }
        server.notifications.clear();
    };

    auto* progress = static_cast<Progress*>(
        mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    new (progress) Progress;
    const int totalChanges = callCount / callsPerChange;
    const pid_t tester = getpid();
    const pid_t changer = fork();
    ASSERT_GE(changer, 0);
    if (changer == 0) {
        // The changer makes change n once n * callsPerChange calls are done, without waiting
        // for the call in flight, until it has made them all. A call ends between one change being
        // counted and the next starting, so no call overlaps more than one change: an answer may
        // be the store's before or after that change, and a mixture is a fault.
        int status = 0;
        try {
            int callsAtLastChange = -1;
            for (int n = 1; n <= totalChanges; ++n) {
                while ((progress->callsDone.load() < n * callsPerChange || progress->callsDone.load() <= callsAtLastChange) &&
                       progress->changesWanted.load() < n) {
                    // A test that stopped early (a failed assertion) waits for no change any more.
                    if (getppid() != tester) _exit(1);
                    usleep(100);
                }
                changes[static_cast<std::size_t>(n - 1) % changes.size()](h);
                progress->changesDone.store(n);
                callsAtLastChange = progress->callsDone.load();
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "changer: %s\n", error.what());
            status = 1;
        }
        _exit(status);
    }

    simdjson::dom::parser replyParser;
    int mismatches = 0;
    long residentAfterWarmUp = -1;
    std::set<int> statesSeen;
    // The calls whose answers the subscriptions follow: resources/list and the latest meeting read.
    constexpr std::size_t listCall = 8, latestCall = 9;
    std::map<std::size_t, std::pair<int, std::string>> lastRead;  // by call: the reply's number and text
    std::map<std::size_t, std::pair<int, int>> readBetween;        // ... and the changes made before and after it
    for (int i = 0; i < callCount; ++i) {
        const std::size_t which = static_cast<std::size_t>(i) % calls.size();
        const Call& call = calls[which];
        const bool modern = (i / static_cast<int>(calls.size())) % 2 == 0;
        const int before = progress->changesDone.load();
        ASSERT_TRUE(server.send(requestLine(i + 1, call, modern)));
        const auto line = server.readReply();
        ASSERT_TRUE(line) << "no reply to call " << i + 1 << "; standard error: " << server.errorText();
        const int after = progress->changesDone.load();
        progress->callsDone.store(i + 1);
        // What came with this reply came before it.
        takeNotifications(i);

        simdjson::dom::element reply;
        ASSERT_EQ(replyParser.parse(*line).get(reply), simdjson::SUCCESS) << *line;
        std::int64_t id = 0;
        ASSERT_EQ(reply["id"].get_int64().get(id), simdjson::SUCCESS) << *line;
        ASSERT_EQ(id, i + 1) << *line;
        std::string problem;
        const Answer actual = actualAnswer(call, reply, modern, problem);
        // A change is visible from its rename on, a moment before the changer counts it.
        bool found = false;
        for (int state = before; state <= after + 1 && !found; ++state) {
            if (matches(call, actual, expected[static_cast<std::size_t>(state) % changes.size()][which])) {
                found = true;
                statesSeen.insert(state % static_cast<int>(changes.size()));
            }
        }
        if ((!found || !problem.empty()) && ++mismatches <= 5) {
            ADD_FAILURE() << "call " << i + 1 << " (" << (modern ? "modern" : "handshake") << " " << call.method << " "
                          << call.params << ") between changes " << before << " and " << after << ": " << problem << "\n"
                          << *line << "\nexpected in state " << before % changes.size() << ": "
                          << expected[static_cast<std::size_t>(before) % changes.size()][which].text << "\nor in state "
                          << (before + 1) % changes.size() << ": " << expected[static_cast<std::size_t>(before + 1) % changes.size()][which].text;
        }
        // What the client last read of the list and of the latest meeting, and when.
        if (which == listCall || which == latestCall) {
            lastRead[which] = {i + 1, actual.text};
            readBetween[which] = {before, after};
        }
        if (i + 1 == callCount / 4) residentAfterWarmUp = residentKiB(server.pid());
    }
    const long residentAtEnd = residentKiB(server.pid());

    progress->changesWanted.store(totalChanges);
    int changerStatus = -1;
    ASSERT_EQ(waitpid(changer, &changerStatus, 0), changer);
    EXPECT_TRUE(WIFEXITED(changerStatus) && WEXITSTATUS(changerStatus) == 0);
    EXPECT_EQ(mismatches, 0) << "of " << callCount << " calls";
    EXPECT_EQ(progress->changesDone.load(), totalChanges);
    // Calls ran in every state of the cycle.
    EXPECT_EQ(statesSeen.size(), changes.size());
    munmap(progress, sizeof(Progress));

    // What each subscriber is owed once the store settles: it never keeps a state older than the
    // store's. Where the client last read a list or a latest meeting other than the final one, a
    // notification must come after that reply (the store may have changed and changed back
    // between two looks of the server, which it must not take for no change).
    const std::vector<Answer>& finalAnswers = expected[static_cast<std::size_t>(totalChanges) % changes.size()];
    const std::map<std::string, std::size_t> kinds{{"list", listCall}, {"latest", latestCall}};
    const auto owedAfter = [&](const std::string& kind) {
        const auto& [reply, text] = lastRead[kinds.at(kind)];
        return text == finalAnswers[kinds.at(kind)].text ? -1 : reply;
    };
    const auto settled = [&] {
        for (const std::string who : {"handshake", "stream"}) {
            for (const auto& [kind, call] : kinds) {
                // The cycle changes both, so each is told at least once.
                const std::vector<int>& when = told[{who, kind}];
                if (when.empty() || (owedAfter(kind) >= 0 && when.back() < owedAfter(kind))) return false;
            }
        }
        return true;
    };
    for (int waits = 0; waits < 600 && !settled(); ++waits) {
        if (const auto line = server.readLine(std::chrono::milliseconds(100))) server.notifications.push_back(*line);
        takeNotifications(callCount);
    }
    for (const std::string who : {"handshake", "stream"}) {
        for (const auto& [kind, call] : kinds) {
            const std::vector<int>& when = told[{who, kind}];
            EXPECT_FALSE(when.empty()) << who << " " << kind << " was never told of a change";
            if (owedAfter(kind) >= 0) {
                EXPECT_TRUE(!when.empty() && when.back() >= owedAfter(kind))
                    << who << " " << kind << " was not told that what reply " << owedAfter(kind) << " read changed (between changes "
                    << readBetween[kinds.at(kind)].first << " and " << readBetween[kinds.at(kind)].second << "; it read\n"
                    << lastRead[kinds.at(kind)].second.substr(0, 300) << "\nand the store now gives\n"
                    << finalAnswers[kinds.at(kind)].text.substr(0, 300) << ")";
            }
        }
    }
    EXPECT_EQ(strange, std::vector<std::string>{});
    // Told, a subscriber reads what the command line prints now.
    const Answer finalLatest = expected[static_cast<std::size_t>(totalChanges) % changes.size()][latestCall];
    for (const bool modern : {false, true}) {
        ASSERT_TRUE(server.send(requestLine(callCount + 1 + modern, calls[latestCall], modern)));
        const auto line = server.readReply();
        ASSERT_TRUE(line);
        simdjson::dom::element reply;
        ASSERT_EQ(replyParser.parse(*line).get(reply), simdjson::SUCCESS) << *line;
        std::string problem;
        EXPECT_TRUE(matches(calls[latestCall], actualAnswer(calls[latestCall], reply, modern, problem), finalLatest)) << *line;
    }

    EXPECT_GT(residentAfterWarmUp, 0);
#ifndef OV_SERVE_SANITIZED
    // Three quarters of the calls later the server holds no more than it did (allocator slack
    // aside); the sanitizer's quarantine keeps freed memory, so its builds are not measured.
    EXPECT_LE(residentAtEnd, residentAfterWarmUp + 2048) << "VmRSS in KiB after a quarter of the calls and at the end";
#else
    (void)residentAtEnd;
#endif
    EXPECT_EQ(server.wait().exitCode, 0);
}

TEST(McpSoak, MixedCallsInBothErasWhileFilesAreReplacedGiveTheCliAnswersAndFlatMemory) { soak(filesReplaced); }

TEST(McpSoak, MixedCallsInBothErasWhileFoldersMoveGiveTheCliAnswersAndFlatMemory) { soak(foldersMoved); }

}  // namespace
