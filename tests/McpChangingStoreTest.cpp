// One ov-serve-mcp kept running while the store, the preferences and the custom prompt change
// between calls, as they do while Orvane records for hours: after every change each tool and
// the prompt answer exactly what a fresh ov-serve run prints for the same arguments.

#include "Command/Run.h"
#include "InteractiveProcess.h"
#include "MCP/Prompts.h"
#include "Meetings/ReadError.h"
#include "Meetings/Store.h"
#include "Meetings/SummaryInput.h"
#include "Platform/Unicode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;

namespace {

// Each meeting has two segments: the caller's sentence at 1 to 4 seconds, spoken by Ana, and a
// fixed one at 61 to 70 seconds without a speaker. The fixed one holds the word "budget", so every
// meeting built here has a hit for that search, and the gap between them gives a time filter
// something to cut.
OrvaServeMeetings::Meeting meeting(const std::string& id, const std::string& title, int day, const std::string& said) {
    OrvaServeMeetings::Meeting m;
    m.id = uuid(id);
    m.title = title;
    m.languageCode = "en";
    m.startedAt = utc(2026, 10, day, 9, 30);
    m.endedAt = utc(2026, 10, day, 10, 5);
    m.state = "completed";
    const auto ana = uuid("AAAAAAAA-0000-4000-8000-000000000001");
    m.speakers = {{ana, "Ana", true, std::nullopt}};
    m.transcriptSegments = {segment(1, 4, said, ana), segment(61, 70, "The budget is due on Thursday.", std::nullopt)};
    return m;
}

const std::string idA = "A1000000-0000-4000-8000-000000000001";
const std::string idB = "B2000000-0000-4000-8000-000000000002";
const std::string idC = "C3000000-0000-4000-8000-000000000003";
const std::string idD = "D4000000-0000-4000-8000-000000000004";

// A setting that is off or empty is left out of the dictionary altogether, not written as false or
// as an empty string. The prompt is spliced in without XML escaping, so it must not hold
// characters such as & or <.
std::string preferences(bool access, const std::string& prompt) {
    std::string body;
    if (access) body += "  <key>OrvaServeMeetingAccessEnabled</key>\n  <true/>\n";
    if (!prompt.empty()) body += "  <key>MeetingSummaryCustomPrompt</key>\n  <string>" + prompt + "</string>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}

// Drops whitespace differences but keeps the order of members, so two documents with the same
// members in another order compare as different.
std::string minified(simdjson::dom::element element) { return simdjson::minify(element); }

// Holds one server process for the whole test, while each comparison starts a new CLI process on
// the same home folder and environment. Anything the server remembers from before a change
// therefore shows up as a difference between the two answers.
class McpChangingStore : public ::testing::Test {
protected:
    // Must stay the first member: the initializers of `store` and `environment` read it, and
    // members are destroyed in reverse order, so the server object goes before the folder it works
    // in.
    TestSupport::TempDir home;
    std::string store = home / ".local/share/Orvane/Meetings";
    std::map<std::string, std::string> environment{{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"TZ", "Europe/Berlin"}};
    std::unique_ptr<InteractiveProcess::Process> server;
    // A simdjson element points into its parser and is lost at that parser's next parse. The
    // server's reply and the CLI's output are compared while both are alive, hence two parsers.
    simdjson::dom::parser replyParser, cliParser;
    // Starts at 1 because the initialize request in SetUp takes id 0.
    int nextId = 1;
    int compared = 0;

    void SetUp() override {
        writeFile(home / ".config/com.OrvaApp.app.plist", preferences(true, "Owners first."));
        TestSupport::writeSession(store, "a", meeting(idA, "Alpha", 1, "Budget review starts."));
        TestSupport::writeSession(store, "b", meeting(idB, "Beta", 2, "Hiring plan."));
        TestSupport::writeSession(store, "c", meeting(idC, "Gamma", 3, "Roadmap and budget."));
        server = std::make_unique<InteractiveProcess::Process>(OV_SERVE_MCP_BINARY, std::vector<std::string>{}, environment);
        server->send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})" "\n");
        // Takes the initialize reply off the stream; left there, it would be read as the answer to
        // the first real request.
        ASSERT_TRUE(server->readReply());
    }

