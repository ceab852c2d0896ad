// What the session reader does at the edges of JSON itself: numbers past what a double or a
// 64-bit integer holds (ignored where the reader does not look, rejected where it does),
// nesting past the parser's depth, a byte-order mark, repeated keys,
// text that is not UTF-8 and escapes that name no character.

#include "Meetings/SessionFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace OrvaServeMeetings;

namespace {

const std::string valid = R"({"id": "0f3c9a52-7b1d-4e8a-9c2b-5d6e7f801234", "title": "Weekly sync", "languageCode": "en",
  "startedAt": "2026-10-01T09:30:00Z", "state": "completed", "speakers": [],
  "transcriptSegments": [{"start": {"value": 90, "timescale": 1}, "end": {"value": 95, "timescale": 1}, "text": "Hello"}]})";

// `valid` with `member` added at the end of the meeting object.
std::string withMember(const std::string& member) { return valid.substr(0, valid.size() - 1) + ", " + member + "}"; }

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::optional<Meeting> decode(const std::string& bytes) {
    SessionReader reader;
    return reader.decode(bytes);
}

// A meeting with one speaker and one segment; each "@" marks a place where a test may add
// members: the meeting, the speaker, the segment, its start time.
const std::string places = R"({"id": "0f3c9a52-7b1d-4e8a-9c2b-5d6e7f801234", "title": "Weekly sync", "languageCode": "en",
  "startedAt": "2026-10-01T09:30:00Z", "endedAt": "2026-10-01T10:00:00Z", "state": "completed",
  "speakers": [{"id": "11111111-1111-1111-1111-111111111111", "displayName": "Ana", "isLocalUser": true@}],
  "transcriptSegments": [{"start": {"value": 90, "timescale": 1@}, "end": {"value": 95, "timescale": 1},
                          "text": "Hello", "speakerID": "11111111-1111-1111-1111-111111111111"@}]@})";

// `places` with the `at`-th mark (from 0) replaced by `members` and every other mark removed.
std::string withMembersAt(std::size_t at, const std::string& members) {
    std::string out;
    std::size_t mark = 0;
    for (const char c : places) {
        if (c != '@') {
            out += c;
        } else if (mark++ == at) {
            out += members;
        }
    }
    return out;
}

// `text` with every "N" replaced by `number`.
std::string filled(const std::string& text, const std::string& number) {
    std::string out;
    for (const char c : text) out += c == 'N' ? number : std::string(1, c);
    return out;
}

// Numbers that neither a double nor a 64-bit integer holds.
const std::vector<std::string> hugeNumbers = {
    "1e999", "-1e400", "2e308", "1.5E+309", "-0.5e99999", "18446744073709551616", "-9223372036854775809",
    "1" + std::string(399, '7'), "-" + std::string(400, '9') + ".5e-3",
};

// Decodes `bytes` in place (from a padded buffer, as the store reader passes them) and from a
// tight copy, and requires both to agree.
std::optional<Meeting> decodeBothWays(const std::string& bytes) {
    std::string padded;
    padded.reserve(bytes.size() + 64);
    padded.assign(bytes);
    std::string tight = bytes;
    tight.shrink_to_fit();
    SessionReader reader;
    const std::optional<Meeting> inPlace = reader.decode(padded);
    EXPECT_EQ(inPlace, reader.decode(tight));
    return inPlace;
}

