#include "Meetings/Enumeration.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace OrvaServeMeetings;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;
using TestSupport::writeSession;

namespace {

Meeting meeting(const std::string& id, Date startedAt, std::string state = "completed") {
    Meeting m;
    m.id = uuid(id);
    m.title = "Meeting " + id.substr(0, 4);
    m.languageCode = "en";
    m.startedAt = startedAt;
    m.state = std::move(state);
    m.transcriptSegments = {segment(0, 5, "hello")};
    return m;
}

std::vector<std::string> ids(const std::vector<Entry>& list) {
    std::vector<std::string> out;
    for (const Entry& entry : list) out.push_back(entry.meeting.id.text().substr(0, 4));
    return out;
}

class Enumeration : public ::testing::Test {
protected:
    TestSupport::TempDir home;
    std::string root = home / "Meetings";
    TestSupport::TestFileManager fileManager;
};

TEST_F(Enumeration, MissingRootIsAnEmptyStore) {
    EXPECT_TRUE(entries(home / "nowhere", std::nullopt, fileManager).empty());
    EXPECT_THROW(resolve("latest", entries(home / "nowhere", std::nullopt, fileManager)), ReadError);
}

TEST_F(Enumeration, OffersFinishedMeetingsWithTurnsNewestFirst) {
    writeSession(root, "b", meeting("AAAA0000-0000-0000-0000-000000000001", utc(2026, 10, 1)));
    writeSession(root, "a", meeting("BBBB0000-0000-0000-0000-000000000002", utc(2026, 10, 3), "failed"));
    writeSession(root, "c", meeting("CCCC0000-0000-0000-0000-000000000003", utc(2026, 10, 2), "recording"));
    writeSession(root, ".hidden", meeting("DDDD0000-0000-0000-0000-000000000004", utc(2026, 10, 9)));
    auto echoes = meeting("EEEE0000-0000-0000-0000-000000000005", utc(2026, 10, 4));
    echoes.transcriptSegments[0].isLikelyEcho = true;
    writeSession(root, "d", echoes);
    auto emptyText = meeting("FFFF0000-0000-0000-0000-000000000006", utc(2026, 9, 1));
    emptyText.transcriptSegments = {segment(0, 1, "")};
    writeSession(root, "e", emptyText);
    writeFile(root + "/plain-file", "not a folder");
    TestSupport::makeDirectories(root + "/no-session");

    const auto list = entries(root, std::nullopt, fileManager);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"BBBB", "AAAA", "FFFF"}));
    EXPECT_EQ(list[0].directory, root + "/a");
    EXPECT_EQ(list[0].meeting.transcriptSegments.size(), 1u);  // entries come whole

    const auto offered = offeredMeetings(root, std::nullopt, fileManager);
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_TRUE(offered[0].meeting.transcriptSegments.empty());  // the pass keeps no transcript
    EXPECT_EQ(offered[0].durationSeconds, 5.0);
    EXPECT_EQ(load(offered[0], fileManager)->meeting, list[0].meeting);
}

TEST_F(Enumeration, SinceKeepsMeetingsThatStartedAtOrAfterIt) {
    writeSession(root, "a", meeting("AAAA0000-0000-0000-0000-000000000001", utc(2026, 10, 1, 9, 30)));
    EXPECT_EQ(entries(root, utc(2026, 10, 1, 9, 30), fileManager).size(), 1u);
    EXPECT_EQ(entries(root, utc(2026, 10, 1, 9, 30, 1), fileManager).size(), 0u);
}

TEST_F(Enumeration, EqualStartTimesKeepFolderNameOrder) {
    const std::pair<const char*, const char*> folders[] = {{"m2", "22220000-0000-0000-0000-000000000000"},
                                                            {"m10", "33330000-0000-0000-0000-000000000000"},
                                                            {"m1", "11110000-0000-0000-0000-000000000000"}};
    for (const auto& [folder, id] : folders) writeSession(root, folder, meeting(id, utc(2026, 10, 1)));
    // Byte order of the folder names: m1, m10, m2.
    EXPECT_EQ(ids(entries(root, std::nullopt, fileManager)), (std::vector<std::string>{"1111", "3333", "2222"}));
}

TEST_F(Enumeration, DamagedFoldersAreSkippedSilently) {
    writeSession(root, "good", meeting("AAAA0000-0000-0000-0000-000000000001", utc(2026, 10, 1)));
    writeFile(root + "/empty/session.json", "");
    writeFile(root + "/truncated/session.json", "{\"id\": \"AAAA");
    writeFile(root + "/garbage/session.json", std::string("\xFF\xFE\x00\x01", 4));
    writeFile(root + "/deep/session.json", std::string(50000, '[') + std::string(50000, ']'));
    TestSupport::makeDirectories(root + "/folder-named-session/session.json");
    TestSupport::makeDirectories(root + "/fifo");
    ASSERT_EQ(mkfifo((root + "/fifo/session.json").c_str(), 0600), 0);  // a reader would wait forever
    TestSupport::makeDirectories(root + "/device");
    ASSERT_EQ(symlink("/dev/zero", (root + "/device/session.json").c_str()), 0);
    TestSupport::makeDirectories(root + "/loop");
    ASSERT_EQ(symlink("session.json", (root + "/loop/session.json").c_str()), 0);

    EXPECT_EQ(ids(entries(root, std::nullopt, fileManager)), (std::vector<std::string>{"AAAA"}));
}

TEST_F(Enumeration, LoadSkipsAMeetingThatChangedSinceThePass) {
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
