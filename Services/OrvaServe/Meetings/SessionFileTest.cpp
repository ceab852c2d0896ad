/*
 * Checks which bytes decode into a Meeting, which are refused as a whole, and what the decoded
 * fields hold. The text comes from session() with a change spliced in, or from JSON written out in
 * the test when a member has to be absent or several segments are needed. SessionReader can keep
 * all segments, keep none, or keep the turns a SegmentSelection picks, and the tests compare these
 * paths so that none is laxer than another. The last two tests use no reader: they cover the scan
 * of raw bytes for the latest start time and the date parser.
 */
#include "Meetings/SessionFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace OrvaServeMeetings;

namespace {

// A valid session file with one speaker and one segment; tests splice their variation in.
std::string session(const std::string& meetingExtra = "", const std::string& speakerExtra = "",
                    const std::string& segmentExtra = "", const std::string& startTime = R"({"value": 90, "timescale": 1})") {
    // Each extra goes after the members already in its object, so it must begin with a comma. A
    // key repeated there comes last and overrides the one written here, which is how a test turns
    // a good value into a bad one. startTime replaces the whole start object, braces included.
    return R"({"id": "0f3c9a52-7b1d-4e8a-9c2b-5d6e7f801234", "title": "Weekly sync", "languageCode": "en",
      "startedAt": "2026-10-01T09:30:00Z", "state": "completed",
      "speakers": [{"id": "11111111-1111-1111-1111-111111111111", "displayName": "Ana", "isLocalUser": true)" +
           speakerExtra + R"(}],
      "transcriptSegments": [{"start": )" + startTime + R"(, "end": {"value": 1200, "timescale": 10},
        "speakerID": "11111111-1111-1111-1111-111111111111", "text": "Hello")" +
           segmentExtra + "}]" + meetingExtra + "}";
}

// A new reader for each call, so no result here can depend on a file decoded before. Tests about
// reuse hold a reader of their own.
std::optional<Meeting> decode(const std::string& bytes) {
    SessionReader reader;
    return reader.decode(bytes);
}

TEST(SessionFile, DecodesEveryField) {
    const auto meeting = decode(session(R"(, "endedAt": "2026-10-01T10:15:30+02:00")",
                                        R"(, "mergedIntoSpeakerID": "22222222-2222-2222-2222-222222222222")",
                                        R"(, "isLikelyEcho": false, "attributionState": "assigned")"));
    ASSERT_TRUE(meeting);
    // The file spells the id in lower case; text() gives it in upper case.
    EXPECT_EQ(meeting->id.text(), "0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234");
    EXPECT_EQ(meeting->title, "Weekly sync");
    EXPECT_EQ(meeting->languageCode, "en");
    EXPECT_EQ(meeting->startedAt.unixSeconds(), 1790847000.0);
    ASSERT_TRUE(meeting->endedAt);
    // 10:15:30 at +02:00 is 08:15:30Z. That is 45 minutes 30 seconds after 09:30 by the clock,
    // less the two hours of offset, so 4470 seconds before startedAt. A meeting that ends before
    // it starts is still accepted.
    EXPECT_EQ(meeting->endedAt->unixSeconds(), 1790847000.0 + 45 * 60 + 30 - 2 * 3600);
    EXPECT_EQ(meeting->state, "completed");
    ASSERT_EQ(meeting->speakers.size(), 1u);
    EXPECT_EQ(meeting->speakers[0].displayName, "Ana");
    EXPECT_TRUE(meeting->speakers[0].isLocalUser);
    // No speaker in the file has this id; a merge target is not looked up when decoding.
    EXPECT_EQ(meeting->speakers[0].mergedIntoSpeakerID->text(), "22222222-2222-2222-2222-222222222222");
    ASSERT_EQ(meeting->transcriptSegments.size(), 1u);
    const Segment& s = meeting->transcriptSegments[0];
    // The inner parentheses keep the comma within the braces from splitting the macro's arguments.
    EXPECT_EQ(s.start, (MediaTime{90, 1}));
    EXPECT_EQ(s.end, (MediaTime{1200, 10}));
    EXPECT_EQ(s.text, "Hello");
    // The flag is optional, so this holds only when it is present and false; an absent flag does
    // not equal false.
    EXPECT_EQ(s.isLikelyEcho, false);
    EXPECT_EQ(s.attributionState, "assigned");
}

// Empty texts and empty arrays are valid values for required keys, and an optional key set to null
// must leave no trace that tells it from an absent one.
TEST(SessionFile, MinimalFileAndNullOptionalsDecodeAlike) {
    const std::string minimal = R"({"id": "0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234", "title": "", "languageCode": "",
        "startedAt": "2026-10-01T09:30:00Z", "state": "recording", "speakers": [], "transcriptSegments": []})";
    std::string withNull = minimal;
    // Inserting at size() - 1 puts the member just before the closing brace of the outer object.
    withNull.insert(withNull.size() - 1, R"(, "endedAt": null)");
    const auto a = decode(minimal);
    const auto b = decode(withNull);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_FALSE(a->endedAt);
    EXPECT_EQ(*a, *b);
    // Upper- and lower-case ids are one identifier.
    EXPECT_EQ(a->id, decode(session())->id);
}

// Each row goes through all three paths. A row that splices in a key session() already wrote, such
// as "title": null, relies on the last value winning. The number rows sit on the limits:
// 9223372036854775807 fits int64 and 9223372036854775808 does not, and 9.223372036854775808e18 is
// exactly 2^63, one past the largest. A number too large for a double is refused only where its
// value is used, not under an unknown key.
TEST(SessionFile, AcceptsAndRejects) {
    struct Case {
        const char* name;
        std::string json;
        bool accepted;
    };
    const std::string valid = session();
    const Case cases[] = {
        {"valid", valid, true},
        {"unknown keys of any value at every level",
         session(R"(, "extra": {"deep": [1, null, {"x": "y"}]}, "n": 1e10)", R"(, "color": [1,2])",
                 R"(, "confidence": 0.5, "words": null)",
                 R"({"value": 90, "timescale": 1, "flags": "x"})"),
         true},
        {"whole number written with a fraction", session("", "", "", R"({"value": 90.0, "timescale": 1.0})"), true},
        {"timescale 0 and negative", session("", "", "", R"({"value": 5, "timescale": -1})"), true},
        {"largest int64 value", session("", "", "", R"({"value": 9223372036854775807, "timescale": 2147483647})"), true},
        {"smallest int64 value", session("", "", "", R"({"value": -9223372036854775808, "timescale": -2147483648})"), true},
        {"isLikelyEcho null", session("", "", R"(, "isLikelyEcho": null, "attributionState": null, "speakerID": null)"), true},
        {"byte-order mark", "\xEF\xBB\xBF" + valid, true},
        {"date with offset", session(R"(, "endedAt": "2026-10-01T09:30:00-05:30")"), true},

        {"empty file", "", false},
        {"not JSON", "hello", false},
        {"truncated", valid.substr(0, valid.size() / 2), false},
        {"top level array", "[" + valid + "]", false},
        {"fractional value", session("", "", "", R"({"value": 1.5, "timescale": 1})"), false},
        {"timescale above int32", session("", "", "", R"({"value": 1, "timescale": 2147483648})"), false},
        {"value above int64", session("", "", "", R"({"value": 9223372036854775808, "timescale": 1})"), false},
        {"value 2^63 as double", session("", "", "", R"({"value": 9.223372036854775808e18, "timescale": 1})"), false},
        {"value as string", session("", "", "", R"({"value": "90", "timescale": 1})"), false},
        {"missing timescale", session("", "", "", R"({"value": 90})"), false},
        {"isLikelyEcho as number", session("", "", R"(, "isLikelyEcho": 1)"), false},
        {"attributionState as number", session("", "", R"(, "attributionState": 3)"), false},
        {"speakerID not a uuid", session("", "", R"(, "speakerID": "speaker-1")"), false},
        {"speaker without isLocalUser",
         R"({"id": "0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234", "title": "", "languageCode": "", "startedAt": "2026-10-01T09:30:00Z",
            "state": "completed", "speakers": [{"id": "11111111-1111-1111-1111-111111111111", "displayName": "A"}],
            "transcriptSegments": []})",
         false},
        {"isLocalUser as 1", session("", R"(, "isLocalUser": 1)"), false},
        {"startedAt as number", session(R"(, "startedAt": 781000000)"), false},
        {"endedAt not a date", session(R"(, "endedAt": "yesterday")"), false},
        {"mis-cased key",
         R"({"id": "0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234", "title": "", "languageCode": "", "startedAt": "2026-10-01T09:30:00Z",
            "state": "completed", "speakers": [], "TranscriptSegments": []})",
         false},
        {"required key null", session(R"(, "title": null)"), false},
        {"speakers not an array", session(R"(, "speakers": {})"), false},
        {"segment not an object", session(R"(, "transcriptSegments": [1])"), false},
        {"invalid UTF-8 in a string", session(R"(, "title": "caf)" "\xC3" R"(")"), false},
        {"numbers too large for a double or int64, under unknown keys at every level",
         session(R"(, "extra": 1e999)", R"(, "hash": 18446744073709551616)", R"(, "ns": [-1e400])",
                 R"({"value": 90, "timescale": 1, "epoch": 1e999})"),
         true},
        {"number too large for a double, under value", session("", "", "", R"({"value": 1e999, "timescale": 1})"),
         false},
        {"number too large for int64, under timescale",
         session("", "", "", R"({"value": 90, "timescale": 18446744073709551616})"), false},
    };
    // Checking segments without keeping them, or keeping some, must reject exactly the same.
    SessionReader reader;
    // Only keepTurn is set. With accept left empty, the header is not put to any test and decoding
    // goes on.
    SegmentSelection everyTurn;
    everyTurn.keepTurn = [](std::string_view) { return true; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This line uses a fresh reader and the next two share one, so the shared reader also has
        // to accept good rows after it has refused bad ones.
        EXPECT_EQ(decode(c.json).has_value(), c.accepted);
        EXPECT_EQ(reader.decode(c.json, false).has_value(), c.accepted);
        EXPECT_EQ(reader.decode(c.json, everyTurn).has_value(), c.accepted);
    }
}

