/*
 * Turns a JsonValue tree into JSON text by one recursive walk that appends to a single string. The
 * pretty and compact writers share that walk, and the sign of the depth passed down picks the
 * layout, so escaping, number form and key order are the same in both. Measuring a string without
 * writing it uses a second switch, which has to stay in step with the escaping one.
 */
#include "Command/Json.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace OrvaServeCommand {
namespace {

// `depth` must not be negative: the cast would turn it into a huge count.
void appendIndent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

void appendString(std::string& out, std::string_view text) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    // Runs of bytes that stand as they are are copied at once: long listings are mostly such runs.
    std::size_t plain = 0;
    // `plain` marks the start of the run not yet copied. For "a/b" the slash at 1 flushes "a",
    // sets `plain` to 2 and writes its escape; the "b" is flushed after the loop. Bytes from 0x80
    // up pass through unchecked, so UTF-8 stays whole only if it came in whole.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0xf];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

// The bytes appendString writes for `c`: its escape, or the byte itself.
std::size_t escapedSize(char c) {
    switch (c) {
    case '"':
    case '\\':
    case '/':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return 2;
    default:
        return static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
    }
}

void appendNumber(std::string& out, double number) {
    if (!std::isfinite(number)) throw std::runtime_error("JSON cannot hold a number that is not finite.");
    // Whole numbers up to 2^53 are exact in both a double and an int64, so they print as plain
    // integers ("60", not "6e+01"); negative zero prints as "0".
    constexpr double exactLimit = 9007199254740992.0;  // 2^53
    // The range test also guards the cast, which is undefined for a double too large for int64.
    // 60.0 goes this way; 59.5 and 1e21 go on to to_chars.
    if (number == std::trunc(number) && std::fabs(number) <= exactLimit) {
        out += std::to_string(static_cast<std::int64_t>(number));
        return;
    }
    // Shortest round-trip form: always digits, an optional fraction and an optional e+NN/e-NN
    // exponent, all of which JSON accepts.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (error != std::errc()) throw std::runtime_error("A number could not be written as JSON.");
    out.append(buffer, end);
}

// `depth` below 0 writes the compact form: no whitespace at all.
void appendValue(std::string& out, const JsonValue& value, int depth) {
    const bool pretty = depth >= 0;
    if (const auto* b = std::get_if<bool>(&value.value)) {
        out += *b ? "true" : "false";
    } else if (const auto* n = std::get_if<std::int64_t>(&value.value)) {
        out += std::to_string(*n);
    } else if (const auto* d = std::get_if<double>(&value.value)) {
        appendNumber(out, *d);
    } else if (const auto* s = std::get_if<std::string>(&value.value)) {
        appendString(out, *s);
    } else if (const auto* written = std::get_if<JsonText>(&value.value)) {
        // The ready-made text has no indentation and its depth is unknown to it, so it is refused
        // rather than mixed in.
        if (pretty) throw std::runtime_error("Compact JSON text cannot stand inside pretty-printed JSON.");
        out += written->text;
    } else if (const auto* array = std::get_if<JsonArray>(&value.value)) {
        // Without this early return, an empty array in the pretty form would be spread over two
        // lines.
        if (array->empty()) {
            out += "[]";
            return;
        }
        out += pretty ? "[\n" : "[";
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (pretty) appendIndent(out, depth + 1);
            // A negative depth is handed down unchanged; adding 1 to -1 would give 0 and switch
            // the children to the pretty form.
            appendValue(out, (*array)[i], pretty ? depth + 1 : depth);
            if (pretty) out += i + 1 < array->size() ? ",\n" : "\n";
            else if (i + 1 < array->size()) out += ',';
        }
        // The closing bracket aligns with the line that opened the array, one level left of its
        // items.
        if (pretty) appendIndent(out, depth);
        out += ']';
    } else {
        const auto& object = std::get<JsonObject>(value.value);
        if (object.empty()) {
            out += "{}";
            return;
        }
        out += pretty ? "{\n" : "{";
        // Map iteration gives no index, so a countdown tells whether a comma must follow.
        std::size_t remaining = object.size();
        for (const auto& [key, member] : object) {
            if (pretty) appendIndent(out, depth + 1);
            appendString(out, key);
            out += pretty ? " : " : ":";
            appendValue(out, member, pretty ? depth + 1 : depth);
            --remaining;
            if (pretty) out += remaining > 0 ? ",\n" : "\n";
            else if (remaining > 0) out += ',';
        }
        if (pretty) appendIndent(out, depth);
        out += '}';
    }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) { appendString(out, text); }

// If a nested value throws, the partial text is lost with `out`, and the caller gets no
// half-written document.
std::string jsonText(const JsonValue& value) {
    std::string out;
    appendValue(out, value, 0);
    return out;
}

std::string jsonCompactText(const JsonValue& value) {
    std::string out;
    appendValue(out, value, -1);
    return out;
}

// Starts at 2 for the quotes; "a/b" then adds 1, 2 and 1, giving 6.
std::size_t jsonStringSize(std::string_view text) {
    std::size_t size = 2;
    for (const char c : text) size += escapedSize(c);
    return size;
}

}  // namespace OrvaServeCommand
