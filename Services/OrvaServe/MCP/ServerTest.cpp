/*
 * Drives the MCP server with literal JSON-RPC lines and compares its replies mostly byte for byte.
 * The fixture keeps a small meeting store on disk and builds a host from its own members each time
 * the server gathers one, so a test changes access, the custom prompt or the store between two
 * calls and the next reply shows it. Tool answers are checked against what the CLI gives for the
 * same words on the same host. Handshake tests must send `initialize` first, while stateless
 * requests carry their version themselves. Cancellation tests call `preview` on the lines before
 * `message`, as a reader that is ahead would, and the last test runs the real serving loop over
 * two pipes.
 */
#include "MCP/Server.h"

#include "Command/Run.h"
#include "MCP/Era.h"
#include "MCP/Prompts.h"
#include "Meetings/ReadError.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

using OrvaServeMCP::Server;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;

namespace {

// Taken from the error itself rather than written out, so the tests that switch access off hold
// the server to the same wording as the reader's error, whatever that wording is.
const std::string accessOff = OrvaServeMeetings::ReadError::accessOff().errorDescription();

// Opens the handshake era. Tests that send plain requests other than ping need this line answered
// first, or they get -32002. One server accepts it once: a second `initialize` is refused.
const std::string initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"test","version":"1"}}})";

// One meeting with two turns, and the host a call sees: the store, the clock, the zone and
// the switches, which a test may change between calls.
class McpServer : public ::testing::Test {
protected:
    // Must stay above `root`, because members are initialized in the order they are declared and
    // `root` is built from this path.
    TestSupport::TempDir home;
    // The store that `host()` hands out. It is read again at each gathering, so a test may point
    // it at another directory halfway through.
    std::string root = home / "Meetings";
    TestSupport::TestFileManager fileManager;
    // Read by `host()` when a call gathers, so a change counts from the next request on, with no
    // new server.
    bool accessEnabled = true;
    std::string customPrompt;
    // How many times the server asked for a host. Tests use it to show that a refused or cancelled
    // request never got as far as the store; `cli()` calls `host()` directly and does not count.
    int gathered = 0;
    // The gatherer captures `this` and reads the members when it runs, not when it is built. The
    // temporary host lives until `use` returns, so a handler must not keep a reference to it. No
    // skill path is given, so this server serves no skill, and the reply bound is the default one.
    Server server{[this](const std::function<void(const OrvaServeCommand::Host&)>& use) {
                      ++gathered;
                      use(host());
                  },
                  "9.8.7"};

    // The clock stands still at 2 October 2026 in UTC, the day after the fixture's meeting.
    // Relative ranges such as "7d" and printed times are therefore the same on any machine and on
    // any day.
    OrvaServeCommand::Host host() const {
        return OrvaServeCommand::Host{root, accessEnabled, "/usr/bin/ov-serve", customPrompt, utc(2026, 10, 2),
                                      cctz::utc_time_zone(), fileManager, nullptr};
    }
    // The numbers here come back in expected replies: 09:30 to 10:15 is 45 minutes, the
    // `durationSeconds` of 2700, and a turn starting at second 65 prints as [01:05]. The id's
    // first four characters, 0F3C, are the short id most tests use.
    void SetUp() override {
        OrvaServeMeetings::Meeting m;
        m.id = uuid("0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234");
        m.title = "Weekly sync";
        m.languageCode = "en";
        m.startedAt = utc(2026, 10, 1, 9, 30);
        m.endedAt = utc(2026, 10, 1, 10, 15);
        m.state = "completed";
        m.transcriptSegments = {segment(1, 4, "Budget first."), segment(65, 70, "Then the roadmap.")};
        TestSupport::writeSession(root, "weekly", m);
    }
    // Turns silence into a string that no JSON reply can equal, so tables can list silent lines
    // beside answered ones. It goes straight to `message()`: nothing is previewed unless the test
    // does that itself.
    std::string reply(const std::string& line) { return server.message(line).value_or("(no reply)"); }
    // What the CLI prints for `words` on the same host.
    OrvaServeCommand::Result cli(const std::vector<std::string>& words) const {
        // Runs the command on a host made from the same members the server's gatherer uses, so the
        // expected text follows any change a test made to them.
        return OrvaServeCommand::answer(words, host(), false).result;
    }
    // With empty `arguments` the member is left out altogether, which is a different request from
    // an empty object `{}`. Both strings go in as they are: `arguments` must already be JSON text.
    // The closing braces end `params` and then the message.
    static std::string call(const std::string& tool, const std::string& arguments) {
        return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + tool + "\"" +
               (arguments.empty() ? "" : ",\"arguments\":" + arguments) + "}}";
    }
};

// For an error this is the whole reply. For a success it stops after the content array, before the
// last two braces, so that the caller adds either `}}`, which proves nothing follows the text, or
// the start of `structuredContent`.
std::string toolText(const std::string& text, bool error) {
    // Escapes what the expected texts hold: line feeds, quotes and slashes, the last because the
    // server's JSON writer puts a backslash before them. A text with other characters that need
    // escaping has to go through `jsonCompactText` instead.
    std::string escaped;
    for (const char c : text) {
        if (c == '\n') escaped += "\\n";
        else if (c == '"') escaped += "\\\"";
        else if (c == '/') escaped += "\\/";
        else escaped += c;
    }
    return R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":")" + escaped + R"(","type":"text"}])" +
           (error ? ",\"isError\":true}}" : "");
}

