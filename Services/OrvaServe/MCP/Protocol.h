#pragma once
// What every method handler shares: the request as the dispatcher hands it over, the outcome it
// answers (one result for both eras, or a JSON-RPC error), the error codes, and how long a
// client may keep a result.

#include "Command/Json.h"
#include "Command/Run.h"

#include <simdjson.h>

#include <functional>
#include <optional>
#include <string>

namespace OrvaServeMCP {

namespace ErrorCode {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
// What a handshake request other than ping gets before initialize (the code language servers use).
inline constexpr int notInitialized = -32002;
// A resource that does not exist, as the handshake revisions number it.
inline constexpr int handshakeResourceNotFound = -32002;
inline constexpr int unsupportedProtocolVersion = -32022;
}  // namespace ErrorCode

// The two eras one process serves: the handshake revisions, chosen once by initialize, and the
// stateless revision, declared in each request's _meta.
enum class Era { handshake, modern };

// How long a client may keep a result of the stateless era: `none` for results that carry no
// caching hints, `fresh` for anything that holds meeting data (private, never kept), `lasting`
// for what stays the same while the process lives (public, kept for an hour), `personal` for
// what stays the same but belongs to this installation, like the skill that names the tool's
// path (private, kept for an hour).
enum class Caching { none, fresh, lasting, personal };

// Gathers the host as it stands now and calls `use` with it, once per request that reads
// meetings or preferences; the entry builds it afresh each time, tests hand in a fixed one. A
// gatherer that does not call `use` makes the request fail with -32603.
using HostGatherer = std::function<void(const std::function<void(const OrvaServeCommand::Host&)>& use)>;

struct ProtocolError {
    int code;
    std::string message;
    std::optional<OrvaServeCommand::JsonValue> data;
};

// A handler's outcome: the result (a JSON object), or the error; `caching` overrides the
// method's own when a result's lifetime depends on what was asked for. A reply that would pass
// the bound is refused as a tool's failure when `toolResult`, else as a -32603 error; either
// names `narrowing` (like "`limit` or `since`") as the way to ask for less. `instead` is a line
// written in place of the reply (a stream's acknowledgement; its result comes when it ends).
struct Outcome {
    std::optional<OrvaServeCommand::JsonValue> result;
    std::optional<ProtocolError> error;
    std::optional<Caching> caching;
    bool toolResult = false;
    std::string narrowing;
    std::optional<std::string> instead{};
};
inline Outcome success(OrvaServeCommand::JsonValue value, std::optional<Caching> caching = std::nullopt) {
    return {std::move(value), std::nullopt, caching, false, {}, std::nullopt};
}
inline Outcome failure(int code, std::string message, std::optional<OrvaServeCommand::JsonValue> data = std::nullopt) {
    return {std::nullopt, ProtocolError{code, std::move(message), std::move(data)}, std::nullopt, false, {}, std::nullopt};
}

// The error of a request whose gatherer never called back, so that it has no answer to give.
inline Outcome notGathered() {
    return failure(ErrorCode::internalError, "Internal error: the host could not be read for this call.");
}

// One request as a handler sees it: its params (null when it has none), its era, and its id
// as the client wrote it (JSON text).
struct Request {
    const simdjson::dom::object* params = nullptr;
    Era era = Era::handshake;
    std::string_view id{};
};

// The member `name` of the request's params as text; nothing when absent or not a string.
inline std::optional<std::string_view> textParam(const Request& request, const char* name) {
    std::string_view text;
    if (!request.params || (*request.params)[name].get_string().get(text)) return std::nullopt;
    return text;
}

// The "arguments" member of the request's params: nothing when absent, `wrongType` when it is
// not an object.
struct Arguments {
    std::optional<simdjson::dom::object> object;
    bool wrongType = false;
};
inline Arguments argumentsOf(const Request& request) {
    simdjson::dom::element element;
    if (!request.params || (*request.params)["arguments"].get(element)) return {};
    simdjson::dom::object object;
    if (element.get_object().get(object)) return {std::nullopt, true};
    return {object, false};
}

// The -32602 error for a list request that carries a cursor, when the list is always one page
// and so never hands out a cursor; nothing when it carries none.
inline std::optional<Outcome> unknownCursor(const Request& request) {
    simdjson::dom::element cursor;
    if (!request.params || (*request.params)["cursor"].get(cursor)) return std::nullopt;
    std::string_view token;
    if (cursor.get_string().get(token)) return failure(ErrorCode::invalidParams, "The cursor must be a string.");
    return failure(ErrorCode::invalidParams, "Unknown cursor \"" + std::string(token) + "\".");
}

// The code of a resource-not-found error in `era`.
inline int resourceNotFoundCode(Era era) {
    return era == Era::modern ? ErrorCode::invalidParams : ErrorCode::handshakeResourceNotFound;
}

}  // namespace OrvaServeMCP
