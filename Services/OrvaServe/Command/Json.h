#pragma once
// The tool's JSON output: pretty-printed, two-space indent, " : " after each key, the keys of
// every object in ascending byte order, "/" written as "\/", non-ASCII written as UTF-8.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace OrvaServeCommand {

struct JsonValue;
// JSON text already written in the compact form, put in place as it stands: for a long list
// that its maker writes directly instead of building it value by value. Only the compact
// writer takes it; the pretty writer refuses it.
struct JsonText {
    std::string text;
};
using JsonObject = std::map<std::string, JsonValue>;  // std::map keeps keys sorted by bytes
using JsonArray = std::vector<JsonValue>;

struct JsonValue {
    std::variant<bool, std::int64_t, double, std::string, JsonArray, JsonObject, JsonText> value;

    JsonValue(bool b) : value(b) {}
    JsonValue(std::int64_t n) : value(n) {}
    JsonValue(double d) : value(d) {}
    JsonValue(std::string s) : value(std::move(s)) {}
    JsonValue(const char* s) : value(std::string(s)) {}
    JsonValue(JsonArray a) : value(std::move(a)) {}
    JsonValue(JsonObject o) : value(std::move(o)) {}
    JsonValue(JsonText t) : value(std::move(t)) {}
};

// Writes `value` as the tool's JSON text, without a final line feed. Throws
// std::runtime_error for what JSON cannot hold (a non-finite number) and for a JsonText.
std::string jsonText(const JsonValue& value);

// The same value on one line without any whitespace between tokens (the same escaping and key
// order), as line-framed protocols need: the text never holds a line feed. Throws as jsonText.
std::string jsonCompactText(const JsonValue& value);

// Appends `text` as a JSON string, quoted and escaped as both writers escape strings.
void appendJsonString(std::string& out, std::string_view text);

// The bytes both forms write for `text` as a string, quotes and escapes included, without
// writing them. Never fails.
std::size_t jsonStringSize(std::string_view text);

}  // namespace OrvaServeCommand