// The order matters: the first table needs a server without a handshake, the single `initialize`
// then succeeds, and the second table runs on the initialized server, where one of its rows
// expects a repeated `initialize` to be refused.
TEST_F(McpServer, ProtocolMessagesAndTheirReplies) {
    struct Case {
        std::string line;
        std::string reply;
    };
    const std::string notInitialized = R"(,"jsonrpc":"2.0"})";
    // Ping is answered before the handshake and `tools/list` is not. The two `initialize` rows
    // fail, once without a version and once with a number in its place, and get the same message,
    // since the handler asks for a text value.
    const Case beforeInitialize[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":"t","method":"tools/list"})",
         R"({"error":{"code":-32002,"message":"The server is not initialized: send initialize first."},"id":"t","jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "(no reply)"},
        {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{}})",
         R"({"error":{"code":-32602,"message":"initialize needs a \"protocolVersion\" string."},"id":2,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":20250618}})",
         R"({"error":{"code":-32602,"message":"initialize needs a \"protocolVersion\" string."},"id":3,"jsonrpc":"2.0"})"},
    };
    for (const Case& c : beforeInitialize) EXPECT_EQ(reply(c.line), c.reply) << c.line;
    // A failed `initialize` must leave the flag unset, because the handler sets it after its
    // checks. Were it set early, the valid request below would be refused as a repeat.
    EXPECT_FALSE(server.initialized());

    // Two edges in one line. A version the server does not know is no error: the reply offers the
    // first entry of `handshakeVersions`, here 2025-11-25. The id is the smallest signed 64-bit
    // integer, which must come back unchanged.
    const std::string initialized = reply(
        R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})");
    // The members stand in sorted order, as the server's JSON objects write them, not in the order
    // the handler lists them. The instructions go through the same writer as the reply, so their
    // quotes and slashes are escaped alike.
    EXPECT_EQ(initialized,
              R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{"capabilities":{"completions":{},)"
              R"("extensions":{"io.modelcontextprotocol\/skills":{}},"prompts":{"listChanged":false},)"
              R"("resources":{"listChanged":true,"subscribe":true},"tools":{"listChanged":false}},"instructions":)" +
                  OrvaServeCommand::jsonCompactText(std::string(OrvaServeMCP::serverInstructions)) +
                  R"(,"protocolVersion":"2025-11-25","serverInfo":{"name":"ov-serve-mcp","title":"Orvane meetings","version":"9.8.7"}}})");
    EXPECT_TRUE(server.initialized());

    // The rows follow the order of the checks in `message()`. A line without an id but with a
    // wrong "jsonrpc" still gets an error with id null, since that check comes before the silence
    // owed to notifications. A bare `{"jsonrpc":"2.0"}` fails in the same way for its missing
    // method. Params that are no object are refused before the method is looked up, so even ping,
    // which takes none, refuses an array.
    const Case cases[] = {
        // Framing and the request object.
        {"{", R"({"error":{"code":-32700,"message":"Parse error: the line is not JSON text."},"id":null,"jsonrpc":"2.0"})"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"} x",
         R"({"error":{"code":-32700,"message":"Parse error: the line is not JSON text."},"id":null,"jsonrpc":"2.0"})"},
        {"{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"ping\"}",
         R"({"error":{"code":-32700,"message":"Parse error: the line is not JSON text."},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"error":{"code":-32600,"message":"Batches are not supported: send one request object per line."},"id":null,"jsonrpc":"2.0"})"},
        {"42", R"({"error":{"code":-32600,"message":"A message must be a JSON object."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
         R"({"error":{"code":-32600,"message":"The id must be a string or an integer."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})",
         R"({"error":{"code":-32600,"message":"The id must be a string or an integer."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"The id must be a string or an integer."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"The id must be a string or an integer."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"The id must be a string or an integer."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"The message must have \"jsonrpc\": \"2.0\"."},"id":4,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"1.0","method":"ping"})",
         R"({"error":{"code":-32600,"message":"The message must have \"jsonrpc\": \"2.0\"."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":5,"method":7})",
         R"({"error":{"code":-32600,"message":"The message must have a \"method\" string."},"id":5,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0"})",
         R"({"error":{"code":-32600,"message":"The message must have a \"method\" string."},"id":null,"jsonrpc":"2.0"})"},
        // The parser takes integers up to 64 bits; a longer one anywhere makes the line unreadable.
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings","arguments":{"limit":99999999999999999999}}})",
         R"({"error":{"code":-32700,"message":"Parse error: the line is not JSON text."},"id":null,"jsonrpc":"2.0"})"},
        // Ids come back exactly as written.
        {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":"a\/b \u00e9\n","method":"ping"})", R"({"id":"a\/b é\n","jsonrpc":"2.0","result":{}})"},
        // Notifications and responses are never answered, known or not, whatever their params.
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", "(no reply)"},
        {R"({"jsonrpc":"2.0","method":"notifications/whatever","params":[1,2]})", "(no reply)"},
        {R"({"jsonrpc":"2.0","method":"tools/call","params":"x"})", "(no reply)"},
        {R"({"jsonrpc":"2.0","id":9,"result":{}})", "(no reply)"},
        {R"({"jsonrpc":"2.0","id":9,"error":{"code":1,"message":"m"}})", "(no reply)"},
        // Methods and params.
        {R"({"jsonrpc":"2.0","id":6,"method":"logging/setLevel","params":{"level":"debug"}})",
         R"({"error":{"code":-32601,"message":"Method not found: logging\/setLevel"},"id":6,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"roots/list","params":{}})",
         R"({"error":{"code":-32601,"message":"Method not found: roots\/list"},"id":6,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"resources/read","params":[1]})",
         R"({"error":{"code":-32602,"message":"The params must be an object."},"id":6,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[1]})",
         R"({"error":{"code":-32602,"message":"The params must be an object."},"id":6,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
         R"({"error":{"code":-32600,"message":"The server is already initialized."},"id":6,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"drop_tables"}})",
         R"({"error":{"code":-32602,"message":"Unknown tool \"drop_tables\"."},"id":7,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"arguments":{}}})",
         R"({"error":{"code":-32602,"message":"tools\/call needs a tool \"name\" string."},"id":7,"jsonrpc":"2.0"})"},
        {call("list_meetings", "[]"),
         R"({"error":{"code":-32602,"message":"The tool arguments must be an object."},"id":7,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":8,"method":"prompts/get","params":{"name":"other"}})",
         R"({"error":{"code":-32602,"message":"Unknown prompt \"other\"."},"id":8,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":8,"method":"prompts/get","params":{"name":"summarize_meeting","arguments":{"id":3}}})",
         R"({"error":{"code":-32602,"message":"The argument \"id\" must be a string."},"id":8,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":8,"method":"prompts/get","params":{"name":"summarize_meeting","arguments":{"id":null,"style":"x"}}})",
         R"({"error":{"code":-32602,"message":"The argument \"id\" must be a string."},"id":8,"jsonrpc":"2.0"})"},
    };
    // The three gatherings counted after this loop are the `list_meetings` call whose arguments
    // are an array and the two `summarize_meeting` rows with a bad id. The unknown tool and the
    // unknown prompt are turned away before a host is asked for.
    for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.reply) << c.line;
    // Only the tool calls and the prompts of known names read the host.
    EXPECT_EQ(gathered, 3);
}

// A known version is echoed, while an unknown one falls back to the first in the list; this walks
// the list so that no entry is answered with another.
TEST_F(McpServer, EveryProtocolVersionTheClientsSpeakIsAcceptedAsAsked) {
    for (const std::string_view version : OrvaServeMCP::handshakeVersions) {
        // A new server for each version, since one that is initialized refuses to start again. Its
        // gatherer does nothing, which is enough because the handshake never needs a host.
        Server fresh([](const auto&) {}, "1");
        const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                                 std::string(version) + "\"}}";
        // The optional is read without a check because a request with an id that no cancellation
        // names gets a reply, be it a result or an error.
        EXPECT_NE(fresh.message(line)->find("\"protocolVersion\":\"" + std::string(version) + "\""), std::string::npos);
    }
}

