/*
 * Checks the exact text of the header block and the table, spaces included. Most cases start from
 * two sample meetings, one with an end time and speakers and one with neither, and format them in
 * fixed time zones so that results don't depend on the machine. Table cases go through a fixture
 * whose folder holds no summaries, through sessions written to a temporary folder and read back,
 * or straight to the layout function with ready-made cells.
 */
#include "Meetings/Listing.h"

#include "Meetings/Resolution.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace OrvaServeMeetings;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;

namespace {

const Uuid ana = uuid("AAAAAAAA-0000-0000-0000-000000000001");
const Uuid ben = uuid("BBBBBBBB-0000-0000-0000-000000000002");
const Uuid cat = uuid("CCCCCCCC-0000-0000-0000-000000000003");

// ADD_FAILURE records the failure and carries on; the fatal ASSERT macros can't be used in a
// function that returns a value.
cctz::time_zone zone(const std::string& name) {
    cctz::time_zone tz;
    if (!cctz::load_time_zone(name, &tz)) ADD_FAILURE() << "no time zone " << name;
    return tz;
}

// Start and end are 45 minutes apart while the only turn ends at 5 seconds, so "45 min" can only
// come from the end time. Cat is merged into Ana, which leaves two active speakers, Ana and Ben.
// The id is given in lower case but expected in upper case.
Meeting weeklySync() {
    Meeting m;
    m.id = uuid("0f3c9a52-7b1d-4e8a-9c2b-5d6e7f801234");
    m.title = "Weekly sync";
    m.languageCode = "en";
    m.startedAt = utc(2026, 10, 1, 9, 30);
    m.endedAt = utc(2026, 10, 1, 10, 15);
    m.state = "completed";
    m.speakers = {{ana, "Ana", true, std::nullopt}, {cat, "Cat", false, ana}, {ben, "Ben", false, std::nullopt}};
    m.transcriptSegments = {segment(0, 5, "Hello", ana)};
    return m;
}

// No end time: the length comes from the latest turn, 20 seconds.
Meeting testCall() {
    Meeting m;
    m.id = uuid("A1B2C3D4-1111-2222-3333-444455556666");
    m.title = "Test call";
    m.languageCode = "en";
    // The 42 seconds are there to be dropped: the expected texts show only 16:00.
    m.startedAt = utc(2026, 9, 30, 16, 0, 42);
    m.state = "interrupted";
    // The turn names no speaker and the speaker list stays empty, hence "unknown" in the header
    // and 0 in the table.
    m.transcriptSegments = {segment(0, 20, "Testing")};
    return m;
}

// Everything but the id and title stays as in testCall, so such rows share the date, the "<1 min"
// length and the 0 speakers.
Meeting titled(const std::string& id, const std::string& title) {
    Meeting m = testCall();
    m.id = uuid(id);
    m.title = title;
    return m;
}

TEST(Header, Lines) {
    EXPECT_EQ(header(Entry{weeklySync(), "/nonexistent"}, cctz::utc_time_zone()),
              "Title: Weekly sync\n"
              "Id: 0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234\n"
              "Date: 2026-10-01 09:30\n"
              "Length: 45 min\n"
              "Speakers: Ana, Ben");
    // New York is four hours behind UTC on this date, so 16:00 becomes 12:00. The 20 seconds of
    // transcript are below a minute and give "<1 min".
    EXPECT_EQ(header(Entry{testCall(), "/nonexistent"}, zone("America/New_York")),
              "Title: Test call\n"
              "Id: A1B2C3D4-1111-2222-3333-444455556666\n"
              "Date: 2026-09-30 12:00\n"
              "Length: <1 min\n"
              "Speakers: unknown");
}

// Each case replaces the speakers of the same meeting and compares only the last line. A speaker
// merged into another is left out even when the target, here Ben, is not in the list.
TEST(Header, SpeakersLine) {
    struct Case {
        const char* name;
        std::vector<Speaker> speakers;
        std::string line;
    };
    const Case cases[] = {
        {"none", {}, "Speakers: unknown"},
        {"only merged ones", {{ana, "Ana", false, ben}}, "Speakers: unknown"},
        {"one with an empty name", {{ana, "", false, std::nullopt}}, "Speakers: unknown"},
        {"two with empty names", {{ana, "", false, std::nullopt}, {ben, "", false, std::nullopt}}, "Speakers: , "},
        {"stored order", {{ben, "Ben", false, std::nullopt}, {ana, "Ana", false, std::nullopt}}, "Speakers: Ben, Ana"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meeting m = weeklySync();
        m.speakers = c.speakers;
        const std::string text = header(Entry{m, "/nonexistent"}, cctz::utc_time_zone());
        // The text after the last line feed is the speakers line only because the header block
        // doesn't end in a line feed.
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.line);
    }
}

// With no segments and no end time, the meeting itself offers nothing to measure, so "95 min" has
// to come from the recorded 95 * 60 = 5700 seconds. It also shows that lengths over an hour stay
// in minutes.
TEST(Header, OfferedMeetingUsesItsRecordedDuration) {
    Meeting m = testCall();
    m.transcriptSegments.clear();
    EXPECT_EQ(header(Offered{m, "/nonexistent", 95 * 60}, cctz::utc_time_zone()),
              "Title: Test call\n"
              "Id: A1B2C3D4-1111-2222-3333-444455556666\n"
              "Date: 2026-09-30 16:00\n"
              "Length: 95 min\n"
              "Speakers: unknown");
}

class Listing : public ::testing::Test {
protected:
    TestSupport::TempDir empty;  // a folder with no saved summaries
    TestSupport::TestFileManager files;