    // Sends one line and reads one line, so replies are matched to requests by order and the id is
    // not checked. `params` is raw JSON text. The returned element is valid only until the next
    // call, which parses into the same parser. If no reply comes, "{}" is parsed instead, so that
    // lookups in it give errors and the test fails without touching an empty optional.
    simdjson::dom::element request(const std::string& method, const std::string& params) {
        const std::string id = std::to_string(nextId++);
        EXPECT_TRUE(server->send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}\n"));
        const auto line = server->readReply();
        EXPECT_TRUE(line);
        simdjson::dom::element reply;
        EXPECT_EQ(replyParser.parse(line.value_or("{}")).get(reply), simdjson::SUCCESS);
        return reply;
    }

    // What the CLI prints for `words`: the text a tool gives (stdout, or stderr without the
    // usage block) and whether it failed.
    std::pair<std::string, bool> cli(const std::vector<std::string>& words) {
        const auto run = TestSupport::runProgram(OV_SERVE_BINARY, words, environment);
        std::string text = run.exitCode == 0 ? run.out : run.err;
        // Removes one newline at most, and does so before the usage check below, which matches at
        // the very end of the text.
        if (text.ends_with('\n')) text.pop_back();
        const std::string usageBlock = "\n\n" + std::string(OrvaServeCommand::usage);
        if (text.ends_with(usageBlock)) text.resize(text.size() - usageBlock.size());
        return {text, run.exitCode != 0};
    }

    // Calls `tool` and compares its text with the CLI's for `words`; with `jsonWords`, calls it
    // again with json true and compares its text with what the CLI prints for them, and its
    // structured content with the same data (under `wrapKey` when given).
    void compareTool(const std::string& label, const std::string& tool, const std::string& arguments,
                     const std::vector<std::string>& words, const std::vector<std::string>& jsonWords = {},
                     const std::string& wrapKey = "") {
        const std::string what = label + " " + tool + " " + arguments;
        // An ASSERT in this lambda returns from the lambda only: compareTool goes on and still
        // counts the comparison.
        const auto call = [&](const std::string& given, const std::vector<std::string>& cliWords, bool json) {
            const simdjson::dom::element reply = request("tools/call", R"({"name":")" + tool + R"(","arguments":)" + given + "}");
            const auto [text, failed] = cli(cliWords);
            std::string_view got;
            ASSERT_EQ(reply["result"]["content"].at(0)["text"].get_string().get(got), simdjson::SUCCESS) << what;
            EXPECT_EQ(got, text) << what << (json ? " json" : "");
            bool isError = false;
            // A reply without the isError member counts as a success.
            if (reply["result"]["isError"].get_bool().get(isError)) isError = false;
            EXPECT_EQ(isError, failed) << what;
            simdjson::dom::element structured;
            const bool hasStructured = reply["result"]["structuredContent"].get(structured) == simdjson::SUCCESS;
            // Structured content must be there exactly when JSON was asked for and the command
            // succeeded; a plain call or a failed one must not carry it.
            EXPECT_EQ(hasStructured, json && !failed) << what;
            if (!hasStructured) return;
            simdjson::dom::element expected;
            ASSERT_EQ(cliParser.parse(text).get(expected), simdjson::SUCCESS) << text;
            // The CLI prints the bare value while the tool puts it under a key, so this steps
            // inside, for example from {"meetings":[...]} to the array.
            if (!wrapKey.empty()) {
                ASSERT_EQ(structured[wrapKey].get(structured), simdjson::SUCCESS);
            }
            EXPECT_EQ(minified(structured), minified(expected)) << what;
        };
        call(arguments, words, false);
        // Puts the json member first by dropping the opening brace of the arguments: {"limit":2}
        // becomes {"json":true,"limit":2}. Empty arguments are handled apart, as the comma would
        // leave {"json":true,} which is not valid JSON.
        if (!jsonWords.empty()) call(R"({"json":true)" + (arguments == "{}" ? "}" : "," + arguments.substr(1)), jsonWords, true);
        ++compared;
    }