TEST(SessionFileLimits, NumbersUnderKeysNotReadAreIgnoredWhateverTheirSize) {
    const std::optional<Meeting> plain = decodeBothWays(withMembersAt(0, ""));
    ASSERT_TRUE(plain);
    struct Case {
        const char* name;
        std::size_t place;
        std::string members;  // "N" stands for the number
    };
    const Case cases[] = {
        {"in the meeting", 3, R"(, "counter": N)"},
        {"first in the meeting", 3, R"(, "a": N, "b": [N, -N], "c": {"d": N})"},
        {"in a speaker", 0, R"(, "hash": N)"},
        {"in a segment", 2, R"(, "confidence": N)"},
        {"in a media time", 1, R"(, "epoch": N, "flags": [N])"},
        {"deep in arrays and objects", 3, R"(, "x": [[{"y": [1, N, {"z": [N]}]}], {"": N}])"},
        {"beside values that are held", 2, R"(, "x": [0, N, 1.5, -7, 18446744073709551615, N])"},
        // With the meeting, 1,023 levels of arrays; a number one level deeper is past the bound.
        {"at the nesting bound", 3, ", \"x\": " + std::string(1022, '[') + "N" + std::string(1022, ']')},
        {"under a key the reader uses elsewhere", 3, R"(, "extra": {"value": N, "timescale": N, "title": N})"},
    };
    for (const Case& c : cases) {
        for (const std::string& number : hugeNumbers) {
            SCOPED_TRACE(std::string(c.name) + ": " + number.substr(0, 24));
            std::string members = filled(c.members, number);
            // "-N" stands for the number with its sign turned.
            for (std::size_t at = members.find("--"); at != std::string::npos; at = members.find("--")) members.erase(at, 2);
            EXPECT_EQ(decodeBothWays(withMembersAt(c.place, members)), plain);
        }
    }
}

TEST(SessionFileLimits, HugeNumbersUnderKeysReadRejectTheFile) {
    // Whole-number fields reject them as out of range; every other field as a number where it
    // takes another type. A repeated key still takes its last value.
    struct Case {
        const char* name;
        std::string from;  // replaced, at its first occurrence in `places`, by...
        std::string to;    // ...this, "N" standing for the number
        bool accepted;
    };
    const Case cases[] = {
        {"value", R"("value": 90)", R"("value": N)", false},
        {"timescale", R"("timescale": 1@)", R"("timescale": N@)", false},
        {"end value", R"("end": {"value": 95)", R"("end": {"value": N)", false},
        {"title", R"("title": "Weekly sync")", R"("title": N)", false},
        {"startedAt", R"("startedAt": "2026-10-01T09:30:00Z")", R"("startedAt": N)", false},
        {"endedAt", R"("endedAt": "2026-10-01T10:00:00Z")", R"("endedAt": N)", false},
        {"isLocalUser", R"("isLocalUser": true)", R"("isLocalUser": N)", false},
        {"speakerID", R"("speakerID": "11111111-1111-1111-1111-111111111111")", R"("speakerID": N)", false},
        {"a speaker", R"("speakers": [)", R"("speakers": [N, )", false},
        {"start", R"("start": {"value": 90, "timescale": 1@})", R"("start": N)", false},
        {"transcriptSegments", R"("transcriptSegments": [)", R"("transcriptSegments": N, "ignored": [)", false},
        {"the document itself", places, "N", false},
        {"value, then a good value", R"("value": 90)", R"("value": N, "value": 90)", true},
        {"a good value, then value", R"("value": 90)", R"("value": 90, "value": N)", false},
    };
    const std::optional<Meeting> plain = decodeBothWays(withMembersAt(0, ""));
    ASSERT_TRUE(plain);
    for (const Case& c : cases) {
        for (const std::string& number : hugeNumbers) {
            SCOPED_TRACE(std::string(c.name) + ": " + number.substr(0, 24));
            std::string bytes = places;
            const std::size_t at = bytes.find(c.from);
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, c.from.size(), filled(c.to, number));
            bytes.erase(std::remove(bytes.begin(), bytes.end(), '@'), bytes.end());
            const std::optional<Meeting> decoded = decodeBothWays(bytes);
            EXPECT_EQ(decoded.has_value(), c.accepted);
            if (c.accepted) {
                EXPECT_EQ(decoded, plain);
            }
        }
    }
}

