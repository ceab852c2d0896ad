/*
 * Checks how turns become transcript lines and how the searches pick, order, limit and price their
 * hits. The helpers build meetings in memory; some tests hand them straight to the functions,
 * while the store tests write them as session files under a temporary folder and search them
 * through a file manager, in places one that counts reads or swaps a file midway. Expected results
 * are either written out by hand or taken from a simpler search over the same data, so that two
 * code paths must agree. The budget tests use a turn of about 7,000 bytes that can push the single
 * pass over its budget and send the search down its meeting-by-meeting path.
 */
#include "Meetings/Transcript.h"

#include "Meetings/Resolution.h"
#include "Meetings/StoreCache.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

using namespace OrvaServeMeetings;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;

namespace {

// Both ids must stay in the speaker list that meeting() fills in, since the expected lines name
// their turns "Ana" and "Ben".
const Uuid ana = uuid("AAAAAAAA-0000-0000-0000-000000000001");
const Uuid ben = uuid("BBBBBBBB-0000-0000-0000-000000000002");

// A one-second turn of Ana's marked as an echo, which turn order drops: its text must not show up
// in a transcript or as a hit.
Segment echo(double start, const std::string& text) {
    Segment s = segment(start, start + 1, text, ana);
    s.isLikelyEcho = true;
    return s;
}

// The state "completed" matters to the store tests: a meeting written with "recording" instead is
// left out of their results. The title takes the first four characters of the id, so "22222222-…"
// becomes "Meeting 2222".
Meeting meeting(const std::string& id, Date startedAt, std::vector<Segment> segments) {
    Meeting m;
    m.id = uuid(id);
    m.title = "Meeting " + id.substr(0, 4);
    m.languageCode = "en";
    m.startedAt = startedAt;
    m.endedAt = Date{startedAt.sinceReferenceDate + 3600};
    m.state = "completed";
    m.speakers = {{ana, "Ana", true, std::nullopt}, {ben, "Ben", false, std::nullopt}};
    m.transcriptSegments = std::move(segments);
    return m;
}

// Takes its meeting by value, so the fixture it is called with keeps its segments.
Meeting meetingWithout(Meeting m) {
    m.transcriptSegments.clear();
    return m;
}

// Sets only the meeting and the line; the start and text size that the searches also fill in stay
// at their defaults. Each call makes its own shared meeting, so a match with a found hit has to
// come from the meeting's contents, not from the pointer.
SearchHit hit(const Meeting& meeting, const std::string& line) {
    return SearchHit{std::make_shared<const Meeting>(meeting), line};
}

// Puts the separator before each line but the first, so no lines give an empty string, just as
// transcript() does when no turn qualifies.
std::string joined(const std::vector<std::string>& lines, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
    return out;
}

TEST(Line, Forms) {
    Meeting m = meeting("11111111-0000-0000-0000-000000000000", utc(2026, 10, 1), {});
    // 3725 seconds is 1 hour, 2 minutes and 5 seconds, so the hour appears only here. The turn
    // still carries Ana's id, and the attribution state alone must turn its label into the unknown
    // speaker's.
    Segment unassigned = segment(3725, 3730, "  spaced  ", ana);
    unassigned.attributionState = "unassigned";
    struct Case {
        Segment segment;
        std::string line;
    };
    // Seconds are cut, not rounded: 723.9 is 12 minutes and 3.9 seconds and shows as 12:03, and
    // 59.5 stays 00:59. A start below zero shows as 00:00. The text goes in as stored, with its
    // line break and outer spaces, and an empty text still leaves the space after the colon.
    const Case cases[] = {
        {segment(723.9, 730, "Let's move on to the budget.", ana), "[12:03] Ana: Let's move on to the budget."},
        {segment(59.5, 61, "Line one\nline two", ben), "[00:59] Ben: Line one\nline two"},
        {unassigned, "[1:02:05] Unknown speaker:   spaced  "},
        {segment(-3, 1, "", std::nullopt), "[00:00] Unknown speaker: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(line(c.segment, m), c.line);
    }
}

TEST(Transcript, Ranges) {
    // Stored out of time order, with an echo and two turns that start together.
    const Meeting m = meeting("11111111-0000-0000-0000-000000000000", utc(2026, 10, 1),
                              {segment(120, 130, "At two minutes", ana), segment(59.5, 70, "Just before", ben),
                               segment(60, 65, "At one minute", ana), echo(61, "An echo"),
                               segment(3725, 3730, "Much later", ben), segment(60, 61, "Also at one minute", ben)});
    // Listed in the order expected of the turns: 59.5, 60, 60, 120 and 3725 seconds. The two turns
    // at 60 keep their stored order, Ana's before Ben's, which holds only while the sort is
    // stable.
    const std::string before = "[00:59] Ben: Just before";
    const std::string atOne = "[01:00] Ana: At one minute";
    const std::string alsoAtOne = "[01:00] Ben: Also at one minute";
    const std::string atTwo = "[02:00] Ana: At two minutes";
    const std::string later = "[1:02:05] Ben: Much later";
    struct Case {
        const char* name;
        std::optional<double> from;
        std::optional<double> to;
        std::vector<std::string> lines;
    };
    // Bounds are compared with the exact start, not with the printed time. The range 60 to 120
    // keeps the turns that start on either bound and leaves out the one at 59.5; the echo at 61
    // lies inside it and must still be missing. With the start above the end no turn can meet both
    // bounds, so the result is empty.
    const Case cases[] = {
        {"whole", std::nullopt, std::nullopt, {before, atOne, alsoAtOne, atTwo, later}},
        {"both bounds inclusive", 60, 120, {atOne, alsoAtOne, atTwo}},
        {"only an end", std::nullopt, 60, {before, atOne, alsoAtOne}},
        {"only a start", 120, std::nullopt, {atTwo, later}},
        {"one instant", 60, 60, {atOne, alsoAtOne}},
        {"after the last turn", 4000, std::nullopt, {}},
        {"start above end", 120, 60, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcript(m, c.from, c.to), joined(c.lines, "\n\n"));
    }
}

// The transcript walks the turns without copying them; its order must be that of turns().
TEST(Transcript, FollowsTurnOrder) {
    std::vector<Segment> segments;
    // The starts run 0, 2, 4, 1, 3 and repeat, so eight turns share each value and the order
    // within a tie is tested along with the order by time.
    for (int i = 0; i < 40; ++i) {
        Segment s = segment((i * 7) % 5, 100, "turn " + std::to_string(i), i % 2 ? ana : ben);
        if (i % 9 == 0) s.start.timescale = 0;  // sorts as if it started at 0
        // Turns 0, 11, 22 and 33 are marked as echoes here, but the next line clears turn 0 again,
        // so the order of these two lines decides that 37 turns remain. An explicit false must
        // count as a turn in both orders.
        if (i % 11 == 0) s.isLikelyEcho = true;
        if (i % 13 == 0) s.isLikelyEcho = false;
        segments.push_back(s);
    }
    const Meeting m = meeting("11111111-0000-0000-0000-000000000000", utc(2026, 10, 1), segments);
    // The expected text comes from turns(), which returns the segments themselves, so a change to
    // the filter or the sort on one side alone makes the two texts differ.
    std::vector<std::string> lines;
    for (const Segment& turn : m.turns()) lines.push_back(line(turn, m));
    EXPECT_EQ(transcript(m, std::nullopt, std::nullopt), joined(lines, "\n\n"));
}

// Two meetings that spell one word in several ways: plain capitals, a precomposed é (bytes C3 A9)
// and an e followed by a combining accent (CC 81). The newer one stores its turn at 30 before the
// one at 10, so hits in stored order would fail. GoogleTest builds a new fixture for each test, so
// a test may change these members.
class Search : public ::testing::Test {
protected:
    // Newest first, as the store gives them.
    Meeting newer = meeting("22222222-0000-0000-0000-000000000000", utc(2026, 10, 2),
                            {segment(30, 31, "RESUME the call", ben),
                             segment(10, 11, "Send the R\xc3\xa9sum\xc3\xa9 today", ana),
                             echo(20, "resume echo"),
                             segment(40, 41, "a re\xcc\x81sume\xcc\x81 with combining accents", ben),
                             segment(50, 51, "Ana said nothing", ben)});
    Meeting older = meeting("11111111-0000-0000-0000-000000000000", utc(2026, 10, 1),
                            {segment(5, 6, "Another r\xc3\xa9sum\xc3\xa9 here", ana)});
    // Copies both meetings, so it has to be declared after them: members are initialized in
    // declaration order. The paths lead nowhere because the search over entries works on the
    // meetings in memory and reads no file.
    std::vector<Entry> entries = {{newer, "/nonexistent/newer"}, {older, "/nonexistent/older"}};

    // The lines keep the stored spelling, since folding serves only the comparison. A hex escape
    // runs on for as long as hex digits follow, so a text with a letter from a to f right after
    // one would need its literal split.
    const std::string sendLine = "[00:10] Ana: Send the R\xc3\xa9sum\xc3\xa9 today";
    const std::string callLine = "[00:30] Ben: RESUME the call";
    const std::string combiningLine = "[00:40] Ben: a re\xcc\x81sume\xcc\x81 with combining accents";
    const std::string anaLine = "[00:50] Ben: Ana said nothing";
    const std::string olderLine = "[00:05] Ana: Another r\xc3\xa9sum\xc3\xa9 here";
};

TEST_F(Search, Cases) {
    struct Case {
        const char* name;
        std::string query;
        std::int64_t limit;
        std::vector<SearchHit> hits;
    };
    // Meeting order comes before time: the older meeting's turn at 5 seconds follows the newer
    // one's turns at 10, 30 and 40.
    const std::vector<SearchHit> allResumes = {
        hit(newer, sendLine), hit(newer, callLine), hit(newer, combiningLine), hit(older, olderLine)};
    // Only the turns' texts count. "Ana" finds the one turn of Ben's that says the name and none
    // that Ana speaks, and "00:" finds nothing though every line shows it. The outer spaces of a
    // query are trimmed but inner ones must match, so two spaces between the words find nothing. A
    // lone combining mark folds to an empty string, which would otherwise be contained in every
    // text. The limit of -1 must be turned away before it is converted to an unsigned count, where
    // it would become huge.
    const Case cases[] = {
        {"accents, case and composition ignored", "r\xc3\xa9sum\xc3\xa9", 30, allResumes},
        {"capitals in the query", "R\xc3\x89SUM\xc3\x89", 30, allResumes},
        {"combining accents in the query", "re\xcc\x81sume\xcc\x81", 30, allResumes},
        {"query trimmed", " \tresume\n", 30, allResumes},
        {"limit counts lines across meetings",
         "resume",
         3,
         {hit(newer, sendLine), hit(newer, callLine), hit(newer, combiningLine)}},
        {"limit 1 gives the first line of the first meeting", "resume", 1, {hit(newer, sendLine)}},
        {"a later meeting when the first has none", "another", 1, {hit(older, olderLine)}},
        {"phrase with an inner space", "the call", 30, {hit(newer, callLine)}},
        {"inner spaces are kept", "the  call", 30, {}},
        {"speaker names are not searched", "Ana", 30, {hit(newer, anaLine)}},
        {"timestamps are not searched", "00:", 30, {}},
        {"echoes are not searched", "echo", 30, {}},
        {"spaces only", "   ", 30, {}},
        {"limit 0", "resume", 0, {}},
        {"negative limit", "resume", -1, {}},
        {"marks only", "\xcc\x81", 30, {}},
        {"no match", "budget", 30, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search(c.query, entries, c.limit), c.hits);
    }
}

// The search over the store in one pass finds what the search over its entries finds.
TEST_F(Search, OverTheStoreInOnePass) {
    TestSupport::TempDir root;
    // Three meetings at the same time as `newer`: ties go by folder name, whichever thread
    // reads them.
    Meeting tieA = meeting("33333333-0000-0000-0000-000000000000", utc(2026, 10, 2),
                           {segment(2, 3, "resume in a tie", ana), segment(1, 2, "first RESUME", ben)});
    // Has the highest id of the three tied meetings but goes into the folder "a-tie", ahead of
    // "b-newer" and "c-tie", so an order by id would put it last instead of first.
    Meeting tieB = meeting("44444444-0000-0000-0000-000000000000", utc(2026, 10, 2), {segment(7, 8, "tie resume", ana)});
    // The newest meeting of all, with a matching turn: if a meeting still recording were searched,
    // its hit would come first in the results below.
    Meeting unfinished = meeting("55555555-0000-0000-0000-000000000000", utc(2026, 10, 3), {segment(1, 2, "resume", ana)});
    unfinished.state = "recording";
    TestSupport::writeSession(root.path(), "b-newer", newer);
    TestSupport::writeSession(root.path(), "a-older", older);
    TestSupport::writeSession(root.path(), "c-tie", tieA);
    TestSupport::writeSession(root.path(), "a-tie", tieB);
    TestSupport::writeSession(root.path(), "z-unfinished", unfinished);
    TestSupport::writeFile(root / "d-damaged/session.json", "{\"id\": ");
    // The query only as JSON escapes, or only once folded: such files must still be read.
    Meeting escaped = meeting("66666666-0000-0000-0000-000000000000", utc(2026, 9, 30),
                              {segment(1, 2, "escaped resume", ana), segment(3, 4, "RE\xcc\x81SUME\xcc\x81 marks", ben)});
    std::string json = TestSupport::sessionJson(escaped);
    // The JSON escapes decode to "résumé", but the file's bytes no longer spell the word at that
    // place, so the check that skips files by their raw bytes has to allow for escapes. The 14 is
    // the length of "escaped resume"; if the text were not found, replace() would throw.
    json.replace(json.find("escaped resume"), 14, "escaped \\u0072\\u00e9sum\\u00e9");
    TestSupport::writeFile(root / "e-escaped/session.json", json);
    // A damaged file that mentions the query holds no hit.
    TestSupport::writeFile(root / "f-damaged/session.json", TestSupport::sessionJson(tieB).substr(0, 400) + " resume");
    const TestSupport::TestFileManager files;

    struct Case {
        std::string query;
        std::int64_t limit;
        std::optional<Date> since;
    };
    // The query "resume" has nine hits, in the order a-tie 1, b-newer 3, c-tie 2, a-older 1 and
    // e-escaped 2. The limits stop at telling places: 1 ends with the first meeting, 2 falls
    // inside b-newer, 4 ends exactly with it, 5 falls inside c-tie and 6 ends with that. The two
    // dates are the tied meetings' own start and one second past it.
    const Case cases[] = {
        {"resume", 30, std::nullopt}, {"resume", 1, std::nullopt}, {"resume", 2, std::nullopt},
        {"resume", 4, std::nullopt},  {"resume", 5, std::nullopt}, {"R\xc3\x89SUM\xc3\xa9", 6, std::nullopt},
        {"tie", 30, std::nullopt},    {"resume", 30, utc(2026, 10, 2)}, {"resume", 30, utc(2026, 10, 2, 0, 0, 1)},
        {"echo", 30, std::nullopt},   {"budget", 30, std::nullopt}, {"  ", 30, std::nullopt},
        {"resume", 0, std::nullopt},  {"\xc3\xa9sum", 30, std::nullopt}, {"SUM", 30, std::nullopt},
        {"zyzzogeton", 30, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.query << " " << c.limit);
        // The reference loads every offered meeting first and then searches in memory. Its hits
        // carry whole meetings, while those of the one-pass search carry none of the segments, so
        // the segments are removed before the two are compared.
        std::vector<SearchHit> expected = search(c.query, OrvaServeMeetings::entries(root.path(), c.since, files), c.limit);
        for (SearchHit& found : expected) found.meeting = std::make_shared<const Meeting>(meetingWithout(*found.meeting));
        EXPECT_EQ(search(c.query, root.path(), c.since, c.limit, files), expected);
    }
    // Written out by hand, because the loop above would not notice a mistake that both searches
    // share, such as a wrong order of ties or an unfinished meeting let in.
    EXPECT_EQ(search("resume", root.path(), std::nullopt, 3, files),
              (std::vector<SearchHit>{hit(meetingWithout(tieB), "[00:07] Ana: tie resume"),
                                      hit(meetingWithout(newer), sendLine),
                                      hit(meetingWithout(newer), callLine)}));
}

TEST_F(Search, OfferedMeetingsAreLoadedOneAtATime) {
    TestSupport::TempDir root;
    TestSupport::writeSession(root.path(), "newer", newer);
    TestSupport::writeSession(root.path(), "older", older);
    const TestSupport::TestFileManager files;
    // Listed once and kept for all the searches below, so the last one works from a list that is
    // older than the damaged file.
    const std::vector<Offered> offered = offeredMeetings(root.path(), std::nullopt, files);
    ASSERT_EQ(offered.size(), 2u);

    Meeting newerShown = newer;
    newerShown.transcriptSegments.clear();
    Meeting olderShown = older;
    olderShown.transcriptSegments.clear();
    EXPECT_EQ(search("resume", offered, 30, files),
              (std::vector<SearchHit>{
                  hit(newerShown, sendLine), hit(newerShown, callLine), hit(newerShown, combiningLine), hit(olderShown, olderLine)}));

    // The listing was made through the plain file manager, so only loads made by the search are
    // counted. The newer meeting alone fills the limit of 2, and the search checks for that before
    // each load: one read, and the older file is never opened.
    TestSupport::CountingFileManager counting(files);
    EXPECT_EQ(search("resume", offered, 2, counting),
              (std::vector<SearchHit>{hit(newerShown, sendLine), hit(newerShown, callLine)}));
    EXPECT_EQ(counting.reads, 1);

    // A meeting that no longer loads is skipped; the others are still searched.
    TestSupport::writeFile(root / "newer/session.json", "{ damaged");
    EXPECT_EQ(search("resume", offered, 30, files), (std::vector<SearchHit>{hit(olderShown, olderLine)}));
}

TEST(BoundedSearch, StopsWhenTheHitsTextsPassTheBudgetAndOnlyThen) {
    // The newest meeting holds a short hit, then a long one; twenty older ones a short hit each,
    // enough for the pass to read on two threads. The pass accepts the long turn even when the
    // limit drops it, so only the hits themselves may count.
    TestSupport::TempDir root;
    const std::string longText = "resume " + std::string(7000, 'x');
    TestSupport::writeSession(root.path(), "newest",
                              meeting("AAAAAAAA-0000-0000-0000-000000000000", utc(2026, 10, 2),
                                      {segment(1, 2, "resume one", ana), segment(2, 3, longText, ben)}));
    // The last digit of the first id group repeats after ten meetings, so the final two digits, 10
    // to 29, keep the ids distinct. The starts run from 1 to 20 September, all before the newest
    // meeting's.
    for (int i = 0; i < 20; ++i) {
        const std::string id = "1000000" + std::to_string(i % 10) + "-0000-0000-0000-0000000000" + std::to_string(10 + i);
        TestSupport::writeSession(root.path(), "older-" + std::to_string(10 + i),
                                  meeting(id, utc(2026, 9, 1 + i), {segment(1, 2, "resume " + std::to_string(10 + i), ana)}));
    }
    const TestSupport::TestFileManager files;
    // The texts of all 22 hits: "resume one" is 10 bytes, the long turn 7,007 and each older one
    // 9, which makes 7,197.
    const std::size_t all = 10 + longText.size() + 20 * 9;

    const std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    struct Case {
        std::int64_t limit;
        std::size_t bytes;
        std::size_t perHit;
        std::size_t copies;
        std::optional<std::size_t> overBudget;  // the bytes counted when it stops
    };
    // The cases come in pairs around the bound, because hits that cost exactly the budget still
    // fit. One hit of 10 bytes shown three times costs 30: a budget of 30 holds it, and 29 stops
    // with 30 counted, since the hit that does not fit is included in the count. With 100 more per
    // hit, all 22 cost 7,197 + 2,200 = 9,397.
    const Case cases[] = {
        {1, 10, 0, 1, std::nullopt},
        {1, 9, 0, 1, 10},
        {1, 29, 0, 3, 30},
        {1, 30, 0, 3, std::nullopt},
        {2, 10 + longText.size(), 0, 1, std::nullopt},
        {2, 9 + longText.size(), 0, 1, 10 + longText.size()},
        {30, all, 0, 1, std::nullopt},
        {30, all - 1, 0, 1, all},
        {30, unbounded, 0, 1, std::nullopt},
        // Each hit costs more than its text.
        {1, 110, 100, 1, std::nullopt},
        {1, 109, 100, 1, 110},
        {30, all + 22 * 100, 100, 1, std::nullopt},
        {30, all + 22 * 100 - 1, 100, 1, all + 22 * 100},
    };
    // The same with a long-lived caller's cache, which the meeting-by-meeting check may use.
    StoreCache cache;
    // The cast gives both elements of the list one type, which the loop needs. The same cache
    // serves every case of the second round, so later cases run with whatever earlier ones left in
    // it.
    for (StoreCache* kept : {static_cast<StoreCache*>(nullptr), &cache}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.limit << " " << c.bytes << " +" << c.perHit << " x" << c.copies
                                            << (kept ? " cached" : ""));
            AnswerBudget budget;
            budget.bytes = c.bytes;
            budget.perHit = c.perHit;
            budget.copies = c.copies;
            const BoundedHits found =
                search("resume", root.path(), std::nullopt, c.limit, files, budget, kept, utc(2026, 12, 1));
            EXPECT_EQ(found.overBudget, c.overBudget);
            // A search over its budget must return no hits at all rather than the part that
            // fitted; one within it must match the search without a budget, hit for hit.
            if (c.overBudget) {
                EXPECT_TRUE(found.meetings.empty());
            } else {
                EXPECT_EQ(found.hits(), search("resume", root.path(), std::nullopt, c.limit, files));
            }
        }
    }
}

