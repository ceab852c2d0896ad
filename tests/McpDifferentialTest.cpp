// One ov-serve-mcp kept alive while its machine changes under it the way real programs change
// it, each step compared with a fresh ov-serve at the same moment: the app writing a session
// file in pieces, replacing one atomically or rewriting it in place with its size and time
// kept, folders removed, renamed and moved in, links whose targets appear and vanish, summaries
// saved and removed, access and the custom prompt switched, the system zone's link changed, file
// systems mounted on a meeting folder and on the store, the kernel's event queue overflowing, and
// (in the second run) a watch limit far smaller than the store. After every step each answer, in
// both protocol eras, must be the command line's, and every subscriber whose list or meeting
// changed must be told.
//
// It runs in a user and mount namespace of its own, where it may replace /etc/localtime and mount
// without touching the machine. The steps are random but seeded: a failure prints the seed, and
// OV_SERVE_SOAK_SEED=<seed> runs the same steps again.

#include "Command/Run.h"
#include "InteractiveProcess.h"
#include "Meetings/Listing.h"
#include "Meetings/SessionFile.h"
#include "Meetings/Store.h"
#include "Meetings/SummaryInput.h"
#include "Meetings/TimeText.h"
#include "Platform/Host.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TestSupport::segment;
using TestSupport::uuid;

namespace {

#ifdef OV_SERVE_SANITIZED
constexpr int stepCount = 45;
#else
constexpr int stepCount = 140;
#endif
// However slow the machine, the run ends: the steps not made by then are left out.
constexpr auto runLimit = std::chrono::seconds(240);

const std::string accessOn = TestSupport::accessOnPreferences;
std::string preferencesWith(bool access, const std::string& prompt) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
           std::string(access ? "<key>OrvaServeMeetingAccessEnabled</key><true/>\n" : "") +
           (prompt.empty() ? "" : "<key>MeetingSummaryCustomPrompt</key><string>" + prompt + "</string>\n") +
           "</dict>\n</plist>\n";
}

const std::vector<std::string> zones{"Europe/Berlin", "Asia/Tokyo", "America/Los_Angeles", "UTC", "Pacific/Chatham"};

const std::string modernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"differential","version":"1"},"io.modelcontextprotocol/clientCapabilities":{}})";

// A meeting of `number`, started on a day of December at an hour near midnight in some zones,
// so that the zone moves it across a day.
OrvaServeMeetings::Meeting meeting(int number, int day, int hour, const std::string& said, const std::string& title = "") {
    char id[40];
    std::snprintf(id, sizeof id, "%08X-0000-4000-8000-%012d", 0x10000000 + number, number);
    OrvaServeMeetings::Meeting m;
    m.id = uuid(id);
    m.title = title.empty() ? "Meeting " + std::to_string(number) : title;
    m.languageCode = "en";
    m.startedAt = TestSupport::utc(2026, 12, day, hour, 30);
    m.endedAt = TestSupport::utc(2026, 12, day, hour, 55);
    m.state = "completed";
    const auto ana = uuid("AAAAAAAA-0000-4000-8000-000000000001");
    m.speakers = {{ana, "Ana", true, std::nullopt}};
    m.transcriptSegments = {segment(2, 9, said, ana), segment(60, 70, "Next steps are due on Friday.", ana)};
    return m;
}

// The machine the server runs on, as the steps change it: a home with the store and the
// preferences, a folder outside the store for link targets and moves, and /etc/localtime.
struct Machine {
    TestSupport::TempDir dir;
    std::string home = dir / "home";
    std::string store = home + "/.local/share/Orvane/Meetings";
    std::string preferences = home + "/.config/com.OrvaApp.app.plist";
    std::string outside = dir / "outside";
    std::string etc;
    std::mt19937 random;
    int meetings = 0;
    int staged = 0;
    bool access = true;
    std::string prompt;
    std::vector<std::string> mounted;  // mount points, last first to unmount

