/*
 * Pins the exact bytes of the summary input and the digest taken over them, since one changed byte
 * in the text breaks the match with a saved summary. The tests build a small meeting, render it
 * with `summaryInput` in a given zone, and compare either the whole text or one labelled line
 * picked out of it. Where a start is given as a wall-clock time, it is first turned into an
 * instant. Table rows run under a trace that names the failing one. The tests share nothing but
 * constants, so their order does not matter.
 */
#include "Meetings/SummaryInput.h"

#include "TestSupport.h"

#include <cctz/civil_time.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace OrvaServeMeetings;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;

// Speakers and turns are tied together by these ids: a turn built with `ana` is labelled with the
// name held under that id.
const Uuid ana = uuid("00000000-0000-0000-0000-00000000000A");
const Uuid ben = uuid("00000000-0000-0000-0000-00000000000B");

// `ADD_FAILURE` records the problem and carries on, which a function with a return value needs:
// GoogleTest's fatal assertions work only in functions returning void. After a failed load cctz
// leaves `tz` as UTC, so later expectations may fail too.
cctz::time_zone zone(const std::string& name) {
    cctz::time_zone tz;
    if (!cctz::load_time_zone(name, &tz)) ADD_FAILURE() << "no zone " << name;
    return tz;
}

// The instant at which the wall clock of `tz` shows the given civil time.
Date at(const cctz::time_zone& tz, int year, int month, int day, int hour, int minute, int second = 0) {
    // Berlin is one hour ahead of UTC in early March, so 9:05 there becomes 08:05 UTC, counted in
    // whole seconds from 1970. `fromUnix` then moves that count to the reference date.
    const auto instant = cctz::convert(cctz::civil_second(year, month, day, hour, minute, second), tz);
    return Date::fromUnix(static_cast<double>(instant.time_since_epoch().count()));
}

// The end lies 1900 seconds after the start, so the duration line tells cutting (31 minutes) from
// rounding (32).
Meeting weeklySync(Date start) {
    Meeting m;
    m.title = "Weekly sync";
    m.startedAt = start;
    m.endedAt = Date{start.sinceReferenceDate + 31 * 60 + 40};
    m.speakers = {{ana, "Ana", true, std::nullopt}, {ben, "Ben", false, std::nullopt}};
    m.transcriptSegments = {segment(0, 3, "Shall we start?", ana), segment(3, 4, "Yes.", ben)};
    return m;
}

// The line of `text` that begins with `label`, without the label; empty when there is none.
std::string line(const std::string& text, const std::string& label) {
    // The newline in front ties the match to the beginning of a line, so the same words inside a
    // title or a turn are passed over. It also means that the first line, the title, cannot be
    // found this way.
    const std::size_t at = text.find("\n" + label);
    if (at == std::string::npos) return {};
    const std::size_t from = at + 1 + label.size();
    // On the last line `find` gives npos, and npos minus `from` is still no less than the length
    // that remains, so `substr` simply stops at the end of the text.
    return text.substr(from, text.find('\n', from) - from);
}

constexpr const char* nnbsp = "\xE2\x80\xAF";  // U+202F, before AM and PM

TEST(SummaryInputTest, WorkedExampleByteForByte) {
    const cctz::time_zone berlin = zone("Europe/Berlin");
    const std::string text = summaryInput(weeklySync(at(berlin, 2026, 3, 7, 9, 5)), berlin);
    // The literal is split before AM because a hex escape takes in every hex digit that follows
    // it, and A is one. No newline follows the last turn.
    EXPECT_EQ(text,
              "Title: Weekly sync\n"
              "Date: March 7, 2026\n"
              "Time: 9:05\xE2\x80\xAF" "AM\n"
              "Duration: 31 minutes\n"
              "Participants: Ana, Ben\n"
              "----------\n"
              "**Ana**: Shall we start?\n"
              "**Ben**: Yes.");
    // Computed over the same bytes with an independent SHA-256 tool.
    EXPECT_EQ(fingerprint(text), "182e5a49bc14af095271b1ba578d6e99d4be60c5a99ed9889966b37a0a763979");
}

