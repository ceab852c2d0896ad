#include "MCP/LongId.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>

namespace OrvaServeMCP {

namespace {

// JSON's integer form: an optional minus, then 0 or digits not starting with 0.
bool isIntegerText(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<SetAsideId> setAsideLongId(std::string_view line) {
    simdjson::padded_string padded(line);
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    simdjson::ondemand::object object;
    if (parser.iterate(padded).get(document) || document.get_object().get(object)) return std::nullopt;
    for (auto field : object) {
        std::string_view key;
        simdjson::ondemand::value value;
        if (field.unescaped_key().get(key) || field.value().get(value)) return std::nullopt;
        if (key != "id") continue;
        std::string_view token = value.raw_json_token();
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
            token.remove_suffix(1);
        std::int64_t signedId;
        std::uint64_t unsignedId;
        if (!isIntegerText(token) || !value.get_int64().get(signedId) || !value.get_uint64().get(unsignedId))
            return std::nullopt;
        const std::size_t offset = static_cast<std::size_t>(token.data() - padded.data());
        std::string rest(line);
        rest.replace(offset, token.size(), "0");
        return SetAsideId{std::string(token), std::move(rest)};
    }
    return std::nullopt;
}

}  // namespace OrvaServeMCP