    explicit Machine(unsigned seed) : random(seed) {}
    // What was mounted in the test's folder is taken away before the folder is removed.
    ~Machine() {
        for (auto point = mounted.rbegin(); point != mounted.rend(); ++point) ::umount2(point->c_str(), MNT_DETACH);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    bool coin() { return pick(2) == 0; }

    // The folders of the store now (links and mount points among them).
    std::vector<std::string> folders() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(store, error)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(".")) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string anyFolder() {
        const std::vector<std::string> names = folders();
        return names.empty() ? std::string() : names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
    }
    OrvaServeMeetings::Meeting newMeeting() {
        ++meetings;
        const std::vector<std::string> said{"The budget is tight.", "Hiring plan first.", "Roadmap review.",
                                            "Budget and roadmap together."};
        return meeting(meetings, 1 + pick(20), pick(2) ? 23 : 0, said[static_cast<std::size_t>(pick(4))]);
    }
    // Writes atomically: staged under a hidden name beside it (a rename does not cross a mount),
    // then renamed into place.
    void putFile(const std::string& path, const std::string& content) {
        const std::string temporary = fs::path(path).parent_path() / (".staged-" + std::to_string(staged++));
        TestSupport::writeFile(temporary, content);
        fs::rename(temporary, path);
    }
    // A new meeting folder, made under a hidden name in the store and renamed into place.
    void addFolder(const std::string& name, const OrvaServeMeetings::Meeting& meeting) {
        const std::string hidden = ".staged-" + std::to_string(staged++);
        TestSupport::writeSession(store, hidden, meeting);
        fs::rename(store + "/" + hidden, store + "/" + name);
    }
    void zone(const std::string& name, bool relative) {
        const std::string target = (relative ? "../usr/share/zoneinfo/" : "/usr/share/zoneinfo/") + name;
        const std::string temporary = etc + "/.localtime.next";
        fs::remove(temporary);
        fs::create_symlink(target, temporary);
        fs::rename(temporary, etc + "/localtime");
    }
};