    // All entries point at the same empty folder, so every row built here ends in "-".
    std::string listed(const std::vector<Meeting>& meetings, const cctz::time_zone& timeZone) {
        std::vector<Entry> entries;
        for (const Meeting& m : meetings) entries.push_back(Entry{m, empty.path()});
        return listing(entries, "", timeZone, files);
    }
};

TEST_F(Listing, NoEntries) {
    // The vector type is spelled out to pick the overload; a bare {} would fit both the Entry and
    // the Offered one.
    EXPECT_EQ(listing(std::vector<Entry>{}, "", cctz::utc_time_zone(), files),
              "No finished meetings with a transcript were found.");
    EXPECT_EQ(listing(std::vector<Offered>{}, "", cctz::utc_time_zone(), files),
              "No finished meetings with a transcript were found.");
}

// In the first table "Weekly sync" sets the title width at 11, while LENGTH and SPEAKERS are as
// wide as their own titles or cells. In the second, the empty title still takes the 5 characters
// of TITLE plus the gap of 2, and Kolkata's offset of 5:30 turns 16:00 into 21:30.
TEST_F(Listing, Table) {
    EXPECT_EQ(listed({weeklySync(), testCall()}, cctz::utc_time_zone()),
              "ID        DATE              LENGTH  SPEAKERS  TITLE        SUMMARIES\n"
              "0F3C9A52  2026-10-01 09:30  45 min  2         Weekly sync  -\n"
              "A1B2C3D4  2026-09-30 16:00  <1 min  0         Test call    -");
    // One entry: the column titles set every width.
    EXPECT_EQ(listed({titled("12345678-0000-0000-0000-000000000000", "")}, zone("Asia/Kolkata")),
              "ID        DATE              LENGTH  SPEAKERS  TITLE  SUMMARIES\n"
              "12345678  2026-09-30 21:30  <1 min  0                -");
}

// The accent joins the letter before it, and the joined emoji counts as one character, so the
// widths are 4 and 9. The first title therefore gets 9 - 4 + 2 = 7 spaces; counting bytes or code
// points would give other gaps.
TEST_F(Listing, WidthsCountUserPerceivedCharacters) {
    const std::string cafe = "Cafe\xcc\x81";                                        // 4 characters, 6 bytes
    const std::string standup = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb Standup";  // 9 characters
    EXPECT_EQ(listed({titled("11111111-0000-0000-0000-000000000000", cafe),
                      titled("22222222-0000-0000-0000-000000000000", standup)},
                     cctz::utc_time_zone()),
              "ID        DATE              LENGTH  SPEAKERS  TITLE      SUMMARIES\n"
              "11111111  2026-09-30 16:00  <1 min  0         " + cafe + "       -\n"
              "22222222  2026-09-30 16:00  <1 min  0         " + standup + "  -");
}

// Both ways of reading the same store must give one table: the recorded durations of the offered
// meetings have to show the same lengths as those worked out from the full entries.
TEST_F(Listing, OfferedMeetingsListAlike) {
    TestSupport::TempDir root;
    TestSupport::writeSession(root.path(), "a", weeklySync());
    TestSupport::writeSession(root.path(), "b", testCall());
    const std::vector<Offered> offered = offeredMeetings(root.path(), std::nullopt, files);
    const std::string expected =
        "ID        DATE              LENGTH  SPEAKERS  TITLE        SUMMARIES\n"
        "0F3C9A52  2026-10-01 09:30  45 min  2         Weekly sync  -\n"
        "A1B2C3D4  2026-09-30 16:00  <1 min  0         Test call    -";
    EXPECT_EQ(listing(offered, "", cctz::utc_time_zone(), files), expected);
    EXPECT_EQ(listing(entries(root.path(), std::nullopt, files), "", cctz::utc_time_zone(), files), expected);
}

// Calls the layout directly, since the meetings used above have no saved summaries to show. In the
// second table both titles have 4 characters, so TITLE itself sets the width at 5 and each is
// followed by 5 - 4 + 2 = 3 spaces, which remain at the end of the row whose last cell is empty.
TEST(ListingTable, SummariesCell) {
    const std::array<std::string, 6> titles = {"ID", "DATE", "LENGTH", "SPEAKERS", "TITLE", "SUMMARIES"};
    EXPECT_EQ(listingTable({titles,
                            {"0F3C9A52", "2026-10-01 09:30", "45 min", "2", "Weekly sync", "-"},
                            {"A1B2C3D4", "2026-09-30 16:00", "<1 min", "0", "Test call", "custom"}}),
              "ID        DATE              LENGTH  SPEAKERS  TITLE        SUMMARIES\n"
              "0F3C9A52  2026-10-01 09:30  45 min  2         Weekly sync  -\n"
              "A1B2C3D4  2026-09-30 16:00  <1 min  0         Test call    custom");
    // Several styles in the order given; an empty last cell leaves the gap at the line's end.
    EXPECT_EQ(listingTable({titles,
                            {"0F3C9A52", "2026-10-01 09:30", "45 min", "12", "Sync", "custom, detailed"},
                            {"A1B2C3D4", "2026-09-30 16:00", "<1 min", "0", "Test", ""}}),
              "ID        DATE              LENGTH  SPEAKERS  TITLE  SUMMARIES\n"
              "0F3C9A52  2026-10-01 09:30  45 min  12        Sync   custom, detailed\n"
              "A1B2C3D4  2026-09-30 16:00  <1 min  0         Test   ");
}

}  // namespace
