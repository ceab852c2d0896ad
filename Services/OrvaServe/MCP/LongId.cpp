/*
 * Walks a message's top-level members and those of its params once, noting where an oversized id
 * stands, then cuts those digits out of a copy of the line. The noted tokens are views into the
 * padded buffer, so their addresses give the offsets to replace. That buffer has to outlive every
 * use of them.
 */
#include "MCP/LongId.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>

namespace OrvaServeMCP {

namespace {

// JSON's integer form: an optional minus, then 0 or digits not starting with 0.
bool isIntegerText(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    // A lone minus is refused as empty and 007 for its leading zero, while 0 and -0 pass.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text of `value` when it is an integer that no 64-bit integer holds; nothing otherwise.
std::optional<std::string_view> longIntegerToken(simdjson::ondemand::value& value) {
    std::string_view token = value.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
        token.remove_suffix(1);
    std::int64_t signedId;
    std::uint64_t unsignedId;
    // Each get yields an error code that is zero on success, so a number that fits either type
    // ends here. 9223372036854775808 still fits unsigned and is left alone; 18446744073709551616
    // fits neither and is returned.
    if (!isIntegerText(token) || !value.get_int64().get(signedId) || !value.get_uint64().get(unsignedId))
        return std::nullopt;
    return token;
}

}  // namespace

std::optional<SetAsideId> setAsideLongId(std::string_view line) {
    simdjson::padded_string padded(line);
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    simdjson::ondemand::object object;
    if (parser.iterate(padded).get(document) || document.get_object().get(object)) return std::nullopt;
    SetAsideId aside;
    // Where each long id stands in the line, to be replaced last one first.
    std::optional<std::string_view> idToken, requestIdToken;
    // Set at the first member of each name even when its value is no long integer, so a later
    // duplicate is never taken instead.
    bool seenId = false, seenParams = false;
    for (auto field : object) {
        std::string_view key;
        simdjson::ondemand::value value;
        if (field.unescaped_key().get(key) || field.value().get(value)) return std::nullopt;
        if (key == "id" && !seenId) {
            seenId = true;
            idToken = longIntegerToken(value);
        } else if (key == "params" && !seenParams) {
            seenParams = true;
            simdjson::ondemand::json_type type;
            simdjson::ondemand::object params;
            // Params of another type, such as an array, hold no requestId, but the walk goes on
            // because an id may still follow.
            if (value.type().get(type) || type != simdjson::ondemand::json_type::object || value.get_object().get(params))
                continue;
            for (auto member : params) {
                std::string_view name;
                simdjson::ondemand::value inner;
                if (member.unescaped_key().get(name) || member.value().get(inner)) return std::nullopt;
                if (name != "requestId") continue;
                requestIdToken = longIntegerToken(inner);
                break;
            }
        }
    }
    if (!idToken && !requestIdToken) return std::nullopt;
    std::string rest(line);
    const auto offset = [&padded](std::string_view token) { return static_cast<std::size_t>(token.data() - padded.data()); };
    std::optional<std::string_view> tokens[2] = {idToken, requestIdToken};
    std::sort(std::begin(tokens), std::end(tokens), [&](const auto& a, const auto& b) {
        // The later token goes first, because each replacement shortens the text after it. In
        // {"id":18446744073709551616,"params":{"requestId":99999999999999999999}} the tokens start
        // at 6 and 49; replacing the first one first would move the second to 30. A missing token
        // sorts as 0, which no real one has, since a brace precedes it.
        return (a ? offset(*a) : 0) > (b ? offset(*b) : 0);
    });
    for (const std::optional<std::string_view>& token : tokens) {
        if (token) rest.replace(offset(*token), token->size(), "0");
    }
    // Copied into strings because the views die with the padded buffer on return.
    if (idToken) aside.id = std::string(*idToken);
    if (requestIdToken) aside.requestId = std::string(*requestIdToken);
    aside.line = std::move(rest);
    return aside;
}

}  // namespace OrvaServeMCP