// A gatherer may return without ever calling `use`. The call must then fail on its own with
// -32603, and the server must go on answering.
TEST_F(McpServer, AHostThatCannotBeGatheredFailsTheCallAndNothingElse) {
    Server hostless([](const auto&) {}, "1");
    ASSERT_NE(hostless.message(initialize)->find("\"result\""), std::string::npos);
    // The "Internal error: " prefix is what the catch block of `message()` puts before an
    // exception's text. The tool call and the prompt are expected to fail with the same words.
    const std::string failed =
        R"({"error":{"code":-32603,"message":"Internal error: the host could not be read for this call."},"id":7,"jsonrpc":"2.0"})";
    EXPECT_EQ(hostless.message(call("list_meetings", "")), failed);
    EXPECT_EQ(hostless.message(R"({"jsonrpc":"2.0","id":7,"method":"prompts/get","params":{"name":"summarize_meeting"}})"), failed);
    // Ping needs no host, so it still works after two failed calls: the faults left nothing behind
    // in the session.
    EXPECT_EQ(hostless.message(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

// Keeps the tools from drifting away from the CLI: each call is translated by hand into command
// words, and the reply has to match what those words print.
TEST_F(McpServer, ToolArgumentsBecomeTheCommandLineTheCliRefusesOrAnswers) {
    ASSERT_NE(reply(initialize).find("\"result\""), std::string::npos);
    // Each call, and the words given to the CLI for the same request; an empty list of words
    // stands for a tool error of the server's own, written out in `message`.
    struct Case {
        std::string tool, arguments;
        std::vector<std::string> words;
        std::string message;
    };
    // The words come in a fixed order whatever the order of the arguments: id, json and to become
    // `--to 0:30 --json -- 0f3c`. Ids and queries stand behind `--`, so an id of "--json" is not
    // taken for an option. 5.0 is whole and becomes "5", while 2.5 is refused. Values of the right
    // type but an odd range, such as a limit of 0 or -3, pass through for the CLI to judge. Of a
    // repeated argument the last one counts.
    const Case cases[] = {
        {"list_meetings", "", {"meet", "list"}, ""},
        {"list_meetings", R"({"since":"7d","limit":1})", {"meet", "list", "--since", "7d", "--limit", "1"}, ""},
        {"list_meetings", R"({"limit":5.0})", {"meet", "list", "--limit", "5"}, ""},
        {"list_meetings", R"({"limit":0})", {"meet", "list", "--limit", "0"}, ""},
        {"list_meetings", R"({"limit":-3})", {"meet", "list", "--limit", "-3"}, ""},
        {"list_meetings", R"({"limit":9223372036854775807})", {"meet", "list", "--limit", "9223372036854775807"}, ""},
        {"list_meetings", R"({"limit":18446744073709551615})", {"meet", "list", "--limit", "18446744073709551615"}, ""},
        {"list_meetings", R"({"since":"--limit"})", {"meet", "list", "--since", "--limit"}, ""},
        {"list_meetings", R"({"since":""})", {"meet", "list", "--since", ""}, ""},
        {"list_meetings", R"({"limit":2.5})", {}, "The argument \"limit\" must be a whole number."},
        {"list_meetings", R"({"limit":"5"})", {}, "The argument \"limit\" must be a whole number."},
        {"list_meetings", R"({"limit":true})", {}, "The argument \"limit\" must be a whole number."},
        {"list_meetings", R"({"limit":null})", {}, "The argument \"limit\" must be a whole number."},
        {"list_meetings", R"({"since":7})", {}, "The argument \"since\" must be a string."},
        // What hosts add to every call is ignored; a defined argument is checked all the same.
        {"list_meetings", R"({"limit":1,"wait_for_previous":true})", {"meet", "list", "--limit", "1"}, ""},
        {"list_meetings", R"({"wait_for_previous":true,"limit":"1"})", {}, "The argument \"limit\" must be a whole number."},
        {"list_meetings", R"({"json":true,"limit":1})", {"meet", "list", "--limit", "1", "--json"}, ""},
        {"list_meetings", R"({"json":false})", {"meet", "list"}, ""},
        {"list_meetings", R"({"json":true,"json":false})", {"meet", "list"}, ""},
        {"list_meetings", R"({"json":"true"})", {}, "The argument \"json\" must be true or false."},
        {"list_meetings", R"({"json":1})", {}, "The argument \"json\" must be true or false."},
        {"list_meetings", R"({"json":true,"since":"3w"})", {"meet", "list", "--since", "3w", "--json"}, ""},
        {"show_meeting", "{}", {"meet", "show"}, ""},
        {"show_meeting", R"({"id":"0f3c","from":"1:00"})", {"meet", "show", "--from", "1:00", "--", "0f3c"}, ""},
        {"show_meeting", R"({"id":"--json"})", {"meet", "show", "--", "--json"}, ""},
        {"show_meeting", R"({"to":"1.5"})", {"meet", "show", "--to", "1.5"}, ""},
        {"show_meeting", R"({"from":"2:00","to":"1:00"})", {"meet", "show", "--from", "2:00", "--to", "1:00"}, ""},
        {"show_meeting", R"({"id":["0f3c"]})", {}, "The argument \"id\" must be a string."},
        {"show_meeting", R"({"id":"0f3c","json":true,"to":"0:30"})", {"meet", "show", "--to", "0:30", "--json", "--", "0f3c"}, ""},
        {"show_meeting", R"({"id":"zz","json":true})", {"meet", "show", "--json", "--", "zz"}, ""},
        {"get_meeting_summary", R"({"id":"latest"})", {"meet", "summary", "--", "latest"}, ""},
        {"get_meeting_summary", R"({"style":"brief","id":"0F"})", {"meet", "summary", "--style", "brief", "--", "0F"}, ""},
        {"search_meetings", R"({"query":"budget"})", {"meet", "search", "--", "budget"}, ""},
        {"search_meetings", R"({"query":"-x","limit":1,"since":"2026-10-01"})",
         {"meet", "search", "--since", "2026-10-01", "--limit", "1", "--", "-x"}, ""},
        {"search_meetings", R"({"query":"  "})", {"meet", "search", "--", "  "}, ""},
        {"search_meetings", R"({"since":"7d"})", {}, "The argument \"query\" is required."},
        {"search_meetings", R"({"query":null})", {}, "The argument \"query\" must be a string."},
        // Only the commands with a --json form take json; elsewhere it is a stranger's argument.
        {"search_meetings", R"({"query":"budget","json":true})", {"meet", "search", "--", "budget"}, ""},
        {"get_meeting_summary", R"({"json":"x"})", {"meet", "summary"}, ""},
        {"meeting_access_status", "", {"status"}, ""},
        {"meeting_access_status", R"({"verbose":true})", {"status"}, ""},
        {"meeting_access_status", R"({"json":true})", {"status", "--json"}, ""},
    };
    // What the CLI adds to a refused command line: a blank line and its usage text. A model
    // calling a tool has no use for it, so the tool's error must come without it.
    const std::string usageBlock = "\n\n" + std::string(OrvaServeCommand::usage);
    for (const Case& c : cases) {
        const std::string got = reply(call(c.tool, c.arguments));
        // No words means the server refused the arguments itself, so there is no CLI output to
        // compare with.
        if (c.words.empty()) {
            EXPECT_EQ(got, toolText(c.message, true)) << c.tool << " " << c.arguments;
            continue;
        }
        OrvaServeCommand::Result expected = cli(c.words);
        // A non-zero exit code must become a tool error. The usage block is cut only where the
        // output ends with it, since a command can also fail for reasons other than its wording.
        if (expected.exitCode != 0) {
            // Refused command lines lose their usage block, and nothing else.
            if (expected.output.ends_with(usageBlock)) expected.output.resize(expected.output.size() - usageBlock.size());
            // Checked on the expected text before the comparison: once the reply equals it, the
            // reply is known to be free of this phrase too.
            EXPECT_EQ(expected.output.find("ov-serve reads"), std::string::npos);
            EXPECT_EQ(got, toolText(expected.output, true)) << c.tool << " " << c.arguments;
        } else if (std::find(c.words.begin(), c.words.end(), "--json") < std::find(c.words.begin(), c.words.end(), "--")) {
            // Reached when `--json` is there as an option, that is, before any `--`. `std::find`
            // gives the end for a missing word: without `--json` the comparison is false, and with
            // `--json` but no `--` it is true. In `meet show -- --json` the word comes later and
            // is an id. The check is a prefix because the data itself is compared in the next
            // test.
            EXPECT_TRUE(got.starts_with(toolText(expected.output, false) + ",\"structuredContent\":{"))
                << c.tool << " " << c.arguments << "\n" << got;
        } else {
            // The two braces right after the content array prove that no `structuredContent` was
            // added to a call that did not ask for json.
            EXPECT_EQ(got, toolText(expected.output, false) + "}}") << c.tool << " " << c.arguments;
        }
    }
}

// Pins both forms of a tool answer, and then what each tool does once meeting access is switched
// off.
TEST_F(McpServer, TheTextIsTheWholeAnswerJsonAddsTheDataAndAccessOffIsAToolError) {
    ASSERT_NE(reply(initialize).find("\"result\""), std::string::npos);
    // Without json, nothing but the text: hosts that find structured content give their model
    // that instead.
    EXPECT_EQ(reply(call("list_meetings", "")), toolText(cli({"meet", "list"}).output, false) + "}}");
    // The query is in capitals and the transcript is not, so this also shows that the search
    // ignores case. The hit lies at second 65, hence [01:05].
    EXPECT_EQ(reply(call("search_meetings", R"({"query":"ROADMAP"})")),
              toolText("0F3C9A52  2026-10-01 09:30  Weekly sync\n  [01:05] Unknown speaker: Then the roadmap.", false) + "}}");
    EXPECT_EQ(reply(call("meeting_access_status", "{}")), toolText("Meeting access: on\nMeetings available: 1", false) + "}}");

    // With json, the text is the --json form and the same data is the structured content,
    // always an object.
    const auto jsonReply = [](const std::string& text, const std::string& structured) {
        // The text is a JSON document inside a JSON string, so it is escaped a second time here,
        // while the same data follows unescaped as `structuredContent`.
        return R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":)" + OrvaServeCommand::jsonCompactText(text) +
               R"(,"type":"text"}],"structuredContent":)" + structured + "}}";
    };
    // The list is wrapped in an object with one member, `meetings`. The duration of 2700 seconds
    // is the fixture's 45 minutes.
    EXPECT_EQ(reply(call("list_meetings", R"({"json":true})")),
              jsonReply(cli({"meet", "list", "--json"}).output,
                        R"({"meetings":[{"durationSeconds":2700,"id":"0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234",)"
                        R"("languageCode":"en","speakers":[],"startedAt":"2026-10-01T09:30:00Z","summaries":[],"title":"Weekly sync"}]})"));
    // From 1:00 on, the first turn (seconds 1 to 4) drops out and the one from 65 to 70 stays. The
    // meeting's own members are given in full all the same.
    EXPECT_EQ(reply(call("show_meeting", R"({"json":true,"from":"1:00"})")),
              jsonReply(cli({"meet", "show", "--from", "1:00", "--json"}).output,
                        R"({"durationSeconds":2700,"id":"0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234","languageCode":"en",)"
                        R"("speakers":[],"startedAt":"2026-10-01T09:30:00Z","summaries":[],"title":"Weekly sync",)"
                        R"("turns":[{"endSeconds":70,"speaker":"Unknown speaker","startSeconds":65,"text":"Then the roadmap."}]})"));
    EXPECT_EQ(reply(call("meeting_access_status", R"({"json":true})")),
              jsonReply(cli({"status", "--json"}).output, R"({"access":true,"meetings":1})"));

    // Takes effect on the next call. The tools that read meetings fail with one and the same text,
    // with or without json. The status tool still succeeds, since telling the state is its work,
    // and it reports 0 meetings although the store holds one.
    accessEnabled = false;
    for (const char* tool : {"list_meetings", "show_meeting", "get_meeting_summary"}) {
        EXPECT_EQ(reply(call(tool, "")), toolText(accessOff, true)) << tool;
        EXPECT_EQ(reply(call(tool, R"({"json":true})")), toolText(accessOff, true)) << tool;
    }
    EXPECT_EQ(reply(call("search_meetings", R"({"query":"x"})")), toolText(accessOff, true));
    EXPECT_EQ(reply(call("meeting_access_status", "")), toolText("Meeting access: off\n" + accessOff, false) + "}}");
    EXPECT_EQ(reply(call("meeting_access_status", R"({"json":true})")),
              jsonReply(cli({"status", "--json"}).output, R"({"access":false,"meetings":0})"));
    // A prompt result has no `isError` to carry a failure, so the same message arrives as a
    // JSON-RPC error, here with -32603.
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":8,"method":"prompts/get","params":{"name":"summarize_meeting"}})"),
              R"({"error":{"code":-32603,"message":)" + OrvaServeCommand::jsonCompactText(accessOff) + R"(},"id":8,"jsonrpc":"2.0"})");
}

TEST_F(McpServer, SummaryPromptHoldsTheUsersPromptOrOursThenTheTranscript) {
    ASSERT_NE(reply(initialize).find("\"result\""), std::string::npos);
    // Taken once before the loop: the cases change only the custom prompt, and the store stays as
    // it is.
    const std::string transcript = cli({"meet", "show", "--", "0f3c"}).output;
    struct Case {
        std::string customPrompt;
        std::string instructions;
    };
    // A custom prompt of nothing but white space counts as none and brings in the default one.
    // Otherwise the white space around it is trimmed, so the blank line before the transcript is
    // the only gap.
    const Case cases[] = {
        {"", std::string(OrvaServeMCP::defaultSummaryPrompt)},
        {" \n\t", std::string(OrvaServeMCP::defaultSummaryPrompt)},
        {"\n  Bullet points, then owners.\n", "Bullet points, then owners."},
    };
    for (const Case& c : cases) {
        customPrompt = c.customPrompt;
        const std::string got =
            reply(R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"summarize_meeting","arguments":{"id":"0f3c"}}})");
        // The searched piece runs to the end of the reply, closing brackets included, so it also
        // proves that there is a single message and that nothing follows it.
        EXPECT_NE(got.find(R"("messages":[{"content":{"text":)" +
                           OrvaServeCommand::jsonCompactText(c.instructions + "\n\n" + transcript) +
                           R"(,"type":"text"},"role":"user"}]}})"),
                  std::string::npos)
            << got;
    }
}

