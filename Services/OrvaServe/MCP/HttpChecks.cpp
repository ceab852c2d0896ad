/*
 * Judges a request from its headers and body text, and picks the HTTP status for its reply. Host,
 * Origin, token and content type are decided from header text alone. For the stateless checks,
 * factsOf first reads the body into a MessageFacts that owns its strings, and headerMismatch then
 * holds the mirrored headers against those facts. Hosts and origins are brought to one normal form
 * by hostPart and originText and then compared for equality, so the lists in HttpAccess must hold
 * that same form.
 */
#include "MCP/HttpChecks.h"

#include "Command/Json.h"
#include "MCP/Era.h"
#include "MCP/LongId.h"

#include <nettle/base64.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <simdjson.h>

namespace OrvaServeMCP {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7f can be.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// The empty check matters because all_of is true for an empty range; with it "localhost:" is
// refused for its empty port.
bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool isLoopbackName(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

// Splits "host[:port]" (the host possibly "[v6]") into the lower-case host; nothing when the
// port is not digits or the host is empty or holds what no host holds.
std::optional<std::string> hostPart(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay part of the host, so "[::1]:8080" gives "[::1]" and leaves ":8080" as
        // the rest.
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (!allDigits(port)) return std::nullopt;
        }
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        // An IPv6 address without brackets fails here: "::1" splits at its first colon into an
        // empty host and the port ":1", which is not digits.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!allDigits(port)) return std::nullopt;
    }
    if (host.empty() || host.find_first_of("/@?# \t\\") != std::string_view::npos) return std::nullopt;
    return lowerCase(host);
}

// Gives SHA-256 digests of one fixed size, which lets bearerMatches compare texts of different
// lengths.
std::array<std::uint8_t, SHA256_DIGEST_SIZE> digestOf(std::string_view text) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

// Writes an id as JSON text so that types stay apart: the string "1" keeps its quotes and the
// number 1 has none. The unsigned attempt covers integers above the signed 64-bit maximum.
// Fractions, null, booleans and containers give nothing.
std::optional<std::string> idText(simdjson::dom::element id) {
    std::string_view text;
    if (!id.get_string().get(text)) return OrvaServeCommand::jsonCompactText(OrvaServeCommand::JsonValue(std::string(text)));
    std::int64_t signedId;
    if (!id.get_int64().get(signedId)) return std::to_string(signedId);
    std::uint64_t unsignedId;
    if (!id.get_uint64().get(unsignedId)) return std::to_string(unsignedId);
    return std::nullopt;
}

bool isVisibleHeaderText(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

}  // namespace

std::optional<std::string> hostNameOf(std::string_view value) { return hostPart(value); }

bool hostAllowed(const HttpAccess& access, std::optional<std::string_view> host) {
    // Past this line the server is on loopback and a header is present; a header that cannot be
    // parsed is then refused, unlike a missing one.
    if (!access.loopback || !host) return true;
    const std::optional<std::string> name = hostNameOf(*host);
    if (!name) return false;
    return isLoopbackName(*name) ||
           std::find(access.allowedHosts.begin(), access.allowedHosts.end(), *name) != access.allowedHosts.end();
}

std::optional<std::string> originText(std::string_view value) {
    const std::size_t separator = value.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    const std::string scheme = lowerCase(value.substr(0, separator));
    if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    std::string_view authority = value.substr(separator + 3);
    // A trailing slash is how some tools write an origin; anything more is a path.
    if (authority.ends_with('/')) authority.remove_suffix(1);
    // For a bracketed host the search is for "]:", since the address itself holds colons. In
    // "[::1]:80" that is found at 4, so the port text starts at 5, with its colon.
    const std::size_t colon = authority.starts_with('[') ? authority.find("]:") : authority.find(':');
    const std::optional<std::string> host = hostPart(authority);
    if (!host) return std::nullopt;
    std::string origin = scheme + "://" + *host;
    if (colon != std::string_view::npos) origin += authority.substr(authority.starts_with('[') ? colon + 1 : colon);
    return origin;
}

bool originAllowed(const HttpAccess& access, std::optional<std::string_view> origin) {
    if (!origin) return true;
    const std::optional<std::string> text = originText(*origin);
    if (!text) return false;
    // The allowed list comes first and is matched on scheme, host and port together; the loopback
    // rule below ignores the port but admits only http and https.
    if (std::find(access.allowedOrigins.begin(), access.allowedOrigins.end(), *text) != access.allowedOrigins.end())
        return true;
    const std::size_t separator = text->find("://");
    const std::string scheme = text->substr(0, separator);
    // The text is already in originText's form, so hostPart only has to take the port off again.
    const std::optional<std::string> host = hostPart(std::string_view(*text).substr(separator + 3));
    return (scheme == "http" || scheme == "https") && host && isLoopbackName(*host);
}

