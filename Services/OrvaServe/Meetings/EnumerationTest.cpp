/*
 * Runs the meeting enumeration against real folders in a temporary directory and compares the
 * result with lists written out by hand or built by a simpler route. A shared helper makes a small
 * finished meeting, and the tests vary its state, times and turns before writing it as a session
 * file. The first fixture starts with nothing written, so its tests build their own stores and
 * wrap the file manager to disturb a listing. The second fills a store of 41 folders before each
 * test and checks that thread count, turn limits, filters and keep limits never change the order
 * or content of what is returned.
 */
#include "Meetings/Enumeration.h"
#include "Meetings/Resolution.h"
#include "Meetings/StoreCache.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>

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

// The one turn runs from 0 to 5 and no end time is set, so a list shows the end of the last turn,
// 5.0, as the length. The title and the expected lists use the first four characters of the id, so
// ids within a test should differ there.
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

// Reduces entries to four-character id prefixes in list order, so one comparison checks both which
// meetings came back and how they were ordered.
std::vector<std::string> ids(const std::vector<Entry>& list) {
    std::vector<std::string> out;
    for (const Entry& entry : list) out.push_back(entry.meeting.id.text().substr(0, 4));
    return out;
}

// Members are destroyed in reverse order, so the temporary directory outlives the path and file
// manager that tests use with it. The store folder itself is not created here; a test that writes
// nothing has no root.
class Enumeration : public ::testing::Test {
protected:
    TestSupport::TempDir home;
    std::string root = home / "Meetings";
    TestSupport::TestFileManager fileManager;
};

// A missing store is not an error while listing. The error comes only when a meeting is asked for,
// since an empty list has no latest one.
TEST_F(Enumeration, MissingRootIsAnEmptyStore) {
    EXPECT_TRUE(entries(home / "nowhere", std::nullopt, fileManager).empty());
    EXPECT_THROW(resolve("latest", entries(home / "nowhere", std::nullopt, fileManager)), ReadError);
}

TEST_F(Enumeration, OffersFinishedMeetingsWithTurnsNewestFirst) {
    writeSession(root, "b", meeting("AAAA0000-0000-0000-0000-000000000001", utc(2026, 10, 1)));
    // A failed meeting counts as finished and is offered. The recording one below is not, although
    // its start lies between two that are.
    writeSession(root, "a", meeting("BBBB0000-0000-0000-0000-000000000002", utc(2026, 10, 3), "failed"));
    writeSession(root, "c", meeting("CCCC0000-0000-0000-0000-000000000003", utc(2026, 10, 2), "recording"));
    // With the latest start of all, this meeting would head the list if hidden folders were
    // listed.
    writeSession(root, ".hidden", meeting("DDDD0000-0000-0000-0000-000000000004", utc(2026, 10, 9)));
    auto echoes = meeting("EEEE0000-0000-0000-0000-000000000005", utc(2026, 10, 4));
    // An echo is not counted as a turn. This is the meeting's only segment, so nothing is left to
    // offer, and its start on October 4 would otherwise put it ahead of BBBB.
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
    // An offered meeting comes without its transcript, so loading must go back to the session file
    // and give the same whole meeting that the entries hold.
    EXPECT_EQ(load(offered[0], fileManager)->meeting, list[0].meeting);
}

// The bound is inclusive: a start of 9:30:00 is kept for a bound of 9:30:00 and dropped for
// 9:30:01.
TEST_F(Enumeration, SinceKeepsMeetingsThatStartedAtOrAfterIt) {
    writeSession(root, "a", meeting("AAAA0000-0000-0000-0000-000000000001", utc(2026, 10, 1, 9, 30)));
    EXPECT_EQ(entries(root, utc(2026, 10, 1, 9, 30), fileManager).size(), 1u);
    EXPECT_EQ(entries(root, utc(2026, 10, 1, 9, 30, 1), fileManager).size(), 0u);
}