TEST(SummaryInputTest, DateAndTimeTexts) {
    struct Case {
        int year, month, day, hour, minute, second;
        std::string date;
        std::string time;
    };
    // Hours 0 and 12 both show as 12, told apart by AM and PM, and 13:07 becomes 1:07 PM. Hours
    // and days have no leading zero, minutes keep two digits. 11:59:59 still shows 11:59, as
    // seconds are dropped and not rounded.
    const Case cases[] = {
        {2026, 3, 7, 0, 30, 0, "March 7, 2026", std::string("12:30") + nnbsp + "AM"},
        {2026, 3, 7, 0, 0, 0, "March 7, 2026", std::string("12:00") + nnbsp + "AM"},
        {2026, 3, 7, 1, 0, 0, "March 7, 2026", std::string("1:00") + nnbsp + "AM"},
        {2026, 3, 7, 11, 59, 59, "March 7, 2026", std::string("11:59") + nnbsp + "AM"},
        {2026, 3, 7, 12, 0, 0, "March 7, 2026", std::string("12:00") + nnbsp + "PM"},
        {2026, 3, 7, 13, 7, 0, "March 7, 2026", std::string("1:07") + nnbsp + "PM"},
        {1999, 12, 31, 23, 59, 0, "December 31, 1999", std::string("11:59") + nnbsp + "PM"},
        {2001, 1, 1, 0, 0, 0, "January 1, 2001", std::string("12:00") + nnbsp + "AM"},
        {2030, 9, 28, 10, 0, 0, "September 28, 2030", std::string("10:00") + nnbsp + "AM"},
    };
    const cctz::time_zone utcZone = cctz::utc_time_zone();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date + " " + c.time);
        Meeting m;
        m.startedAt = at(utcZone, c.year, c.month, c.day, c.hour, c.minute, c.second);
        const std::string text = summaryInput(m, utcZone);
        EXPECT_EQ(line(text, "Date: "), c.date);
        EXPECT_EQ(line(text, "Time: "), c.time);
    }
}

// Rounding to the nearest second would turn 9:05:59.9 into 9:06, so the expected 9:05 pins
// rounding down.
TEST(SummaryInputTest, FractionsOfASecondBelongToTheSecondTheyFallIn) {
    const cctz::time_zone utcZone = cctz::utc_time_zone();
    Meeting m;
    m.startedAt = Date{utc(2026, 3, 7, 9, 5, 59).sinceReferenceDate + 0.9};
    EXPECT_EQ(line(summaryInput(m, utcZone), "Time: "), std::string("9:05") + nnbsp + "AM");

    // Half a second before the reference date is still the last day of 2000.
    m.startedAt = Date{-0.5};
    // -0.5 has to be floored to -1, which is 23:59:59 of the day before. Cutting towards zero
    // would give 0 and show January 1, 2001 at 12:00 AM.
    const std::string text = summaryInput(m, utcZone);
    EXPECT_EQ(line(text, "Date: "), "December 31, 2000");
    EXPECT_EQ(line(text, "Time: "), std::string("11:59") + nnbsp + "PM");
}

// 23:30 UTC is 8:30 the next morning in Tokyo, nine hours ahead, and 15:30 the same day in Los
// Angeles, eight behind. There the date line stays the same, and the time line alone changes the
// fingerprint, so a match needs the zone the text was first rendered in.
TEST(SummaryInputTest, TheZoneDecidesDateAndTimeAndSoTheFingerprint) {
    Meeting m = weeklySync(utc(2026, 3, 7, 23, 30));
    const std::string inUtc = summaryInput(m, cctz::utc_time_zone());
    const std::string inTokyo = summaryInput(m, zone("Asia/Tokyo"));
    const std::string inLosAngeles = summaryInput(m, zone("America/Los_Angeles"));

    EXPECT_EQ(line(inUtc, "Date: "), "March 7, 2026");
    EXPECT_EQ(line(inUtc, "Time: "), std::string("11:30") + nnbsp + "PM");
    EXPECT_EQ(line(inTokyo, "Date: "), "March 8, 2026");
    EXPECT_EQ(line(inTokyo, "Time: "), std::string("8:30") + nnbsp + "AM");
    EXPECT_EQ(line(inLosAngeles, "Date: "), "March 7, 2026");
    EXPECT_EQ(line(inLosAngeles, "Time: "), std::string("3:30") + nnbsp + "PM");
    EXPECT_NE(fingerprint(inUtc), fingerprint(inTokyo));
    EXPECT_NE(fingerprint(inUtc), fingerprint(inLosAngeles));
}

TEST(SummaryInputTest, MinutesAreTruncatedFromEndMinusStart) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        std::optional<double> endAfterStart;  // seconds; nothing for no endedAt
        std::string minutes;
    };
    // 119.9 seconds count as 1 minute, where `lengthText` would round to 2. Negative and NaN
    // differences give 0, and minutes past the signed 64-bit range stop at its largest value.
    const Case cases[] = {
        {"no end, whatever the turns hold", std::nullopt, "0"},
        {"59 seconds", 59, "0"},
        {"59.9 seconds", 59.9, "0"},
        {"exactly one minute has no singular", 60, "1"},
        {"119.9 seconds", 119.9, "1"},
        {"31 minutes 40 seconds", 31 * 60 + 40, "31"},
        {"ten hours", 36000, "600"},
        {"end before start", -120, "0"},
        {"end a fraction before start", -0.5, "0"},
        {"not a number", nan, "0"},
        {"beyond any integer", 1e300, "9223372036854775807"},
        {"infinite", infinity, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meeting m;
        m.startedAt = utc(2026, 3, 7, 9, 5);
        // A two-hour turn in each row: a duration taken from the transcript would read 120
        // minutes, which no row expects.
        m.transcriptSegments = {segment(0, 7200, "Long turn")};
        if (c.endAfterStart) m.endedAt = Date{m.startedAt.sinceReferenceDate + *c.endAfterStart};
        EXPECT_EQ(line(summaryInput(m, cctz::utc_time_zone()), "Duration: "), c.minutes + " minutes");
    }
}

