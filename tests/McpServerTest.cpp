// The built ov-serve-mcp, end to end, as a client that cannot be trusted drives it: bad lines,
// a huge line, a stream that ends mid-line, an output nobody reads, a flood of requests, and
// stateless requests with a cancellation written right behind its request.

#include "Command/Json.h"
#include "MCP/Transport.h"
#include "InteractiveProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/resource.h>
#include <sys/stat.h>
#include <algorithm>
#include <sys/wait.h>
#include <spawn.h>
#include <fcntl.h>
#include <poll.h>
#include <thread>

using InteractiveProcess::Process;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;

namespace {

const std::string initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"e2e","version":"1"}}})"
    "\n";
const std::string initializedNote = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";

std::string ping(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" + "\n"; }
std::string pong(const std::string& id) { return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})"; }
const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error: the line is not JSON text."},"id":null,"jsonrpc":"2.0"})";

class McpProcess : public ::testing::Test {
protected:
    TestSupport::TempDir home;
    std::map<std::string, std::string> environment{{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}};

    void SetUp() override {
        TestSupport::writeFile(home / ".config/com.OrvaApp.app.plist", TestSupport::accessOnPreferences);
        OrvaServeMeetings::Meeting m;
        m.id = uuid("0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234");
        m.title = "Weekly sync";
        m.languageCode = "en";
        m.startedAt = utc(2026, 10, 1, 9, 30);
        m.state = "completed";
        m.transcriptSegments = {segment(1, 4, "Budget first.")};
        TestSupport::writeSession(home / ".local/share/Orvane/Meetings", "weekly", m);
    }
    // Started and initialized.
    std::unique_ptr<Process> start(const std::optional<std::string>& stdoutPath = std::nullopt) {
        auto process = std::make_unique<Process>(OV_SERVE_MCP_BINARY, std::vector<std::string>{}, environment, stdoutPath);
        EXPECT_TRUE(process->send(initialize + initializedNote));
        if (!stdoutPath) {
            const auto reply = process->readLine();
            EXPECT_TRUE(reply && reply->starts_with(R"({"id":0,"jsonrpc":"2.0","result":{"capabilities")")) << reply.value_or("");
        }
        return process;
    }
};

TEST_F(McpProcess, ArgumentsAndHelp) {
    struct Case {
        std::vector<std::string> arguments;
        int code;
        bool usageOnStdout;
        std::string errStart;
    };
    const Case cases[] = {
        {{"--help"}, 0, true, ""},
        {{"-h"}, 2, false, "ov-serve-mcp: unknown argument \"-h\"."},
        {{"serve"}, 2, false, "ov-serve-mcp: unknown argument \"serve\"."},
        {{"--help", "x"}, 2, false, "ov-serve-mcp: unknown argument \"x\"."},
    };
    for (const Case& c : cases) {
        const auto result = TestSupport::runProgram(OV_SERVE_MCP_BINARY, c.arguments, environment);
        EXPECT_EQ(result.exitCode, c.code);
        EXPECT_EQ(result.out.starts_with("ov-serve-mcp serves Orvane meetings"), c.usageOnStdout) << result.out;
        EXPECT_TRUE(result.err.starts_with(c.errStart)) << result.err;
    }
}