// Only the last value of a repeated key is judged. Here title occurs three times, "Weekly sync",
// 42 and "Second", and the number in the middle does not reject the file. A decoder that failed at
// the first wrong type would break this.
TEST(SessionFile, DuplicateKeyTakesItsLastValue) {
    const auto meeting = decode(session(R"(, "title": 42, "title": "Second")"));
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->title, "Second");

    // In segments and media times too, on every path.
    struct Case {
        const char* name;
        std::string segmentExtra;
        std::string startTime;
        bool accepted;
        // The flag expected after decoding. It stays empty for rows that are refused, where it is
        // not compared.
        std::optional<bool> echo;
    };
    // The order of good and bad decides: 1 then true is accepted as true, while true then 1 is
    // refused. A null in last place clears what came before it, even a speakerID that is no id.
    const Case cases[] = {
        {"echo given, then null", R"(, "isLikelyEcho": true, "isLikelyEcho": null)", R"({"value": 90, "timescale": 1})", true, std::nullopt},
        {"echo bad, then good", R"(, "isLikelyEcho": 1, "isLikelyEcho": true)", R"({"value": 90, "timescale": 1})", true, true},
        {"echo good, then bad", R"(, "isLikelyEcho": true, "isLikelyEcho": 1)", R"({"value": 90, "timescale": 1})", false, std::nullopt},
        {"speaker bad, then null", R"(, "speakerID": "x", "speakerID": null)", R"({"value": 90, "timescale": 1})", true, std::nullopt},
        {"text bad, then good", R"(, "text": 3, "text": "Hi")", R"({"value": 90, "timescale": 1})", true, std::nullopt},
        {"value bad, then good", "", R"({"value": 1.5, "timescale": 1, "value": 3})", true, std::nullopt},
        {"timescale good, then bad", "", R"({"value": 3, "timescale": 1, "timescale": "1"})", false, std::nullopt},
    };
    SessionReader reader;
    SegmentSelection everyTurn;
    everyTurn.keepTurn = [](std::string_view) { return true; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = session("", "", c.segmentExtra, c.startTime);
        const auto whole = reader.decode(json);
        // A failed ASSERT leaves the whole test, so later rows do not run; it is needed because
        // the lines below dereference the results.
        ASSERT_EQ(whole.has_value(), c.accepted);
        EXPECT_EQ(reader.decode(json, false).has_value(), c.accepted);
        const auto chosen = reader.decode(json, everyTurn);
        ASSERT_EQ(chosen.has_value(), c.accepted);
        // For a refused row there are no segments to compare, and all three paths have already
        // been checked to refuse it.
        if (!whole) continue;
        EXPECT_EQ(whole->transcriptSegments[0].isLikelyEcho, c.echo);
        // A segment whose last flag is true is an echo, so the selection leaves it out though
        // keepTurn takes everything. With the flag null or absent it counts as a turn and is kept:
        // an empty optional does not equal true.
        EXPECT_EQ(chosen->transcriptSegments, c.echo == true ? std::vector<Segment>{} : whole->transcriptSegments);
    }
}

