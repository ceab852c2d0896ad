/*
 * Trims, counts, composes, validates and lower-cases UTF-8 text. Apart from composedNFC, which
 * hands the whole text to utf8proc, the functions that take text walk it forwards through
 * decodeAt, which advances by at least one byte even on invalid input, so their loops end. No
 * state is kept between calls. trimmedWhitespaceAndNewlines returns a view into the caller's
 * buffer, so that buffer must outlive the result.
 */
#include "Platform/Unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace OrvaServePlatform {

namespace {

constexpr utf8proc_int32_t replacementCharacter = 0xFFFD;

// utf8proc_map allocates its result with malloc, so the buffer has to go back through free and not
// delete.
struct MallocFree {
    void operator()(void* memory) const { std::free(memory); }
};

// Decodes the code point at `at`; an invalid sequence yields nothing and is one byte long.
struct Decoded {
    utf8proc_int32_t codePoint;  // -1 for an invalid byte
    std::size_t length;
};

// `at` must be below text.size(), as the callers' loop conditions ensure; at the end it would
// still report a length of 1 and carry the caller past the text.
Decoded decodeAt(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    const auto remaining = static_cast<utf8proc_ssize_t>(text.size() - at);
    utf8proc_int32_t codePoint = -1;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &codePoint);
    // A truncated sequence is given up one byte at a time: for E2 82 the first call skips E2 alone
    // and the next fails on 82, so it makes two invalid bytes.
    if (length <= 0) return {-1, 1};
    return {codePoint, static_cast<std::size_t>(length)};
}

}  // namespace

bool isWhitespaceOrNewline(char32_t codePoint) {
    // Refused before the signed cast below, which would turn 0xFFFFFFFF into -1.
    if (codePoint > 0x10FFFF) return false;
    // These are controls and the line and paragraph separators, which lie outside category Zs and
    // so need listing.
    if ((codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029)
        return true;
    return utf8proc_category(static_cast<utf8proc_int32_t>(codePoint)) == UTF8PROC_CATEGORY_ZS;
}

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const Decoded decoded = decodeAt(text, start);
        if (decoded.codePoint < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(decoded.codePoint))) break;
        start += decoded.length;
    }
    // Decoding runs forwards only, so the end is the end of the last character kept.
    std::size_t end = start;
    // For "  hello  " start is 2 and end stops at 7, giving five bytes. In "a b" the space leaves
    // end at 1 until b moves it to 3, so inner space survives. When all was white space this loop
    // never runs and the view is empty.
    for (std::size_t at = start; at < text.size();) {
        const Decoded decoded = decodeAt(text, at);
        at += decoded.length;
        if (decoded.codePoint < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(decoded.codePoint))) end = at;
    }
    return text.substr(start, end - start);
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    utf8proc_int32_t previous = -1;
    // Carried from pair to pair through the whole text: pairing regional indicators into flags
    // depends on more than the two neighbouring code points.
    utf8proc_int32_t state = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decodeAt(text, at);
        at += decoded.length;
        // An invalid byte stands for U+FFFD, as a repairing decoder would read it, so it is
        // a character of its own and marks after it cling to it.
        const utf8proc_int32_t codePoint = decoded.codePoint < 0 ? replacementCharacter : decoded.codePoint;
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codePoint, &state)) ++count;
        previous = codePoint;
    }
    return count;
}

std::string composedNFC(std::string_view text) {
    utf8proc_uint8_t* composed = nullptr;
    // The size passed in marks the end of the text, as UTF8PROC_NULLTERM is not set, so an
    // embedded NUL is kept like other characters.
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &composed, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // Takes the buffer before the early return, so both ways out release it.
    const std::unique_ptr<utf8proc_uint8_t, MallocFree> owner(composed);
    if (length < 0 || !composed) return std::string(text);
    return std::string(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(length));
}

}  // namespace OrvaServePlatform

namespace OrvaServePlatform {

bool isValidUTF8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decodeAt(text, at);
        if (decoded.codePoint < 0) return false;
        at += decoded.length;
    }
    return true;
}

std::string lowercased(std::string_view text) {
    std::string out;
    // Only a first guess, since lowering can change the byte count: U+023A takes two bytes and its
    // lower case U+2C65 takes three.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded decoded = decodeAt(text, at);
        if (decoded.codePoint < 0) {
            // decodeAt gives an invalid byte length 1, so copying one byte matches the step below.
            out.push_back(text[at]);
        } else {
            utf8proc_uint8_t encoded[4];
            const utf8proc_ssize_t length = utf8proc_encode_char(utf8proc_tolower(decoded.codePoint), encoded);
            out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
        }
        at += decoded.length;
    }
    return out;
}

}  // namespace OrvaServePlatform