bool bearerMatches(std::optional<std::string_view> authorization, const std::string& token) {
    constexpr std::string_view scheme = "bearer ";
    std::string_view given;
    // Stays false for a missing header, another scheme or nothing after "bearer ". The digests are
    // still computed then, over an empty text, and this flag alone makes the answer false even if
    // the token were empty too.
    bool shaped = false;
    if (authorization && authorization->size() > scheme.size() && lowerCase(authorization->substr(0, scheme.size())) == scheme) {
        given = authorization->substr(scheme.size());
        shaped = true;
    }
    // Digests of equal length are compared whole, so neither the token's length nor the place
    // of the first difference shows in the time the answer takes.
    const auto expected = digestOf(token);
    const auto offered = digestOf(given);
    const bool same = nettle_memeql_sec(expected.data(), offered.data(), expected.size()) != 0;
    return shaped && same;
}

bool isJsonContentType(std::optional<std::string_view> value) {
    if (!value) return false;
    // Without a ';' find gives npos and the whole value is kept. "Application/JSON; charset=utf-8"
    // is cut to "Application/JSON" and matches once in lower case.
    std::string_view type = value->substr(0, value->find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    return lowerCase(type) == "application/json";
}

// Never fails: a body that does not parse or is not an object returns the defaults, with `object`
// false. The simdjson elements and views point into the parser's memory, which ends with this
// call, so whatever is kept is copied into std::string.
MessageFacts factsOf(std::string_view body) {
    MessageFacts facts;
    simdjson::dom::parser parser;
    simdjson::padded_string text(body);
    simdjson::dom::element root;
    simdjson::error_code parsed = parser.parse(text).get(root);
    std::optional<std::string> longId;
    // An integer id too long for 64 bits makes the whole parse fail. setAsideLongId then supplies
    // a line that is parsed in the body's place, and the id's own text is kept apart in longId.
    if (parsed == simdjson::NUMBER_ERROR) {
        if (std::optional<SetAsideId> aside = setAsideLongId(body)) {
            text = simdjson::padded_string(aside->line);
            parsed = parser.parse(text).get(root);
            longId = std::move(aside->id);
        }
    }
    simdjson::dom::object object;
    if (parsed || root.get_object().get(object)) return facts;
    facts.object = true;
    simdjson::dom::element id;
    // After a second parse the id in the document is not the client's, so longId takes precedence.
    if (!object["id"].get(id)) facts.id = longId ? longId : idText(id);
    std::string_view method;
    const bool hasMethod = !object["method"].error();
    if (!object["method"].get_string().get(method)) facts.method = std::string(method);
    // Tests whether the members are present, not their types, so an error reply with a null id
    // still counts as a response although facts.id is empty.
    facts.response = !hasMethod && !object["id"].error() && (!object["result"].error() || !object["error"].error());
    simdjson::dom::object params;
    if (object["params"].get_object().get(params)) return facts;
    simdjson::dom::element version;
    // A missing _meta, or one that is not an object, carries its error through the second lookup,
    // so no separate check is needed. hasMeta is set before the type is looked at: a version of 7
    // gives hasMeta without metaVersion.
    if (!params["_meta"][protocolVersionKey].get(version)) {
        facts.hasMeta = true;
        std::string_view versionText;
        if (!version.get_string().get(versionText)) facts.metaVersion = std::string(versionText);
    }
    simdjson::dom::element requestId;
    // Written by idText like facts.id, so the two can be compared as text.
    if (facts.method == "notifications/cancelled" && !params["requestId"].get(requestId)) facts.cancels = idText(requestId);
    if (facts.method) {
        if (const std::optional<std::string_view> member = mirroredNameMember(*facts.method)) {
            std::string_view name;
            if (!params[*member].get_string().get(name)) facts.name = std::string(name);
        }
    }
    return facts;
}

// Used by factsOf to pick the member and by headerMismatch to decide whether Mcp-Name is required,
// so a method added here takes effect in both.
std::optional<std::string_view> mirroredNameMember(std::string_view method) {
    if (method == "tools/call" || method == "prompts/get") return "name";
    if (method == "resources/read") return "uri";
    return std::nullopt;
}

std::optional<std::string> headerValueText(std::string_view value) {
    constexpr std::string_view open = "=?base64?";
    constexpr std::string_view close = "?=";
    // The size test keeps the two markers from overlapping. "=?base64?=" starts with one and ends
    // with the other but has 10 characters, not 11, and the length computed below would wrap
    // around; it is taken as plain text instead.
    if (!(value.size() >= open.size() + close.size() && value.starts_with(open) && value.ends_with(close)))
        return isVisibleHeaderText(value) ? std::optional<std::string>(value) : std::nullopt;
    const std::string_view encoded = value.substr(open.size(), value.size() - open.size() - close.size());
    // Sized for the most the input can decode to; `length` comes back as the bytes really written,
    // and the resize below cuts the rest. The final call refuses input that ends in the middle of
    // a group.
    std::string decoded(BASE64_DECODE_LENGTH(encoded.size()), '\0');
    base64_decode_ctx context;
    base64_decode_init(&context);
    std::size_t length = decoded.size();
    if (!base64_decode_update(&context, &length, reinterpret_cast<std::uint8_t*>(decoded.data()), encoded.size(),
                              encoded.data()) ||
        !base64_decode_final(&context))
        return std::nullopt;
    decoded.resize(length);
    return decoded;
}

std::optional<std::string> headerMismatch(const MessageFacts& facts, const MirroredHeaders& headers) {
    // Handshake messages, notifications and responses have nothing to mirror. Past this line
    // facts.method is set, which the dereferences below rely on.
    if (!facts.hasMeta || facts.notification() || facts.response || !facts.method) return std::nullopt;
    if (!headers.protocolVersion) return "Header mismatch: the MCP-Protocol-Version header is missing.";
    // A body version that is not a string cannot be matched by any header, and is shown as empty
    // in the message. This header is compared as sent, while the two below go through
    // headerValueText first.
    if (!facts.metaVersion || *headers.protocolVersion != *facts.metaVersion)
        return "Header mismatch: MCP-Protocol-Version header value '" + std::string(*headers.protocolVersion) +
               "' does not match body value '" + facts.metaVersion.value_or("") + "'.";
    if (!headers.method) return "Header mismatch: the Mcp-Method header is missing.";
    const std::optional<std::string> method = headerValueText(*headers.method);
    if (!method) return "Header mismatch: the Mcp-Method header holds characters a header value cannot.";
    if (*method != *facts.method)
        return "Header mismatch: Mcp-Method header value '" + *method + "' does not match body value '" + *facts.method + "'.";
    // Methods without a mirrored member are done here, and an Mcp-Name sent with them is ignored.
    if (!mirroredNameMember(*facts.method)) return std::nullopt;
    if (!headers.name) return "Header mismatch: the Mcp-Name header is missing.";
    const std::optional<std::string> name = headerValueText(*headers.name);
    if (!name) return "Header mismatch: the Mcp-Name header is malformed.";
    // The comparison uses the decoded name, but the message quotes the header as it was sent.
    if (!facts.name || *name != *facts.name)
        return "Header mismatch: Mcp-Name header value '" + std::string(*headers.name) + "' does not match body value '" +
               facts.name.value_or("") + "'.";
    return std::nullopt;
}

unsigned statusOfReply(std::string_view reply, bool modern) {
    // Reads the status from the reply's text without parsing it. This relies on the reply being
    // compact with "error" as its first member and "code" first inside it; in any other layout an
    // error would be answered with 200.
    constexpr std::string_view errorStart = "{\"error\":{\"code\":";
    if (!reply.starts_with(errorStart)) return 200;
    int code = 0;
    try {
        // Eight characters hold a six-character code and what follows: from `-32601,"` stoi reads
        // -32601 and stops at the comma. Text that is no number throws and counts as 200.
        code = std::stoi(std::string(reply.substr(errorStart.size(), 8)));
    } catch (const std::exception&) {
        return 200;
    }
    if (code == ErrorCode::parseError || code == ErrorCode::invalidRequest) return 400;
    // The two codes above give 400 in either era; from here on handshake errors travel with 200.
    if (!modern) return 200;
    if (code == ErrorCode::methodNotFound) return 404;
    if (code == ErrorCode::unsupportedProtocolVersion || code == headerMismatchCode) return 400;
    return 200;
}

}  // namespace OrvaServeMCP