// Guards against a shortcut that compares a segment's speakerID with the listed speakers and skips
// the check of its form when nothing matches.
TEST(SessionFile, SegmentIdsAreCheckedWhateverTheSpeakersHold) {
    // A segment may name a speaker the file does not list, in either letter case; it must
    // still be an id.
    struct Case {
        const char* speakerID;
        bool accepted;
    };
    // The refused rows are one character short, one character long, an x in place of the first
    // hyphen, and a g among the hexadecimal digits.
    const Case cases[] = {
        {"11111111-1111-1111-1111-111111111111", true},
        {"abcdef01-2345-6789-abcd-ef0123456789", true},
        {"ABCDEF01-2345-6789-ABCD-EF0123456789", true},
        {"11111111-1111-1111-1111-11111111111", false},
        {"11111111-1111-1111-1111-1111111111111", false},
        {"11111111x1111-1111-1111-111111111111", false},
        {"1111111g-1111-1111-1111-111111111111", false},
    };
    SessionReader reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speakerID);
        const std::string json = session("", "", std::string(R"(, "speakerID": ")") + c.speakerID + "\"");
        EXPECT_EQ(reader.decode(json, false).has_value(), c.accepted);
        const auto whole = reader.decode(json);
        ASSERT_EQ(whole.has_value(), c.accepted);
        if (whole) {
            // Both sides are compared as parsed ids, so the letter case written in the file plays
            // no part.
            EXPECT_EQ(whole->transcriptSegments[0].speakerID, Uuid::parse(c.speakerID));
        }
    }
}

