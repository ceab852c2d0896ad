#include "Meetings/Resolution.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace OrvaServeMeetings;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;
using TestSupport::writeSession;

namespace {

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
    ASSERT_EQ(offered.size(), 1u);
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

TEST(ReadError, Messages) {
    EXPECT_EQ(ReadError::noMeetings().errorDescription(), "No finished meetings with a transcript were found.");
    EXPECT_EQ(ReadError::accessOff().errorDescription(),
              "Orvane is not sharing meetings with any agent yet. In Orvane, open Parlane settings > Integrations and "
              "add your agent.");
    EXPECT_EQ(ReadError::ambiguous("x", 2), ReadError::ambiguous("x", 2));
    EXPECT_FALSE(ReadError::ambiguous("x", 2) == ReadError::ambiguous("x", 3));
    try {
        resolve("latest", std::vector<Entry>{});
        ADD_FAILURE();
    } catch (const ReadError& error) {
        EXPECT_EQ(error, ReadError::noMeetings());
    }
}

}  // namespace