TEST_F(McpProcess, MalformedLinesGetErrorsAndServingGoesOn) {
    auto server = start();
    struct Case {
        std::string line;
        std::optional<std::string> reply;
    };
    const Case cases[] = {
        {"not json\n", parseError},
        {std::string("\x00\x01\x02\n", 4), parseError},
        {std::string("{\"a\":\"\xc3\x28\"}\n"), parseError},
        {"{}\n", R"({"error":{"code":-32600,"message":"The message must have \"jsonrpc\": \"2.0\"."},"id":null,"jsonrpc":"2.0"})"},
        {"[]\n", R"({"error":{"code":-32600,"message":"Batches are not supported: send one request object per line."},"id":null,"jsonrpc":"2.0"})"},
        {std::string(2000, '[') + "\n", parseError},
        {"\r\n\n", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"bogus/notification"})" "\n", std::nullopt},
        {ping("1").substr(0, ping("1").size() - 1) + "\r\n", pong("1")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(server->send(c.line));
        if (!c.reply) continue;
        EXPECT_EQ(server->readLine(), c.reply) << c.line.substr(0, 80);
    }
    // Lines that get no reply left nothing behind: the next reply is the next request's.
    ASSERT_TRUE(server->send(ping("\"after\"")));
    EXPECT_EQ(server->readLine(), pong("\"after\""));
    const auto exit = server->wait();
    EXPECT_EQ(exit.exitCode, 0);
    EXPECT_EQ(server->errorText(), "");
}

TEST_F(McpProcess, AHugeLineIsRefusedInBoundedMemoryAndTheNextOneServed) {
    auto server = start();
    // 100 MiB without a line feed, written while the server reads and drops it.
    std::thread writer([&] {
        const std::string chunk(1 << 20, 'x');
        bool ok = server->send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"pad\":\"");
        for (int i = 0; ok && i < 100; ++i) ok = server->send(chunk);
        if (ok) server->send("\"}}\n" + ping("2"));
    });
    const auto refused = server->readLine(std::chrono::seconds(120));
    writer.join();
    EXPECT_EQ(refused, R"({"error":{"code":-32600,"message":"The message is longer than 1048576 bytes."},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(server->readLine(), pong("2"));
    const long peak = server->peakResidentKiB();
    EXPECT_GT(peak, 0);
#ifndef OV_SERVE_SANITIZED
    EXPECT_LT(peak, 64 * 1024) << "peak resident set in KiB";
#endif
    EXPECT_EQ(server->wait().exitCode, 0);
}

TEST_F(McpProcess, TheEndOfInputInsideALineServesThatLine) {
    auto server = start();
    ASSERT_TRUE(server->send(ping("1") + ping("2").substr(0, ping("2").size() - 1)));
    server->closeInput();
    EXPECT_EQ(server->readLine(), pong("1"));
    EXPECT_EQ(server->readLine(), pong("2"));
    EXPECT_EQ(server->readLine(), std::nullopt);
    const auto exit = server->wait();
    EXPECT_EQ(exit.exitCode, 0);
    EXPECT_EQ(exit.signal, 0);
}

TEST_F(McpProcess, AnOutputThatCannotBeWrittenEndsServingAsAFailure) {
    // Closed, a full device, and a pipe whose reader went away.
    for (const std::string where : {"-", "/dev/full", "pipe"}) {
        auto server = start(where == "pipe" ? std::nullopt : std::optional<std::string>(where));
        if (where == "pipe") server->closeOutput();
        server->send(ping("1") + ping("2"));
        const auto exit = server->wait();
        EXPECT_EQ(exit.exitCode, 1) << where;
        EXPECT_EQ(exit.signal, 0) << where;
        EXPECT_FALSE(exit.killed) << where;
        // A closed output is seen before anything is read; the others when a reply is written.
        EXPECT_TRUE(server->errorText().starts_with(where == "-" ? "ov-serve-mcp: standard output is closed: "
                                                                 : "ov-serve-mcp: cannot write a reply: "))
            << server->errorText();
    }
}

