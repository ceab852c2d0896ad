// The built ov-serve-mcp telling its subscribers, in both eras, what the app and the user change
// in the store while it runs: it hears the change through its watch, tells each subscriber once
// the change has settled, and a read then gives what a fresh ov-serve prints. No timing is
// asserted: each notification is waited for with a generous limit.

#include "InteractiveProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>

#include <unistd.h>

using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;

namespace {

OrvaServeMeetings::Meeting meeting(char digit, const std::string& title, int day, const std::string& said) {
    OrvaServeMeetings::Meeting m;
    m.id = uuid(std::string(8, digit) + "-0000-4000-8000-000000000000");
    m.title = title;
    m.languageCode = "en";
    m.startedAt = utc(2026, 10, day, 9, 30);
    m.endedAt = utc(2026, 10, day, 10, 5);
    m.state = "completed";
    m.transcriptSegments = {segment(1, 4, said)};
    return m;
}

const std::string accessOn = TestSupport::accessOnPreferences;
const std::string accessOff =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n</dict>\n</plist>\n";

const std::string latest = R"(orvane:\/\/meetings\/latest)";
const std::string modernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

std::string updated(const std::string& uri, const std::string& stream = "") {
    return R"({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{)" +
           (stream.empty() ? "" : R"("_meta":{"io.modelcontextprotocol\/subscriptionId":)" + stream + "},") +
           R"("uri":")" + uri + "\"}}";
}
std::string listChanged(const std::string& stream = "") {
    return stream.empty() ? R"({"jsonrpc":"2.0","method":"notifications/resources/list_changed"})"
                          : R"({"jsonrpc":"2.0","method":"notifications/resources/list_changed","params":{)"
                            R"("_meta":{"io.modelcontextprotocol\/subscriptionId":)" + stream + "}}}";
}

class McpNotifications : public ::testing::Test {
protected:
    TestSupport::TempDir home;
    std::string store = home / ".local/share/Orvane/Meetings";
    std::string preferences = home / ".config/com.OrvaApp.app.plist";
    std::map<std::string, std::string> environment{{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}};
    std::unique_ptr<InteractiveProcess::Process> server;
    int nextId = 1;

    void SetUp() override {
        writeFile(preferences, accessOn);
        TestSupport::writeSession(store, "a", meeting('A', "Alpha", 1, "Budget first."));
        TestSupport::writeSession(store, "b", meeting('B', "Beta", 2, "Hiring plan."));
        server = std::make_unique<InteractiveProcess::Process>(OV_SERVE_MCP_BINARY, std::vector<std::string>{}, environment);
    }

    std::string call(const std::string& method, const std::string& params) {
        const std::string id = std::to_string(nextId++);
        EXPECT_TRUE(server->send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}\n"));
        return server->readReply().value_or("(no reply)");
    }
    // The notifications that come, up to and including `expected`, which must come.
    std::vector<std::string> awaiting(const std::string& expected) {
        std::vector<std::string> seen;
        while (std::find(seen.begin(), seen.end(), expected) == seen.end()) {
            if (!server->notifications.empty()) {
                seen.push_back(server->notifications.front());
                server->notifications.erase(server->notifications.begin());
                continue;
            }
            const auto line = server->readLine();
            if (!line) {
                ADD_FAILURE() << "no " << expected << " after " << ::testing::PrintToString(seen);
                break;
            }
            seen.push_back(*line);
        }
        return seen;
    }
    // What `meet show latest` prints now, as resources/read gives it.
    std::string latestShown() {
        std::string out = TestSupport::runProgram(OV_SERVE_BINARY, {"meet", "show", "latest"}, environment).out;
        std::string escaped;
        for (const char c : out) {
            if (c == '\n') escaped += "\\n";
            else if (c == '"') escaped += "\\\"";
            else if (c == '/') escaped += "\\/";
            else escaped += c;
        }
        return escaped;
    }
};

