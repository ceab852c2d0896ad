#include "Platform/JsonDocument.h"

#include "Platform/FileManager.h"

#include <cstring>
#include <vector>

namespace OrvaServePlatform {

static_assert(FileManager::readPadding >= simdjson::SIMDJSON_PADDING);

namespace {

namespace ondemand = simdjson::ondemand;

// A number token that simdjson's DOM cannot hold, by its place in the buffer.
struct HugeNumber {
    std::size_t at;
    std::size_t length;
    bool negative;
};

// What stands in for a huge number. A double beyond every 64-bit integer, so a field that
// takes a whole number rejects it as out of range and one that takes any other type rejects
// a number, while one that takes a double sees a value as far out as the one written (every
// date shown clamps long before 1e300). Every huge number is at least this long: a double
// must pass 1.8e308 ("2e308") and an integer 2^64 (20 digits).
constexpr std::string_view standIn = "1e300";
constexpr std::string_view negativeStandIn = "-1e300";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when all of `text` is one number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?
// ([eE][+-]?[0-9]+)?. simdjson reports a malformed number and one it cannot hold with the same
// error; only the first must keep rejecting the document.
bool isNumberText(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == text.size();
}

// Adds `token` to `into` when it is a well-formed number that `parsed` failed to hold; false
// when the number is malformed or failed for another reason, which rejects the document.
bool noteNumber(std::string_view token, simdjson::error_code parsed, const char* base, std::vector<HugeNumber>& into) {
    if (!parsed) return true;
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r'))
        token.remove_suffix(1);
    if (parsed != simdjson::NUMBER_ERROR || !isNumberText(token)) return false;
    const bool negative = token.front() == '-';
    if (token.size() < (negative ? negativeStandIn : standIn).size()) return false;
    into.push_back({static_cast<std::size_t>(token.data() - base), token.size(), negative});
    return true;
}

// Walks `value` with simdjson's On-Demand reader, noting every number it cannot hold; false
// as soon as the document turns out to be damaged in another way, or to nest arrays and objects
// more than `levelsLeft` deep here. Strings and literals are left to the full parse that follows.
bool collectHugeNumbers(ondemand::value value, const char* base, std::size_t levelsLeft,
                        std::vector<HugeNumber>& into) {
    ondemand::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
    case ondemand::json_type::array: {
        ondemand::array array;
        if (levelsLeft == 0 || value.get_array().get(array)) return false;
        for (auto element : array) {
            ondemand::value item;
            if (element.get(item) || !collectHugeNumbers(item, base, levelsLeft - 1, into)) return false;
        }
        return true;
    }
    case ondemand::json_type::object: {
        ondemand::object object;
        if (levelsLeft == 0 || value.get_object().get(object)) return false;
        for (auto field : object) {
            ondemand::value item;
            if (field.value().get(item) || !collectHugeNumbers(item, base, levelsLeft - 1, into)) return false;
        }
        return true;
    }
    case ondemand::json_type::number: {
        const std::string_view token = value.raw_json_token();
        ondemand::number number;
        return noteNumber(token, value.get_number().get(number), base, into);
    }
    default:
        return true;
    }
}

// Replaces, in `buffer`, every number that simdjson cannot hold by the stand-in of its sign,
// padded with spaces to the same length; false when the document is damaged in another way.
bool replaceHugeNumbers(simdjson::padded_string& buffer) {
    std::vector<HugeNumber> found;
    {
        // The walk stops at the DOM's depth; the reader's own checks (built into debug builds)
        // want room past the deepest level it visits.
        ondemand::parser walker;
        ondemand::document document;
        if (walker.allocate(buffer.size(), simdjson::DEFAULT_MAX_DEPTH + 2) || walker.iterate(buffer).get(document))
            return false;
        ondemand::json_type type;
        if (document.type().get(type)) return false;
        const char* base = buffer.data();
        if (type == ondemand::json_type::number) {
            std::string_view token;
            ondemand::number number;
            if (document.raw_json_token().get(token)) return false;
            if (!noteNumber(token, document.get_number().get(number), base, found)) return false;
        } else if (type == ondemand::json_type::array || type == ondemand::json_type::object) {
            ondemand::value root;
            if (document.get_value().get(root) ||
                !collectHugeNumbers(root, base, simdjson::DEFAULT_MAX_DEPTH, found))
                return false;
        }
    }
    if (found.empty()) return false;
    for (const HugeNumber& number : found) {
        const std::string_view replacement = number.negative ? negativeStandIn : standIn;
        char* at = buffer.data() + number.at;
        std::memset(at, ' ', number.length);
        std::memcpy(at, replacement.data(), replacement.size());
    }
    return true;
}

}  // namespace

std::optional<simdjson::dom::element> parseJsonDocument(const std::string& bytes, simdjson::dom::parser& parser,
                                                        simdjson::padded_string& copy) {
    std::string_view input(bytes);
    // A byte-order mark is not JSON, but readers of UTF-8 text commonly skip it.
    if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);

    simdjson::dom::element root;
    simdjson::error_code error;
    if (bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING) {
        error = parser.parse(input.data(), input.size(), false).get(root);
    } else {
        copy = simdjson::padded_string(input);
        error = parser.parse(copy).get(root);
    }
    if (!error) return root;
    if (error != simdjson::NUMBER_ERROR) return std::nullopt;

    // The rare file with a number simdjson cannot hold, which may stand under a key the reader
    // ignores: on a copy, such numbers become stand-ins, and the copy is parsed and checked
    // whole again.
    copy = simdjson::padded_string(input);
    if (!replaceHugeNumbers(copy) || parser.parse(copy).get(root)) return std::nullopt;
    return root;
}

}  // namespace OrvaServePlatform