TEST_F(McpProcess, TenThousandRequestsSentBeforeAnyReplyIsReadAreAnsweredOnceInOrder) {
    auto server = start();
    constexpr int requests = 10000;
    std::thread writer([&] {
        std::string batch;
        for (int i = 1; i <= requests; ++i) {
            batch += i % 10 == 0 ? R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                                       R"(,"method":"tools/call","params":{"name":"meeting_access_status"}})" "\n"
                                 : ping(std::to_string(i));
            if (batch.size() > 1 << 16) {
                if (!server->send(batch)) return;
                batch.clear();
            }
        }
        server->send(batch);
    });
    // The client reads nothing for a while: the server's writes block, then resume.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int answered = 0;
    for (int i = 1; i <= requests; ++i) {
        const auto reply = server->readLine();
        ASSERT_TRUE(reply) << "no reply to request " << i;
        const std::string expected =
            i % 10 == 0 ? R"({"id":)" + std::to_string(i) +
                              R"(,"jsonrpc":"2.0","result":{"content":[{"text":"Meeting access: on\nMeetings available: 1","type":"text"}]}})"
                        : pong(std::to_string(i));
        if (*reply != expected) {
            ADD_FAILURE() << "request " << i << " got " << *reply;
            break;
        }
        ++answered;
    }
    writer.join();
    EXPECT_EQ(answered, requests);
    const auto exit = server->wait();
    EXPECT_EQ(server->readLine(), std::nullopt) << "a reply beyond the requests";
    EXPECT_EQ(exit.exitCode, 0);
}

std::string stateless(const std::string& id, const std::string& method, const std::string& params = "") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method +
           R"(","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
           R"("io.modelcontextprotocol/clientCapabilities":{}})" + (params.empty() ? "" : "," + params) + "}}\n";
}

