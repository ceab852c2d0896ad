#include "Platform/TextFolding.h"

#include <gtest/gtest.h>
#include <simdjson.h>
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

// ASCII is folded in runs, eight bytes at a time: runs of every length next to characters
// that are not ASCII, at every offset, must fold as each character alone would.
TEST(FoldForSearch, AsciiRunsOfEveryLengthAndPlace) {
    struct Case {
        std::string other;
        std::string folded;
    };
    const Case cases[] = {
        {"\xc3\x89", "e"}, {"e\xcc\x81", "e"}, {"\xff", replacement}, {"\xe6\x9d\xb1", "\xe6\x9d\xb1"}, {"", ""}};
    for (const Case& c : cases) {
        for (std::size_t before = 0; before < 20; ++before) {
            for (std::size_t after = 0; after < 20; after += 3) {
                SCOPED_TRACE(testing::Message() << c.folded << " " << before << " " << after);
                const std::string text = std::string(before, 'Q') + "aZ" + c.other + std::string(after, 'X') + "-y";
                EXPECT_EQ(foldedForSearch(text),
                          std::string(before, 'q') + "az" + c.folded + std::string(after, 'x') + "-y");
            }
        }
    }
}

// `count` runs of `run` repeated `length` times, each after a space.
std::string runs(std::size_t count, std::size_t length, const std::string& run = "a") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += ' ';
        for (std::size_t k = 0; k < length; ++k) text += run;
    }
    return text;
}

// A long query of one repeated letter over long runs of that letter: every byte may start a
// match. The answers are those of folding first, however the search gets there.
TEST(FoldedContains, LongRunsOfTheQuerysLetter) {
    const std::string needle(300, 'a');
    struct Case {
        const char* name;
        std::string text;
        bool contains;
    };
    const Case cases[] = {
        {"runs one shorter than the query", runs(20, 299), false},
        {"the last run as long as the query", runs(20, 299) + runs(1, 300, "A"), true},
        {"a run that folds into the query", runs(20, 299, "\xc3\xa1") + runs(1, 300, "\xc3\x81"), true},
        {"runs that fold into one shorter than the query", runs(20, 299, "\xc3\xa1"), false},
        {"a mark inside a run joins it", runs(20, 299) + " " + std::string(150, 'a') + "\xcc\x81" + std::string(150, 'a'),
         true},
        {"a letter that folds to another breaks a run",
         runs(20, 299) + " " + std::string(150, 'a') + "\xc3\xa9" + std::string(150, 'a'), false},
    };
    std::string scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(foldedContains(c.text, needle, scratch), c.contains);
        EXPECT_EQ(containsFolded(foldedForSearch(c.text), needle), c.contains);
    }
}

TEST(FoldedContains, FoldsTheTextThenSearches) {
    struct Case {
        std::string text;
        std::string query;
        bool contains;
    };
    const Case cases[] = {
        {"Send the R\xc3\xa9sum\xc3\xa9 today", "resume", true},
        {"a long ASCII sentence about the BUDGET review", "budget review", true},
        {"a long ASCII sentence about the BUDGET review", "budget  review", false},
        {"RE\xcc\x81SUME\xcc\x81", "resume", true},
        {"Stra\xc3\x9f" "e", "strasse", true},
        {"caf\xc3\xa9", "cafe", true},
        {"cafe", "caf\xc3\xa9", true},
        {"zyzzog", "zyzzogeton", false},
        {"anything", "\xcc\x81", false},
    };
    std::string scratch = "left over from an earlier text";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.query);
        EXPECT_EQ(foldedContains(c.text, foldedForSearch(c.query), scratch), c.contains);
    }
}