// Four segments, of which the second is an echo and the third is turned down by keepTurn. The
// first starts at 9 and the last at 0, so a result sorted by time would differ from the stored
// order expected here.
TEST(SessionFile, SelectionKeepsTheTurnsItChooses) {
    const std::string json = R"({"id": "0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234", "title": "T", "languageCode": "",
        "startedAt": "2026-10-01T09:30:00Z", "state": "completed",
        "speakers": [{"id": "11111111-1111-1111-1111-111111111111", "displayName": "Ana", "isLocalUser": true}],
        "transcriptSegments": [
          {"start": {"value": 9, "timescale": 1}, "end": {"value": 50, "timescale": 1}, "text": "keep b",
           "speakerID": "11111111-1111-1111-1111-111111111111", "attributionState": "assigned"},
          {"start": {"value": 5, "timescale": 1}, "end": {"value": 90, "timescale": 1}, "text": "keep echo", "isLikelyEcho": true},
          {"start": {"value": 1, "timescale": 1}, "end": {"value": 40, "timescale": 1}, "text": "drop"},
          {"start": {"value": 0, "timescale": 1}, "end": {"value": 20, "timescale": 1}, "text": "keep a", "isLikelyEcho": false}]})";
    SessionReader reader;
    const auto whole = reader.decode(json);
    ASSERT_TRUE(whole);
    SegmentFacts checked;
    // The facts from a read that keeps no segments, to be compared below with those from a read
    // that selects.
    ASSERT_TRUE(reader.decode(json, false, &checked));

    std::vector<std::string> asked;
    Meeting accepted;
    SegmentSelection selection;
    // Copies what accept is shown, to prove further down that it gets every header field but no
    // segments.
    selection.accept = [&accepted](const Meeting& meeting) {
        accepted = meeting;
        return true;
    };
    selection.keepTurn = [&asked](std::string_view text) {
        // The text arrives as a view, so a string of its own is stored for use after the call.
        asked.emplace_back(text);
        return text.starts_with("keep");
    };
    SegmentFacts facts;
    const auto chosen = reader.decode(json, selection, &facts);
    ASSERT_TRUE(chosen);
    // Echoes are not turns: never offered to keepTurn. The kept turns stay in stored order.
    EXPECT_EQ(asked, (std::vector<std::string>{"keep b", "drop", "keep a"}));
    EXPECT_EQ(chosen->transcriptSegments,
              (std::vector<Segment>{whole->transcriptSegments[0], whole->transcriptSegments[3]}));
    Meeting withoutSegments = *whole;
    withoutSegments.transcriptSegments.clear();
    EXPECT_EQ(accepted, withoutSegments);
    EXPECT_EQ(facts.hasTurns, checked.hasTurns);
    // 50 is the end of "keep b". The echo ends later, at 90, but does not count.
    EXPECT_EQ(facts.latestTurnEnd, 50.0);
    EXPECT_EQ(checked.latestTurnEnd, 50.0);

    // Refused once the header is known: nothing, and no turn is offered.
    asked.clear();
    // A refusal by accept makes decode return nothing, just as a bad file does, so the caller
    // cannot tell the two apart from the result alone.
    selection.accept = [](const Meeting&) { return false; };
    EXPECT_FALSE(reader.decode(json, selection, &facts));
    EXPECT_TRUE(asked.empty());
}