// An unmatched id is no error for a prompt, unlike an ambiguous id or an empty store without an
// id. The first gives instructions to read the meeting; the other two stay refusals.
TEST_F(McpServer, SummaryPromptForAnIdThatNamesNoMeetingTellsTheModelToReadItFirst) {
    ASSERT_NE(reply(initialize).find("\"result\""), std::string::npos);
    customPrompt = "Bullet points, then owners.";
    const auto get = [&](const std::string& arguments) {
        return reply(R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"summarize_meeting","arguments":)" +
                     arguments + "}}");
    };
    const auto prompt = [](const std::string& text) {
        // Builds the complete reply, description included, so that the cases compare whole lines.
        // The escaping of the text happens here, once.
        return R"({"id":3,"jsonrpc":"2.0","result":{"description":"Summarize one meeting the way the user asked for in )"
               R"(Orvane (their custom summary prompt), or with a default prompt: decisions, action items and owners, with )"
               R"(timestamps.","messages":[{"content":{"text":)" + OrvaServeCommand::jsonCompactText(text) +
               R"(,"type":"text"},"role":"user"}]}})";
    };
    // A host that makes a command of the prompt asks once with a placeholder and puts the
    // user's words where it stood: the text must hold the id exactly as given.
    const auto template_ = [](const std::string& id) {
        // The id goes in twice, exactly as given and not yet escaped; `prompt` escapes the
        // finished text afterwards. An id with quotes and a line feed must survive that without
        // being trimmed or cut.
        return "The meeting is not included here: read it first. Call the tool show_meeting with the id \"" + id +
               "\" for its transcript, and get_meeting_summary with the id \"" + id +
               "\" for the summaries the user saved (it says so when there are none). If no meeting has that id, "
               "list_meetings shows the ids. Then, with that transcript as the meeting, do this:\n\nBullet points, then owners.";
    };
    // The same instructions now stand before the transcript, with a blank line between them,
    // instead of after the request to read the meeting.
    const std::string transcript = "Bullet points, then owners.\n\n" + cli({"meet", "show", "--", "0f3c"}).output;
    struct Case {
        std::string arguments;
        std::string text;
    };
    // "0F3C" and "0f3c" both match, so case does not count in a short id. "0f3c-typo" starts like
    // a real id but names no meeting, and is kept in the text as typed. The row with only `style`
    // gives no id at all and gets the store's one meeting.
    const Case cases[] = {
        {R"({"id":"$1"})", template_("$1")},
        {R"({"id":"0f3c-typo"})", template_("0f3c-typo")},
        {R"({"id":"a \"quoted\" id\n"})", template_("a \"quoted\" id\n")},
        // An id that names the meeting keeps it in the prompt; what a host adds is ignored.
        {R"({"id":"0F3C"})", transcript},
        {R"({"id":"0f3c","wait_for_previous":true})", transcript},
        {R"({"style":"x"})", transcript},
    };
    for (const Case& c : cases) EXPECT_EQ(get(c.arguments), prompt(c.text)) << c.arguments;

    // An id that names more than one meeting is still the CLI's refusal, and so is an empty
    // store without an id; with one, the model is told to read it.
    OrvaServeMeetings::Meeting other;
    // Shares its first four characters with the fixture's meeting and differs after them, which
    // makes "0f3c" ambiguous from here on. The cases above had to run before it was written.
    other.id = uuid("0F3C0000-0000-4000-8000-000000000002");
    other.title = "Other";
    other.languageCode = "en";
    other.startedAt = utc(2026, 9, 1, 9);
    other.endedAt = utc(2026, 9, 1, 10);
    other.state = "completed";
    other.transcriptSegments = {segment(1, 4, "Hello.")};
    TestSupport::writeSession(root, "other", other);
    // With two matches the server does not pick one or fall back to the instructions: the caller
    // is told to use a longer id.
    EXPECT_EQ(get(R"({"id":"0f3c"})"),
              R"({"error":{"code":-32602,"message":"\"0f3c\" matches 2 meetings. Use more characters of the id."},"id":3,"jsonrpc":"2.0"})");
    // Nothing is written to this directory, so it stands for a store without meetings. The server
    // needs no notice, because the next gathering reads the new path.
    root = home / "Empty";
    EXPECT_EQ(get("{}"),
              R"({"error":{"code":-32602,"message":"No finished meetings with a transcript were found."},"id":3,"jsonrpc":"2.0"})");
    // Even with no meeting to find, an id that was given leads to the instructions, so a host that
    // asks with a placeholder gets its text on a new installation too.
    EXPECT_EQ(get(R"({"id":"$1"})"), prompt(template_("$1")));
}

