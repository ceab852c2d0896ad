// What the session reader does at the edges of JSON itself: numbers past what a double or a
// 64-bit integer holds, nesting past the parser's depth, a byte-order mark, repeated keys,
// text that is not UTF-8 and escapes that name no character.

#include "Meetings/SessionFile.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(SessionFileLimits, NumbersUnderKeysNotRead) {
    struct Case {
        const char* number;
        bool accepted;
    };
    // The JSON reader refuses a number it cannot hold wherever it stands, so the file goes
    // with it even when the key is one the tool ignores.
    const Case cases[] = {
        {"18446744073709551615", true},  {"-9223372036854775808", true}, {"1.7976931348623157e308", true},
        {"4.9e-324", true},              {"1e-400", true},               {"18446744073709551616", false},
        {"-9223372036854775809", false}, {"1e999", false},               {"-1e999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(decode(withMember(std::string("\"extra\": ") + c.number)).has_value(), c.accepted);
        EXPECT_EQ(decode(withMember(std::string("\"extra\": {\"deep\": [") + c.number + "]}")).has_value(), c.accepted);
    }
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