TEST_F(Enumeration, EqualStartTimesKeepFolderNameOrder) {
    // Written in an order that is neither numeric nor by bytes, so neither creation order nor a
    // numeric sort (m1, m2, m10) would pass for the expected one.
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
    // Brackets nested 50,000 deep: a parser that recurses once per level could run out of stack
    // here, which would end the process instead of skipping one folder.
    writeFile(root + "/deep/session.json", std::string(50000, '[') + std::string(50000, ']'));
    TestSupport::makeDirectories(root + "/folder-named-session/session.json");
    TestSupport::makeDirectories(root + "/fifo");
    ASSERT_EQ(mkfifo((root + "/fifo/session.json").c_str(), 0600), 0);  // a reader would wait forever
    TestSupport::makeDirectories(root + "/device");
    // The link leads to a device that never reports an end of file, so reading until the end would
    // not return. Only a check for a regular file keeps it out.
    ASSERT_EQ(symlink("/dev/zero", (root + "/device/session.json").c_str()), 0);
    TestSupport::makeDirectories(root + "/loop");
    // The link points to itself, so opening the path fails rather than finding a file.
    ASSERT_EQ(symlink("session.json", (root + "/loop/session.json").c_str()), 0);

    EXPECT_EQ(ids(entries(root, std::nullopt, fileManager)), (std::vector<std::string>{"AAAA"}));
}

// A file manager that renames one folder right after the first listing of the store, as the
// host application may while a pass reads it.
class RenamedAfterFirstListing final : public TestSupport::ForwardingFileManager {
public:
    RenamedAfterFirstListing(const OrvaServePlatform::FileManager& inner, std::string from, std::string to)
        : ForwardingFileManager(inner), from_(std::move(from)), to_(std::move(to)) {}

    // The rename comes after the inner listing has returned, so the caller already holds the old
    // name when the folder moves. The exchange lets only the first call rename; a repeated pass
    // then meets a store that stays still and can succeed.
    bool forEachEntry(const std::string& directory, bool includeHidden,
                      const std::function<void(std::string_view name)>& each) const override {
        const bool listed = ForwardingFileManager::forEachEntry(directory, includeHidden, each);
        if (!renamed_.exchange(true)) std::rename(from_.c_str(), to_.c_str());
        return listed;
    }

private:
    std::string from_;
    std::string to_;
    // The override is const and may be reached from several threads, hence a mutable atomic.
    mutable std::atomic<bool> renamed_{false};
};

// The first try lists b, fails to read it after the rename and would return only AAAA. Comparing
// the names shows that the store moved, so the pass is made again and finds both meetings.
TEST_F(Enumeration, AFolderRenamedDuringAPassIsFoundUnderItsNewName) {
    writeSession(root, "a", meeting("AAAA0000-0000-0000-0000-000000000001", utc(2026, 10, 1)));
    writeSession(root, "b", meeting("BBBB0000-0000-0000-0000-000000000002", utc(2026, 10, 2)));
    writeFile(root + "/not-a-folder", "");
    for (const bool cached : {false, true}) {
        // A fresh cache for each round, so the cached round cannot answer from folders read
        // earlier.
        StoreCache cache;
        PassOptions options;
        if (cached) options.cache = &cache;
        // The first round leaves the folder named b-renamed, so the second renames it back. Both
        // rounds therefore start from a folder that exists under `from`.
        const std::string from = root + (cached ? "/b-renamed" : "/b");
        const std::string to = root + (cached ? "/b" : "/b-renamed");
        const RenamedAfterFirstListing renaming(fileManager, from, to);
        const std::vector<Offered> offered = pass(root, std::nullopt, renaming, options).kept;
        ASSERT_EQ(offered.size(), 2u) << (cached ? "with a cache" : "without");
        EXPECT_EQ(offered[0].directory, to);
        EXPECT_EQ(offered[1].directory, root + "/a");
    }
}

// A file manager that lists a folder's entries in the opposite order every second time, as a
// file system may give them in any order, and counts the files read.
class ListedInAnyOrder final : public TestSupport::ForwardingFileManager {
public:
    using ForwardingFileManager::ForwardingFileManager;

    bool forEachEntry(const std::string& directory, bool includeHidden,
                      const std::function<void(std::string_view name)>& each) const override {
        // The names are copied before being passed on, since the order can be reversed only once
        // the listing is complete.
        std::vector<std::string> names;
        const bool listed = ForwardingFileManager::forEachEntry(
            directory, includeHidden, [&names](std::string_view name) { names.emplace_back(name); });
        // The counter is tested before it grows: the first listing keeps its order, the second is
        // reversed, the third keeps it again.
        if (listings++ % 2 == 1) std::reverse(names.begin(), names.end());
        for (const std::string& name : names) each(name);
        return listed;
    }
    bool readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const override {
        ++reads;
        return ForwardingFileManager::readRegularFile(path, into, maxBytes);
    }

    mutable std::atomic<int> listings{0};
    mutable std::atomic<int> reads{0};
};