TEST_F(McpServer, ListsNameEveryToolWithItsSchemasAndThePrompt) {
    ASSERT_NE(reply(initialize).find("\"result\""), std::string::npos);
    const std::string tools = reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})");
    for (const char* name : {"list_meetings", "show_meeting", "get_meeting_summary", "search_meetings", "meeting_access_status"})
        EXPECT_NE(tools.find(std::string("\"name\":\"") + name + "\""), std::string::npos) << name;
    // No output schema, and no schema that forbids what hosts add; json on the three commands
    // that have a --json form.
    EXPECT_NE(tools.find(R"("inputSchema":{"properties":{"json":{"description":)"), std::string::npos);
    EXPECT_EQ(tools.find("additionalProperties"), std::string::npos);
    EXPECT_EQ(tools.find("outputSchema"), std::string::npos);
    // Counts each schema that defines a `json` argument, going on one character after the last
    // hit. The tools meant are `list_meetings`, `show_meeting` and `meeting_access_status`; a
    // fourth hit would mean that another tool began to offer it.
    std::size_t flags = 0;
    for (std::size_t at = tools.find(R"("json":{)"); at != std::string::npos; at = tools.find(R"("json":{)", at + 1)) ++flags;
    EXPECT_EQ(flags, 3U);
    EXPECT_NE(tools.find(R"("destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true)"),
              std::string::npos);
    // The list is a single page. A cursor given out here would be refused when it came back, since
    // `tools/list` knows none.
    EXPECT_EQ(tools.find("nextCursor"), std::string::npos);
    const std::string prompts = reply(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list"})");
    EXPECT_NE(prompts.find(R"("arguments":[{"description":)"), std::string::npos);
    EXPECT_NE(prompts.find(R"("name":"summarize_meeting")"), std::string::npos);
}

// A request of the stateless era: `meta` is what params._meta holds, `params` the rest.
const std::string modernMeta =
    R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
// `id` is JSON text, so a string id has to bring its own quotes. `params` holds bare members
// without braces, and the comma before them is written only when there are some. `meta` can be
// replaced whole, even by something that is no object, to test a malformed one.
std::string stateless(const std::string& id, const std::string& method, const std::string& params = "",
                      const std::string& meta = modernMeta) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":{"_meta":)" + meta +
           (params.empty() ? "" : "," + params) + "}}";
}
// Opens each result of the stateless era. It holds the fixture's version, 9.8.7, so another server
// whose replies are compared with it has to be built with that version as well.
const std::string serverInfoMeta =
    R"("_meta":{"io.modelcontextprotocol\/serverInfo":{"name":"ov-serve-mcp","title":"Orvane meetings","version":"9.8.7"}})";
// `data` is JSON text and goes in unchanged, between `code` and `message`, where the sorted order
// puts it. `message` is plain text and is escaped here.
std::string errorText(const std::string& id, int code, const std::string& message, const std::string& data = "") {
    return R"({"error":{"code":)" + std::to_string(code) + (data.empty() ? "" : R"(,"data":)" + data) +
           R"(,"message":)" + OrvaServeCommand::jsonCompactText(message) + R"(},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

// A request belongs to the stateless era when its `_meta` names a protocol version; without one it
// is of the handshake era and bound by that era's rules.
TEST_F(McpServer, StatelessRequestsDeclareTheirVersionInMetaOnEveryRequest) {
    const std::string versionField = R"(params._meta["io.modelcontextprotocol/protocolVersion"])";
    const std::string capabilitiesField = R"(params._meta["io.modelcontextprotocol/clientCapabilities"])";
    struct Case {
        std::string line;
        std::string reply;
    };
    // The rows also fix the order of the checks. The version comes before the capabilities: a
    // request with an old version and no capabilities is told about the version. Both come before
    // the method is looked up, so "bogus/method" with a wrong version gets -32022 and not -32601.
    // `server/discover` without a version has an error of its own that says what to add, because
    // the method does exist, just not in the handshake era.
    const Case cases[] = {
        {stateless("1", "server/discover"),
         R"({"id":1,"jsonrpc":"2.0","result":{)" + serverInfoMeta +
             R"(,"cacheScope":"public","capabilities":{"completions":{},"extensions":{"io.modelcontextprotocol\/skills":{}},)"
             R"("prompts":{"listChanged":false},"resources":{"listChanged":true,"subscribe":true},"tools":{"listChanged":false}},"instructions":)" +
             OrvaServeCommand::jsonCompactText(std::string(OrvaServeMCP::serverInstructions)) +
             R"(,"resultType":"complete","supportedVersions":["2026-07-28"],"ttlMs":3600000}})"},
        // The handshake's own methods and the removed ones do not exist in this era.
        {stateless("2", "ping"), errorText("2", -32601, "Method not found: ping")},
        {stateless("2", "initialize", R"("protocolVersion":"2025-11-25")"), errorText("2", -32601, "Method not found: initialize")},
        {stateless("2", "logging/setLevel", R"("level":"info")"), errorText("2", -32601, "Method not found: logging/setLevel")},
        // Any other version, a handshake one too, on any method, known or not.
        {stateless("3", "tools/list", "", R"({"io.modelcontextprotocol/protocolVersion":"2025-11-25"})"),
         errorText("3", -32022, "Unsupported protocol version", R"({"requested":"2025-11-25","supported":["2026-07-28"]})")},
        {stateless("3", "bogus/method", "", R"({"io.modelcontextprotocol/protocolVersion":"1900-01-01","io.modelcontextprotocol/clientCapabilities":{}})"),
         errorText("3", -32022, "Unsupported protocol version", R"({"requested":"1900-01-01","supported":["2026-07-28"]})")},
        {stateless("3", "server/discover", "", R"({"io.modelcontextprotocol/protocolVersion":""})"),
         errorText("3", -32022, "Unsupported protocol version", R"({"requested":"","supported":["2026-07-28"]})")},
        // A malformed _meta names its field.
        {stateless("4", "tools/list", "", R"({"io.modelcontextprotocol/protocolVersion":20260728})"),
         errorText("4", -32602, versionField + " must be a string.")},
        {stateless("4", "tools/list", "", R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28"})"),
         errorText("4", -32602, capabilitiesField + " is required.")},
        {stateless("4", "tools/list", "", R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]})"),
         errorText("4", -32602, capabilitiesField + " must be an object.")},
        {stateless("4", "tools/list", "",
                   R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":"me"})"),
         errorText("4", -32602, R"(params._meta["io.modelcontextprotocol/clientInfo"] must be an object.)")},
        {stateless("4", "tools/list", "",
                   R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/logLevel":7})"),
         errorText("4", -32602, R"(params._meta["io.modelcontextprotocol/logLevel"] must be a string.)")},
        {stateless("4", "tools/list", "", "5"), errorText("4", -32602, "params._meta must be an object.")},
        // Without a version in _meta a request is of the handshake era, which has no discover.
        {R"({"jsonrpc":"2.0","id":5,"method":"server/discover","params":{"_meta":{"progressToken":1}}})",
         errorText("5", -32602, "server/discover needs " + versionField + ": \"2026-07-28\".")},
        {R"({"jsonrpc":"2.0","id":5,"method":"server/discover"})",
         errorText("5", -32602, "server/discover needs " + versionField + ": \"2026-07-28\".")},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"_meta":{"progressToken":1}}})",
         errorText("6", -32002, "The server is not initialized: send initialize first.")},
        // A stateless resource that does not exist: -32602 (the handshake's code is -32002).
        {stateless("7", "resources/read", R"("uri":"skill://parlane/SKILL.md")"),
         errorText("7", -32602, "Resource not found: skill://parlane/SKILL.md", R"({"uri":"skill:\/\/parlane\/SKILL.md"})")},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.reply) << c.line;
    // Stateless requests leave the handshake where it was.
    EXPECT_FALSE(server.initialized());
    // Discovery, the version errors and the missing skill address are settled without asking for a
    // host, so none of these lines touched the store.
    EXPECT_EQ(gathered, 0);
}

