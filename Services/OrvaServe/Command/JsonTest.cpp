/*
 * Pins the exact text of both JSON writers and checks that a separate parser, simdjson, reads it
 * back as the values that went in. The literal comparisons fix layout, key order, escaping and
 * number form, where a change could still be valid JSON but would alter the output. The parsing
 * tests cover what literals cannot show, namely that the text means the same to a reader. Refusals
 * are checked as exceptions, in both writers and at depth.
 */
#include "Command/Json.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using OrvaServeCommand::JsonArray;
using OrvaServeCommand::JsonObject;
using OrvaServeCommand::JsonValue;
using OrvaServeCommand::jsonText;

// The largest magnitude the writer prints through an integer; the number cases sit on it and just
// past it.
constexpr double twoTo53 = 9007199254740992.0;

// One document mixes nesting, empty containers, an escaped slash and line feed, and whole and
// fractional doubles. The members are listed out of order on purpose, so the expected text also
// shows the sorting.
TEST(JsonText, MeetingShapedObjectIsSortedAndIndented) {
    const JsonObject turn{{"text", " hi\n"}, {"startSeconds", 0.0}, {"speaker", "Ann"}, {"endSeconds", 1.5}};
    const JsonObject meeting{
        {"title", "A/B"},
        {"turns", JsonArray{turn}},
        {"summaries", JsonArray{}},
        {"speakers", JsonArray{"Ann", "Bo"}},
        {"meta", JsonObject{}},
        {"flag", false},
        {"durationSeconds", 60.0},
    };
    EXPECT_EQ(jsonText(meeting),
              "{\n"
              "  \"durationSeconds\" : 60,\n"
              "  \"flag\" : false,\n"
              "  \"meta\" : {},\n"
              "  \"speakers\" : [\n"
              "    \"Ann\",\n"
              "    \"Bo\"\n"
              "  ],\n"
              "  \"summaries\" : [],\n"
              "  \"title\" : \"A\\/B\",\n"
              "  \"turns\" : [\n"
              "    {\n"
              "      \"endSeconds\" : 1.5,\n"
              "      \"speaker\" : \"Ann\",\n"
              "      \"startSeconds\" : 0,\n"
              "      \"text\" : \" hi\\n\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

// A value needs no enclosing object: a bare `true` is a whole document. Empty containers stay on
// one line even as array items, where they still get the indent of their level.
TEST(JsonText, ArraysNestAndTopLevelValuesStandAlone) {
    struct Case {
        const char* label;
        JsonValue value;
        std::string expected;
    };
    const Case cases[] = {
        {"empty array", JsonArray{}, "[]"},
        {"empty object", JsonObject{}, "{}"},
        {"bare value", true, "true"},
        {"status object", JsonObject{{"meetings", std::int64_t{3}}, {"access", true}},
         "{\n  \"access\" : true,\n  \"meetings\" : 3\n}"},
        {"array of objects", JsonArray{JsonObject{{"id", "A"}}, JsonObject{}},
         "[\n  {\n    \"id\" : \"A\"\n  },\n  {}\n]"},
        {"array of arrays", JsonArray{JsonArray{std::int64_t{1}, false}, JsonArray{}},
         "[\n  [\n    1,\n    false\n  ],\n  []\n]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(jsonText(c.value), c.expected);
    }
}

// Keys sort by their UTF-8 bytes: punctuation and digits, then upper case, "_", lower case, non-ASCII.
TEST(JsonText, KeysSortByBytesAndAreEscaped) {
    // The bytes run 0x2d, 0x31, 0x42, 0x5f, 0x61, 0x62, 0xc3. The last sorts after "b" because
    // std::string compares bytes as unsigned, even where char is signed. The values count the
    // other way, so a wrong order shows at once.
    const JsonObject object{{"\xc3\xa9", 1.0}, {"b", 2.0}, {"a/b", 3.0}, {"_", 4.0},
                            {"B", 5.0}, {"1", 6.0}, {"-", 7.0}};
    EXPECT_EQ(jsonText(object),
              "{\n"
              "  \"-\" : 7,\n"
              "  \"1\" : 6,\n"
              "  \"B\" : 5,\n"
              "  \"_\" : 4,\n"
              "  \"a\\/b\" : 3,\n"
              "  \"b\" : 2,\n"
              "  \"\xc3\xa9\" : 1\n"
              "}");
}

TEST(JsonText, StringEscapes) {
    struct Case {
        const char* label;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"quote", "say \"hi\"", R"("say \"hi\"")"},
        {"backslash", "C:\\dir", R"("C:\\dir")"},
        {"slash", "a/b/", R"("a\/b\/")"},
        {"named controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
        {"other controls in lower-case hex", "\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
        {"space and DEL stay", " \x7f", "\" \x7f\""},
        {"line separator U+2028 stays", "a\u2028b", "\"a\u2028b\""},
        {"emoji stays", "\U0001F600", "\"\U0001F600\""},
        {"accented letter stays", "caf\u00e9", "\"caf\u00e9\""},
        {"empty", "", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(jsonText(c.text), c.expected);
        // The measured size is held to the length of the expected text, which ties the separate
        // size switch to the real escapes. For NUL between "a" and "b" that is 2 + 1 + 6 + 1 = 10.
        EXPECT_EQ(OrvaServeCommand::jsonStringSize(c.text), c.expected.size());
    }
}

// Every written number must be valid JSON that reads back as the same value.
TEST(JsonText, Numbers) {
    struct Case {
        JsonValue value;
        std::string expected;
    };
    // Integers are tried at both ends of their range. Doubles go past 2^53, where the printing
    // path changes: 2^53 + 2 is the next double, and its shortest form still has no exponent.
    // 5e-324 and DBL_MAX are the smallest and largest positive doubles.
    const Case cases[] = {
        {std::int64_t{0}, "0"},
        {std::int64_t{-42}, "-42"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {0.0, "0"},
        {-0.0, "0"},  // negative zero carries no meaning in a duration or a count
        {60.0, "60"},
        {-3.0, "-3"},
        {1e15, "1000000000000000"},
        {twoTo53, "9007199254740992"},
        {-twoTo53, "-9007199254740992"},
        {twoTo53 + 2, "9007199254740994"},
        {59.5, "59.5"},
        {0.1, "0.1"},
        {-2.25, "-2.25"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {DBL_MAX, "1.7976931348623157e+308"},
    };
    simdjson::dom::parser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string text = jsonText(c.value);
        EXPECT_EQ(text, c.expected);

        simdjson::dom::element element;
        // An ASSERT stops the test here, since `element` cannot be read after a failed parse. The
        // parser owns the parsed data and reuses it, so each element is read before the next round
        // parses again.
        ASSERT_EQ(parser.parse(simdjson::padded_string(text)).get(element), simdjson::SUCCESS);
        // The type that went in decides how the number is read back. A double such as 60.0 was
        // written as "60", and get_double accepts that integer text too.
        if (const auto* number = std::get_if<double>(&c.value.value)) {
            double read = 0;
            ASSERT_EQ(element.get_double().get(read), simdjson::SUCCESS);
            // Exact equality is meant, since the shortest form must restore the same double.
            // Negative zero passes although it was written as "0", because -0.0 == 0.0.
            EXPECT_EQ(read, *number);
        } else {
            std::int64_t read = 0;
            ASSERT_EQ(element.get_int64().get(read), simdjson::SUCCESS);
            EXPECT_EQ(read, std::get<std::int64_t>(c.value.value));
        }
    }
}

TEST(JsonText, NonFiniteNumbersThrowWherever) {
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (const double value : values) {
        SCOPED_TRACE(value);
        EXPECT_THROW(jsonText(value), std::runtime_error);
        // Buries the number under an object, an array and another object, so the exception has to
        // come up through each level of the recursion.
        const JsonObject nested{{"turns", JsonArray{JsonObject{{"endSeconds", value}}}}};
        EXPECT_THROW(jsonText(nested), std::runtime_error);
    }
}

// A reader sees exactly the text that went in, whatever bytes it holds.
TEST(JsonText, TrickyTextReadsBackUnchanged) {
    // Built from a count and a character, because a string literal would end at the NUL. The loop
    // then adds the rest of ASCII, DEL included.
    std::string tricky(1, '\0');
    for (int c = 1; c < 0x80; ++c) tricky += static_cast<char>(c);
    // The backslash and slash here are plain text that looks like an escape. Each is escaped by
    // itself, so the pair must come back as two characters and not as one slash.
    tricky += "\u00e9\u2028\u2029\U0001F600 </script> \\/ \"";
    const std::string key = "k/\"\\\n\u00e9";
    // The same text is placed as an array item and as a member of a nested object, and the key
    // needs escapes of its own.
    const std::string text = jsonText(JsonObject{{key, JsonArray{tricky, JsonObject{{"x", tricky}}}}});

    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(simdjson::padded_string(text)).get(root), simdjson::SUCCESS);
    simdjson::dom::object object;
    ASSERT_EQ(root.get_object().get(object), simdjson::SUCCESS);
    // Checked before begin() is dereferenced, which needs at least one member.
    ASSERT_EQ(object.size(), 1u);
    const auto member = *object.begin();
    EXPECT_EQ(member.key, key);

    simdjson::dom::array array;
    ASSERT_EQ(member.value.get_array().get(array), simdjson::SUCCESS);
    std::string_view first;
    ASSERT_EQ(array.at(0).get_string().get(first), simdjson::SUCCESS);
    EXPECT_EQ(first, tricky);
    std::string_view inner;
    ASSERT_EQ(array.at(1)["x"].get_string().get(inner), simdjson::SUCCESS);
    EXPECT_EQ(inner, tricky);
}

}  // namespace

namespace {

// Repeats the main cases of the pretty writer with no whitespace between tokens. Spaces inside
// strings stay, as in the title.
TEST(JsonCompactText, OneLineWithTheSameEscapingAndOrder) {
    using OrvaServeCommand::jsonCompactText;
    struct Case {
        JsonValue value;
        std::string expected;
    };
    const Case cases[] = {
        {JsonObject{{"title", "A/B\nC \"q\" \u2028"}, {"durationSeconds", 60.0}, {"speakers", JsonArray{"Ann", "Bo"}},
                    {"meta", JsonObject{}}, {"list", JsonArray{}}, {"nested", JsonObject{{"b", false}, {"a", std::int64_t{-3}}}}},
         "{\"durationSeconds\":60,\"list\":[],\"meta\":{},\"nested\":{\"a\":-3,\"b\":false},"
         "\"speakers\":[\"Ann\",\"Bo\"],\"title\":\"A\\/B\\nC \\\"q\\\" \u2028\"}"},
        {JsonArray{JsonArray{}, JsonArray{1.5, "x"}, JsonObject{{"k", true}}}, "[[],[1.5,\"x\"],{\"k\":true}]"},
        {"line\r\nfeed\t\x01", "\"line\\r\\nfeed\\t\\u0001\""},
        {std::int64_t{9223372036854775807}, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        const std::string text = jsonCompactText(c.value);
        EXPECT_EQ(text, c.expected);
        // A line feed in the text would split a message in a protocol that frames by lines. The
        // inputs do hold line feeds, so this shows they leave as the two characters of an escape.
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    // The compact form refuses a non-finite number just as the pretty one does.
    EXPECT_THROW(jsonCompactText(JsonArray{std::numeric_limits<double>::quiet_NaN()}), std::runtime_error);
}

TEST(JsonCompactText, WrittenTextStandsAsItIsAndStringsEscapeAsTheWritersDo) {
    using OrvaServeCommand::jsonCompactText;
    // Builds an array by hand, as a maker of a long list would: brackets and commas are its own
    // work, and only the string goes through the shared escaping.
    std::string written = "[";
    OrvaServeCommand::appendJsonString(written, "A/B\nC \"q\" \x01 é");
    written += ",1]";
    // The same string goes in twice, once escaped beforehand inside "b" and once by the writer
    // under "a". Equal escapes in the expected text show that the two paths agree and that the
    // ready-made text is not escaped a second time.
    const JsonValue value = JsonObject{{"b", OrvaServeCommand::JsonText{written}}, {"a", "A/B\nC \"q\" \x01 é"}};
    EXPECT_EQ(jsonCompactText(value), "{\"a\":\"A\\/B\\nC \\\"q\\\" \\u0001 é\",\"b\":[\"A\\/B\\nC \\\"q\\\" \\u0001 é\",1]}");
    // Compact text inside an indented document would break its layout.
    EXPECT_THROW(OrvaServeCommand::jsonText(value), std::runtime_error);
}

}  // namespace