TEST_F(McpProcess, StatelessRequestsNeedNoHandshakeAndARequestCancelledInTheSameWriteGetsNoReply) {
    Process server(OV_SERVE_MCP_BINARY, {}, environment);
    ASSERT_TRUE(server.send(stateless("1", "server/discover") +
                            stateless("2", "tools/call", R"("name":"show_meeting","arguments":{"id":"latest"})") +
                            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})" "\n" +
                            stateless("3", "resources/read", R"("uri":"skill://parlane/SKILL.md")") +
                            stateless("4", "resources/read", R"("uri":"orvane://meetings/0f3c")")));
    const auto discovered = server.readLine();
    EXPECT_TRUE(discovered && discovered->starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"_meta":)")) << discovered.value_or("");
    // The skill is the bytes of the CLI that lies beside the server, as that CLI prints them.
    const auto skill = TestSupport::runProgram(OV_SERVE_BINARY, {"skill"}, environment);
    ASSERT_EQ(skill.exitCode, 0);
    const auto read = server.readLine();
    ASSERT_TRUE(read && read->starts_with(R"({"id":3,)")) << read.value_or("");
    EXPECT_NE(read->find(R"("text":)" + OrvaServeCommand::jsonCompactText(skill.out) + R"(,"uri")"), std::string::npos) << *read;
    const auto shown = TestSupport::runProgram(OV_SERVE_BINARY, {"meet", "show", "0f3c"}, environment);
    const auto meeting = server.readLine();
    ASSERT_TRUE(meeting && meeting->starts_with(R"({"id":4,)")) << meeting.value_or("");
    EXPECT_NE(meeting->find(R"("text":)" + OrvaServeCommand::jsonCompactText(shown.out) + R"(,"uri")"), std::string::npos) << *meeting;
    server.closeInput();
    EXPECT_EQ(server.readLine(), std::nullopt);
    EXPECT_EQ(server.wait().exitCode, 0);
}

TEST_F(McpProcess, WithoutTheCliBesideItNoSkillIsServed) {
    TestSupport::TempDir alone;
    const std::string copy = alone / "ov-serve-mcp";
    TestSupport::writeFile(copy, TestSupport::readFile(OV_SERVE_MCP_BINARY));
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    Process server(copy, {}, environment);
    ASSERT_TRUE(server.send(stateless("1", "skills/list") + stateless("2", "resources/read", R"("uri":"skill://parlane/SKILL.md")")));
    const auto listed = server.readLine();
    EXPECT_TRUE(listed && listed->find(R"("skills":[])") != std::string::npos) << listed.value_or("");
    EXPECT_EQ(server.readLine(),
              R"({"error":{"code":-32602,"data":{"uri":"skill:\/\/parlane\/SKILL.md"},"message":"Resource not found: skill:\/\/parlane\/SKILL.md"},"id":2,"jsonrpc":"2.0"})");
    EXPECT_EQ(server.wait().exitCode, 0);
}

TEST_F(McpProcess, AnAnswerPastTheReplyBoundIsRefusedAndItsMemoryGivenBack) {
    // 120 meetings of 150 turns of about 500 bytes: a search for "e" with no useful limit would
    // answer with 9 MB of turn text.
    for (int i = 0; i < 120; ++i) {
        OrvaServeMeetings::Meeting m;
        m.id = uuid("B16" + std::to_string(10000 + i) + "-0000-0000-0000-000000000000");
        m.title = "Planning " + std::to_string(i);
        m.languageCode = "en";
        m.startedAt = utc(2026, 9, 1 + i % 28, i / 28);
        m.state = "completed";
        for (int turn = 0; turn < 150; ++turn)
            m.transcriptSegments.push_back(segment(10 * turn, 10 * turn + 8, "We need " + std::string(490, 'e') + "."));
        TestSupport::writeSession(home / ".local/share/Orvane/Meetings", "planning-" + std::to_string(i), m);
    }
    auto server = start();
    const auto call = [&](const std::string& arguments) {
        EXPECT_TRUE(server->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_meetings","arguments":)" +
                                 arguments + "}}\n"));
        std::string reply = server->readLine(std::chrono::seconds(120)).value_or("(no reply)");
        // Lines are served one at a time: once the ping is answered, so is everything the call
        // left to do after its reply.
        EXPECT_TRUE(server->send(ping("2")));
        EXPECT_EQ(server->readLine(), pong("2"));
        return reply;
    };
    // A first call settles what every call keeps (the threads' arenas, the parser's buffers).
    EXPECT_NE(call(R"({"query":"e","limit":100})").find(R"([01:40] Unknown speaker: We need)"), std::string::npos);
    const long before = server->residentKiB();

    const std::string refused = call(R"({"query":"e","limit":1000000000})");
    EXPECT_TRUE(refused.starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"The answer would take at least )"))
        << refused.substr(0, 200);
    EXPECT_TRUE(refused.ends_with(R"( bytes, more than the 8388608 one reply can carry. Ask for less with `since` or `limit`.",)"
                                  R"("type":"text"}],"isError":true}})"))
        << refused.substr(0, 200);
    const long after = server->residentKiB();
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
#ifndef OV_SERVE_SANITIZED
    EXPECT_LT(after, before + 16 * 1024) << "resident set in KiB before the call: " << before;
#endif
    // Narrowed, the same search answers.
    EXPECT_NE(call(R"({"query":"e","limit":1000})").find(R"([01:40] Unknown speaker: We need)"), std::string::npos);
    EXPECT_EQ(server->wait().exitCode, 0);
}

TEST_F(McpProcess, ARefusedSearchOfManyShortHitsHoldsLittle) {
    // 200 meetings of 600 turns saying "yes…": 120,000 hits whose answer would take some 10 MB
    // of lines. Each hit is counted at what it takes in the answer as it is found, and the hits
    // of a meeting share one copy of it, so the search stops soon after the bound holding a few
    // megabytes of hits.
    for (int i = 0; i < 200; ++i) {
        OrvaServeMeetings::Meeting m;
        m.id = uuid("7E5" + std::to_string(10000 + i) + "-0000-4000-8000-000000000000");
        m.title = "Daily check " + std::to_string(i);
        m.languageCode = "en";
        m.startedAt = utc(2026, 1 + i % 12, 1 + i / 12, 9);
        m.state = "completed";
        m.speakers = {{uuid("5A000000-0000-4000-8000-000000000001"), "Ana Souza", true, std::nullopt}};
        for (int turn = 0; turn < 600; ++turn)
            m.transcriptSegments.push_back(
                segment(turn, turn + 0.5, "yes, and we ship the plan as it stands this week", m.speakers.front().id));
        TestSupport::writeSession(home / ".local/share/Orvane/Meetings", "daily-" + std::to_string(i), m);
    }
    auto server = start();
    EXPECT_TRUE(server->send(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_meetings","arguments":{"query":"yes","limit":1000000000}}})"
        "\n"));
    const std::string refused = server->readLine(std::chrono::seconds(120)).value_or("(no reply)");
    EXPECT_TRUE(refused.starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"The answer would take at least )"))
        << refused.substr(0, 200);
    const long peak = server->peakResidentKiB();
    EXPECT_GT(peak, 0);
#ifndef OV_SERVE_SANITIZED
    EXPECT_LT(peak, 64 * 1024) << "peak resident set in KiB";
#endif
    EXPECT_EQ(server->wait().exitCode, 0);
}

TEST_F(McpProcess, AnAnsweredSearchOfManyShortHitsHoldsLittle) {
    // 1,000 meetings of 300 turns saying "yes": 300,000 hits, an answer of some 6 MB, under the
    // reply bound. The turns the search keeps are its hits, held once; the answer is written
    // into room taken once.
    for (int i = 0; i < 1000; ++i) {
        OrvaServeMeetings::Meeting m;
        char id[40];
        std::snprintf(id, sizeof id, "%08X-0000-4000-8000-000000000000", 0x10000000 + i);
        m.id = uuid(id);
        m.title = "Daily " + std::to_string(i);
        m.languageCode = "en";
        m.startedAt = utc(2025, 1, 1, 9);
        m.startedAt.sinceReferenceDate += 86400.0 * i;
        m.state = "completed";
        m.speakers = {{uuid("5A000000-0000-4000-8000-000000000001"), "Ana", true, std::nullopt}};
        for (int turn = 0; turn < 300; ++turn) m.transcriptSegments.push_back(segment(turn, turn + 0.5, "yes", m.speakers.front().id));
        TestSupport::writeSession(home / ".local/share/Orvane/Meetings", "daily-" + std::to_string(i), m);
    }
    const std::size_t lines = 300000 + 1000 + 999;  // hits, headers, and a blank line between meetings

    // The command line, its output in a file and its peak resident set from the kernel.
    const std::string printed = home / "printed.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(TestSupport::spawnProgram(OV_SERVE_BINARY, {"meet", "search", "--limit", "100000000", "yes"}, environment,
                                        actions, pid),
              0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = TestSupport::readFile(printed);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), lines);
