#include "Platform/TextFolding.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>

using namespace OrvaServePlatform;

namespace {

const std::string replacement = "\xef\xbf\xbd";  // U+FFFD

TEST(FoldForSearch, Cases) {
    struct Case {
        const char* name;
        std::string text;
        std::string folded;
    };
    const Case cases[] = {
        {"ASCII", "Hello, World 42!", "hello, world 42!"},
        {"precomposed accents", "R\xc3\xa9sum\xc3\xa9", "resume"},
        {"capitals with accents", "R\xc3\x89SUM\xc3\x89", "resume"},
        {"combining accents", "re\xcc\x81sume\xcc\x81", "resume"},
        {"several marks on one letter", "a\xcc\x88\xcc\x81", "a"},
        {"sharp s", "Stra\xc3\x9f" "e", "strasse"},
        {"dotted capital I", "\xc4\xb0stanbul", "istanbul"},
        {"Greek with tonos", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1", "\xcf\x89\xce\xbc\xce\xb5\xce\xb3\xce\xb1"},
        {"line breaks and NUL stay", std::string("a\nB\0c", 5), std::string("a\nb\0c", 5)},
        {"a stray byte", "caf\xff", "caf" + replacement},
        {"a stray byte after an accented capital", "\xc3\x89\xff", "e" + replacement},
        {"a truncated sequence", "\xe2\x82", replacement + replacement},
        {"an encoded surrogate", "\xed\xa0\x80x", replacement + replacement + replacement + "x"},
        {"an overlong slash", "\xc0\xaf", replacement + replacement},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(foldedForSearch(c.text), c.folded);
    }
}

TEST(FoldForSearch, CanonicallyEquivalentTextsFoldAlike) {
    struct Case {
        const char* name;
        std::string composed;
        std::string decomposed;
    };
    const Case cases[] = {
        {"Hangul syllable and its jamo", "\xed\x95\x9c", "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"},
        {"marks in either order", "a\xcc\xa3\xcc\x81", "a\xcc\x81\xcc\xa3"},
        {"Angstrom sign and A with ring", "\xe2\x84\xab", "\xc3\x85"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(foldedForSearch(c.composed), foldedForSearch(c.decomposed));
    }
}

TEST(FoldForSearch, ReusedOutputHoldsOnlyTheLastText) {
    std::string out;
    foldForSearch("A much longer text than the next one", out);
    foldForSearch("\xc3\x89t\xc3\xa9", out);
    EXPECT_EQ(out, "ete");
}

// Folding character by character must equal folding the whole text at once, for every code
// point and for runs of neighbouring ones (where canonical reordering could differ).
TEST(FoldForSearch, MatchesWholeTextFoldingForEveryCodePoint) {
    constexpr auto options =
        static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);
    std::string block;
    std::string folded;
    for (utf8proc_int32_t first = 0; first < 0x110000; first += 256) {
        block.clear();
        for (utf8proc_int32_t codePoint = first; codePoint < first + 256; ++codePoint) {
            if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
            utf8proc_uint8_t bytes[4];
            const auto length = utf8proc_encode_char(codePoint, bytes);
            block.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        }
        utf8proc_uint8_t* whole = nullptr;
        const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(block.data()),
                                         static_cast<utf8proc_ssize_t>(block.size()), &whole, options);
        ASSERT_GE(length, 0);
        const std::string expected(reinterpret_cast<const char*>(whole), static_cast<std::size_t>(length));
        std::free(whole);
        foldForSearch(block, folded);
        ASSERT_EQ(folded, expected) << "block at U+" << std::hex << first;
    }
}

TEST(ContainsFolded, Cases) {
    struct Case {
        std::string haystack;
        std::string needle;
        bool contains;
    };
    const Case cases[] = {
        {"send the resume today", "resume", true},
        {"send the resume today", "the resume", true},
        {"send the resume today", "the  resume", false},
        {"send the resume today", "", false},
        {"", "", false},
        {"", "a", false},
        {"abc", "abcd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.haystack + " / " + c.needle);
        EXPECT_EQ(containsFolded(c.haystack, c.needle), c.contains);
    }
}

}  // namespace