    // Uses the CLI's result to choose which of three replies to expect. A meeting that is not
    // found still gives a prompt, with other wording; any other failure gives a JSON-RPC error
    // carrying the CLI's message; a success gives the instructions, a blank line and the
    // transcript.
    void comparePrompt(const std::string& label, const std::string& id, const std::string& customPrompt) {
        const simdjson::dom::element reply =
            request("prompts/get", R"({"name":"summarize_meeting","arguments":{"id":")" + id + "\"}}");
        const auto [text, failed] = cli({"meet", "show", "--", id});
        // `customPrompt` must be what the preferences file holds at this moment; empty stands for
        // the built-in prompt.
        const std::string instructions = customPrompt.empty() ? std::string(OrvaServeMCP::defaultSummaryPrompt) : customPrompt;
        std::string_view got;
        if (failed && text == OrvaServeMeetings::ReadError::notFound(id).errorDescription()) {
            EXPECT_EQ(reply["result"]["messages"].at(0)["content"]["text"].get_string().get(got), simdjson::SUCCESS) << label;
            EXPECT_EQ(got, OrvaServeMCP::unreadMeetingPrompt(id, instructions)) << label;
        } else if (failed) {
            EXPECT_EQ(reply["error"]["message"].get_string().get(got), simdjson::SUCCESS) << label;
            EXPECT_EQ(got, text) << label;
        } else {
            EXPECT_EQ(reply["result"]["messages"].at(0)["content"]["text"].get_string().get(got), simdjson::SUCCESS) << label;
            EXPECT_EQ(got, instructions + "\n\n" + text) << label;
        }
        ++compared;
    }

    // Makes 16 comparisons: two listings, one show without an id, a show and a summary for each of
    // four ids, two searches, one status and two prompts. The total checked at the end of the test
    // relies on this number.
    void compareAll(const std::string& label, const std::string& customPrompt) {
        compareTool(label, "list_meetings", "{}", {"meet", "list"}, {"meet", "list", "--json"}, "meetings");
        // The date leaves out Alpha, held on the 1st. At the start Beta and Gamma just fill the
        // limit of 2; once Delta is added three meetings qualify and the limit has to drop one.
        compareTool(label, "list_meetings", R"({"since":"2026-10-02","limit":2})",
                    {"meet", "list", "--since", "2026-10-02", "--limit", "2"},
                    {"meet", "list", "--since", "2026-10-02", "--limit", "2", "--json"}, "meetings");
        compareTool(label, "show_meeting", "{}", {"meet", "show"}, {"meet", "show", "--json"});
        // All four ids are asked for at every step, also before Delta exists and after Beta is
        // removed, so failures are compared as well as answers.
        for (const std::string& id : {idA, idB, idC, idD}) {
            const std::string prefix = id.substr(0, 4);
            // 0:30 lies between the two segments, after the first ends at 4 seconds and before the
            // second starts at 61.
            compareTool(label, "show_meeting", R"({"id":")" + prefix + R"(","from":"0:30"})",
                        {"meet", "show", "--from", "0:30", "--", prefix}, {"meet", "show", "--from", "0:30", "--json", "--", prefix});
            compareTool(label, "get_meeting_summary", R"({"id":")" + prefix + "\"}", {"meet", "summary", "--", prefix});
        }
        compareTool(label, "search_meetings", R"({"query":"budget"})", {"meet", "search", "--", "budget"});
        compareTool(label, "search_meetings", R"({"query":"budget","since":"2026-10-03"})",
                    {"meet", "search", "--since", "2026-10-03", "--", "budget"});
        compareTool(label, "meeting_access_status", "{}", {"status"}, {"status", "--json"});
        comparePrompt(label, "A100", customPrompt);
        comparePrompt(label, idB.substr(0, 4), customPrompt);
    }

    // A saved summary of `m` current for the transcript and, for "custom", for `prompt`.
    void saveSummary(const std::string& folder, const OrvaServeMeetings::Meeting& m, const std::string& style,
                     const std::string& text, const std::string& prompt) {
        const OrvaServePlatform::RealFileManager fileManager(OrvaServePlatform::HostEnvironment{home.path(), {}, {}, "UTC"});
        // The hash comes from the meeting passed in, not from the file, so `m` must equal what the
        // folder's session.json holds now, or the summary is not current.
        const std::string transcriptHash =
            OrvaServeMeetings::fingerprint(OrvaServeMeetings::summaryInput(m, OrvaServeMeetings::systemTimeZone(fileManager)));
        const std::string promptHash = OrvaServeMeetings::fingerprint(prompt);
        writeFile(store + "/" + folder + "/manual-summary-" + style + ".json",
                  "{\"transcriptHash\":\"" + transcriptHash + "\",\"promptHash\":\"" + promptHash + "\",\"text\":\"" + text +
                      "\",\"providerID\":\"on-device\",\"modelName\":\"m1\",\"generatedAt\":818936700}");
    }
};