TEST_F(McpNotifications, TheHandshakeClientHearsOfTheListAndOfWhatItSubscribedTo) {
    call("initialize", R"({"protocolVersion":"2025-11-25","capabilities":{}})");
    ASSERT_TRUE(server->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"));
    call("resources/list", "{}");
    EXPECT_EQ(call("resources/subscribe", R"({"uri":"orvane://meetings/latest"})"), R"({"id":3,"jsonrpc":"2.0","result":{}})");

    struct Case {
        const char* label;
        std::function<void()> change;
        std::string last;  // the notification it ends with
    };
    const Case cases[] = {
        {"a newer meeting", [&] { TestSupport::writeSession(store, "c", meeting('C', "Gamma", 3, "Roadmap.")); }, updated(latest)},
        {"its transcript corrected",
         [&] {
             writeFile(store + "/c/.next", TestSupport::sessionJson(meeting('C', "Gamma", 3, "Roadmap, corrected.")));
             std::filesystem::rename(store + "/c/.next", store + "/c/session.json");
         },
         updated(latest)},
        {"it goes away", [&] { std::filesystem::rename(store + "/c", home / "c"); }, updated(latest)},
        {"access switched off", [&] { writeFile(preferences, accessOff); }, updated(latest)},
        {"and on", [&] { writeFile(preferences, accessOn); }, updated(latest)},
    };
    for (const Case& c : cases) {
        c.change();
        const std::vector<std::string> seen = awaiting(c.last);
        EXPECT_NE(std::find(seen.begin(), seen.end(), updated(latest)), seen.end()) << c.label;
        if (std::string(c.label) != "its transcript corrected") {
            EXPECT_NE(std::find(seen.begin(), seen.end(), listChanged()), seen.end()) << c.label;
        }
        // Read now, the resource is what the command line prints (or its refusal, access off).
        const std::string read = call("resources/read", R"({"uri":"orvane://meetings/latest"})");
        const std::string shown = latestShown();
        EXPECT_NE(read.find(shown.empty() ? R"({"error":{"code":-32603,)" : "\"text\":\"" + shown + "\""), std::string::npos)
            << c.label << ": " << read;
    }
    EXPECT_EQ(server->wait().exitCode, 0);
}

TEST_F(McpNotifications, ListenStreamsHearTheirChangesAndEndWithTheirResultWhenTheServerStops) {
    const std::string listen = R"({"jsonrpc":"2.0","id":"l1","method":"subscriptions/listen","params":{)" + modernMeta +
                               R"(,"notifications":{"resourcesListChanged":true,"resourceSubscriptions":["orvane://meetings/latest"]}}})";
    ASSERT_TRUE(server->send(listen + "\n"));
    EXPECT_EQ(server->readLine(),
              R"({"jsonrpc":"2.0","method":"notifications/subscriptions/acknowledged","params":{"_meta":{"io.modelcontextprotocol\/subscriptionId":"l1"},)"
              R"("notifications":{"resourceSubscriptions":[")" + latest + R"("],"resourcesListChanged":true}}})");
    const std::string second = R"({"jsonrpc":"2.0","id":2,"method":"subscriptions/listen","params":{)" + modernMeta +
                                R"(,"notifications":{"resourcesListChanged":true}}})";
    ASSERT_TRUE(server->send(second + "\n"));
    ASSERT_TRUE(server->readLine());

    // A burst of writes, as the app saving a long recording in steps: the subscriber hears of
    // it, and the last version is what it reads.
    for (int step = 1; step <= 20; ++step)
        TestSupport::writeSession(store, "b", meeting('B', "Beta", 2, "Hiring plan, step " + std::to_string(step) + "."));
    const std::string shown = latestShown();
    EXPECT_NE(shown.find("step 20."), std::string::npos);
    // Told while the burst went on, it may read a step before the last; the last is always told.
    std::string read;
    for (int told = 0; told < 20 && read.find(shown) == std::string::npos; ++told) {
        awaiting(updated(latest, "\"l1\""));
        read = call("resources/read", "{" + modernMeta + R"(,"uri":"orvane://meetings/latest"})");
    }
    EXPECT_NE(read.find(shown), std::string::npos) << read;

    // Both streams hear of a list change; the first one cancelled hears nothing more.
    writeFile(preferences, accessOff);
    const std::vector<std::string> seen = awaiting(listChanged("2"));
    EXPECT_NE(std::find(seen.begin(), seen.end(), listChanged("\"l1\"")), seen.end());
    ASSERT_TRUE(server->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"l1"}})" "\n"));
    writeFile(preferences, accessOn);
    const std::vector<std::string> after = awaiting(listChanged("2"));
    EXPECT_EQ(after, std::vector<std::string>{listChanged("2")});

    // Asked to stop, the server ends the open stream with its empty result, then exits.
    ASSERT_EQ(kill(server->pid(), SIGTERM), 0);
    const auto last = server->readLine();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->starts_with(R"({"id":2,"jsonrpc":"2.0","result":{"_meta":{)")) << *last;
    EXPECT_NE(last->find(R"("io.modelcontextprotocol\/subscriptionId":2},"resultType":"complete"}})"), std::string::npos) << *last;
    EXPECT_EQ(server->readLine(), std::nullopt);
    EXPECT_EQ(server->wait().exitCode, 0);
    EXPECT_EQ(server->errorText(), "");
}

TEST_F(McpNotifications, AChangeToAFileCheckedOnEveryCallIsToldOnce) {
    // A session file that is a link: the watch cannot hear its target, so it is checked on every
    // look, and for a few seconds after a change it is read again on every look as well (a file
    // clock ticks coarsely). Each such read of the same bytes is not another change.
    const std::string elsewhere = home / "elsewhere.json";
    writeFile(elsewhere, TestSupport::sessionJson(meeting('C', "Gamma", 3, "Roadmap.")));
    TestSupport::makeDirectories(store + "/c");
    ASSERT_EQ(::symlink(elsewhere.c_str(), (store + "/c/session.json").c_str()), 0);
    const std::string listen = R"({"jsonrpc":"2.0","id":"l","method":"subscriptions/listen","params":{)" + modernMeta +
                               R"(,"notifications":{"resourceSubscriptions":["orvane://meetings/latest"]}}})";
    ASSERT_TRUE(server->send(listen + "\n"));
    ASSERT_TRUE(server->readLine());
    writeFile(elsewhere, TestSupport::sessionJson(meeting('C', "Gamma", 3, "Roadmap, corrected.")));
    awaiting(updated(latest, "\"l\""));
    // The server looks at least every half second while something goes unheard: over four
    // seconds, the rest of the change's unsettled time and then some, it tells nothing more.
    std::vector<std::string> more;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until) {
        if (const auto line = server->readLine(std::chrono::milliseconds(200))) more.push_back(*line);
    }
    EXPECT_EQ(more, std::vector<std::string>{});
    EXPECT_NE(call("resources/read", "{" + modernMeta + R"(,"uri":"orvane://meetings/latest"})").find("Roadmap, corrected."),
              std::string::npos);
}

TEST_F(McpNotifications, AtTheEndOfInputEachOpenStreamGetsItsResult) {
    for (const std::string id : {"1", "\"two\""}) {
        ASSERT_TRUE(server->send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"subscriptions/listen","params":{)" + modernMeta +
                                 R"(,"notifications":{}}})" "\n"));
        ASSERT_TRUE(server->readLine());
    }
    server->closeInput();
    std::vector<std::string> ends;
    while (const auto line = server->readLine()) ends.push_back(*line);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[0].starts_with(R"({"id":"two",)")) << ends[0];
    EXPECT_TRUE(ends[1].starts_with(R"({"id":1,)")) << ends[1];
    EXPECT_EQ(server->wait().exitCode, 0);
}

}  // namespace