// A folder without a session file makes the pass list the store again to see whether it
// changed meanwhile; the same folders in another order are the same store, passed once.
TEST_F(Enumeration, TheSameFoldersListedInAnotherOrderArePassedOnce) {
    writeSession(root, "a", meeting("AAAA0000-0000-0000-0000-000000000001", utc(2026, 10, 1)));
    writeSession(root, "b", meeting("BBBB0000-0000-0000-0000-000000000002", utc(2026, 10, 2)));
    writeSession(root, "c", meeting("CCCC0000-0000-0000-0000-000000000003", utc(2026, 10, 3)));
    TestSupport::makeDirectories(root + "/no-session");
    const ListedInAnyOrder files(fileManager);
    const std::vector<Offered> offered = pass(root, std::nullopt, files, PassOptions{}).kept;
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0].directory, root + "/c");
    // One listing starts the pass and one follows because no-session could not be read. Taking the
    // reversed order for a change would list and read the store again, giving more than 2 listings
    // and more than the 4 reads, one for each folder.
    EXPECT_EQ(files.listings, 2);
    EXPECT_EQ(files.reads, 4);
}

}  // namespace

namespace {

// A store where order is easy to get wrong: equal start times in several folders, folders
// whose names sort differently from their times, and what a pass skips in between.
class Pass : public ::testing::Test {
protected:
    void SetUp() override {
        // The day is 1 + (3i mod 7): m0 falls on October 1, m1 on the 4th, m2 on the 7th, m3 on
        // the 3rd, and m7 on the 1st again. Names and times thus disagree, and a day is shared by
        // five or six folders.
        for (int i = 0; i < 40; ++i) {
            // Start times repeat every seven folders, so most times are shared.
            const Date start = utc(2026, 10, 1 + (i * 3) % 7, 9);
            char id[40];
            // Puts i in the low byte of the first group, in upper-case hexadecimal: m10 becomes
            // 1000000A and m37 becomes 10000025. The text has 36 characters and a terminator,
            // which fits in 40.
            std::snprintf(id, sizeof id, "%08X-0000-0000-0000-000000000000", 0x10000000 + i);
            Meeting m = meeting(id, start);
            // The turn at 30 is written before the one at 5, so kept turns come out right only if
            // they are sorted. Two turns contain "budget" in lower case; the echo must not be
            // counted or searched.
            m.transcriptSegments = {segment(30, 40, "budget later"), segment(5, 9, "first budget"),
                                    segment(20, 21, "nothing here"), segment(6, 7, "Budget echo")};
            m.transcriptSegments[3].isLikelyEcho = true;
            // Leaves out m4, m13, m22 and m31.
            if (i % 9 == 4) m.state = "recording";
            // These meetings end 600 seconds after their start, while the others take their length
            // from the last turn, which ends at 40. Both ways of finding a length are thus
            // compared.
            if (i % 5 == 1) m.endedAt = Date{start.sinceReferenceDate + 600};
            writeSession(root, "m" + std::to_string(i), m);
        }
        // Must follow the loop, which writes m5 as a good meeting first; done earlier, the damage
        // would be overwritten.
        writeFile(root + "/m5/session.json", "{ damaged");
        writeFile(root + "/m50/session.json", "");
    }

    // Hides the function of the same name inside the fixture's tests, so a test that needs the
    // counts has to call that one by its qualified name.
    std::vector<Offered> pass(unsigned threads, const TurnSelection* turns = nullptr,
                              std::optional<Date> since = std::nullopt) const {
        PassOptions options;
        options.threads = threads;
        options.turns = turns;
        return offeredMeetings(root, since, fileManager, options);
    }