// /etc seen by every process of this namespace: an empty file system of its own holding only the
// test's localtime, which is all the server and the command line read there. Nothing of the
// machine's /etc is reachable from here, so nothing the test does (removing its folders among it)
// can reach the machine's.
std::string replaceSystemZone(Machine& m) {
    if (::mount("none", "/etc", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) return "cannot mount a tmpfs on /etc";
    m.etc = "/etc";
    m.zone("Europe/Berlin", false);
    return "";
}

// What one call's answer is reduced to, to compare with the command line's.
struct Answer {
    std::string text;
    bool failed = false;
    bool operator==(const Answer&) const = default;
};

std::string withoutLastFeed(std::string text) {
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

class Differential {
public:
    Differential(Machine& machine, std::map<std::string, std::string> environment)
        : m_(machine), environment_(std::move(environment)),
          server_(OV_SERVE_MCP_BINARY, std::vector<std::string>{}, environment_) {}

    // Sets up both subscribers: a handshake client subscribed to the latest meeting that has
    // seen the list, and a stateless stream for both.
    std::string start() {
        if (!server_.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                          R"("capabilities":{},"clientInfo":{"name":"differential","version":"1"}}})" "\n"
                          R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"))
            return "the server took no input";
        if (!server_.readReply()) return "no reply to initialize: " + server_.errorText();
        request(false, "resources/list", "{}");
        request(false, "resources/subscribe", R"({"uri":"orvane://meetings/latest"})");
        if (!server_.send(R"({"jsonrpc":"2.0","id":"stream","method":"subscriptions/listen","params":{)" + modernMeta +
                          R"(,"notifications":{"resourcesListChanged":true,"resourceSubscriptions":["orvane://meetings/latest"]}}})" "\n"))
            return "the server took no listen";
        take();
        return "";
    }

    // Compares every answer with the command line's now; the problems found, one a line.
    std::string compare(const std::string& when) {
        std::string problems;
        const auto differ = [&](const std::string& what, const Answer& server, const Answer& cli) {
            if (server == cli) return;
            // From the first line where they part, which in a long list is far from its start.
            std::size_t from = 0;
            while (from < server.text.size() && from < cli.text.size() && server.text[from] == cli.text[from]) ++from;
            from = server.text.rfind('\n', from == 0 ? 0 : from - 1);
            from = from == std::string::npos ? 0 : from + 1;
            const auto shown = [from](const std::string& text) {
                return (from ? "[from byte " + std::to_string(from) + "] " : std::string()) + text.substr(from, 600);
            };
            problems += when + ": " + what + " differs\n  server (" + (server.failed ? "failed" : "ok") + "): " +
                        shown(server.text) + "\n  command line (" + (cli.failed ? "failed" : "ok") + "): " + shown(cli.text) +
                        "\n";
        };
        struct ToolCall {
            std::string tool;
            std::string arguments;
            std::vector<std::string> words;
        };
        const std::string since = "2026-12-" + std::string(sinceDay_ < 10 ? "0" : "") + std::to_string(sinceDay_);
        const ToolCall tools[] = {
            {"list_meetings", R"({"limit":1000})", {"meet", "list", "--limit", "1000"}},
            {"list_meetings", R"({"limit":1000,"since":")" + since + "\"}", {"meet", "list", "--limit", "1000", "--since", since}},
            {"show_meeting", R"({"id":"latest"})", {"meet", "show", "--", "latest"}},
            {"get_meeting_summary", R"({"id":"latest"})", {"meet", "summary", "--", "latest"}},
            {"search_meetings", R"({"query":"budget"})", {"meet", "search", "--", "budget"}},
            {"meeting_access_status", "{}", {"status"}},
        };
        for (const ToolCall& call : tools) {
            const Answer cli = commandLine(call.words);
            for (const bool modern : {false, true}) {
                differ(std::string(modern ? "stateless " : "handshake ") + call.tool + " " + call.arguments,
                       toolAnswer(modern, call.tool, call.arguments), cli);
            }
        }
        // A meeting read as a resource is what meet show writes, final line feed included.
        const TestSupport::ProcessResult shown = TestSupport::runProgram(OV_SERVE_BINARY, {"meet", "show", "latest"}, environment_);
        const Answer latestCli{shown.exitCode == 0 ? shown.out : withoutLastFeed(shown.err), shown.exitCode != 0};
        for (const bool modern : {false, true}) {
            Answer read = readAnswer(modern);
            // A failed read may add to the command line's message; it must hold it.
            if (read.failed && latestCli.failed && read.text.find(latestCli.text) != std::string::npos) read = latestCli;
            differ(std::string(modern ? "stateless" : "handshake") + " resources/read latest", read, latestCli);
        }
        const std::string listCli = listOfCommandLine();
        for (const bool modern : {false, true})
            differ(std::string(modern ? "stateless" : "handshake") + " resources/list", {listAnswer(modern), false}, {listCli, false});
        latest_ = latestCli;
        list_ = listCli;
        return problems;
    }

    // After a step: when what the subscribers watch differs from what they last knew, each must
    // be told, within a generous limit.
    std::string owed(const std::string& when) {
        std::string problems;
        const bool listMoved = list_ != listKnown_;
        const bool latestMoved = !(latest_ == latestKnown_);
        const std::vector<std::pair<std::string, bool>> wanted{
            {"handshake list", listMoved}, {"handshake latest", latestMoved}, {"stream list", listMoved}, {"stream latest", latestMoved}};
        const auto missing = [&] {
            for (const auto& [what, needed] : wanted)
                if (needed && !told_.contains(what)) return true;
            return false;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (missing() && std::chrono::steady_clock::now() < until) {
            if (const auto line = server_.readLine(std::chrono::milliseconds(100))) server_.notifications.push_back(*line);
            take();
        }
        for (const auto& [what, needed] : wanted) {
            if (needed && !told_.contains(what)) problems += when + ": the " + what + " subscriber was not told of a change\n";
        }
        told_.clear();
        listKnown_ = list_;
        latestKnown_ = latest_;
        return problems;
    }

    void sinceDay(int day) { sinceDay_ = day; }
    pid_t pid() const { return server_.pid(); }
    std::string errorText() const { return server_.errorText(); }
    InteractiveProcess::Exit stop() { return server_.wait(); }

private:
    std::string request(bool modern, const std::string& method, const std::string& params) {
        std::string body = params;
        if (modern) body = params == "{}" ? "{" + modernMeta + "}" : "{" + modernMeta + "," + params.substr(1);
        const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id_) + R"(,"method":")" + method +
                                 R"(","params":)" + body + "}\n";
        if (!server_.send(line)) return {};
        std::optional<std::string> reply = server_.readReply();
        take();
        return reply.value_or("");
    }

    // The notifications that came, by subscriber and what they were told of.
    void take() {
        for (const std::string& line : server_.notifications) {
            const std::string who = line.find(R"("io.modelcontextprotocol\/subscriptionId":"stream")") != std::string::npos ? "stream" : "handshake";
            if (line.find("notifications/resources/list_changed") != std::string::npos) told_.insert(who + " list");
            if (line.find("notifications/resources/updated") != std::string::npos) told_.insert(who + " latest");
        }
        server_.notifications.clear();
    }

    Answer commandLine(const std::vector<std::string>& words) {
        const TestSupport::ProcessResult run = TestSupport::runProgram(OV_SERVE_BINARY, words, environment_);
        std::string text = withoutLastFeed(run.exitCode == 0 ? run.out : run.err);
        const std::string usageBlock = "\n\n" + std::string(OrvaServeCommand::usage);
        if (text.ends_with(usageBlock)) text.resize(text.size() - usageBlock.size());
        return {text, run.exitCode != 0};
    }

    Answer toolAnswer(bool modern, const std::string& tool, const std::string& arguments) {
        const std::string reply = request(modern, "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
        simdjson::dom::element root;
        if (parser_.parse(reply).get(root)) return {"(not JSON) " + reply, true};
        std::string_view text;
        if (root["result"]["content"].at(0)["text"].get_string().get(text)) {
            if (root["error"]["message"].get_string().get(text)) return {"(no text) " + reply, true};
            return {std::string(text), true};
        }
        bool isError = false;
        if (root["result"]["isError"].get_bool().get(isError)) isError = false;
        return {std::string(text), isError};
    }

    Answer readAnswer(bool modern) {
        const std::string reply = request(modern, "resources/read", R"({"uri":"orvane://meetings/latest"})");
        simdjson::dom::element root;
        if (parser_.parse(reply).get(root)) return {"(not JSON) " + reply, true};
        std::string_view text;
        if (!root["result"]["contents"].at(0)["text"].get_string().get(text)) return {std::string(text), false};
        if (!root["error"]["message"].get_string().get(text)) return {std::string(text), true};
        return {"(neither) " + reply, true};
    }

    // "id<TAB>name<TAB>description" per meeting of resources/list, every page.
    std::string listAnswer(bool modern) {
        std::string listed;
        std::string cursor;
        for (int page = 0; page < 100; ++page) {
            const std::string reply =
                request(modern, "resources/list", cursor.empty() ? "{}" : R"({"cursor":")" + cursor + "\"}");
            simdjson::dom::element root;
            if (parser_.parse(reply).get(root)) return "(not JSON) " + reply;
            simdjson::dom::array resources;
            if (root["result"]["resources"].get_array().get(resources)) return "(no resources) " + reply;
            for (simdjson::dom::element resource : resources) {
                std::string_view uri, name, description;
                if (resource["uri"].get_string().get(uri) || uri.starts_with("skill://")) continue;
                if (resource["name"].get_string().get(name) || resource["description"].get_string().get(description))
                    return "(a resource without name or description) " + reply;
                listed += std::string(uri.substr(uri.rfind('/') + 1)) + "\t" + std::string(name) + "\t" +
                          std::string(description) + "\n";
            }
            std::string_view next;
            if (root["result"]["nextCursor"].get_string().get(next)) break;
            cursor = std::string(next);
        }
        return listed;
    }

    // The same from the command line: each meeting's date in the current zone from meet list's
    // table, the rest from its JSON form, in the same order.
    std::string listOfCommandLine() {
        const TestSupport::ProcessResult table = TestSupport::runProgram(OV_SERVE_BINARY, {"meet", "list", "--limit", "100000"}, environment_);
        const TestSupport::ProcessResult json =
            TestSupport::runProgram(OV_SERVE_BINARY, {"meet", "list", "--json", "--limit", "100000"}, environment_);
        if (table.exitCode != 0 || json.exitCode != 0) return "";
        std::vector<std::string> dates;
        std::istringstream rows(table.out);
        std::string row;
        std::getline(rows, row);  // the heading
        while (std::getline(rows, row)) dates.push_back(row.substr(10, 16));
        simdjson::dom::array meetings;
        if (parser_.parse(json.out).get_array().get(meetings)) return "(meet list --json gave no array)";
        std::string listed;
        std::size_t i = 0;
        for (simdjson::dom::element item : meetings) {
            std::string speakers;
            simdjson::dom::array names;
            std::string_view id, title;
            double seconds = 0;
            if (item["speakers"].get_array().get(names) || item["id"].get_string().get(id) ||
                item["title"].get_string().get(title) || item["durationSeconds"].get_double().get(seconds))
                return "(meet list --json gave a meeting without its fields) " + json.out;
            for (simdjson::dom::element name : names) {
                std::string_view text;
                if (!name.get_string().get(text)) speakers += (speakers.empty() ? "" : ", ") + std::string(text);
            }
            listed += std::string(id) + "\t" + std::string(title) + "\t" + (i < dates.size() ? dates[i] : "?") + ", " +
                      OrvaServeMeetings::lengthText(seconds) + ", speakers: " + (speakers.empty() ? "unknown" : speakers) + "\n";
            ++i;
        }
        return listed;
    }

    Machine& m_;
    std::map<std::string, std::string> environment_;
    InteractiveProcess::Process server_;
    simdjson::dom::parser parser_;
    int id_ = 0;
    int sinceDay_ = 10;
    std::set<std::string> told_;
    Answer latest_, latestKnown_;
    std::string list_, listKnown_;
};

// A summary of the meeting in `folder` that matches it in the system zone now, as the app saves it.
void saveSummary(Machine& m, const std::string& folder, const std::string& style) {
    const std::string session = m.store + "/" + folder + "/session.json";
    std::string bytes = TestSupport::readFile(session);
    OrvaServeMeetings::SessionReader reader;
    bytes.reserve(bytes.size() + 64);
    const auto decoded = reader.decode(bytes, true);
    if (!decoded) return;
    const OrvaServePlatform::RealFileManager files(OrvaServePlatform::HostEnvironment{m.home, {}, {}, {}});
    const std::string hash = OrvaServeMeetings::fingerprint(
        OrvaServeMeetings::summaryInput(*decoded, OrvaServeMeetings::systemTimeZone(files)));
    m.putFile(m.store + "/" + folder + "/manual-summary-" + style + ".json",
              R"({"transcriptHash":")" + hash + R"(","text":"Decided: )" + style + R"(.","providerID":"local"})");
}

// One step: what it did, and, for a step made of parts, a moment between them to compare at.
struct Step {
    std::string name;
    std::function<void(Machine&, const std::function<void(const std::string&)>& between)> make;
};

std::vector<Step> steps(Differential*& server) {
    return {
        {"a meeting added",
         [](Machine& m, const auto&) {
             const OrvaServeMeetings::Meeting added = m.newMeeting();
             m.addFolder("meeting-" + std::to_string(m.meetings), added);
         }},
        {"a session file written in pieces",
         [](Machine& m, const auto& between) {
             const std::string folder = m.store + "/recording-" + std::to_string(m.meetings + 1);
             const std::string bytes = TestSupport::sessionJson(m.newMeeting());
             TestSupport::makeDirectories(folder);
             TestSupport::writeFile(folder + "/session.json", bytes.substr(0, bytes.size() / 2));
             between("half written");
             std::ofstream(folder + "/session.json", std::ios::app) << bytes.substr(bytes.size() / 2);
         }},
        {"a session file replaced",
         [](Machine& m, const auto&) {
             const std::string folder = m.anyFolder();
             if (folder.empty() || !fs::is_directory(m.store + "/" + folder)) return;
             m.putFile(m.store + "/" + folder + "/session.json", TestSupport::sessionJson(m.newMeeting()));
         }},
        {"a session file rewritten in place, its size and times kept",
         [](Machine& m, const auto&) {
             const std::string path = m.store + "/" + m.anyFolder() + "/session.json";
             struct stat before {};
             if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return;
             std::string bytes = TestSupport::readFile(path);
             const std::size_t at = bytes.find("Next steps");
             if (at == std::string::npos) return;
             bytes[at] = bytes[at] == 'N' ? 'M' : 'N';
             const int file = ::open(path.c_str(), O_WRONLY);
             if (file < 0) return;
             [[maybe_unused]] const ssize_t written = ::pwrite(file, bytes.data(), bytes.size(), 0);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::futimens(file, times);
             ::close(file);
         }},
        {"a folder removed",
         [](Machine& m, const auto&) {
             const std::string folder = m.anyFolder();
             if (folder.empty()) return;
             const std::string temporary = m.store + "/.removed-" + std::to_string(m.staged++);
             std::error_code error;
             fs::rename(m.store + "/" + folder, temporary, error);
             fs::remove_all(temporary, error);
         }},
        {"a folder renamed",
         [](Machine& m, const auto&) {
             const std::string folder = m.anyFolder();
             std::error_code error;
             if (!folder.empty()) fs::rename(m.store + "/" + folder, m.store + "/renamed-" + std::to_string(m.staged++), error);
         }},
        {"a folder moved out and another in",
         [](Machine& m, const auto&) {
             const std::string folder = m.anyFolder();
             std::error_code error;
             fs::create_directories(m.outside + "/moved", error);
             if (!folder.empty()) fs::rename(m.store + "/" + folder, m.outside + "/moved/" + folder, error);
             for (const auto& entry : fs::directory_iterator(m.outside + "/moved", error)) {
                 if (entry.path().filename() == folder) continue;
                 fs::rename(entry.path(), m.store + "/" + entry.path().filename().string(), error);
                 break;
             }
         }},
        {"a link to a folder on a disk not there yet",
         [](Machine& m, const auto&) {
             const std::string name = "linked-" + std::to_string(m.staged++);
             std::error_code error;
             fs::create_directory_symlink(m.outside + "/disk/" + name, m.store + "/" + name, error);
         }},
        {"the disk's folders appear, change or vanish",
         [](Machine& m, const auto&) {
             std::error_code error;
             switch (m.pick(3)) {
                 case 0:
                     for (const auto& entry : fs::directory_iterator(m.store, error)) {
                         if (!fs::is_symlink(entry.symlink_status())) continue;
                         const fs::path target = fs::read_symlink(entry.path(), error);
                         if (target.string().find("/disk/") == std::string::npos) continue;
                         TestSupport::writeSession(target.parent_path().string(), target.filename().string(), m.newMeeting());
                     }
                     break;
                 case 1:
                     fs::rename(m.outside + "/disk", m.outside + "/disk-away", error);
                     break;
                 default:
                     fs::rename(m.outside + "/disk-away", m.outside + "/disk", error);
                     break;
             }
         }},
        {"a session file that is a link, and its target rewritten",
         [](Machine& m, const auto&) {
             const std::string folder = m.anyFolder();
             const std::string session = m.store + "/" + folder + "/session.json";
             std::error_code error;
             if (folder.empty() || !fs::is_directory(m.store + "/" + folder, error)) return;
             const std::string target = m.outside + "/sessions/" + folder + ".json";
             if (!fs::is_symlink(fs::symlink_status(session, error))) {
                 fs::create_directories(m.outside + "/sessions", error);
                 if (fs::exists(session, error)) fs::rename(session, target, error);
                 fs::create_symlink(target, session, error);
             } else {
                 m.putFile(target, TestSupport::sessionJson(m.newMeeting()));
             }
         }},
        {"a summary saved or removed",
         [](Machine& m, const auto&) {
             const std::string folder = m.anyFolder();
             std::error_code error;
             if (folder.empty() || !fs::exists(m.store + "/" + folder + "/session.json", error)) return;
             const std::string summary = m.store + "/" + folder + "/manual-summary-brief.json";
             if (fs::exists(summary, error))
                 fs::remove(summary, error);
             else
                 saveSummary(m, folder, m.coin() ? "brief" : "action-items");
         }},
        {"access switched",
         [](Machine& m, const auto&) {
             m.access = !m.access;
             m.putFile(m.preferences, preferencesWith(m.access, m.prompt));
         }},
        {"the custom prompt switched",
         [](Machine& m, const auto&) {
             m.prompt = m.prompt.empty() ? "Be short." : "";
             m.putFile(m.preferences, preferencesWith(m.access, m.prompt));
         }},
        {"the system zone changed",
         [](Machine& m, const auto&) { m.zone(zones[static_cast<std::size_t>(m.pick(static_cast<int>(zones.size())))], m.coin()); }},
        {"a file system mounted on a meeting folder, or the last one taken away",
         [](Machine& m, const auto&) {
             if (!m.mounted.empty() && m.coin()) {
                 ::umount2(m.mounted.back().c_str(), MNT_DETACH);
                 m.mounted.pop_back();
                 return;
             }
             const std::string folder = m.anyFolder();
             std::error_code error;
             if (folder.empty() || fs::is_symlink(fs::symlink_status(m.store + "/" + folder, error)) ||
                 !fs::is_directory(m.store + "/" + folder, error))
                 return;
             // Another meeting on the mounted disk, as a copy brought back from a backup.
             const std::string disk = m.outside + "/mount-" + std::to_string(m.staged++);
             TestSupport::writeSession(disk, "m", m.newMeeting());
             if (::mount((disk + "/m").c_str(), (m.store + "/" + folder).c_str(), nullptr, MS_BIND, nullptr) == 0)
                 m.mounted.push_back(m.store + "/" + folder);
         }},
        {"another store mounted over the store, or taken away",
         [](Machine& m, const auto&) {
             if (!m.mounted.empty() && m.mounted.back() == m.store) {
                 ::umount2(m.store.c_str(), MNT_DETACH);
                 m.mounted.pop_back();
                 return;
             }
             const std::string other = m.outside + "/other-store-" + std::to_string(m.staged++);
             for (int i = 0; i < 2; ++i) TestSupport::writeSession(other, "other-" + std::to_string(i), m.newMeeting());
             if (::mount(other.c_str(), m.store.c_str(), nullptr, MS_BIND, nullptr) == 0) m.mounted.push_back(m.store);
         }},
        {"the event queue overflows while the server is stopped",
         [&server](Machine& m, const auto&) {
             const std::string folder = m.anyFolder();
             std::error_code error;
             if (folder.empty() || !fs::is_directory(m.store + "/" + folder, error)) return;
             // Three events a file, past the kernel's queue of 16,384; and a change among them.
             // Whatever happens to the step, the server goes on afterwards.
             struct Stopped {
                 pid_t pid;
                 explicit Stopped(pid_t server) : pid(server) { ::kill(pid, SIGSTOP); }
                 ~Stopped() { ::kill(pid, SIGCONT); }
             } stopped(server->pid());
             for (int i = 0; i < 6000; ++i) TestSupport::writeFile(m.store + "/" + folder + "/chunk-" + std::to_string(i), "x");
             m.putFile(m.store + "/" + folder + "/session.json", TestSupport::sessionJson(m.newMeeting()));
             for (int i = 0; i < 6000; ++i) fs::remove(m.store + "/" + folder + "/chunk-" + std::to_string(i), error);
         }},
        {"audio written beside a session file",
         [](Machine& m, const auto&) {
             const std::string folder = m.anyFolder();
             std::error_code error;
             if (!folder.empty() && fs::is_directory(m.store + "/" + folder, error))
                 std::ofstream(m.store + "/" + folder + "/audio.m4a", std::ios::app) << std::string(4096, 'a');
         }},
    };
}

// The whole run, inside the namespace; its problems as text (empty: none).
std::string run(unsigned seed, std::size_t watchLimit) {
    Machine m(seed);
    if (const std::string failed = replaceSystemZone(m); !failed.empty()) return failed;
    if (watchLimit) {
        // A user namespace's own limit on watches, counted against the machine's as well.
        std::ofstream("/proc/sys/user/max_inotify_watches") << watchLimit;
    }
    TestSupport::makeDirectories(m.store);
    TestSupport::makeDirectories(m.home + "/.config");
    m.putFile(m.preferences, preferencesWith(true, ""));
    TestSupport::makeDirectories(m.outside);
    for (int i = 0; i < 8; ++i) {
        const OrvaServeMeetings::Meeting added = m.newMeeting();
        m.addFolder("meeting-" + std::to_string(m.meetings), added);
    }
    // No TZ: the zone is what /etc/localtime says.
    const std::map<std::string, std::string> environment{{"HOME", m.home}, {"PATH", "/usr/bin:/bin"}};
    Differential* current = nullptr;
    Differential differential(m, environment);
    current = &differential;
    std::string problems = differential.start();
    if (!problems.empty()) return problems;
    problems += differential.compare("at the start");
    differential.owed("at the start");

    const std::vector<Step> all = steps(current);
    const auto until = std::chrono::steady_clock::now() + runLimit;
    int made = 0;
    for (; made < stepCount && problems.size() < 4000 && std::chrono::steady_clock::now() < until; ++made) {
        const Step& step = all[static_cast<std::size_t>(m.pick(static_cast<int>(all.size())))];
        const std::string when = "step " + std::to_string(made + 1) + " (" + step.name + ")";
        differential.sinceDay(1 + m.pick(21));
        try {
            step.make(m, [&](const std::string& moment) { problems += differential.compare(when + ", " + moment); });
        } catch (const std::exception& error) {
            problems += when + ": the step failed: " + error.what() + "\n";
        }
        problems += differential.compare(when);
        problems += differential.owed(when);
    }
    while (!m.mounted.empty()) {
        ::umount2(m.mounted.back().c_str(), MNT_DETACH);
        m.mounted.pop_back();
    }
    const InteractiveProcess::Exit exit = differential.stop();
    if (exit.exitCode != 0) problems += "the server ended with " + std::to_string(exit.exitCode) + "\n";
    if (made < 10) problems += "only " + std::to_string(made) + " steps were made in time\n";
    return problems;
}

unsigned seedOfRun() {
    if (const char* given = std::getenv("OV_SERVE_SOAK_SEED")) return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    return std::random_device{}();
}

void differentialRun(std::size_t watchLimit) {
    const unsigned seed = seedOfRun();
    const auto said = TestSupport::inPrivateMountNamespace([&] { return run(seed, watchLimit); }, true);
    if (!said) GTEST_SKIP() << "no user and mount namespace can be made here";
    EXPECT_EQ(*said, "") << "seed " << seed << " (OV_SERVE_SOAK_SEED=" << seed << " runs the same steps)";
}

TEST(McpDifferential, AServerOnAChangingMachineAnswersAsTheCommandLineDoesAtEveryStep) { differentialRun(0); }

TEST(McpDifferential, TheSameUnderAWatchLimitFarSmallerThanTheStore) {
    // A limit of 30 gives the server a share of five folders: most are checked by their identity.
    differentialRun(30);
}

}  // namespace
