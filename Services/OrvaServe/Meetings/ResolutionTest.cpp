/*
 * Checks which meeting a typed id picks from a list, and that IdIndex gives the same answer as the
 * plain scan. The scan is tested first against written-out results, then serves as the reference
 * for the index over many generated prefixes. Loading a changed file, reading single id characters
 * and the error texts have their own tests.
 */
#include "Meetings/Resolution.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace OrvaServeMeetings;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;
using TestSupport::writeSession;

namespace {

// The completed state and the one segment are both needed for the meeting to be offered; without
// either, a pass over the store would leave it out.
Meeting meeting(const std::string& id, Date startedAt) {
    Meeting m;
    m.id = uuid(id);
    m.title = "Meeting " + id.substr(0, 4);
    m.languageCode = "en";
    m.startedAt = startedAt;
    m.state = "completed";
    m.transcriptSegments = {segment(0, 5, "hello")};
    return m;
}

TEST(Load, SkipsAMeetingThatChangedSinceThePass) {
    TestSupport::TempDir home;
    const std::string root = home / "Meetings";
    TestSupport::TestFileManager fileManager;
    writeSession(root, "a", meeting("AAAA0000-0000-0000-0000-000000000001", utc(2026, 10, 1)));
    const auto offered = offeredMeetings(root, std::nullopt, fileManager);
    // Stops the test here if the pass found nothing, since offered[0] is read below.
    ASSERT_EQ(offered.size(), 1u);
    // The pass has already accepted the meeting, so load() must notice by itself that the file now
    // holds only the start of a JSON object.
    writeFile(root + "/a/session.json", "{");
    EXPECT_FALSE(load(offered[0], fileManager));
}

TEST(Resolve, Cases) {
    const auto entry = [](const char* id) { return Entry{meeting(id, utc(2026, 1, 1)), "/x"}; };
    const std::vector<Entry> list = {entry("1F3A0000-0000-0000-0000-000000000001"),
                                     entry("1F3B0000-0000-0000-0000-000000000002"),
                                     entry("ABCDEF01-0000-0000-0000-000000000003")};
    struct Case {
        std::string id;
        int index;  // -1: the error below
        std::string error;
    };
    // "1f3" begins both of the first two ids. "abcdef010000" matches none because the ninth
    // character of an id's text is a hyphen, which has to be typed. Spaces around an id are
    // ignored for matching, but the error quotes the id as it was typed.
    const Case cases[] = {
        {"latest", 0, ""},
        {"  LATEST\n", 0, ""},
        {"", 0, ""},
        {"1f3b", 1, ""},
        {"abcdef01", 2, ""},
        {"ABCDEF01", 2, ""},
        {"abcdef01-0000-0000-0000-000000000003", 2, ""},
        {" abcdef01 ", 2, ""},
        {"1f3", -1, "\"1f3\" matches 2 meetings. Use more characters of the id."},
        {"abcdef010000", -1, "No meeting matches \"abcdef010000\". Run `ov-serve meet list` to see the ids."},
        {" Nope ", -1, "No meeting matches \" Nope \". Run `ov-serve meet list` to see the ids."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        if (c.index >= 0) {
            // Comparing addresses shows that the result is the list's own element and not an equal
            // copy.
            EXPECT_EQ(&resolve(c.id, list), &list[static_cast<std::size_t>(c.index)]);
        } else {
            try {
                resolve(c.id, list);
                ADD_FAILURE() << "no error";
            } catch (const ReadError& error) {
                EXPECT_EQ(error.errorDescription(), c.error);
                EXPECT_EQ(error.id(), c.id);
            }
        }
    }
}

// What resolving `id` in `list` gives: the position, or the error's text.
template <typename Resolve>
std::string outcome(const Resolve& resolving) {
    // Folds a position or an error into one string, so both resolvers can be compared with a
    // single check. The id is appended because not every message contains it.
    try {
        return std::to_string(resolving());
    } catch (const ReadError& error) {
        return error.errorDescription() + " (" + error.id() + ")";
    }
}

TEST(IdIndex, ResolvesEveryTypedIdAsTheListDoes) {
    const auto offered = [](const char* id) { return Offered{meeting(id, utc(2026, 1, 1)), "/x", 60}; };
    // Ids sharing beginnings of every length, across the hyphens; one id twice (two folders
    // holding copies of a meeting); digits and letters on both sides of each other.
    const std::vector<Offered> list = {
        offered("1F3A0000-0000-0000-0000-000000000001"), offered("1F3B0000-0000-0000-0000-000000000002"),
        offered("ABCDEF01-0000-0000-0000-000000000003"), offered("ABCDEF01-0000-0000-0000-000000000004"),
        offered("ABCDEF01-9999-0000-0000-000000000005"), offered("00000000-0000-0000-0000-000000000000"),
        offered("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), offered("1F3A0000-0000-0000-0000-000000000001"),
        offered("9A000000-0000-0000-0000-000000000000"), offered("A9000000-0000-0000-0000-000000000000"),
    };
    std::vector<Uuid> ids;
    for (const Offered& item : list) ids.push_back(item.meeting.id);
    // One index serves all the typed ids below. Its first real prefix sorts it, so later lookups,
    // "latest" included, must still give positions in the original list.
    const IdIndex index(ids);
    // These aim at the edges of the search: text one character longer than an id, a word that
    // merely begins with "latest", characters that sort before or after every digit, and bytes
    // above 127, which must compare as unsigned.
    std::vector<std::string> typed = {"latest", "  LATEST\n", "", " ", "\t1f3b ", "Latest", "latest1", "1F3", "abcdef01-",
                                      "abcdef01-0", "ABCDEF01-0000-0000-0000-000000000003", "abcdef01-0000-0000-0000-0000000000031",
                                      "abcdef01-0000-0000-0000-0000000000", "abcdef010000", "g", "-", "\xc3\xa9", "1f3a0000 0000",
                                      "9", "a", "0", "f", "ffffffff-ffff-ffff-ffff-ffffffffffff", "ffffffff-ffff-ffff-ffff-fffffffffffg"};
    // And every beginning of every id, in both cases.
    for (const Offered& item : list) {
        const std::string text = item.meeting.id.text();
        // Runs up to the whole text. For the id that is in the list twice, even all 36 characters
        // stay ambiguous and must report 2 matches.
        for (std::size_t length = 1; length <= text.size(); ++length) {
            typed.push_back(text.substr(0, length));
            std::string lowered = text.substr(0, length);
            for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            typed.push_back(lowered);
        }
    }
    for (const std::string& id : typed) {
        // The scan returns a reference into the list, so subtracting the list's start gives the
        // position that the index should return.
        const std::string expected = outcome([&] { return static_cast<std::size_t>(&resolve(id, list) - list.data()); });
        EXPECT_EQ(outcome([&] { return index.resolve(id); }), expected) << "\"" << id << "\"";
    }
    // No meetings: every id, the latest too, names none.
    const IdIndex none({});
    // On an empty list both calls throw before there is a position to return, so the pointer
    // subtraction is never reached.
    for (const std::string id : {"latest", "", "abcd"})
        EXPECT_EQ(outcome([&] { return none.resolve(id); }), outcome([&] { return &resolve(id, std::vector<Offered>{}) - list.data(); }));
}

TEST(Uuid, EachCharacterOfTheTextWithoutBuildingIt) {
    for (const Uuid& id : {uuid("00000000-0000-0000-0000-000000000000"), uuid("0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234"),
                           uuid("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")}) {
        // The built text is the reference: textAt() works out hyphens and digit halves on its own
        // and has to agree at all 36 positions.
        const std::string text = id.text();
        ASSERT_EQ(text.size(), Uuid::textSize);
        for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(id.textAt(i), text[i]) << text << " at " << i;
    }
}

TEST(ReadError, Messages) {
    EXPECT_EQ(ReadError::noMeetings().errorDescription(), "No finished meetings with a transcript were found.");
    EXPECT_EQ(ReadError::accessOff().errorDescription(),
              "Orvane is not sharing meetings with any agent yet. In Orvane, open Parlane settings > Integrations and "
              "add your agent.");
    EXPECT_EQ(ReadError::ambiguous("x", 2), ReadError::ambiguous("x", 2));
    // The count takes part in equality, so errors of the same kind and id still differ when they
    // matched a different number of meetings.
    EXPECT_FALSE(ReadError::ambiguous("x", 2) == ReadError::ambiguous("x", 3));
    try {
        // The empty list is checked before the id is looked at, so even "latest" reports that
        // there are no meetings.
        resolve("latest", std::vector<Entry>{});
        ADD_FAILURE();
    } catch (const ReadError& error) {
        EXPECT_EQ(error, ReadError::noMeetings());
    }
}

}  // namespace
