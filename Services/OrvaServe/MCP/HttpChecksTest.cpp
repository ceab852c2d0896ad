/*
 * Checks each HTTP test function against tables of header values, bodies and replies with the
 * expected verdict. Messages for the header comparison are built by factsOf from real JSON text,
 * so those cases cover the reading of the body and the comparison together. Most tables use EXPECT
 * in a loop and print the row's input, so one wrong row does not hide the others.
 */
#include "MCP/HttpChecks.h"

#include <gtest/gtest.h>

using namespace OrvaServeMCP;

namespace {

TEST(HttpChecks, HostHeadersOnLoopbackNameThisMachineOrAnAllowedName) {
    // Filled in member order: loopback, allowed hosts, allowed origins, token. The refused rows
    // include names that merely begin with an accepted one, such as "localhost.evil.com", which a
    // prefix comparison would let in.
    const HttpAccess access{true, {"host.docker.internal"}, {}, std::nullopt};
    struct Case {
        std::optional<std::string_view> host;
        bool allowed;
    };
    const Case cases[] = {
        {"localhost", true}, {"LOCALHOST:41380", true}, {"127.0.0.1:1", true}, {"[::1]", true}, {"[::1]:8080", true},
        {"host.docker.internal:41380", true}, {std::nullopt, true},
        {"evil.example.com", false}, {"evil.example.com:41380", false}, {"127.0.0.2", false}, {"localhost.evil.com", false},
        {"localhost:port", false}, {"", false}, {"[::1", false}, {"localhost@evil.com", false}, {"::1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hostAllowed(access, c.host), c.allowed) << c.host.value_or("(none)");
    // Off loopback the token guards the server, and a Host may be any name the network gives it.
    EXPECT_TRUE(hostAllowed(HttpAccess{false, {}, {}, "t"}, "evil.example.com"));
}

TEST(HttpChecks, OriginsAreLoopbackPagesOrAllowedOnesComparedWithoutCase) {
    const HttpAccess access{true, {}, {*originText("https://App.Example.com:8443")}, std::nullopt};
    struct Case {
        std::optional<std::string_view> origin;
        bool allowed;
    };
    const Case cases[] = {
        {std::nullopt, true}, {"http://localhost", true}, {"http://localhost:6274", true}, {"https://127.0.0.1:3000", true},
        {"http://[::1]:9", true}, {"HTTP://LOCALHOST", true}, {"https://app.example.com:8443", true},
        {"https://APP.example.com:8443/", true},
        {"null", false}, {"http://evil.example.com", false}, {"https://app.example.com", false},
        {"http://app.example.com:8443", false}, {"file://localhost", false}, {"http://localhost.evil.com", false},
        {"localhost", false}, {"http://user@localhost", false}, {"http://localhost/path", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(originAllowed(access, c.origin), c.allowed) << c.origin.value_or("(none)");
    // The default ports 443 and 80 are kept, not dropped.
    EXPECT_EQ(originText("HTTPS://Example.COM:443"), "https://example.com:443");
    EXPECT_EQ(originText("http://[::1]:80"), "http://[::1]:80");
}

TEST(HttpChecks, TheBearerTokenMustBeExactlyTheServers) {
    const std::string token = "s3cret";
    struct Case {
        std::optional<std::string_view> authorization;
        bool matches;
    };
    // Only the scheme ignores case; "S3cret" is refused. "Bearer " has nothing after its space,
    // and in the row with two spaces the second one belongs to the offered token, which then
    // differs.
    const Case cases[] = {
        {"Bearer s3cret", true}, {"bearer s3cret", true}, {"BEARER s3cret", true},
        {std::nullopt, false}, {"", false}, {"Bearer", false}, {"Bearer ", false}, {"Bearer s3cre", false},
        {"Bearer s3crett", false}, {"Bearer S3cret", false}, {"Basic s3cret", false}, {"s3cret", false},
        {"Bearer  s3cret", false},
    };
    for (const Case& c : cases) EXPECT_EQ(bearerMatches(c.authorization, token), c.matches) << c.authorization.value_or("(none)");
}

TEST(HttpChecks, ContentTypeMustBeJson) {
    EXPECT_TRUE(isJsonContentType("application/json"));
    EXPECT_TRUE(isJsonContentType("Application/JSON; charset=utf-8"));
    EXPECT_FALSE(isJsonContentType(std::nullopt));
    EXPECT_FALSE(isJsonContentType("text/plain"));
    // Guards against matching by prefix: the type must be equal, not just begin with
    // application/json.
    EXPECT_FALSE(isJsonContentType("application/json-seq"));
    EXPECT_FALSE(isJsonContentType("application/x-www-form-urlencoded"));
}

TEST(HttpChecks, HeaderValuesArePlainAsciiOrTheBase64Form) {
    EXPECT_EQ(headerValueText("tools/call"), "tools/call");
    EXPECT_EQ(headerValueText("=?base64?SGVsbG8sIOS4lueVjA==?="), "Hello, 世界");
    // Spaces at the ends survive in the base64 form, whereas HTTP strips them from around a plain
    // header value.
    EXPECT_EQ(headerValueText("=?base64?IHBhZGRlZCA=?="), " padded ");
    EXPECT_EQ(headerValueText("=?base64?not base64!?="), std::nullopt);
    EXPECT_EQ(headerValueText("line\nbreak"), std::nullopt);
    // The same kind of text the base64 form may carry is refused as raw bytes, because the plain
    // form stops at 0x7e.
    EXPECT_EQ(headerValueText("caf\xc3\xa9"), std::nullopt);
}

TEST(HttpChecks, StatelessHeadersMustSayWhatTheBodySays) {
    // Spliced into the params of three bodies to make them stateless. The fourth has no _meta, so
    // headerMismatch must accept it with no headers at all.
    const std::string meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})";
    const MessageFacts call = factsOf(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings",)" + meta + "}}");
    const MessageFacts read =
        factsOf(R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"orvane://meetings/latest",)" + meta + "}}");
    const MessageFacts list = factsOf(R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{)" + meta + "}}");
    const MessageFacts handshake = factsOf(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})");
    struct Case {
        // Points at one of the messages above, which live until the end of the test.
        const MessageFacts* facts;
        MirroredHeaders headers;
        bool matches;
    };
    // Each refused row departs from a matching one in a single header: absent, different, or not
    // decodable. "Tools/Call" shows that methods are compared with case, and the base64 row that a
    // name is compared after decoding.
    const Case cases[] = {
        {&call, {"2026-07-28", "tools/call", "list_meetings"}, true},
        {&call, {"2026-07-28", "tools/call", "=?base64?bGlzdF9tZWV0aW5ncw==?="}, true},
        {&read, {"2026-07-28", "resources/read", "orvane://meetings/latest"}, true},
        {&list, {"2026-07-28", "tools/list", std::nullopt}, true},
        {&handshake, {std::nullopt, std::nullopt, std::nullopt}, true},
        {&call, {std::nullopt, "tools/call", "list_meetings"}, false},
        {&call, {"2025-11-25", "tools/call", "list_meetings"}, false},
        {&call, {"2026-07-28", std::nullopt, "list_meetings"}, false},
        {&call, {"2026-07-28", "Tools/Call", "list_meetings"}, false},
        {&call, {"2026-07-28", "tools/call", std::nullopt}, false},
        {&call, {"2026-07-28", "tools/call", "search_meetings"}, false},
        {&call, {"2026-07-28", "tools/call", "=?base64?!!?="}, false},
        {&read, {"2026-07-28", "resources/read", "orvane://meetings/other"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(headerMismatch(*c.facts, c.headers).has_value(), !c.matches)
            << c.facts->method.value_or("") << " " << c.headers.name.value_or("(no name)");
}

TEST(HttpChecks, FactsOfAMessage) {
    const MessageFacts cancel =
        factsOf(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a\"b"}})");
    EXPECT_TRUE(cancel.notification());
    // The quote inside the id must come back escaped and the whole in quotes, since `cancels`
    // holds JSON text and not the bare string.
    EXPECT_EQ(cancel.cancels, R"("a\"b")");
    const MessageFacts response = factsOf(R"({"jsonrpc":"2.0","id":5,"result":{}})");
    EXPECT_TRUE(response.response);
    EXPECT_FALSE(response.notification());
    // Thirty digits do not fit in 64 bits, so this takes the setAsideLongId path and must return
    // the digits unchanged.
    const MessageFacts longId = factsOf(R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})");
    EXPECT_EQ(longId.id, "123456789012345678901234567890");
    // An array and broken JSON look alike to the caller: both leave `object` false.
    EXPECT_FALSE(factsOf("[1]").object);
    EXPECT_FALSE(factsOf("{not json").object);
    // A version of the wrong type must still mark the message as stateless, or headerMismatch
    // would skip it like a handshake message.
    const MessageFacts wrongVersion = factsOf(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":7}}})");
    EXPECT_TRUE(wrongVersion.hasMeta);
    EXPECT_EQ(wrongVersion.metaVersion, std::nullopt);
}

