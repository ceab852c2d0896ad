#pragma once
// What the HTTP transport checks of a request before any method sees it: who may talk to the
// server (Host, Origin, the bearer token), what a body must be, and, for the stateless revision,
// that the headers it mirrors from the body say what the body says.

#include "MCP/Protocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMCP {

// Who may reach the server over HTTP.
struct HttpAccess {
    // Listening on a loopback address: the Host header must then name this machine.
    bool loopback = true;
    // Host names accepted besides localhost, 127.0.0.1 and [::1] (--allow-host), lower case.
    std::vector<std::string> allowedHosts;
    // Origins accepted besides loopback ones (--allow-origin), as originText gives them.
    std::vector<std::string> allowedOrigins;
    // The bearer token every request needs; nothing: none is asked for.
    std::optional<std::string> token;
};

// The host of a Host header's value without its port, lower case ("[::1]" keeps its brackets);
// nothing when it is empty or malformed.
std::optional<std::string> hostNameOf(std::string_view value);

// True when a request with this Host header may be served: off loopback any; on loopback
// localhost, 127.0.0.1, [::1] or an allowed name, at any port. No header at all is accepted
// (only an HTTP/1.0 client can leave it out, and a browser never does).
bool hostAllowed(const HttpAccess& access, std::optional<std::string_view> host);

// An origin as "scheme://host[:port]" in lower case; nothing for anything else ("null", a
// path, user information, a missing scheme or host, a port that is not a number).
std::optional<std::string> originText(std::string_view value);

// True when an Origin header (when present) names a loopback origin (http or https on
// localhost, 127.0.0.1 or [::1], any port) or an allowed one.
bool originAllowed(const HttpAccess& access, std::optional<std::string_view> origin);

// True when the Authorization header is "Bearer <token>" (the scheme without case), compared
// in a time that does not depend on where the two differ.
bool bearerMatches(std::optional<std::string_view> authorization, const std::string& token);

// True for a Content-Type of application/json, with or without parameters.
bool isJsonContentType(std::optional<std::string_view> value);

// What the transport reads of a message before a server handles it.
struct MessageFacts {
    bool object = false;                 // a JSON object (anything else is answered by the server)
    std::optional<std::string> id;       // as JSON text, when it is a string or an integer
    std::optional<std::string> method;   // when a string
    bool response = false;               // no method, an id, and a result or an error
    bool hasMeta = false;                // params._meta names a protocol version (any value)
    std::optional<std::string> metaVersion;  // that version, when a string
    std::optional<std::string> name;     // params.name (tools/call, prompts/get) or params.uri (resources/read)
    std::optional<std::string> cancels;  // params.requestId of notifications/cancelled, as JSON text
    bool notification() const { return object && !response && method && !id; }
};
MessageFacts factsOf(std::string_view body);

// The methods whose requests must carry Mcp-Name, and the member it mirrors.
std::optional<std::string_view> mirroredNameMember(std::string_view method);

// A header value as the stateless revision carries it: plain visible ASCII (with spaces and
// tabs inside), or "=?base64?...?=" holding any UTF-8 text; nothing for a malformed value.
std::optional<std::string> headerValueText(std::string_view value);

// The headers a stateless request carries beside its body.
struct MirroredHeaders {
    std::optional<std::string_view> protocolVersion;  // MCP-Protocol-Version
    std::optional<std::string_view> method;           // Mcp-Method
    std::optional<std::string_view> name;             // Mcp-Name
};

// Why the headers of a stateless request (facts.hasMeta) do not say what its body says, as the
// message of a -32020 error; nothing when they do. Notifications are not checked.
std::optional<std::string> headerMismatch(const MessageFacts& facts, const MirroredHeaders& headers);

// The -32020 error code of a header that does not match the body.
inline constexpr int headerMismatchCode = -32020;

// The HTTP status of a reply line: 400 for a parse error or an invalid request, and in the
// stateless era (`modern`) 404 for an unknown method and 400 for an unsupported version or a
// header mismatch; 200 for anything else.
unsigned statusOfReply(std::string_view reply, bool modern);

}  // namespace OrvaServeMCP