    TestSupport::TempDir home;
    std::string root = home / "Meetings";
    TestSupport::TestFileManager fileManager;
};

TEST_F(Pass, AnyNumberOfThreadsGivesTheSameMeetingsInTheSameOrder) {
    const std::vector<Offered> one = pass(1);
    ASSERT_EQ(one.size(), 35u);  // 40 meetings, 4 of them recording and 1 damaged; an empty file
    // Ties keep folder-name order: m0 m14 m21 m28 m35 m7 all start on October 1.
    std::vector<std::string> tied;
    for (const Offered& item : one) {
        if (item.meeting.startedAt == utc(2026, 10, 1, 9)) tied.push_back(item.directory.substr(root.size() + 1));
    }
    EXPECT_EQ(tied, (std::vector<std::string>{"m0", "m14", "m21", "m28", "m35", "m7"}));
    // Only says that starts never grow later down the list; the order among equal starts is
    // checked by the names above.
    for (std::size_t i = 1; i < one.size(); ++i) EXPECT_FALSE(one[i - 1].meeting.startedAt < one[i].meeting.startedAt);

    const auto same = [](const std::vector<Offered>& a, const std::vector<Offered>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!(a[i].meeting == b[i].meeting) || a[i].directory != b[i].directory ||
                a[i].durationSeconds != b[i].durationSeconds)
                return false;
        }
        return true;
    };
    // The 41 folders allow at most (41 + 7) / 8 = 6 threads, so 8 and 64 both run as 6, and 0 runs
    // as 1.
    for (const unsigned threads : {0u, 2u, 3u, 8u, 64u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(same(pass(threads), one));
    }
    EXPECT_TRUE(same(offeredMeetings(root, std::nullopt, fileManager), one));
}

TEST_F(Pass, KeepsExactlyTheFirstMatchingTurnsInOrder) {
    // What a search over the whole meetings finds, turn by turn.
    const auto matches = [](std::string_view text, std::string&) { return text.find("budget") != std::string_view::npos; };
    std::vector<std::pair<std::string, double>> all;  // folder, start
    for (const Entry& entry : entries(root, utc(2026, 10, 3), fileManager)) {
        for (const Segment& turn : entry.meeting.turns()) {
            std::string scratch;
            if (matches(turn.text, scratch)) all.emplace_back(entry.directory, turn.start.seconds());
        }
    }
    // From October 3 on there are 25 offered meetings with two matches each, 50 turns. The limits
    // up to 20 therefore really cut the list, while 1000 leaves it whole.
    ASSERT_GT(all.size(), 20u);

    // Each meeting has two matches, so odd limits end inside one: 7 takes both turns of m16, m2
    // and m23, then only the first of m30.
    for (const std::int64_t limit : {1, 2, 3, 7, 20, 1000}) {
        for (const unsigned threads : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << ", threads " << threads);
            TurnSelection turns{matches, limit};
            std::vector<std::pair<std::string, double>> kept;
            for (const Offered& item : pass(threads, &turns, utc(2026, 10, 3))) {
                for (const Segment& turn : item.meeting.transcriptSegments) kept.emplace_back(item.directory, turn.start.seconds());
            }
            std::vector<std::pair<std::string, double>> expected = all;
            // The smaller of the two sizes is needed because resizing to 1000 would pad the 50
            // expected turns with blank ones.
            expected.resize(std::min(all.size(), static_cast<std::size_t>(limit)));
            EXPECT_EQ(kept, expected);
        }
    }
}

TEST_F(Pass, AMeetingThatCannotHoldAFirstTurnIsNotSearched) {
    std::atomic<int> searched{0};
    const TurnSelection turns{[&searched](std::string_view, std::string&) {
                                  ++searched;
                                  return true;
                              },
                              1};
    // With one thread the first meeting read is m9, one of the newest; after it only meetings
    // that come before it in the order can hold the one turn kept, and only they are searched.
    const std::vector<Offered> offered = pass(1, &turns);
    std::size_t kept = 0;
    for (const Offered& item : offered) kept += item.meeting.transcriptSegments.size();
    EXPECT_EQ(kept, 1u);
    // Byte order puts m16 before m2 among the meetings of October 7, but files are read from the
    // last name down, so m16 is the last of the six to be read. Each of them comes before the one
    // that held the turn so far and takes its place.
    EXPECT_EQ(offered.front().directory, root + "/m16");
    EXPECT_EQ(offered.front().meeting.transcriptSegments.size(), 1u);
    // Only the six meetings of October 7 are searched, three turns each.
    EXPECT_LE(searched.load(), 18);
}

TEST_F(Pass, AFileRuledOutByMayHoldIsNotDecoded) {
    const auto matches = [](std::string_view text, std::string&) { return text.find("budget") != std::string_view::npos; };
    // The limit lies far above the 70 matching turns in the store. With a smaller one, leaving out
    // m1 could let turns of other meetings in, and simply removing m1 from the expected list would
    // no longer be right.
    TurnSelection all{matches, 1000};
    TurnSelection allButOne = all;
    // m1 holds the meeting whose id begins 10000001.
    allButOne.mayHold = [](std::string_view bytes) { return bytes.find("10000001-") == std::string_view::npos; };
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        std::vector<Offered> expected = pass(threads, &all);
        std::erase_if(expected, [this](const Offered& item) { return item.directory == root + "/m1"; });
        const std::vector<Offered> kept = pass(threads, &allButOne);
        ASSERT_EQ(kept.size(), expected.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].directory, expected[i].directory);
            EXPECT_EQ(kept[i].meeting, expected[i].meeting);
        }
    }
}