TEST(SessionFileLimits, AHugeNumberExcusesNoOtherDamage) {
    // Numbers that are not JSON, and damage after a huge number, still reject the file.
    struct Case {
        const char* name;
        std::string members;
        bool accepted;
    };
    const Case cases[] = {
        {"huge number alone", R"(, "x": 1e999)", true},
        {"leading zero", R"(, "x": 01)", false},
        {"point without digits", R"(, "x": 1.)", false},
        {"exponent without digits", R"(, "x": 1e)", false},
        {"lone minus", R"(, "x": -)", false},
        {"plus sign", R"(, "x": +1)", false},
        {"huge with a leading zero", R"(, "x": 01e999)", false},
        {"huge number then a leading zero", R"(, "x": [1e999, 01])", false},
        {"huge number then letters", R"(, "x": 1e999x)", false},
        {"huge number then a lone surrogate", R"(, "x": 1e999, "y": "\ud800")", false},
        {"huge number then invalid UTF-8", ", \"x\": 1e999, \"y\": \"\xC3\x28\"", false},
        {"huge number then a missing comma", R"(, "x": 1e999 "y": 1)", false},
        {"huge number in an unclosed array", R"(, "x": [1e999)", false},
        {"huge number past the nesting bound", ", \"x\": " + std::string(1023, '[') + "1e999" + std::string(1023, ']'),
         false},
        {"huge number before nesting past the bound", ", \"x\": [1e999, " + nested(1023) + "]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeBothWays(withMembersAt(3, c.members)).has_value(), c.accepted);
    }
    EXPECT_FALSE(decodeBothWays(withMembersAt(3, R"(, "x": 1e999)") + " 1e999"));
}

TEST(SessionFileLimits, NestingDeeperThanTheParserTakesRejectsTheFile) {
    // The meeting object itself is the first level.
    EXPECT_TRUE(decode(withMember("\"extra\": " + nested(1023))));
    EXPECT_FALSE(decode(withMember("\"extra\": " + nested(1024))));
    EXPECT_FALSE(decode(withMember("\"extra\": " + nested(100000))));
}

TEST(SessionFileLimits, ByteOrderMarkAndRepeatedKeys) {
    const auto plain = decode(valid);
    ASSERT_TRUE(plain);
    // One mark is skipped; anything else before the object is not JSON.
    EXPECT_EQ(decode("\xEF\xBB\xBF" + valid), plain);
    EXPECT_FALSE(decode("\xEF\xBB\xBF\xEF\xBB\xBF" + valid));
    EXPECT_FALSE(decode("\xEF\xBB" + valid));
    EXPECT_FALSE(decode("\xFF\xFE" + valid));

    // The last value of a repeated key counts, whatever came before it, at every level.
    const auto repeated = decode(R"({"title": 42, "state": null, "speakers": "none", )" + valid.substr(1));
    EXPECT_EQ(repeated, plain);
    auto renamed = *plain;
    renamed.title = "Renamed";
    EXPECT_EQ(decode(withMember(R"("title": "Renamed")")), renamed);
    EXPECT_FALSE(decode(withMember(R"("title": null)")));
}

TEST(SessionFileLimits, TextThatIsNotUnicodeRejectsTheFile) {
    const struct {
        const char* name;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"surrogate pair", withMember(R"("note": "\ud83d\ude00")"), true},
        {"escaped NUL", withMember(R"("note": "a\u0000b")"), true},
        {"lone high surrogate", withMember(R"("note": "\ud800")"), false},
        {"lone low surrogate", withMember(R"("note": "\udc00")"), false},
        {"high surrogate then a letter", withMember(R"("note": "\ud800x")"), false},
        {"invalid UTF-8", withMember("\"note\": \"\xC3\x28\""), false},
        {"encoded surrogate", withMember("\"note\": \"\xED\xA0\x80\""), false},
        {"overlong form", withMember("\"note\": \"\xC0\xAF\""), false},
        {"raw control character", withMember("\"note\": \"a\x01z\""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes).has_value(), c.accepted);
    }
}

}  // namespace