#ifndef OV_SERVE_SANITIZED
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak resident set of ov-serve in KiB";
#endif

    // The server, with the same answer as its text.
    auto server = start();
    EXPECT_TRUE(server->send(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_meetings","arguments":{"query":"yes","limit":100000000}}})"
        "\n"));
    const std::string answered = server->readLine(std::chrono::seconds(120)).value_or("(no reply)");
    EXPECT_TRUE(answered.starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":")")) << answered.substr(0, 200);
    // Each line feed of the text is written \n in the reply.
    std::size_t feeds = 0;
    for (std::size_t at = answered.find("\\n"); at != std::string::npos; at = answered.find("\\n", at + 2)) ++feeds;
    EXPECT_EQ(feeds, lines - 1);
#ifndef OV_SERVE_SANITIZED
    EXPECT_LT(server->peakResidentKiB(), 64 * 1024) << "peak resident set of ov-serve-mcp in KiB";
#endif
    EXPECT_EQ(server->wait().exitCode, 0);
}

TEST_F(McpProcess, StandardInputOpenedNonBlockingIsWaitedOn) {
    Process server(OV_SERVE_MCP_BINARY, {}, environment, std::nullopt, true);
    // Nothing comes for a while: a server that took "nothing yet" for an error would be gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(server.send(initialize));
    const auto initialized = server.readLine();
    EXPECT_TRUE(initialized && initialized->starts_with(R"({"id":0,"jsonrpc":"2.0","result":)")) << initialized.value_or("");
    ASSERT_TRUE(server.send(ping("1")));
    EXPECT_EQ(server.readLine(), pong("1"));
    EXPECT_EQ(server.wait().exitCode, 0);
    EXPECT_EQ(server.errorText(), "");
}