TEST_F(McpServer, IdsPastSixtyFourBitsComeBackExactlyAsWritten) {
    struct Case {
        std::string id;
        std::string reply;  // after {"id":<id>,"jsonrpc":"2.0",
    };
    // The first value is 2 to the power 64, one more than an unsigned 64-bit integer holds, and
    // the second is one below the smallest signed one. The parser fails on such numbers, so the id
    // is set aside as text and the line is parsed again. Ping is used because it works without a
    // handshake.
    const Case cases[] = {
        {"18446744073709551616", R"("result":{}})"},
        {"-9223372036854775809", R"("result":{}})"},
        {"123456789012345678901234567890123456789012345678901234567890", R"("result":{}})"},
    };
    for (const Case& c : cases) {
        // The id is compared as written digits. Had it passed through a floating-point number, the
        // 60-digit one would have come back rounded.
        EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"ping"})"),
                  R"({"id":)" + c.id + R"(,"jsonrpc":"2.0",)" + c.reply) << c.id;
        // Where the id stands among the members and what space surrounds it does not matter.
        EXPECT_EQ(reply(R"({"method":"ping", "id" : )" + c.id + " \t,\"jsonrpc\":\"2.0\"}"),
                  R"({"id":)" + c.id + R"(,"jsonrpc":"2.0",)" + c.reply) << c.id;
    }
    const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error: the line is not JSON text."},"id":null,"jsonrpc":"2.0"})";
    const Case refused[] = {
        // Numbers in another form than an integer's, past what the parser holds, are as
        // unreadable as they are anywhere else in a line.
        {"1e999", parseError},
        {"1.00000000000000000000000000001e400", parseError},
        // Not JSON at all.
        {"018446744073709551616", parseError},
        {"18446744073709551616x", parseError},
    };
    // The id in the reply is null here, since a line that cannot be parsed has no id to give back.
    for (const Case& c : refused) EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"ping"})"), c.reply) << c.id;
    // Another number too large elsewhere still makes the line unreadable, whatever the id.
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping","params":{"x":99999999999999999999}})"),
              parseError);
    // The request behind such an id is served as any other.
    ASSERT_NE(reply(initialize).find("\"result\""), std::string::npos);
    // A tool call shows that the line parsed the second time keeps its method and params: the
    // answer is the usual listing, under an id of twenty digits.
    const std::string listed = reply(R"({"jsonrpc":"2.0","id":99999999999999999999,"method":"tools/call","params":{"name":"list_meetings"}})");
    EXPECT_TRUE(listed.starts_with(R"({"id":99999999999999999999,"jsonrpc":"2.0","result":{"content":[{"text":"ID )")) << listed;
}

// A client that sends a cursor expects a further page. Answering with the first page again could
// keep it asking, so the cursor is refused in both eras.
TEST_F(McpServer, ListsOfOnePageTakeNoCursor) {
    ASSERT_NE(reply(initialize).find("\"result\""), std::string::npos);
    for (const std::string method : {"tools/list", "prompts/list", "resources/templates/list", "skills/list"}) {
        for (const std::string era : {"handshake", "stateless"}) {
            const auto ask = [&](const std::string& params) {
                // Sends the same params in either envelope. With empty `params` the handshake form
                // still has an empty object, and the stateless one has just its `_meta`.
                return era == "handshake" ? reply(R"({"jsonrpc":"2.0","id":3,"method":")" + method + R"(","params":{)" + params + "}}")
                                          : reply(stateless("3", method, params));
            };
            EXPECT_EQ(ask(R"("cursor":"page-1")"),
                      R"({"error":{"code":-32602,"message":"Unknown cursor \"page-1\"."},"id":3,"jsonrpc":"2.0"})")
                << method << " " << era;
            // An empty string is still a cursor, one the server never gave out; it must not be
            // read as "no cursor".
            EXPECT_EQ(ask(R"("cursor":"")"), R"({"error":{"code":-32602,"message":"Unknown cursor \"\"."},"id":3,"jsonrpc":"2.0"})")
                << method << " " << era;
            EXPECT_EQ(ask(R"("cursor":2)"),
                      R"({"error":{"code":-32602,"message":"The cursor must be a string."},"id":3,"jsonrpc":"2.0"})")
                << method << " " << era;
            // The same request without a cursor succeeds, so the refusals above come from the
            // cursor alone. `skills/list` answers as well, although this server has no skill.
            EXPECT_NE(ask("").find("\"result\""), std::string::npos) << method << " " << era;
        }
    }
}

TEST_F(McpServer, TheSkillIsKeptAnHourButOnlyByThisUsersClient) {
    // The skill's text names where the tool is installed: no shared cache may hand it to others.
    Server withSkill{[this](const std::function<void(const OrvaServeCommand::Host&)>& use) { use(host()); }, "9.8.7",
                     "/opt/Orvane/ov-serve"};
    // Each of the two params goes only with the methods that need it: the empty one with
    // `skills/list`, the address with the other two. The `continue` below leaves out the mixed
    // pairs, which leaves three requests.
    for (const std::string& params : {std::string(), std::string(R"("uri":"skill://parlane/SKILL.md")")}) {
        for (const std::string method : {"skills/list", "skills/get", "resources/read"}) {
            if (params.empty() != (method == "skills/list")) continue;
            const std::string got = withSkill.message(stateless("2", method, params)).value_or("");
            // In the method table `resources/read` is marked as fresh, which gives a lifetime of
            // 0. For the skill's file the handler's own caching has to take its place, or the
            // check of the hour below would fail.
            EXPECT_TRUE(got.starts_with(R"({"id":2,"jsonrpc":"2.0","result":{)" + serverInfoMeta + R"(,"cacheScope":"private",)"))
                << method << ": " << got;
            EXPECT_TRUE(got.ends_with(R"(,"ttlMs":3600000}})")) << method << ": " << got;
        }
    }
    // The counterpart: on this same server the tool list stays public, since it does not depend on
    // where the tool is installed.
    const std::string tools = withSkill.message(stateless("3", "tools/list")).value_or("");
    EXPECT_NE(tools.find(R"("cacheScope":"public")"), std::string::npos) << tools;
}

// Takes the stateless envelope off each reply and requires that exactly the handshake reply is
// left, so a handler cannot answer the two eras differently without being noticed.
TEST_F(McpServer, BothErasGiveTheSameResultsOnlyTheEnvelopeDiffers) {
    // These pieces end with a comma, because in a sorted result another member normally follows
    // them. The lifetime pieces in the table begin with one, since `ttlMs` comes last in these
    // results.
    const std::string lasting = R"("cacheScope":"public",)";
    const std::string fresh = R"("cacheScope":"private",)";
    const std::string personal = fresh;  // kept an hour, but only by this user's client
    struct Case {
        std::string method, params;
        std::string caching;  // what the stateless result holds before "resultType"; empty: no hints
        std::string ttl;
    };
    // The rows with empty hints are calls whose answers a client must not be told to keep. If such
    // a reply did hold a caching member, it would stay in the body and break the final comparison.
    const Case cases[] = {
        {"tools/list", "", lasting, R"(,"ttlMs":3600000)"},
        {"prompts/list", "", lasting, R"(,"ttlMs":3600000)"},
        {"resources/templates/list", "", lasting, R"(,"ttlMs":3600000)"},
        {"skills/list", "", personal, R"(,"ttlMs":3600000)"},
        {"resources/list", "", fresh, R"(,"ttlMs":0)"},
        {"resources/read", R"("uri":"orvane://meetings/latest")", fresh, R"(,"ttlMs":0)"},
        {"tools/call", R"("name":"show_meeting","arguments":{"id":"0f3c"})", "", ""},
        {"tools/call", R"("name":"meeting_access_status")", "", ""},
        {"prompts/get", R"("name":"summarize_meeting")", "", ""},
        {"completion/complete", R"("ref":{"type":"ref/prompt","name":"summarize_meeting"},"argument":{"name":"id","value":"0F"})", "", ""},
    };
    ASSERT_NE(reply(initialize).find("\"result\""), std::string::npos);
    for (const Case& c : cases) {
        // The two eras interleave in one process.
        const std::string handshake = reply(R"({"jsonrpc":"2.0","id":1,"method":")" + c.method + "\"" +
                                            (c.params.empty() ? "" : R"(,"params":{)" + c.params + "}") + "}");
        const std::string modern = reply(stateless("1", c.method, c.params));
        const std::string start = R"({"id":1,"jsonrpc":"2.0","result":{)";
        ASSERT_TRUE(handshake.starts_with(start)) << handshake;
        // Also makes sure of the comma after the server's identity, which the cut below skips with
        // its `+ 1`.
        ASSERT_TRUE(modern.starts_with(start + serverInfoMeta + ",")) << modern;
        // The handshake result's members, with the envelope's members in their sorted places.
        std::string body = modern.substr(start.size() + serverInfoMeta.size() + 1);
        for (const std::string& member : {c.caching, std::string(R"("resultType":"complete",)")}) {
            if (member.empty()) continue;
            // Finds the member where another one follows it. If it is the last, the second search
            // looks for the same piece with its comma in front and a closing brace behind.
            std::size_t at = body.find(member);
            // The last member has no comma after it, but one before.
            if (at == std::string::npos) at = body.find("," + member.substr(0, member.size() - 1) + "}");
            ASSERT_NE(at, std::string::npos) << c.method << ": " << modern;
            // The length is right in both cases: in the second, the comma has only moved from the
            // back to the front, and the brace that was matched with it is not erased.
            body.erase(at, member.size());
        }
        if (!c.ttl.empty()) {
            ASSERT_TRUE(body.ends_with(c.ttl + "}}")) << c.method << ": " << modern;
            // Erases just before the two closing braces. For `,"ttlMs":0`, ten characters long,
            // that starts twelve from the end and leaves `}}` in place.
            body.erase(body.size() - c.ttl.size() - 2, c.ttl.size());
        }
        EXPECT_EQ(start + body, handshake) << c.method;
    }
}

TEST_F(McpServer, ACancelledRequestSeenBeforeItIsAnsweredGetsNoReply) {
    // Hides the fixture's `call` on purpose of the era: this one is stateless, so the test needs
    // no `initialize`, and its id is 7.
    const std::string call = stateless("7", "tools/call", R"("name":"meeting_access_status")");
    const auto cancel = [](const std::string& id) {
        // The id is put in as JSON text, which lets the test send 7, "7" in quotes or even an
        // array.
        return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + R"(,"reason":"x"}})";
    };
    // The transport previews every line it has read ahead before answering the first.
    server.preview(call);
    // Stands between the call and its cancellation to show that only the named request is dropped,
    // not whatever else was read before the cancellation.
    server.preview(stateless("8", "server/discover"));
    server.preview(cancel("7"));
    EXPECT_EQ(reply(call), "(no reply)");
    EXPECT_NE(reply(stateless("8", "server/discover")), "(no reply)");
    // Reaching the cancellation takes back the count its preview added. Without this step the id
    // would stay blocked and the next request numbered 7 would get no reply.
    EXPECT_EQ(reply(cancel("7")), "(no reply)");
    // The dropped call was never worked on: the check for a cancellation comes before the handler,
    // so no host was gathered for it.
    EXPECT_EQ(gathered, 0);
    // The cancellation is spent: the id may name a new request.
    server.preview(call);
    EXPECT_NE(reply(call), "(no reply)");

    // A cancellation that comes after its request was answered changes nothing later.
    server.preview(cancel("7"));
    // The preview adds one to the count of 7 and this line takes it away at once, with no request
    // in between, so the next call is free to use the id.
    EXPECT_EQ(reply(cancel("7")), "(no reply)");
    server.preview(call);
    EXPECT_NE(reply(call), "(no reply)");

    // Ids match as JSON values: "7" is not 7; handshake requests are cancelled the same way.
    const std::string ping = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
    // When ping is reached, the integer 9 and the string "9" are both waiting, and only the
    // integer drops it. The call numbered 7 between them is served. The array is no valid id, so
    // its preview notes nothing.
    for (const std::string& line : {ping, cancel("\"9\""), call, cancel("9"), cancel("[9]")}) server.preview(line);
    EXPECT_EQ(reply(ping), "(no reply)");
    EXPECT_EQ(reply(cancel("\"9\"")), "(no reply)");
    EXPECT_NE(reply(call), "(no reply)");
    EXPECT_EQ(reply(cancel("9")), "(no reply)");
    EXPECT_EQ(reply(cancel("[9]")), "(no reply)");
    EXPECT_NE(reply(ping), "(no reply)");
}

TEST_F(McpServer, AnIdPastSixtyFourBitsIsCancelledAsAnyOther) {
    // Ends right before the value of `requestId`, so each use adds the id, bare or in quotes, and
    // the two closing braces. The id is the last member here, behind a reason.
    const std::string cancelNote = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"x","requestId":)";
    for (const std::string id : {"18446744073709551616", "-9223372036854775809", "123456789012345678901234567890"}) {
        const std::string ping = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})";
        const std::string cancel = cancelNote + id + "}}";
        server.preview(ping);
        server.preview(cancel);
        // Works only if the preview and the request arrive at the same text for an id that both
        // had to set aside. A rounded number on either side would miss, or match a neighbour.
        EXPECT_EQ(reply(ping), "(no reply)") << id;
        // The cancellation is a notification like any other: no reply, and it is spent.
        EXPECT_EQ(reply(cancel), "(no reply)") << id;
        // Shows that the count for the long id is back to zero, so a new request may use it.
        server.preview(ping);
        EXPECT_EQ(reply(ping), R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})") << id;
        // Ids match as written values: another long id, or the same digits as a string, is another request.
        const std::string other = R"({"jsonrpc":"2.0","id":)" + id + R"(1,"method":"ping"})";
        // Two cancellations wait at once: one for the bare number and one for the same digits as a
        // string. Ping is dropped by the first, and the request whose id has one more digit is
        // touched by neither.
        for (const std::string& line : {ping, cancel, other, cancelNote + "\"" + id + "\"}}"}) server.preview(line);
        EXPECT_EQ(reply(ping), "(no reply)") << id;
        EXPECT_EQ(reply(cancel), "(no reply)") << id;
        EXPECT_EQ(reply(other), R"({"id":)" + id + R"(1,"jsonrpc":"2.0","result":{}})") << id;
        EXPECT_EQ(reply(cancelNote + "\"" + id + "\"}}"), "(no reply)") << id;
    }
}

