#pragma once
// Text services over utf8proc. Every input is UTF-8; invalid sequences never crash.

#include <string>
#include <string_view>

namespace OrvaServePlatform {

// True for the white space and line breaks that trimming removes: the Unicode space
// separators (category Zs), U+0009 to U+000D, U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t codePoint);

// `text` without white space and line breaks at either end.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);

// Canonical composition (NFC); the text unchanged when it is not valid UTF-8.
std::string composedNFC(std::string_view text);

}  // namespace OrvaServePlatform

namespace OrvaServePlatform {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);

// `text` with every letter mapped to lower case, code point by code point (Unicode simple
// case mapping); invalid bytes are copied unchanged.
std::string lowercased(std::string_view text);

}  // namespace OrvaServePlatform