// ASCII texts are searched without folding them; whatever the text, the answer must be the
// one that folding first gives. Texts of every length around the 16-byte steps, the needle
// placed everywhere (in capitals, cut off by the end, broken by a character that is not
// ASCII), with characters that are not ASCII before, inside and after it.
TEST(FoldedContains, AgreesWithFoldingFirst) {
    // The filler holds no "z": "z" is found only where the needle was put or in the folded "ž".
    const std::string needles[] = {"budget", "b", "z", "zz", "00:", "-x", "caf\xc3\xa9", "re sume"};
    const std::string inserts[] = {"", "\xc3\xa9", "\xc3\x89", "e\xcc\x81", "\xc5\xbe", "\xff", "\xe2\x80\xaf"};
    std::string scratch;
    int checked = 0;
    for (const std::string& query : needles) {
        const std::string needle = foldedForSearch(query);
        for (std::size_t length = 0; length < 40; ++length) {
            for (std::size_t at = 0; at <= length; at += 3) {
                for (const std::string& insert : inserts) {
                    for (std::size_t insertAt : {std::size_t{0}, at, at + 1, length}) {
                        std::string text(length, 'x');
                        for (std::size_t i = 0; i < length; ++i) text[i] = "abcdEFGH 0:-"[(i * 5 + length) % 12];
                        std::string upper = query;
                        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
                        const std::string placed = upper.substr(0, length - at);  // cut off by the end
                        text.replace(at, placed.size(), placed);
                        text.insert(std::min(insertAt, text.size()), insert);
                        SCOPED_TRACE(text + " / " + query);
                        ASSERT_EQ(foldedContains(text, needle, scratch), containsFolded(foldedForSearch(text), needle));
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 10000);
}

// Every string of a JSON text, keys included, as its escapes read.
void collectStrings(simdjson::dom::element element, std::vector<std::string>& into) {
    switch (element.type()) {
    case simdjson::dom::element_type::STRING:
        into.emplace_back(element.get_string().value());
        break;
    case simdjson::dom::element_type::ARRAY: {
        const simdjson::dom::array array = element.get_array().value();
        for (const simdjson::dom::element item : array) collectStrings(item, into);
        break;
    }
    case simdjson::dom::element_type::OBJECT: {
        const simdjson::dom::object object = element.get_object().value();
        for (const simdjson::dom::key_value_pair member : object) {
            into.emplace_back(member.key);
            collectStrings(member.value, into);
        }
        break;
    }
    default:
        break;
    }
}

// The test may only say no when no string holds the needle: texts built from pieces that hold
// a needle as escapes, as letters that fold to it, around marks that vanish, next to ones that
// do not.
TEST(JsonMayContainFolded, NeverRulesOutAStringThatHoldsTheNeedle) {
    const std::string pieces[] = {
        "plain words", "BUDGET", "Bud", "get", "b\\u0075dget", "\\u0042UDGET", "b\\/udget", "bu\\\"dget",
        "budg\\\\et", "bu\\ndget", "b\xc3\xbc" "dget", "B\xc3\x9c" "DGET", "bu\xcc\x88" "dget", "stra\xc3\x9f" "e",
        "\xef\xac\x81" "nance", "\xe2\x84\xaa" "ilo", "caf\xc3\xa9", "\xe6\x9d\xb1\xe4\xba\xac", "\xf0\x9f\x91\x8d",
        "Zz", "and\\/or", "\\\\u0062udget", " ", "budge\xc5\xa3", "\xe1\xb8\x83udget", "\xc3\xa9" "ast",
        // Long runs of what a query repeats: comparing at every place would cost too much, and
        // the folded text is searched instead.
        std::string(20, 'a'), "AAAAAAA", "\xc3\xa1\xc3\xa1\xc3\xa0\xc3\xa1", "a\xcc\x81" "aa", "aa\\naa",
    };
    const std::string queries[] = {"budget", "finance", "KILO", "strasse", "caf\xc3\xa9", "get", "ud", "dg",
                                   "east", "zz", "and/or", "\"dget", "u0062", std::string(24, 'a'), "aaaaaaab"};
    simdjson::dom::parser parser;
    std::uint64_t state = 1;
    const auto next = [&state](std::size_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((state >> 33) % bound);
    };
    int ruledOut = 0, holding = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string json = "{\"k\": [";
        const std::size_t count = 1 + next(3);
        for (std::size_t i = 0; i < count; ++i) {
            json += i ? ", \"" : "\"";
            for (std::size_t n = 1 + next(4); n > 0; --n) json += pieces[next(std::size(pieces))];
            json += "\"";
        }
        json += "], \"n\": 1}";
        simdjson::dom::element root;
        ASSERT_FALSE(parser.parse(json).get(root)) << json;
        std::vector<std::string> strings;
        collectStrings(root, strings);
        for (const std::string& query : queries) {
            const std::string needle = foldedForSearch(query);
            bool holds = false;
            for (const std::string& text : strings) holds = holds || containsFolded(foldedForSearch(text), needle);
            const bool may = jsonMayContainFolded(json, needle);
            if (holds) {
                ++holding;
                ASSERT_TRUE(may) << json << " / " << query;
            }
            if (!may) ++ruledOut;
        }
    }
    // And it does rule files out, which is what it is for.
    EXPECT_GT(holding, 1000);
    EXPECT_GT(ruledOut, 1000);
}

TEST(JsonMayContainFolded, Cases) {
    struct Case {
        const char* name;
        std::string json;
        std::string query;
        bool may;
    };
    const Case cases[] = {
        {"absent", R"({"text": "nothing here at all"})", "budget", false},
        {"present in capitals", R"({"text": "the BUDGET"})", "budget", true},
        {"present in a key", R"({"budget": 1})", "budget", true},
        {"cut off by the end", R"({"text": "budge)", "budget", false},
        {"a \\u escape anywhere", R"({"text": "caf\u00e9", "x": "y"})", "zz", true},
        {"an escaped backslash before u is no \\u escape", R"({"text": "a\\u0062"})", "budget", false},
        {"other escapes stand for characters the needle lacks", R"({"text": "bud\"get\/x\n"})", "budget", false},
        {"a needle with a slash is not judged", R"({"text": "and\/or"})", "and/or", true},
        {"a needle that is not ASCII is not judged", R"({"text": "x"})", "\xc3\xb8", true},
        {"an accented letter that folds into the needle", "{\"text\": \"b\xc3\xbc" "dget\"}", "budget", true},
        {"an accented letter that does not", "{\"text\": \"Z\xc3\xbc" "rich\"}", "zz", false},
        {"a mark that vanishes", "{\"text\": \"z\xcc\x81\"}", "zz", true},
        {"a byte that is not UTF-8", "{\"text\": \"\xff\"}", "zz", true},
        {"empty needle", R"({"text": "x"})", "", false},
        // Runs of the letter a long query repeats, where every byte may start a match.
        {"long runs one shorter than the query", "{\"text\": \"" + runs(20, 299) + "\"}", std::string(300, 'a'), false},
        {"the last run as long as the query",
         "{\"text\": \"" + runs(20, 299) + "\", \"x\": \"" + runs(1, 300, "A") + "\"}", std::string(300, 'a'), true},
        {"long runs broken by escapes", "{\"text\": \"" + runs(20, 150) + "\\n" + std::string(150, 'a') + "\"}",
         std::string(300, 'a'), false},
        {"long runs of a letter that folds into the query", "{\"text\": \"" + runs(20, 299, "\xc3\xa1") + "\"}",
         std::string(300, 'a'), false},
        {"one that folds into the query", "{\"text\": \"" + runs(20, 299, "\xc3\xa1") + runs(1, 300, "\xc3\xa0") + "\"}",
         std::string(300, 'a'), true},
        {"a mark inside a run joins it",
         "{\"text\": \"" + runs(20, 299) + " " + std::string(150, 'a') + "\xcc\x81" + std::string(150, 'a') + "\"}",
         std::string(300, 'a'), true},
        {"a \\u escape after long runs", "{\"text\": \"" + runs(20, 299) + "\\u0061\"}", std::string(300, 'a'), true},
        // A comparison that stops at a character the needle lacks goes on after it; the match
        // just past it is still seen.
        {"a match just past a letter the needle lacks", R"({"text": "aaaab aaaaa"})", "aaaaa", true},
        {"a match just past an escape", R"({"text": "aaaa\naaaaa"})", "aaaaa", true},
        {"a match just past a letter that folds elsewhere", "{\"text\": \"aaaa\xc3\xa9" "aaaaa\"}", "aaaaa", true},
        {"a match just past a letter that folds into it", "{\"text\": \"aaaa\xc3\xa1" "aaaa\"}", "aaaaa", true},
        {"runs the query is longer than, between quotes", "{\"a\": [\"" + std::string(200, 'x') + "\", \"" +
         std::string(200, 'x') + "\"]}", std::string(300, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonMayContainFolded(c.json, foldedForSearch(c.query)), c.may);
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
        {"abc", "c", true},
        {"abc", "d", false},
        // Text that repeats the needle's beginning, found after comparing has cost the text's
        // length, where the rest is searched another way.
        {std::string(10000, 'a') + "b", std::string(300, 'a') + "b", true},
        {std::string(10000, 'a'), std::string(300, 'a') + "b", false},
        {std::string(5000, 'a') + "b" + std::string(5000, 'a'), std::string(300, 'a') + "b" + std::string(300, 'a'), true},
        {std::string(5000, 'a') + "b" + std::string(299, 'a'), std::string(300, 'a') + "b" + std::string(300, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.haystack.substr(0, 40) + " / " + c.needle.substr(0, 40));
        EXPECT_EQ(containsFolded(c.haystack, c.needle), c.contains);
    }
}

// Over texts and needles of two letters, where every place may start a match and both ways of
// comparing are taken, the answer is that of a plain search.
TEST(ContainsFolded, AgreesWithAPlainSearch) {
    std::uint64_t state = 7;
    const auto next = [&state](std::size_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((state >> 33) % bound);
    };
    const auto word = [&next](std::size_t length, std::size_t bLikelihood) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += next(100) < bLikelihood ? 'b' : 'a';
        return text;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::size_t likelihood = 1 + next(30);
        const std::string text = word(next(120), likelihood);
        const std::string needle = word(1 + next(12), likelihood);
        ASSERT_EQ(containsFolded(text, needle), text.find(needle) != std::string::npos) << text << " / " << needle;
    }
}

}  // namespace
