#pragma once
// The envelope of each era: which revisions are served, how a stateless request declares
// itself in params._meta, and how one handler result is wrapped for the era that asked.

#include "MCP/Protocol.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMCP {

// The handshake revisions initialize accepts, newest first.
extern const std::vector<std::string_view> handshakeVersions;
// The stateless revision, the only one a request may name in its _meta.
inline constexpr std::string_view modernVersion = "2026-07-28";

inline constexpr std::string_view protocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view clientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view clientInfoKey = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view logLevelKey = "io.modelcontextprotocol/logLevel";
inline constexpr std::string_view serverInfoKey = "io.modelcontextprotocol/serverInfo";

// How long a `lasting` result may be kept, in milliseconds.
inline constexpr std::int64_t lastingTtlMs = 3600000;

// The era of a request from its params (null: none): modern when params._meta holds
// protocolVersionKey, handshake otherwise. With an error when the request cannot be served:
// -32602 naming the field when _meta is not an object, the version is not a string,
// clientCapabilities is missing or not an object, clientInfo is not an object or logLevel is
// not a string; -32022 with data {"requested", "supported"} when the version is any other
// than modernVersion (a handshake revision included).
struct EraCheck {
    Era era = Era::handshake;
    std::optional<ProtocolError> error;
};
EraCheck eraOf(const simdjson::dom::object* params);

// The revisions a stateless request may name: [modernVersion].
OrvaServeCommand::JsonArray modernVersions();

// `result` as `era` answers it: unchanged in the handshake era; in the modern era with
// "resultType": "complete", `serverInfo` under _meta[serverInfoKey] (beside anything _meta
// already holds), and "ttlMs" and "cacheScope" as `caching` says. A result that is not an
// object is returned unchanged.
OrvaServeCommand::JsonValue wrapped(Era era, OrvaServeCommand::JsonValue result, Caching caching,
                                    const OrvaServeCommand::JsonValue& serverInfo);

// The reply line to the request whose id is `id` (its JSON text, as the client wrote it) with
// `result`, compact, without a line feed.
std::string replyText(const std::string& id, const OrvaServeCommand::JsonValue& result);

}  // namespace OrvaServeMCP