TEST(SummaryInputTest, NoSpeakersAndNoTurns) {
    Meeting m;
    m.title = "  Untrimmed title ";
    m.startedAt = utc(2026, 3, 7, 9, 5);
    // The title keeps its blanks, and an empty participant list still leaves the space after its
    // label. The dashed line keeps its newline with no turn to follow. Trimming any of these would
    // change the hash.
    EXPECT_EQ(summaryInput(m, cctz::utc_time_zone()),
              std::string("Title:   Untrimmed title \nDate: March 7, 2026\nTime: 9:05") + nnbsp +
                  "AM\nDuration: 0 minutes\nParticipants: \n----------\n");
}

TEST(SummaryInputTest, ParticipantsAreActiveNamesAndTurnsUseSpeakerLabels) {
    const Uuid merged = uuid("00000000-0000-0000-0000-00000000000C");
    Meeting m;
    m.startedAt = utc(2026, 3, 7, 9, 5);
    // A merged speaker is no participant; its turns carry the name it was merged into. An
    // empty name stays empty in both places.
    m.speakers = {{ana, "Ana", true, std::nullopt}, {merged, "Old Ana", false, ana}, {ben, "", false, std::nullopt}};
    // The turn carries Ben's id, so `Unknown speaker` has to come from the attribution state and
    // not from a speaker that cannot be found.
    Segment unassigned = segment(1, 2, "Who said this?", ben);
    unassigned.attributionState = "unassigned";
    Segment echo = segment(0.5, 1, "echoed", ana);
    echo.isLikelyEcho = true;
    // The starts are 5, 1, 0.5 and 3 seconds. The output runs 1, 3, 5 and lacks the echo at 0.5,
    // so turns are ordered by start and not by position in the list.
    m.transcriptSegments = {segment(5, 6, "Second\nline two", merged), unassigned, echo, segment(3, 4, "First", ben)};

    const std::string text = summaryInput(m, cctz::utc_time_zone());
    EXPECT_EQ(text.substr(text.find("\nParticipants: ")),
              "\nParticipants: Ana, \n----------\n"
              "**Unknown speaker**: Who said this?\n"
              "****: First\n"
              "**Ana**: Second\nline two");
}

TEST(SummaryInputTest, DamagedStartsRenderAtTheNearestBound) {
    // Up to this size a double holds each whole second exactly.
    constexpr double limit = 9007199254740992.0;  // 2^53 seconds either side
    struct Case {
        std::string name;
        double start;
        double sameAs;
    };
    const Case cases[] = {
        {"not a number renders as the reference date", std::numeric_limits<double>::quiet_NaN(), 0},
        {"far future", 1e300, limit},
        {"infinite future", std::numeric_limits<double>::infinity(), limit},
        {"far past", -1e300, -limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meeting m;
        m.startedAt = Date{c.start};
        // With the end equal to the start, both sides show 0 minutes: infinity minus infinity is
        // NaN, which counts as 0. A difference can then come only from how the start is clamped.
        m.endedAt = Date{c.start};
        Meeting expected;
        expected.startedAt = Date{c.sameAs};
        expected.endedAt = Date{c.sameAs};
        EXPECT_EQ(summaryInput(m, zone("Europe/Berlin")), summaryInput(expected, zone("Europe/Berlin")));
    }
}

TEST(SummaryInputTest, FingerprintKnownAnswers) {
    struct Case {
        std::string text;
        std::string digest;
    };
    // The third text is 56 bytes long. SHA-256 padding adds at least 9, which no longer fits one
    // 64-byte block, so a second block is hashed. The text with an inner NUL needs its length
    // spelled out, or the string would end after the `a`.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
        // The bytes as held: composed and decomposed forms differ.
        {"\xC3\xA9", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
        {"e\xCC\x81", "bf12767b0f2a56b2190075bae8169f656e3ce8d6357d4aff184bc6c7ea48f9f6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fingerprint(c.text), c.digest);
    }
}

}  // namespace
