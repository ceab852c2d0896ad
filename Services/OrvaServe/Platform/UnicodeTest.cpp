#include "Platform/Unicode.h"

#include <gtest/gtest.h>

using namespace OrvaServePlatform;

namespace {

TEST(UnicodeText, WhitespaceAndNewlineCodePoints) {
    struct Case {
        char32_t codePoint;
        bool expected;
    };
    // The false cases sit at the edges: 0x08 just before the tab range, 0x200B just after the last
    // space of its block, and 0x110000 just past the last code point. 0xFFFFFFFF would be -1 as a
    // signed value.
    const Case cases[] = {
        {U' ', true},     {U'\t', true},    {U'\n', true},    {U'\v', true},      {U'\f', true},
        {U'\r', true},    {0x85, true},     {0xA0, true},     {0x1680, true},     {0x2000, true},
        {0x200A, true},   {0x2028, true},   {0x2029, true},   {0x202F, true},     {0x205F, true},
        {0x3000, true},   {U'a', false},    {0x00, false},    {0x08, false},      {0x1C, false},
        {0x200B, false},  {0xFEFF, false},  {0x180E, false},  {0x110000, false},  {0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        // The cast prints the value as a number; C++20 character streams do not accept char32_t.
        SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
        EXPECT_EQ(isWhitespaceOrNewline(c.codePoint), c.expected);
    }
}

TEST(UnicodeText, TrimsBothEnds) {
    struct Case {
        std::string text, expected;
    };
    // Trimming goes by code point, not by grapheme, so the space before U+0301 is removed although
    // the mark would cling to it. E2 80 begins the encoding of U+2028 but is incomplete, so it
    // stays. The case with a NUL passes its length, because a plain literal would end at the NUL.
    const Case cases[] = {
        {"", ""},
        {"  \t\n ", ""},
        {"  hello  ", "hello"},
        {"a b", "a b"},
        {"\u00a0\u3000x y\u2029\u202f", "x y"},
        {"\r\nline\r\n", "line"},
        {" \u0301a ", "\u0301a"},
        {"\u200bx\u200b", "\u200bx\u200b"},
        // Invalid bytes are not white space, so trimming stops at them.
        {" \xff ", "\xff"},
        {"\xe2\x80 x", "\xe2\x80 x"},
        {"x \xe2\x80", "x \xe2\x80"},
        {std::string(" a\0b ", 5), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimmedWhitespaceAndNewlines(c.text), c.expected);
    }
}

TEST(UnicodeText, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t expected;
    };
    // Four regional indicators pair from the left into two flags, and three joiners bind the
    // family's four people into one character. A truncated sequence counts once per byte, so F0 9F
    // 98 gives 3.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"Cafe\u0301", 4},
        {"Caf\u00e9", 4},
        {"\r\n", 1},
        {"\U0001F1E9\U0001F1EA", 1},                                   // one flag
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},               // two flags
        {"\U0001F468\u200d\U0001F469\u200d\U0001F467\u200d\U0001F466", 1},  // family
        {"\U0001F44D\U0001F3FD", 1},                                   // skin tone
        {"\u1100\u1161\u11a8", 1},                                     // Hangul jamo
        {"-\u0301x", 2},
        // Each invalid byte is one character.
        {"\xff\xfe", 2},
        {"a\xff", 2},
        {"\xe2\x82", 2},
        {"\xf0\x9f\x98", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(graphemeCount(c.text), c.expected);
    }
}

TEST(UnicodeText, ComposesCanonically) {
    struct Case {
        std::string text, expected;
    };
    // Both orders of the marks on e agree because the dot below sorts before the acute; e and the
    // dot then compose to U+1EB9 and the acute stays separate. U+0958 is excluded from
    // composition, so it comes out as two code points, while the ligature U+FB01 has only a
    // compatibility mapping and is kept.
    const Case cases[] = {
        {"", ""},
        {"Cafe\u0301", "Caf\u00e9"},
        {"Caf\u00e9", "Caf\u00e9"},
        {"e\u0323\u0301", "\u1eb9\u0301"},
        {"e\u0301\u0323", "\u1eb9\u0301"},
        {"\u212b", "\u00c5"},
        {"\u1100\u1161", "\uac00"},
        {"\u0958", "\u0915\u093c"},
        {"\ufb01", "\ufb01"},
        {std::string("a\0e\u0301", 5), std::string("a\0\u00e9", 4)},
        // Not valid UTF-8: unchanged.
        {"e\u0301\xff", "e\u0301\xff"},
        {"\xed\xa0\x80", "\xed\xa0\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(composedNFC(c.text), c.expected);
    }
}

}  // namespace

namespace {

TEST(UnicodeText, LowercasedMapsEveryLetterAndKeepsInvalidBytes) {
    struct Case {
        std::string text, lowered;
    };
    // The last literal is split after \xFF because a following B would be read as another hex
    // digit of the escape.
    const Case cases[] = {
        {"CUSTOM", "custom"},      {"Brief-Notes_2", "brief-notes_2"}, {"ÉTÉ", "été"},
        {"ΣΟΦΊΑ", "σοφία"},        {"", ""},                           {"A\xFF" "B", "a\xFF" "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OrvaServePlatform::lowercased(c.text), c.lowered);
    }
}

}  // namespace

namespace {

TEST(UnicodeText, ValidUTF8) {
    for (const std::string text : {"", "plain", "café", "👩‍👩‍👧"}) EXPECT_TRUE(OrvaServePlatform::isValidUTF8(text)) << text;
    // E9 opens a three-byte sequence, so at the end of "caf" it is incomplete, just as E2 82 is.
    for (const std::string text : {"caf\xE9", "\xC0\xAF" /* overlong */, "\xED\xA0\x80" /* surrogate */,
                                   "\xF4\x90\x80\x80" /* past U+10FFFF */, "\xE2\x82"}) {
        EXPECT_FALSE(OrvaServePlatform::isValidUTF8(text));
    }
}

}  // namespace