TEST(BoundedSearch, HitsCostWhatTheCallerCountsAndShareTheirMeeting) {
    // The newest meeting holds two short hits and a long one; the pass accepts the long turn
    // even when the limit drops it, and then passes any budget below it: the hits are found
    // meeting by meeting. Each hit costs its line, and 1,000 more when it opens its meeting.
    TestSupport::TempDir root;
    const std::string longText = "resume " + std::string(7000, 'x');
    TestSupport::writeSession(root.path(), "newest",
                              meeting("AAAAAAAA-0000-0000-0000-000000000000", utc(2026, 10, 2),
                                      {segment(1, 2, "resume a", ana), segment(2, 3, "resume b", ben),
                                       segment(3, 4, longText, ana)}));
    TestSupport::writeSession(root.path(), "older", meeting("BBBBBBBB-0000-0000-0000-000000000000", utc(2026, 10, 1),
                                                            {segment(1, 2, "resume c", ana)}));
    const TestSupport::TestFileManager files;
    AnswerBudget budget;
    // The previous hit is null for the first one, which therefore opens its meeting. The line
    // contains the turn's text, so this cost is never below the text alone; the pass counts with
    // that lower figure before any line exists, and a smaller cost here would let it stop too
    // early.
    budget.cost = [](const SearchHit& hit, const SearchHit* previous) {
        const bool opens = !previous || !(previous->meeting->id == hit.meeting->id);
        return hit.line.size() + (opens ? 1000 : 0);
    };
    // A short line is 21 bytes whether Ana or Ben speaks, as the names are equally long, and the
    // long line is 13 + 7,007 = 7,020. All four hits cost 1,000 + 42 + 7,020 + 1,000 + 21 = 9,083.
    const std::size_t shortLine = std::string("[00:01] Ana: resume a").size();
    const std::size_t longLine = std::string("[00:03] Ana: ").size() + longText.size();
    const std::size_t all = 1000 + 2 * shortLine + longLine + 1000 + shortLine;

    struct Case {
        const char* name;
        std::int64_t limit;
        std::size_t bytes;
        std::optional<std::size_t> overBudget;
    };
    // With a limit of 2 the budget is about 1,042, which the long turn's text alone exceeds in the
    // pass. With a limit of 4 the pass counts only 7,031 bytes of text, stays below 9,083 or
    // 9,082, and the full cost is checked afterwards as the kept turns become hits.
    const Case cases[] = {
        {"found meeting by meeting", 2, 1000 + 2 * shortLine, std::nullopt},
        {"past the budget meeting by meeting", 2, 1000 + 2 * shortLine - 1, 1000 + 2 * shortLine},
        {"found in the pass", 4, all, std::nullopt},
        {"past the budget in the pass", 4, all - 1, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        budget.bytes = c.bytes;
        const BoundedHits found = search("resume", root.path(), std::nullopt, c.limit, files, budget);
        EXPECT_EQ(found.overBudget, c.overBudget);
        if (c.overBudget) continue;
        const std::vector<SearchHit> hits = found.hits();
        ASSERT_EQ(hits, search("resume", root.path(), std::nullopt, c.limit, files));
        // One copy of the newest meeting, however many of its turns are hits.
        EXPECT_EQ(hits[0].meeting.get(), hits[1].meeting.get());
        EXPECT_TRUE(hits[0].meeting->transcriptSegments.empty());
    }
}

// A file manager that, once the store was listed twice, replaces one session file (by renaming
// another over it) right after the next read of it: between the pass that lists the meetings
// and the load of one of them, as the host application may save a meeting at any moment.
class ReplacedAfterItsNextRead final : public TestSupport::ForwardingFileManager {
public:
    ReplacedAfterItsNextRead(const OrvaServePlatform::FileManager& inner, std::string path, std::string replacement)
        : ForwardingFileManager(inner), path_(std::move(path)), replacement_(std::move(replacement)) {}

    bool forEachEntry(const std::string& directory, bool includeHidden,
                      const std::function<void(std::string_view name)>& each) const override {
        // Counted before the entries are visited, so reads made during the second listing already
        // see 2. The first listing belongs to the pass that runs over its budget, the second to
        // the meeting-by-meeting search.
        ++listings_;
        return ForwardingFileManager::forEachEntry(directory, includeHidden, each);
    }
    bool readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const override {
        // The old bytes are read before the file is replaced, so the listing sees the saved
        // version and the later load the new one.
        const bool read = ForwardingFileManager::readRegularFile(path, into, maxBytes);
        // The flag is tested last: reads of other files or during the first listing do not use it
        // up, and the exchange lets only one thread make the replacement.
        if (path == path_ && listings_ >= 2 && !replaced.exchange(true)) {
            TestSupport::writeFile(path_ + ".new", replacement_);
            std::rename((path_ + ".new").c_str(), path_.c_str());
        }
        return read;
    }

    // Public so that the test can check that the replacement happened. It and the counter are
    // mutable because the overrides are const, and atomic because the pass may read on two
    // threads.
    mutable std::atomic<bool> replaced{false};

private:
    std::string path_;
    std::string replacement_;
    mutable std::atomic<int> listings_{0};
};

TEST(BoundedSearch, EachHitShowsTheVersionOfItsMeetingThatItsLineComesFrom) {
    // The newest meeting holds a hit and a long turn that the limit drops: the pass passes the
    // budget, and the hits are then found meeting by meeting. Its file is saved again between
    // the listing and the load, as the same meeting or with another start (which moves it
    // behind the other meeting).
    const std::string longText = "resume " + std::string(7000, 'x');
    const Meeting saved = meeting("AAAAAAAA-0000-0000-0000-000000000000", utc(2026, 10, 2),
                                  {segment(1, 2, "resume one", ana), segment(2, 3, longText, ben)});
    struct Case {
        const char* name;
        Date startedAt;
    };
    // The first case keeps id and start, so the loaded version is searched as it is. In the second
    // the start falls before the other meeting's 15 September: the load no longer matches the
    // listing, the search lists the store again, and the other meeting now comes first.
    const Case cases[] = {{"the same meeting saved again", utc(2026, 10, 2)}, {"saved with another start", utc(2026, 9, 1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir root;
        const std::string path = TestSupport::writeSession(root.path(), "newest", saved) + "/session.json";
        TestSupport::writeSession(root.path(), "other", meeting("BBBBBBBB-0000-0000-0000-000000000000", utc(2026, 9, 15),
                                                                {segment(4, 5, "resume other", ana)}));
        Meeting again = saved;
        again.title = "Saved again";
        again.startedAt = c.startedAt;
        // The title, the speaker's name and the text all change, so a hit that joined the listed
        // meeting to a line from the loaded one would differ from the expected answer.
        again.speakers[1].displayName = "Benedict";
        again.transcriptSegments = {segment(1, 2, "resume two", ben), segment(2, 3, longText, ben)};
        const TestSupport::TestFileManager files;
        const ReplacedAfterItsNextRead saving(files, path, TestSupport::sessionJson(again));

        AnswerBudget budget;
        // Too small for the long turn's 7,007 bytes, which ends the pass, but ample for the single
        // hit of 10 or 12 bytes that the limit allows.
        budget.bytes = 100;
        const BoundedHits found = search("resume", root.path(), std::nullopt, 1, saving, budget);
        // Without this check the test could pass with the file never replaced, and so prove
        // nothing.
        EXPECT_TRUE(saving.replaced);
        EXPECT_FALSE(found.overBudget);
        // The answer for the store as it is now.
        EXPECT_EQ(found.hits(), search("resume", root.path(), std::nullopt, 1, files));
    }
}

}  // namespace