// The exception must cross from the thread that met it to the caller instead of ending the process
// or passing for a damaged file. With two threads, either one may be first to throw.
TEST_F(Pass, AFailureInAThreadReachesTheCaller) {
    const TurnSelection turns{[](std::string_view, std::string&) -> bool { throw std::runtime_error("no"); }, 5};
    for (const unsigned threads : {1u, 2u}) EXPECT_THROW(pass(threads, &turns), std::runtime_error);
}

}  // namespace

namespace {

// What a command keeps of a pass is the head of the whole offered order, and the counts
// are those of the whole store.
TEST_F(Pass, KeepsTheFirstWantedMeetingsAndCountsTheRest) {
    const std::vector<Offered> all = pass(1);
    // The fourth byte of the id is the folder's number i, so this picks even folders. Of the 20,
    // m4 and m22 are still recording, which leaves 18 wanted.
    const auto wantedEven = [](const Meeting& m) { return m.id.bytes[3] % 2 == 0; };
    std::vector<const Offered*> even;
    // The pointers refer into `all`, which must stay unchanged while they are used.
    for (const Offered& item : all) {
        if (wantedEven(item.meeting)) even.push_back(&item);
    }
    struct Case {
        std::size_t keep;
        bool filtered;
    };
    // The cases cover keeping none, which must still count everything, part of the list, exactly
    // the 35 offered, and more than there are. Keeping 3 of the filtered ones gives m16, m2 and
    // m30: m23 lies between them but is odd and must not use up a place.
    for (const Case c : {Case{0, false}, Case{1, false}, Case{6, false}, Case{35, false}, Case{1000, false},
                         Case{0, true}, Case{3, true}, Case{1000, true}}) {
        for (const unsigned threads : {1u, 2u, 5u}) {
            SCOPED_TRACE(testing::Message() << "keep " << c.keep << " filtered " << c.filtered << " threads " << threads);
            PassOptions options;
            options.threads = threads;
            options.keep = c.keep;
            if (c.filtered) options.wanted = wantedEven;
            const PassResult result = OrvaServeMeetings::pass(root, std::nullopt, fileManager, options);
            EXPECT_EQ(result.offered, all.size());
            const std::size_t wanted = c.filtered ? even.size() : all.size();
            EXPECT_EQ(result.wanted, wanted);
            ASSERT_EQ(result.kept.size(), std::min(c.keep, wanted));
            for (std::size_t i = 0; i < result.kept.size(); ++i) {
                const Offered& expected = c.filtered ? *even[i] : all[i];
                EXPECT_EQ(result.kept[i].directory, expected.directory);
                EXPECT_TRUE(result.kept[i].meeting == expected.meeting);
            }
        }
    }
}

// The lookup in the store must agree with the lookup in a full list both in what it finds and in
// how it fails. The ids include a prefix shared by many meetings, one that no id starts with,
// lower-case digits, and 10000004, whose meeting is still recording and so is not offered.
TEST_F(Pass, ResolvingInTheStoreAgreesWithResolvingInTheList) {
    const std::vector<Offered> all = pass(1);
    for (const std::string id : {"latest", "  LATEST ", "", "1000001", "10000025", "1000000F", "1", "10000",
                                 "2", "1000000a-0000", "nothing", "10000004"}) {
        SCOPED_TRACE(id);
        std::optional<Offered> expected;
        std::optional<ReadError> expectedError;
        try {
            expected = resolve(id, all);
        } catch (const ReadError& error) {
            expectedError = error;
        }
        try {
            const Offered found = resolveInStore(id, root, fileManager);
            // Empty when the list lookup threw, so a meeting found only in the store fails here;
            // the handler below catches the opposite case.
            ASSERT_TRUE(expected) << "found " << found.directory;
            EXPECT_EQ(found.directory, expected->directory);
        } catch (const ReadError& error) {
            ASSERT_TRUE(expectedError) << error.errorDescription();
            EXPECT_EQ(error, *expectedError);
        }
    }
    EXPECT_THROW(resolveInStore("latest", home / "nowhere", fileManager), ReadError);
}

}  // namespace