// The brackets balance and sit under an unknown key, where shallow values are accepted, so depth
// is the only ground for refusal. Parsing 100,000 levels by plain recursion could exhaust the
// stack.
TEST(SessionFile, DeepNestingIsRejectedNotACrash) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(decode(session(R"(, "extra": )" + deep)));
}

TEST(SessionFile, CheckingWithoutKeepingSegmentsReportsWhatTheyHeld) {
    const std::string json = R"({"id": "0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234", "title": "", "languageCode": "",
        "startedAt": "2026-10-01T09:30:00Z", "state": "completed", "speakers": [], "transcriptSegments": [
          {"start": {"value": 0, "timescale": 1}, "end": {"value": 50, "timescale": 1}, "text": "a"},
          {"start": {"value": 5, "timescale": 1}, "end": {"value": 90, "timescale": 1}, "text": "echo", "isLikelyEcho": true},
          {"start": {"value": 9, "timescale": 1}, "end": {"value": 40, "timescale": 1}, "text": "b"}]})";
    SessionReader reader;
    SegmentFacts facts;
    const auto meeting = reader.decode(json, false, &facts);
    ASSERT_TRUE(meeting);
    EXPECT_TRUE(meeting->transcriptSegments.empty());
    EXPECT_TRUE(facts.hasTurns);
    // The largest end among the turns, not the last one stored: the turns end at 50 and 40, and
    // the echo's 90 is passed over.
    EXPECT_EQ(facts.latestTurnEnd, 50.0);

    // A bad segment still rejects the file when segments are not kept.
    std::string bad = json;
    // Replaces the three characters of "b", quotes included, with 7, which makes that segment's
    // text a number.
    bad.replace(bad.find("\"b\""), 3, "7");
    EXPECT_FALSE(reader.decode(bad, false, &facts));
}

// A file of over a megabyte, then a broken one, then a small one. Neither the size nor the failure
// of an earlier file may affect a later one.
TEST(SessionFile, OneReaderServesManyFiles) {
    SessionReader reader;
    std::string big = session(R"(, "padding": ")" + std::string(1 << 20, 'x') + R"(")");
    EXPECT_TRUE(reader.decode(big));
    EXPECT_FALSE(reader.decode("{"));
    EXPECT_TRUE(reader.decode(session()));
}