// Sends each line to two servers on one store, one with the default bound and one with 4096 bytes.
// Small answers must be the same from both, and large ones must turn into a refusal that fits the
// bound itself.
TEST_F(McpServer, NoReplyPassesTheBoundAndTheRefusalSaysHowToAskForLess) {
    // A long meeting (60 turns of about 100 bytes) and twenty short ones beside the fixture's.
    OrvaServeMeetings::Meeting longMeeting;
    longMeeting.id = uuid("7A000000-0000-0000-0000-000000000001");
    longMeeting.title = "Long review";
    longMeeting.languageCode = "en";
    longMeeting.startedAt = utc(2026, 10, 1, 14);
    longMeeting.endedAt = utc(2026, 10, 1, 15);
    longMeeting.state = "completed";
    // Turn i starts at minute i, so the range from 10:00 to 12:00 picks out just a few turns.
    // Sixty turns of roughly 100 bytes come to about 6000, well over the bound.
    for (int i = 0; i < 60; ++i)
        longMeeting.transcriptSegments.push_back(segment(60 * i, 60 * i + 30, "Budget item " + std::to_string(i) + ": " + std::string(80, 'x')));
    TestSupport::writeSession(root, "long", longMeeting);
    // From 10 to 29 the counter always has two digits, which completes the first group of the id
    // to eight characters, and it is a valid day of September as well. Each copy keeps the long
    // meeting's other fields but gets a single short turn.
    for (int i = 10; i < 30; ++i) {
        OrvaServeMeetings::Meeting m = longMeeting;
        m.id = uuid("5E0000" + std::to_string(i) + "-0000-0000-0000-000000000001");
        m.title = "Short " + std::to_string(i);
        m.startedAt = utc(2026, 9, i);
        m.endedAt = utc(2026, 9, i, 1);
        m.transcriptSegments = {segment(1, 2, "Nothing much.")};
        TestSupport::writeSession(root, "short-" + std::to_string(i), m);
    }
    constexpr std::size_t bound = 4096;
    // Reads the same store through `host()` but keeps a session of its own, so it needs its own
    // `initialize` below.
    Server bounded{[this](const std::function<void(const OrvaServeCommand::Host&)>& use) { use(host()); }, "9.8.7", std::nullopt, bound};
    ASSERT_NE(reply(initialize).find("\"result\""), std::string::npos);
    ASSERT_NE(bounded.message(initialize)->find("\"result\""), std::string::npos);

    const std::string getPrompt = R"({"jsonrpc":"2.0","id":7,"method":"prompts/get","params":{"name":"summarize_meeting","arguments":{"id":"7a"}}})";
    // Both prefixes stop right before the number of bytes, which lets the loop read the claimed
    // size from where the prefix ends.
    const std::string toolError = R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"The answer would take at least )";
    const std::string rpcError = R"({"error":{"code":-32603,"message":"The answer would take at least )";
    struct Case {
        std::string line;
        std::string start;  // empty: the same reply as without the bound
        std::string end;
        bool exact = false;  // the refusal names the size of the reply it replaces
    };
    // A tool's refusal is a result with `isError`, which reaches the model; any other request gets
    // -32603. The advice differs with what the caller can narrow: `since` or `limit`, `from` or
    // `to`, or nothing for the fixed lists, where the sentence just ends.
    const Case cases[] = {
        // Counted from the turns before anything is built.
        {call("search_meetings", R"({"query":"budget","limit":100})"), toolError,
         R"( bytes, more than the 4096 one reply can carry. Ask for less with `since` or `limit`.","type":"text"}],"isError":true}})"},
        {call("show_meeting", R"({"id":"7a"})"), toolError,
         R"( bytes, more than the 4096 one reply can carry. Ask for less with `from` or `to`.","type":"text"}],"isError":true}})"},
        {getPrompt, rpcError,
         R"( bytes, more than the 4096 one reply can carry. Ask for less with show_meeting's `from` and `to`, a part at a time."},"id":7,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"resources/read","params":{"uri":"orvane://meetings/7a"}})", rpcError,
         R"( bytes, more than the 4096 one reply can carry. Ask for less with the show_meeting tool's `from` and `to`, a part at a time."},"id":7,"jsonrpc":"2.0"})"},
        // Built, then refused whole.
        {call("list_meetings", R"({"limit":100,"json":true})"), toolError,
         R"( bytes, more than the 4096 one reply can carry. Ask for less with `since` or `limit`.","type":"text"}],"isError":true}})", true},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})", rpcError,
         R"( bytes, more than the 4096 one reply can carry."},"id":7,"jsonrpc":"2.0"})", true},
        {R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", rpcError,
         R"( bytes, more than the 4096 one reply can carry."},"id":7,"jsonrpc":"2.0"})", true},
        // Narrowed, the same answers as without the bound.
        {call("search_meetings", R"({"query":"budget","limit":3})"), "", ""},
        {call("show_meeting", R"({"id":"7a","from":"10:00","to":"12:00"})"), "", ""},
        {call("list_meetings", R"({"limit":3})"), "", ""},
        {call("meeting_access_status", ""), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string unbounded = reply(c.line);
        const std::string got = bounded.message(c.line).value_or("(no reply)");
        // Holds for refusals as much as for answers: the text that replaces a reply must not
        // itself be too long.
        EXPECT_LE(got.size(), bound);
        if (c.start.empty()) {
            EXPECT_EQ(got, unbounded);
            continue;
        }
        // Makes sure the row tests something: the full answer really is over the bound on the
        // other server.
        EXPECT_GT(unbounded.size(), bound);
        ASSERT_TRUE(got.starts_with(c.start) && got.ends_with(c.end)) << got;
        // `std::stoull` reads the digits and stops at the space before "bytes".
        const std::size_t claimed = std::stoull(got.substr(c.start.size()));
        EXPECT_GT(claimed, bound);
        // The refusal says "at least", so an answer stopped early may claim less than its full
        // size, but never more, and always more than the bound.
        EXPECT_LE(claimed, unbounded.size());
        if (c.exact) {
            // These replies were built in full before they were measured, so the number named is
            // the exact size of the one that was not sent.
            EXPECT_EQ(claimed, unbounded.size());
        }
    }
}