// The steps build on one another: each change stays in place for those after it, so their order
// matters.
TEST_F(McpChangingStore, EveryAnswerIsTheCliAnswerAfterEveryChange) {
    compareAll("at start", "Owners first.");

    // Rewritten in place, as a writer that truncates and writes does, with the same size.
    const auto before = meeting(idA, "Alpha", 1, "Budget review starts.");
    const auto after = meeting(idA, "Alpha", 1, "Budget review begins.");
    // "starts" and "begins" have six letters each. This guards that premise: with different sizes,
    // the step would no longer cover a change that the file size does not reveal.
    ASSERT_EQ(TestSupport::sessionJson(before).size(), TestSupport::sessionJson(after).size());
    {
        // Truncating keeps the same file instead of replacing it, and the inner block closes the
        // stream, so everything is written before the comparison.
        std::ofstream out(store + "/a/session.json", std::ios::binary | std::ios::trunc);
        out << TestSupport::sessionJson(after);
    }
    compareAll("rewritten with the same size", "Owners first.");
    // Checks for the new sentence itself, since equal answers alone do not say what was answered.
    const std::string shown = request("tools/call", R"({"name":"show_meeting","arguments":{"id":"A1"}})")["result"]["content"]
                                  .at(0)["text"].get_string().value_unsafe().data();
    EXPECT_NE(shown.find("Budget review begins."), std::string::npos);

    TestSupport::writeSession(store, "d", meeting(idD, "Delta", 4, "A new budget meeting."));
    compareAll("one added", "Owners first.");
    fs::remove_all(store + "/b");
    compareAll("one removed", "Owners first.");
    // Only the folder's name changes; the id inside the session file stays, and the lookups go by
    // that id.
    fs::rename(store + "/c", store + "/c-renamed");
    compareAll("one folder renamed", "Owners first.");
    // Takes `after`, the version of Alpha now on disk; hashes made from `before` would not match
    // it.
    saveSummary("a", after, "brief", "Budget review, begun.", "Owners first.");
    saveSummary("a", after, "custom", "Owners: Ana.", "Owners first.");
    compareAll("summaries saved", "Owners first.");
    // Shows that the custom summary really is displayed, which gives meaning to the later check
    // that it is gone.
    EXPECT_NE(cli({"meet", "summary", "A1"}).first.find("Style: custom"), std::string::npos);

    writeFile(home / ".config/com.OrvaApp.app.plist", preferences(false, "Owners first."));
    compareAll("access off", "Owners first.");
    writeFile(home / ".config/com.OrvaApp.app.plist", preferences(true, "Owners first."));
    compareAll("access on again", "Owners first.");
    // A new custom prompt makes the custom summary stale and changes the prompt's text.
    writeFile(home / ".config/com.OrvaApp.app.plist", preferences(true, "Decisions only."));
    compareAll("custom prompt changed", "Decisions only.");
    EXPECT_EQ(cli({"meet", "summary", "A1"}).first.find("Style: custom"), std::string::npos);
    writeFile(home / ".config/com.OrvaApp.app.plist", preferences(true, ""));
    compareAll("custom prompt removed", "");

    // Ten compareAll calls of 16 comparisons each. Adding a step or a comparison means changing
    // these numbers.
    EXPECT_EQ(compared, 10 * 16);
    EXPECT_EQ(server->wait().exitCode, 0);
}

}  // namespace
