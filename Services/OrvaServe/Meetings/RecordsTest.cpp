/*
 * Pins the edge rules of the stored-meeting values using records built in memory. Each test sets
 * just the fields its rule reads and leaves the others at their defaults, so a failure points at
 * one rule. The cases concentrate on boundaries: near-miss text, absent flags, equal start times
 * and negative times.
 */
#include "Meetings/Records.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace OrvaServeMeetings;
using TestSupport::segment;
using TestSupport::uuid;

namespace {

TEST(MediaTime, Seconds) {
    struct Case {
        MediaTime time;
        double seconds;
    };
    const Case cases[] = {{{90, 1}, 90.0}, {{900, 10}, 90.0}, {{3, 2}, 1.5}, {{-3, 2}, -1.5}, {{5, 0}, 0.0}, {{5, -1}, 0.0}};
    for (const Case& c : cases) EXPECT_EQ(c.time.seconds(), c.seconds);
    // Equality compares the fields and not the time they stand for: both are half a second, yet
    // they differ.
    EXPECT_NE((MediaTime{1, 2}), (MediaTime{2, 4}));
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    const auto lower = Uuid::parse("0f3c9a52-7b1d-4e8a-9c2b-5d6e7f801234");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->text(), "0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234");
    EXPECT_EQ(lower, Uuid::parse("0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234"));
    // Several of these have the right length of 36, so they get past the size check and must fail
    // on a character: the final g, the opening brace, and the hyphen that stands one place early.
    for (const char* bad : {"", "0f3c9a527b1d4e8a9c2b5d6e7f801234", "0f3c9a52-7b1d-4e8a-9c2b-5d6e7f80123g",
                            "{0f3c9a52-7b1d-4e8a-9c2b-5d6e7f8012}", "0f3c9a52-7b1d-4e8a-9c2b-5d6e7f8012345",
                            "0f3c9a5-27b1d-4e8a-9c2b-5d6e7f801234"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Uuid::parse(bad));
    }
}

TEST(Meeting, IsFinishedOnlyForTheThreeExactStates) {
    struct Case {
        const char* state;
        bool finished;
    };
    // The match is exact, so another letter case or a trailing space makes a state unfinished.
    const Case cases[] = {{"completed", true},  {"interrupted", true}, {"failed", true},     {"Completed", false},
                          {"completed ", false}, {"recording", false},  {"", false}};
    for (const Case& c : cases) {
        Meeting m;
        m.state = c.state;
        EXPECT_EQ(m.isFinished(), c.finished) << c.state;
    }
}

TEST(Meeting, TurnsDropEchoesAndSortStablyByStart) {
    Meeting m;
    auto echo = segment(0, 100, "echo");
    echo.isLikelyEcho = true;
    auto notEcho = segment(20, 21, "second at 20");
    notEcho.isLikelyEcho = false;
    auto zeroScale = segment(0, 1, "timescale zero sorts at 0");
    zeroScale.start = {500, 0};
    // The echo starts at 0 and would show up near the front if it were kept. The two turns at 20
    // must stay in stored order although the first one ends later, so the end time takes no part
    // in the sort.
    m.transcriptSegments = {segment(30, 31, "late"), segment(20, 90, "first at 20"), echo, notEcho, zeroScale};

    std::vector<std::string> texts;
    for (const Segment& s : m.turns()) texts.push_back(s.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"timescale zero sorts at 0", "first at 20", "second at 20", "late"}));
}

TEST(Meeting, ActiveSpeakersLeaveMergedOnesOut) {
    Meeting m;
    // The third speaker repeats the first one's id but has no merge target, so it stays: the
    // filter looks at the merge field and does not remove duplicate ids.
    m.speakers = {{uuid("11111111-1111-1111-1111-111111111111"), "Ana", true, std::nullopt},
                  {uuid("22222222-2222-2222-2222-222222222222"), "Ben", false, uuid("11111111-1111-1111-1111-111111111111")},
                  {uuid("11111111-1111-1111-1111-111111111111"), "Ana again", false, std::nullopt}};
    const auto active = m.activeSpeakers();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].displayName, "Ana");
    EXPECT_EQ(active[1].displayName, "Ana again");
}

TEST(Meeting, DurationSeconds) {
    Meeting m;
    m.startedAt = TestSupport::utc(2026, 10, 1, 9, 30);
    auto echo = segment(0, 900, "echo ends last");
    echo.isLikelyEcho = true;
    m.transcriptSegments = {segment(0, 50, "a"), segment(10, 40, "b"), echo};
    EXPECT_EQ(m.durationSeconds(), 50.0);  // latest end among turns, not the last turn

    m.endedAt = TestSupport::utc(2026, 10, 1, 10, 15, 30);
    // From 9:30:00 to 10:15:30 is 45 minutes 30 seconds, or 2730. Once endedAt is set, the
    // segments no longer count.
    EXPECT_EQ(m.durationSeconds(), 2730.0);
    m.endedAt = TestSupport::utc(2026, 10, 1, 9, 0);
    EXPECT_EQ(m.durationSeconds(), 0.0);  // ended before it started

    m.endedAt.reset();
    m.transcriptSegments = {echo};
    EXPECT_EQ(m.durationSeconds(), 0.0);  // no turns, no end
    m.transcriptSegments = {segment(-10, -5, "before the start")};
    EXPECT_EQ(m.durationSeconds(), -5.0);  // no lower clamp without endedAt
}

TEST(Records, EqualityComparesEveryField) {
    Meeting a;
    a.transcriptSegments = {segment(0, 1, "x"), segment(1, 2, "y")};
    Meeting b = a;
    EXPECT_EQ(a, b);
    // The same segments in another order make a different meeting.
    std::swap(b.transcriptSegments[0], b.transcriptSegments[1]);
    EXPECT_NE(a, b);
    EXPECT_NE((Entry{a, "/one"}), (Entry{a, "/two"}));
    Segment absent = segment(0, 1, "x");
    Segment isFalse = absent;
    isFalse.isLikelyEcho = false;
    // An absent echo flag and an explicit false are unequal, although turns() keeps both.
    EXPECT_NE(absent, isFalse);
}

}  // namespace