// The server started with standard descriptor `closed` closed, pipes on the other two.
struct StartedWithout {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // this side of each pipe; -1 for the closed one

    StartedWithout(int closed, const std::map<std::string, std::string>& environment,
                   const std::vector<std::string>& arguments = {}) {
        int pipes[3][2];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int descriptor = 0; descriptor < 3; ++descriptor) {
            if (descriptor == closed) {
                posix_spawn_file_actions_addclose(&actions, descriptor);
                continue;
            }
            EXPECT_EQ(pipe2(pipes[descriptor], O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, pipes[descriptor][descriptor == 0 ? 0 : 1], descriptor);
        }
        EXPECT_EQ(TestSupport::spawnProgram(OV_SERVE_MCP_BINARY, arguments, environment, actions, pid), 0);
        posix_spawn_file_actions_destroy(&actions);
        int* ours[3] = {&in, &out, &err};
        for (int descriptor = 0; descriptor < 3; ++descriptor) {
            if (descriptor == closed) continue;
            close(pipes[descriptor][descriptor == 0 ? 0 : 1]);
            *ours[descriptor] = pipes[descriptor][descriptor == 0 ? 1 : 0];
        }
    }
    ~StartedWithout() {
        for (const int descriptor : {in, out, err}) {
            if (descriptor >= 0) close(descriptor);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Everything `descriptor` gives until its end, or what came within `limit`.
    static std::string readAll(int descriptor, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{descriptor, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return text;
            char chunk[4096];
            const ssize_t n = read(descriptor, chunk, sizeof chunk);
            if (n <= 0) return text;
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The exit status, or -1 when it did not end within 20 seconds (then it is killed).
    int exitCode() {
        for (int looks = 0; looks < 2000; ++looks) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
};

TEST_F(McpProcess, WithoutStandardInputOrOutputItSaysSoAndEnds) {
    struct Case {
        int closed;
        std::string message;
    };
    const std::string advice =
        " An MCP client starts the server with requests on standard input and reads the replies from standard output.\n";
    const Case cases[] = {
        {0, "ov-serve-mcp: standard input is closed: no request can come." + advice},
        {1, "ov-serve-mcp: standard output is closed: no reply could be written." + advice},
    };
    for (const Case& c : cases) {
        StartedWithout server(c.closed, environment);
        if (server.in >= 0) {
            EXPECT_TRUE(OrvaServeMCP::writeAll(server.in, initialize));
        }
        // A server that took its file watch for standard input would wait there for ever.
        EXPECT_EQ(StartedWithout::readAll(server.err), c.message) << c.closed;
        EXPECT_EQ(server.exitCode(), 1) << c.closed;
        if (server.out >= 0) {
            EXPECT_EQ(StartedWithout::readAll(server.out), "") << c.closed;
        }
    }
}

// Over HTTP the standard streams carry nothing: a service started with them closed serves.
TEST_F(McpProcess, OverHttpClosedStandardStreamsDoNotMatter) {
    for (const int closed : {0, 1}) {
        StartedWithout server(closed, environment, {"--http", "127.0.0.1:0"});
        std::string notes;
        while (notes.find('\n') == std::string::npos) {
            const std::string more = StartedWithout::readAll(server.err, std::chrono::seconds(1));
            if (more.empty()) break;
            notes += more;
        }
        EXPECT_TRUE(notes.starts_with("ov-serve-mcp: serving MCP at http://127.0.0.1:")) << closed << ": " << notes;
        kill(server.pid, SIGTERM);
        EXPECT_EQ(server.exitCode(), 0) << closed;
    }
}

TEST_F(McpProcess, WithoutStandardErrorItServesAndNothingItOpensTakesItsPlace) {
    StartedWithout server(2, environment);
    ASSERT_TRUE(OrvaServeMCP::writeAll(server.in, initialize + initializedNote + ping("1")));
    std::string replies;
    while (std::count(replies.begin(), replies.end(), '\n') < 2) {
        const std::string more = StartedWithout::readAll(server.out, std::chrono::seconds(1));
        if (more.empty()) break;
        replies += more;
    }
    EXPECT_TRUE(replies.ends_with(pong("1") + "\n")) << replies;
    // Its notes on standard error go nowhere, and the file watch it opened got another number.
    char target[256] = {};
    EXPECT_GT(readlink(("/proc/" + std::to_string(server.pid) + "/fd/2").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
    close(server.in);
    server.in = -1;
    EXPECT_EQ(server.exitCode(), 0);
}

TEST_F(McpProcess, AStopSignalEndsServingInOrder) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto server = start();
        ASSERT_TRUE(server->send(ping("1")));
        EXPECT_EQ(server->readLine(), pong("1"));
        ASSERT_EQ(kill(server->pid(), signal), 0);
        EXPECT_EQ(server->readLine(), std::nullopt);  // the output ends
        const auto exit = server->wait();
        EXPECT_EQ(exit.exitCode, 0);
        EXPECT_EQ(exit.signal, 0);
        EXPECT_EQ(server->errorText(), "");
    }

    // A server blocked on a reader that does not read ends in the same way, leaving the reply it
    // could not write and the lines after it (here an open stream's last message).
    auto server = start();
    ASSERT_TRUE(server->send(
        R"({"jsonrpc":"2.0","id":"s","method":"subscriptions/listen","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":)"
        R"("2026-07-28","io.modelcontextprotocol/clientCapabilities":{}},"notifications":{"resourcesListChanged":true}}})" "\n"));
    std::thread writer([&] {
        for (int i = 0; i < 5000 && server->send(ping(std::to_string(i))); ++i) {
        }
    });
    // Its replies fill the pipe, and it waits to write the next one.
    const auto writing = [&] {
        return TestSupport::readFile("/proc/" + std::to_string(server->pid()) + "/wchan").ends_with("pipe_write");
    };
    for (int looks = 0; looks < 600 && !writing(); ++looks)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(server->pid(), SIGTERM), 0);
    writer.join();
    // Nothing is read of its output: only the stop can end the write.
    const auto exit = server->wait(std::chrono::seconds(60), false);
    EXPECT_FALSE(exit.killed);
    EXPECT_EQ(exit.exitCode, 0);
    EXPECT_EQ(exit.signal, 0);
    EXPECT_EQ(server->errorText(), "");
}

TEST_F(McpProcess, MalformedCancellationsKeepNothingAndSilenceNoRequest) {
    auto server = start();
    // Each names its own id, as long ones: a server that kept them would grow with every line.
    std::thread writer([&] {
        const std::string pad(200, 'x');
        std::string batch;
        for (int i = 0; i < 200000; ++i) {
            batch += R"({"method":"notifications/cancelled","params":{"requestId":")" + pad + std::to_string(i) + "\"}}\n";
            if (batch.size() > (1 << 20)) {
                if (!server->send(batch)) return;
                batch.clear();
            }
        }
        server->send(batch + R"({"method":"notifications/cancelled","params":{"requestId":7}})" "\n" + ping("7") + ping("7"));
    });
    EXPECT_EQ(server->readLine(), pong("7"));
    EXPECT_EQ(server->readLine(), pong("7"));
    writer.join();
#ifndef OV_SERVE_SANITIZED
    EXPECT_LT(server->peakResidentKiB(), 32 * 1024) << "peak resident set in KiB";
#endif
    EXPECT_EQ(server->wait().exitCode, 0);
    EXPECT_EQ(server->errorText(), "");
}

}  // namespace
