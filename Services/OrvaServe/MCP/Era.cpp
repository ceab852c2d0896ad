/*
 * Works out from a request's _meta which protocol era it belongs to, and shapes replies to suit.
 * The check yields an era and, if the metadata is malformed, the error to send. The same era later
 * decides whether a result is decorated with a type, server information and caching hints. The
 * finished result is then set into the JSON-RPC envelope as text.
 */
#include "MCP/Era.h"

namespace OrvaServeMCP {

using OrvaServeCommand::JsonArray;
using OrvaServeCommand::JsonObject;
using OrvaServeCommand::JsonValue;

const std::vector<std::string_view> handshakeVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                                         "2024-10-07"};

namespace {

ProtocolError malformed(std::string_view field, std::string_view what) {
    return ProtocolError{ErrorCode::invalidParams,
                         "params._meta[\"" + std::string(field) + "\"] " + std::string(what), std::nullopt};
}

}  // namespace

JsonArray modernVersions() { return JsonArray{std::string(modernVersion)}; }

// Missing params, _meta or version key give a default EraCheck, not an error. Once the version key
// is present, any fault is reported under the modern era, even when the version itself is
// unusable.
EraCheck eraOf(const simdjson::dom::object* params) {
    simdjson::dom::element metaElement;
    if (!params || (*params)["_meta"].get(metaElement)) return {};
    simdjson::dom::object meta;
    if (metaElement.get_object().get(meta))
        return {Era::handshake, ProtocolError{ErrorCode::invalidParams, "params._meta must be an object.", std::nullopt}};
    simdjson::dom::element version;
    if (meta[protocolVersionKey].get(version)) return {};

    std::string_view requested;
    if (version.get_string().get(requested)) return {Era::modern, malformed(protocolVersionKey, "must be a string.")};
    // The version decides how the rest reads, so a client that speaks another revision learns
    // which one to use before anything else.
    if (requested != modernVersion) {
        return {Era::modern, ProtocolError{ErrorCode::unsupportedProtocolVersion, "Unsupported protocol version",
                                           JsonObject{{"requested", std::string(requested)}, {"supported", modernVersions()}}}};
    }
    simdjson::dom::element field;
    // Client capabilities must be present, while client info and log level are checked only if
    // given: get returns an error code, so !get(...) means the field was found.
    if (meta[clientCapabilitiesKey].get(field)) return {Era::modern, malformed(clientCapabilitiesKey, "is required.")};
    if (!field.is_object()) return {Era::modern, malformed(clientCapabilitiesKey, "must be an object.")};
    if (!meta[clientInfoKey].get(field) && !field.is_object())
        return {Era::modern, malformed(clientInfoKey, "must be an object.")};
    if (!meta[logLevelKey].get(field) && !field.is_string()) return {Era::modern, malformed(logLevelKey, "must be a string.")};
    return {Era::modern, std::nullopt};
}

// Handshake results and results that are not JSON objects come back unchanged. The pointer refers
// into the by-value parameter, so the edits below change the copy that is returned.
JsonValue wrapped(Era era, JsonValue result, Caching caching, const JsonValue& serverInfo) {
    JsonObject* object = std::get_if<JsonObject>(&result.value);
    if (era == Era::handshake || !object) return result;
    object->insert_or_assign("resultType", "complete");
    auto meta = object->find("_meta");
    // Entries a handler already put in _meta are kept; a _meta that is not an object is replaced,
    // since std::get below would throw on it.
    if (meta == object->end() || !std::holds_alternative<JsonObject>(meta->second.value))
        meta = object->insert_or_assign("_meta", JsonObject{}).first;
    std::get<JsonObject>(meta->second.value).insert_or_assign(std::string(serverInfoKey), serverInfo);
    if (caching != Caching::none) {
        // Fresh results get a time to live of 0 and private scope, lasting ones get lastingTtlMs
        // and public scope.
        object->insert_or_assign("ttlMs", caching == Caching::fresh ? std::int64_t{0} : lastingTtlMs);
        object->insert_or_assign("cacheScope", caching == Caching::lasting ? "public" : "private");
    }
    return result;
}

// The id must already be JSON text, since it is inserted as it stands: 7 gives {"id":7,...}, and a
// string id has to bring its own quotes.
std::string replyText(const std::string& id, const JsonValue& result) {
    // Put together here rather than as one JsonValue so that an id comes back exactly as the
    // client wrote it (a 64-bit unsigned id too), and the id null needs no JSON null value.
    return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":" + OrvaServeCommand::jsonCompactText(result) + "}";
}

}  // namespace OrvaServeMCP