TEST(HttpChecks, TheStatusOfAReply) {
    struct Case {
        std::string_view reply;
        bool modern;
        unsigned status;
    };
    // The -32601 rows show the era deciding: the same reply is 200 in the handshake era and 404 in
    // the modern one. The -32602 row shows that a modern error without a status of its own stays
    // at 200.
    const Case cases[] = {
        {R"({"id":1,"jsonrpc":"2.0","result":{}})", false, 200},
        {R"({"error":{"code":-32700,"message":"x"},"id":null,"jsonrpc":"2.0"})", false, 400},
        {R"({"error":{"code":-32600,"message":"x"},"id":null,"jsonrpc":"2.0"})", true, 400},
        {R"({"error":{"code":-32601,"message":"x"},"id":1,"jsonrpc":"2.0"})", false, 200},
        {R"({"error":{"code":-32601,"message":"x"},"id":1,"jsonrpc":"2.0"})", true, 404},
        {R"({"error":{"code":-32022,"message":"x"},"id":1,"jsonrpc":"2.0"})", true, 400},
        {R"({"error":{"code":-32020,"message":"x"},"id":1,"jsonrpc":"2.0"})", true, 400},
        {R"({"error":{"code":-32602,"message":"x"},"id":1,"jsonrpc":"2.0"})", true, 200},
        {R"({"error":{"code":-32002,"message":"x"},"id":1,"jsonrpc":"2.0"})", false, 200},
    };
    for (const Case& c : cases) EXPECT_EQ(statusOfReply(c.reply, c.modern), c.status) << c.reply;
}

}  // namespace