TEST(LatestStartInBytes, Cases) {
    const double start = 1790847000;  // 2026-10-01T09:30:00Z
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<double> latest;
    };
    const Case cases[] = {
        {"a session file", session(), start},
        {"spaces and line breaks around the colon", "{\"startedAt\" \n:\t \"2026-10-01T09:30:00Z\"}", start},
        {"an offset", R"({"startedAt": "2026-10-01T11:30:00+02:00"})", start},
        {"the latest of several, nested ones included",
         R"({"startedAt": "2026-10-01T09:30:00Z", "e": {"startedAt": "2026-10-01T09:31:00Z"}})", start + 60},
        {"none", R"({"id": 1})", std::nullopt},
        {"not a date text", R"({"startedAt": "2026-10-01", "x": 1})", std::nullopt},
        {"a number", R"({"startedAt": 781000000})", std::nullopt},
        {"one of several not a date", R"({"startedAt": "2026-10-01T09:30:00Z", "e": {"startedAt": null}})", std::nullopt},
        {"the key as a value", R"({"startedAt": "2026-10-01T09:30:00Z", "k": "startedAt"})", std::nullopt},
        {"a \\u escape anywhere", R"({"startedAt": "2026-10-01T09:30:00Z", "t": "\u0041"})", std::nullopt},
        {"a key spelled with escapes", R"({"st\u0061rtedAt": "2026-10-02T09:30:00Z", "startedAt": "2026-10-01T09:30:00Z"})",
         std::nullopt},
        {"the key inside a text", R"({"startedAt": "2026-10-01T09:30:00Z", "t": "say \"startedAt\": \"2027-01-01T00:00:00Z\""})",
         start},
        {"cut off", R"({"startedAt": "2026-10-01T09:30)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Date> latest = latestStartInBytes(c.bytes);
        // Presence is compared first, so that below both optionals are known to hold a value.
        ASSERT_EQ(latest.has_value(), c.latest.has_value());
        if (latest) {
            EXPECT_EQ(latest->unixSeconds(), *c.latest);
        }
    }
    // The key found wherever it lies against the steps of sixteen bytes the scan takes.
    for (std::size_t padding = 0; padding < 40; ++padding) {
        SCOPED_TRACE(padding);
        // The key's opening quote moves from offset 1 to 40. With its quotes the key takes 11
        // bytes, so paddings 5 to 14 make it straddle offset 16, and 21 to 30 offset 32.
        const std::string bytes = "{" + std::string(padding, ' ') + R"("startedAt": "2026-10-01T09:30:00Z"})";
        ASSERT_TRUE(latestStartInBytes(bytes));
        EXPECT_EQ(latestStartInBytes(bytes)->unixSeconds(), start);
    }
}

// A zone ahead of UTC means an earlier instant: 09:05 at +01:00 is 08:05Z, hence minus 3600.
// February 29 passes in 2024 and fails in 2026. The form is strict: a T, seconds without a
// fraction, and either Z or an offset with a colon are required.
TEST(InternetDate, Forms) {
    struct Case {
        const char* text;
        std::optional<double> unix;
    };
    const Case cases[] = {
        {"2026-03-07T09:05:00Z", 1772874300},
        {"2026-03-07T09:05:00+01:00", 1772874300 - 3600},
        {"2026-03-07T09:05:00-00:30", 1772874300 + 1800},
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-29T12:00:00Z", 1709208000},
        {"2026-02-29T12:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-03-07T24:00:00Z", std::nullopt},
        {"2026-03-07T09:60:00Z", std::nullopt},
        {"2026-03-07T09:05:00", std::nullopt},
        {"2026-03-07 09:05:00Z", std::nullopt},
        {"2026-03-07T09:05:00.5Z", std::nullopt},
        {"2026-03-07T09:05:00+0100", std::nullopt},
        {"2026-03-07", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = parseInternetDate(c.text);
        ASSERT_EQ(date.has_value(), c.unix.has_value());
        if (date) {
            EXPECT_EQ(date->unixSeconds(), *c.unix);
        }
    }
}

}  // namespace