TEST_F(McpServer, AMalformedCancellationIsIgnoredAndSilencesNothing) {
    const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
    const std::string pong = R"({"id":7,"jsonrpc":"2.0","result":{}})";
    // Each line breaks a single rule: no "jsonrpc", a wrong version, no `requestId`, no params, an
    // array as the id, and a fraction as the id. The id 7 in most of them would hit the pings if
    // it were counted.
    const std::string malformed[] = {
        R"({"method":"notifications/cancelled","params":{"requestId":7}})",
        R"({"jsonrpc":"1.0","method":"notifications/cancelled","params":{"requestId":7}})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled"})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":[7]}})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7.5}})",
    };
    for (const std::string& line : malformed) {
        SCOPED_TRACE(line);
        // Read ahead with two requests of the id it names, as the transport reads them.
        for (const std::string& l : {line, ping, ping}) server.preview(l);
        // Silence even for the two lines without a right version. `message()` recognises the
        // method of a cancellation before it checks "jsonrpc"; in the other order these would get
        // a -32600 error.
        EXPECT_EQ(reply(line), "(no reply)");
        // Two requests with the id, so that neither a count noted too early nor one left over
        // after the malformed line was reached can go unseen.
        EXPECT_EQ(reply(ping), pong);
        EXPECT_EQ(reply(ping), pong);
    }
}

TEST_F(McpServer, ACancellationIsTheSameWhateverEscapesSpellItsMethod) {
    const std::string ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
    const std::string pong = R"({"id":5,"jsonrpc":"2.0","result":{}})";
    const std::string escaped = R"({"jsonrpc":"2.0","method":"notifications\/cancell\u0065d","params":{"requestId":5}})";
    const std::string plain = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})";
    // Written right behind its request, the escaped cancellation drops it.
    for (const std::string& line : {ping, escaped}) server.preview(line);
    // The preview saw through the escapes, so the count for 5 was one when ping was reached.
    EXPECT_EQ(reply(ping), "(no reply)");
    EXPECT_EQ(reply(escaped), "(no reply)");
    EXPECT_EQ(reply(ping), pong);
    // An escaped cancellation before a request takes back only what it added: the plain one
    // behind the request still drops it.
    for (const std::string& line : {escaped, ping, plain}) server.preview(line);
    // Both cancellations were previewed, so 5 was counted twice, and this one takes the count down
    // to one. If the preview had missed the escaped spelling, this step would use up the plain
    // one's count and the ping would be answered.
    EXPECT_EQ(reply(escaped), "(no reply)");
    EXPECT_EQ(reply(ping), "(no reply)");
    EXPECT_EQ(reply(plain), "(no reply)");
    // The plain cancellation took the last count away, so the id is free again.
    EXPECT_EQ(reply(ping), pong);
}

// The server serving a pipe whose client writes a cancellation while a call is worked on.
TEST(McpServing, ACancellationThatComesWhileItsRequestIsWorkedOnDropsTheReply) {
    // The server reads from `in[0]` and writes to `out[1]`; the test holds the other two ends and
    // plays the client. It all happens on one thread, which works because these few lines fit in a
    // pipe's buffer and no write has to wait for a reader.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    // The line feed is a separate literal, since in a raw string `\n` would be two characters. It
    // ends the message on the wire. The request is stateless, so no handshake is needed.
    const auto request = [](const std::string& id) {
        return R"({"jsonrpc":"2.0","id":)" + id +
               R"(,"method":"tools/call","params":{"name":"meeting_access_status","_meta":{)"
               R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})" "\n";
    };
    const std::string cancel = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})" "\n";
    TestSupport::TempDir home;
    const TestSupport::TestFileManager fileManager;
    int calls = 0;
    Server server(
        [&](const std::function<void(const OrvaServeCommand::Host&)>& use) {
            // The client cancels the first call while it runs, and then sends the same id again.
            if (++calls == 1) {
                // Runs inside the first call's gathering, when the request has already been taken
                // up and can no longer be dropped beforehand. Only the first call writes: by the
                // second one this end of the pipe is closed.
                ASSERT_TRUE(OrvaServeMCP::writeAll(in[1], cancel + request("7")));
                // The end of the input is what lets `serve` return. With this end left open it
                // would wait for another line for ever.
                close(in[1]);
            }
            // Access is off and the directory was never filled, which does not matter here:
            // `meeting_access_status` succeeds in that state too.
            use(OrvaServeCommand::Host{home / "Meetings", false, "/usr/bin/ov-serve", "", utc(2026, 10, 2),
                                       cctz::utc_time_zone(), fileManager, nullptr});
        },
        "9.8.7");
    ASSERT_TRUE(OrvaServeMCP::writeAll(in[1], request("7")));
    // Returns once the input has ended and what was read is answered, so the output can be
    // examined afterwards without any waiting.
    EXPECT_EQ(OrvaServeMCP::serve(in[0], out[1], server), 0);
    // The last writing end has to go before the loop below, or its final `read` would block
    // instead of giving 0.
    close(out[1]);
    std::string written;
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<std::size_t>(n));
    // Both requests reached the gatherer. The first was therefore worked on, and its reply was
    // dropped afterwards, unlike a request cancelled before its turn, which never gathers.
    EXPECT_EQ(calls, 2);
    // One reply: the second request's.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    // Both requests have the id 7, so the id cannot tell which was answered; it is the count of
    // one line, with a result in it, that shows the cancellation was used once and did not silence
    // the second request.
    EXPECT_TRUE(written.starts_with(R"({"id":7,"jsonrpc":"2.0","result":)")) << written;
    close(in[0]);
    close(out[0]);
}

}  // namespace
