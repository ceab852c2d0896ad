#include "Meetings/Enumeration.h"
#include "Meetings/Resolution.h"
#include "Meetings/StoreCache.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

using namespace OrvaServeMeetings;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;
using TestSupport::writeSession;

namespace {

Meeting meeting(int number, Date startedAt, const std::string& text = "hello") {
    char id[40];
    std::snprintf(id, sizeof id, "%08X-0000-0000-0000-000000000000", 0x10000000 + number);
    Meeting m;
    m.id = uuid(id);
    m.title = "Meeting " + std::to_string(number);
    m.languageCode = "en";
    m.startedAt = startedAt;
    m.endedAt = Date{startedAt.sinceReferenceDate + 600};
    m.state = "completed";
    m.transcriptSegments = {segment(0, 5, text)};
    return m;
}

Date realNow() {
    return Date::fromUnix(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A time at which every file a test wrote had long been left alone.
Date muchLater() { return Date{realNow().sinceReferenceDate + 3600}; }

std::vector<std::string> titles(const std::vector<Offered>& list) {
    std::vector<std::string> out;
    for (const Offered& item : list) out.push_back(item.meeting.title);
    return out;
}

// Sets a file's modification time, as a writer in a later clock tick would leave it.
void touch(const std::string& path, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class Cache : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 6; ++i) writeSession(root, "m" + std::to_string(i), meeting(i, utc(2026, 10, 1 + i)));
        writeFile(root + "/recording/session.json", "{ damaged");
    }

    std::vector<Offered> cached(Date now, std::optional<Date> since = std::nullopt) {
        PassOptions options;
        options.threads = 1;  // the counting file manager is not for several threads
        options.cache = &cache;
        options.now = now;
        return offeredMeetings(root, since, counting, options);
    }
    std::vector<Offered> fresh(std::optional<Date> since = std::nullopt) {
        return offeredMeetings(root, since, fileManager);
    }
    int readsOf(const std::function<void()>& work) {
        const int before = counting.reads;
        work();
        return counting.reads - before;
    }

    TestSupport::TempDir home;
    std::string root = home / "Meetings";
    TestSupport::TestFileManager fileManager;
    TestSupport::CountingFileManager counting{fileManager};
    StoreCache cache;
};

TEST_F(Cache, AnUnchangedStoreIsNotReadAgainAndAnswersTheSame) {
    const Date later = muchLater();
    EXPECT_EQ(readsOf([&] { EXPECT_EQ(titles(cached(later)), titles(fresh())); }), 7);
    EXPECT_EQ(readsOf([&] { EXPECT_EQ(titles(cached(later)), titles(fresh())); }), 0);
    // `since` and what a command keeps apply to what the cache holds, as to what was read.
    EXPECT_EQ(readsOf([&] { EXPECT_EQ(titles(cached(later, utc(2026, 10, 4))), titles(fresh(utc(2026, 10, 4)))); }), 0);
    EXPECT_EQ(titles(fresh(utc(2026, 10, 4))), (std::vector<std::string>{"Meeting 5", "Meeting 4", "Meeting 3"}));
}

TEST_F(Cache, EachChangeToTheStoreIsSeenAndOnlyChangedFilesAreRead) {
    const Date later = muchLater();
    cached(later);

    // Rewritten in place with the same size: only its identity tells.
    const std::string rewritten = root + "/m2/session.json";
    const std::string before = TestSupport::readFile(rewritten);
    writeSession(root, "m2", meeting(2, utc(2026, 10, 3), "hellO"));
    ASSERT_EQ(TestSupport::readFile(rewritten).size(), before.size());
    touch(rewritten, 1700000000);
    EXPECT_EQ(readsOf([&] { EXPECT_EQ(titles(cached(later)), titles(fresh())); }), 1);
    std::vector<Offered> now = cached(later);
    ASSERT_EQ(now.size(), 6u);
    EXPECT_EQ(load(now[3], fileManager)->meeting.transcriptSegments[0].text, "hellO");

    writeSession(root, "m9", meeting(9, utc(2026, 12, 1)));  // added
    std::filesystem::remove_all(root + "/m0");                 // removed
    std::filesystem::rename(root + "/m1", root + "/renamed");  // renamed: another folder now
    EXPECT_EQ(readsOf([&] { EXPECT_EQ(titles(cached(later)), titles(fresh())); }), 2);
    EXPECT_EQ(titles(cached(later)), (std::vector<std::string>{"Meeting 9", "Meeting 5", "Meeting 4", "Meeting 3",
                                                               "Meeting 2", "Meeting 1"}));

    // A meeting that stopped decoding is gone at once, and one that starts decoding appears.
    writeFile(root + "/m5/session.json", "{ damaged");
    writeSession(root, "recording", meeting(7, utc(2026, 11, 1)));
    EXPECT_EQ(titles(cached(later)), titles(fresh()));
    EXPECT_EQ(titles(fresh()).front(), "Meeting 9");
}

TEST_F(Cache, FilesChangedShortlyBeforeTheyWereReadAreReadAgain) {
    // The files were written just now: a rewrite within the same clock tick would keep their
    // identity, so what was read is not trusted yet.
    EXPECT_EQ(readsOf([&] { cached(realNow()); }), 7);
    EXPECT_EQ(readsOf([&] { cached(realNow()); }), 7);
}

// Reports another identity each time it is asked, as for a file that keeps changing.
class ChangingFileManager final : public TestSupport::ForwardingFileManager {
public:
    using TestSupport::ForwardingFileManager::ForwardingFileManager;
    std::optional<OrvaServePlatform::FileIdentity> identityOfRegularFile(const std::string&) const override {
        return OrvaServePlatform::FileIdentity{1, 2, 3, 4, ++asked};
    }

private:
    mutable std::int64_t asked = 0;
};

TEST_F(Cache, AFileThatChangedWhileItWasReadIsNotKept) {
    const ChangingFileManager changing(counting);
    PassOptions options;
    options.threads = 1;
    options.cache = &cache;
    options.now = muchLater();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(readsOf([&] { EXPECT_EQ(titles(offeredMeetings(root, std::nullopt, changing, options)), titles(fresh())); }),
                  7);
    }
}

TEST_F(Cache, RememberedValuesFollowTheSessionFileAndTheKey) {
    const Date later = muchLater();
    const Offered newest = cached(later).front();
    int computed = 0;
    const auto compute = [&computed](const Entry& entry) {
        ++computed;
        return entry.meeting.transcriptSegments.at(0).text;
    };
    EXPECT_EQ(remembered(newest, "UTC", &cache, counting, compute), "hello");
    EXPECT_EQ(readsOf([&] { EXPECT_EQ(remembered(newest, "UTC", &cache, counting, compute), "hello"); }), 0);
    EXPECT_EQ(computed, 1);
    EXPECT_EQ(remembered(newest, "Europe/Paris", &cache, counting, compute), "hello");
    EXPECT_EQ(computed, 2);

    // A new version of the file is read, even before the next pass.
    writeSession(root, "m5", meeting(5, utc(2026, 10, 6), "HELLO"));
    touch(root + "/m5/session.json", 1700000000);
    EXPECT_EQ(remembered(newest, "Europe/Paris", &cache, counting, compute), "HELLO");
    // Without a cache, or once the meeting is gone, nothing is remembered.
    EXPECT_EQ(remembered(newest, "Europe/Paris", nullptr, counting, compute), "HELLO");
    std::filesystem::remove_all(root + "/m5");
    EXPECT_EQ(remembered(newest, "Europe/Paris", &cache, counting, compute), std::nullopt);
}

}  // namespace

TEST_F(Cache, APassThatFailsLeavesTheCacheAsItWas) {
    const Date later = muchLater();
    const std::vector<Offered> before = cached(later);
    ASSERT_EQ(before.size(), 6u);

    // The pass fails half-way, after it has taken some folders from the cache.
    int seen = 0;
    PassOptions failing;
    failing.threads = 1;
    failing.cache = &cache;
    failing.now = later;
    failing.wanted = [&seen](const Meeting&) {
        if (++seen == 3) throw std::runtime_error("out of luck");
        return true;
    };
    EXPECT_THROW(offeredMeetings(root, std::nullopt, counting, failing), std::runtime_error);
    EXPECT_EQ(seen, 3);

    // Every meeting is still whole, and still not read again.
    std::vector<Offered> after;
    EXPECT_EQ(readsOf([&] { after = cached(later); }), 0);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].directory, before[i].directory);
        EXPECT_TRUE(after[i].meeting == before[i].meeting) << after[i].meeting.title;
        EXPECT_EQ(after[i].durationSeconds, before[i].durationSeconds);
    }
    EXPECT_EQ(resolveInStore(before[2].meeting.id.text(), root, counting, &cache, later).directory,
              before[2].directory);
}

// Fails for want of memory on the session files whose path holds `starved`, as an allocation
// for a file too large for the process does.
class StarvedFileManager final : public TestSupport::ForwardingFileManager {
public:
    StarvedFileManager(const OrvaServePlatform::FileManager& inner, std::string starved)
        : ForwardingFileManager(inner), starved_(std::move(starved)) {}
    bool readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const override {
        if (path.find(starved_) != std::string::npos) throw std::bad_alloc();
        return ForwardingFileManager::readRegularFile(path, into, maxBytes);
    }

private:
    std::string starved_;
};

TEST_F(Cache, AFileTooLargeForMemoryIsLeftOutAndTheRestServed) {
    const StarvedFileManager starved(fileManager, "/m3/");
    const std::vector<std::string> withoutIt{"Meeting 5", "Meeting 4", "Meeting 2", "Meeting 1", "Meeting 0"};
    for (const bool caching : {false, true}) {
        SCOPED_TRACE(caching ? "with the cache" : "without a cache");
        PassOptions options;
        options.cache = caching ? &cache : nullptr;
        options.now = muchLater();
        EXPECT_EQ(titles(offeredMeetings(root, std::nullopt, starved, options)), withoutIt);
    }
    // Once memory is there again, the meeting is back.
    EXPECT_EQ(titles(cached(muchLater())), titles(fresh()));

    const Offered third = fresh()[2];
    ASSERT_EQ(third.meeting.title, "Meeting 3");
    EXPECT_FALSE(load(third, starved));
    PassOptions searching;
    const TurnSelection everything{[](std::string_view, std::string&) { return true; }, 100};
    searching.turns = &everything;
    EXPECT_EQ(titles(offeredMeetings(root, std::nullopt, starved, searching)), withoutIt);
}

namespace {

using OrvaServePlatform::WatchEvent;
using OrvaServePlatform::WatchResult;

// What one pass looked at.
struct Looks {
    int reads = 0;
    int identities = 0;
    int listings = 0;
    bool operator==(const Looks&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Looks& looks) {
    return out << "{reads " << looks.reads << ", identities " << looks.identities << ", listings " << looks.listings << "}";
}

class WatchedCache : public Cache {
protected:
    // A pass with the cache that must answer as a pass without one does, and what it looked at.
    Looks pass() {
        const Looks before{counting.reads, counting.identities, counting.listings};
        EXPECT_EQ(titles(cached(muchLater())), titles(fresh()));
        return Looks{counting.reads - before.reads, counting.identities - before.identities,
                     counting.listings - before.listings};
    }
    // The cache takes in what a watch holds before each pass, as the server's host does.
    void listenTo(OrvaServePlatform::StoreWatch& watch) {
        cache.watchWith(
            watch, [this](const std::string& path, StoreCache::Unheard why) { unheard.emplace_back(path, why); },
            [this, &watch] {
                std::vector<WatchEvent> events;
                watch.take(events);
                for (const WatchEvent& event : events) cache.heard(event);
            });
    }
    std::vector<std::pair<std::string, StoreCache::Unheard>> unheard;
};

TEST_F(WatchedCache, APassThatHeardNothingLooksAtNoFileAndOneThatHeardLooksOnlyThere) {
    std::string why;
    const std::unique_ptr<OrvaServePlatform::StoreWatch> watch = OrvaServePlatform::systemStoreWatch(why);
    ASSERT_TRUE(watch) << why;
    listenTo(*watch);
    EXPECT_EQ(pass(), (Looks{7, 14, 1}));
    EXPECT_TRUE(cache.hearsEverything());

    const Looks nothing{0, 0, 0};
    struct Case {
        const char* label;
        std::function<void()> change;
        Looks looks;  // what the next pass looks at; the one after looks at nothing
    };
    const Case cases[] = {
        {"nothing", [] {}, nothing},
        {"rewritten in place", [&] { writeSession(root, "m2", meeting(2, utc(2026, 10, 3), "hellO")); }, {1, 2, 0}},
        {"a summary saved", [&] { writeFile(root + "/m3/manual-summary-brief.json", "{}"); }, {0, 1, 0}},
        {"replaced by a rename",
         [&] {
             writeFile(root + "/m4/.next", TestSupport::sessionJson(meeting(4, utc(2026, 10, 5), "again")));
             std::filesystem::rename(root + "/m4/.next", root + "/m4/session.json");
         },
         {1, 2, 0}},
        {"a folder added", [&] { writeSession(root, "m9", meeting(9, utc(2026, 12, 1))); }, {1, 2, 1}},
        {"a folder renamed out", [&] { std::filesystem::rename(root + "/m1", home / "m1"); }, {0, 0, 1}},
        {"a folder renamed in", [&] { std::filesystem::rename(home / "m1", root + "/m1"); }, {1, 2, 1}},
        {"a folder renamed within", [&] { std::filesystem::rename(root + "/m0", root + "/m0b"); }, {1, 2, 1}},
        // A folder whose session file could not be read may have been renamed while the pass ran:
        // the watch on the store's folder says whether it was.
        {"a session file removed", [&] { std::filesystem::remove(root + "/m5/session.json"); }, {1, 2, 0}},
        // Files beside the session file that no answer reads (a recording's audio) change nothing.
        {"audio written", [&] { writeFile(root + "/m4/audio.m4a", "bytes"); }, nothing},
        {"a recording that starts decoding", [&] { writeSession(root, "recording", meeting(7, utc(2026, 11, 1))); },
         {1, 2, 0}},
        {"a file beside the folders", [&] { writeFile(root + "/notes.txt", "x"); }, {1, 2, 1}},
        {"a hidden file beside them", [&] { writeFile(root + "/.staged", "x"); }, nothing},
        {"the store's folder renamed away", [&] { std::filesystem::rename(root, home / "away"); }, {0, 0, 1}},
        {"and back", [&] { std::filesystem::rename(home / "away", root); }, {9, 18, 1}},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(pass(), c.looks) << c.label;
        EXPECT_EQ(pass(), nothing) << c.label << ", the pass after";
    }
    EXPECT_TRUE(unheard.empty());
}

TEST_F(WatchedCache, ASettledStoreKeepsCountsAndOrdersAsAPassOverItsFolders) {
    std::string why;
    const std::unique_ptr<OrvaServePlatform::StoreWatch> watch = OrvaServePlatform::systemStoreWatch(why);
    ASSERT_TRUE(watch) << why;
    listenTo(*watch);
    // Two meetings that started at the same moment keep folder-name order.
    writeSession(root, "tie-b", meeting(8, utc(2026, 10, 4)));
    writeSession(root, "tie-a", meeting(7, utc(2026, 10, 4)));
    pass();
    const auto odd = [](const Meeting& m) { return m.title.back() % 2 == 1; };
    struct Case {
        const char* label;
        std::optional<Date> since;
        std::size_t keep;
        std::function<bool(const Meeting&)> wanted;
    };
    const Case cases[] = {
        {"everything", std::nullopt, 100, {}},
        {"the first three", std::nullopt, 3, {}},
        {"since a day", utc(2026, 10, 4), 100, {}},
        {"since, the first two", utc(2026, 10, 3), 2, {}},
        {"wanted", std::nullopt, 100, odd},
        {"wanted since, the first one", utc(2026, 10, 2), 1, odd},
        {"none kept", std::nullopt, 0, {}},
    };
    for (const Case& c : cases) {
        PassOptions options;
        options.keep = c.keep;
        options.wanted = c.wanted;
        const PassResult expected = OrvaServeMeetings::pass(root, c.since, fileManager, options);
        options.threads = 1;
        options.cache = &cache;
        options.now = muchLater();
        const Looks before{counting.reads, counting.identities, counting.listings};
        const PassResult settled = OrvaServeMeetings::pass(root, c.since, counting, options);
        EXPECT_EQ((Looks{counting.reads, counting.identities, counting.listings}), before) << c.label;
        EXPECT_EQ(titles(settled.kept), titles(expected.kept)) << c.label;
        EXPECT_EQ(settled.offered, expected.offered) << c.label;
        EXPECT_EQ(settled.wanted, expected.wanted) << c.label;
    }
}

TEST_F(WatchedCache, WhatTheWatchCannotCoverIsLookedAtOnEveryPassSaidOnceAndNotTriedAgain) {
    TestSupport::FakeStoreWatch watch;
    watch.results[root + "/m2"] = WatchResult::refused;
    watch.results[root + "/m3"] = WatchResult::networkFileSystem;
    ASSERT_EQ(::symlink((root + "/m3/session.json").c_str(), (root + "/m3/link.json").c_str()), 0);
    std::filesystem::rename(root + "/m3/link.json", root + "/m4/session.json");
    listenTo(watch);
    EXPECT_EQ(pass(), (Looks{7, 14, 1}));
    const std::vector<std::pair<std::string, StoreCache::Unheard>> said{
        {root + "/m2", StoreCache::Unheard::refused},
        {root + "/m3", StoreCache::Unheard::networkFileSystem},
        {root + "/m4", StoreCache::Unheard::link}};
    std::sort(unheard.begin(), unheard.end());
    EXPECT_EQ(unheard, said);
    EXPECT_FALSE(cache.hearsEverything());
    // Only the three are checked again, by their identity, on every pass; none is tried again.
    const std::map<std::string, int> asked = watch.asked;
    EXPECT_EQ(pass(), (Looks{0, 3, 0}));
    EXPECT_EQ(pass(), (Looks{0, 3, 0}));
    EXPECT_EQ(watch.asked, asked);
    EXPECT_EQ(unheard.size(), 3u);

    // Lost events: every folder and the listing are checked again, once.
    watch.queued.push_back(WatchEvent{{}, {}, true});
    EXPECT_EQ(pass(), (Looks{0, 7, 1}));
    EXPECT_EQ(pass(), (Looks{0, 3, 0}));
    EXPECT_NE(std::find(watch.forgotten.begin(), watch.forgotten.end(), root + "/*"), watch.forgotten.end());

    // An entry of the store's folder that changed may lead elsewhere now: its watch is set again.
    watch.queued.push_back(WatchEvent{root, "m1", false});
    EXPECT_EQ(pass(), (Looks{0, 4, 1}));
    EXPECT_EQ(watch.forgotten.back(), root + "/m1");
    EXPECT_EQ(watch.asked[root + "/m1"], 3);

    // A store's folder that cannot be watched is listed on every pass.
    watch.results[root] = WatchResult::networkFileSystem;
    watch.queued.push_back(WatchEvent{{}, {}, true});
    unheard.clear();
    EXPECT_EQ(pass(), (Looks{0, 7, 1}));
    ASSERT_FALSE(unheard.empty());
    EXPECT_EQ(unheard.front(), std::make_pair(root, StoreCache::Unheard::networkFileSystem));
    EXPECT_EQ(pass(), (Looks{0, 3, 1}));
}

TEST_F(WatchedCache, AWatchRefusedForTheSystemsLimitIsNotTriedAgainForAWhile) {
    TestSupport::FakeStoreWatch watch;
    for (int i = 0; i < 6; ++i) watch.results[root + "/m" + std::to_string(i)] = WatchResult::limitReached;
    listenTo(watch);
    const Date later = muchLater();
    ASSERT_EQ(titles(cached(later)), titles(fresh()));
    // The first refusal stops the others: the kernel has no watch left for this user.
    int tried = 0;
    for (const auto& [folder, count] : watch.asked) tried += folder == root ? 0 : count;
    EXPECT_EQ(tried, 1);
    EXPECT_EQ(unheard.size(), 1u);
    for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(titles(cached(later)), titles(fresh()));
    int again = 0;
    for (const auto& [folder, count] : watch.asked) again += folder == root ? 0 : count;
    EXPECT_EQ(again, tried);
    // A minute later one watch is tried again.
    ASSERT_EQ(titles(cached(Date{later.sinceReferenceDate + 61})), titles(fresh()));
    again = 0;
    for (const auto& [folder, count] : watch.asked) again += folder == root ? 0 : count;
    EXPECT_EQ(again, tried + 1);
}

TEST_F(WatchedCache, AShareOfTheLimitWatchesTheMostRecentMeetingsAndTheRestAreCheckedByIdentity) {
    std::string why;
    const std::unique_ptr<OrvaServePlatform::StoreWatch> system = OrvaServePlatform::systemStoreWatch(why);
    ASSERT_TRUE(system) << why;
    // A system that lets this user hold 18 watches: a cache takes 3 of them.
    struct Limited final : OrvaServePlatform::StoreWatch {
        OrvaServePlatform::StoreWatch& inner;
        explicit Limited(OrvaServePlatform::StoreWatch& watch) : inner(watch) {}
        WatchResult watchFolder(const std::string& folder) override { return inner.watchFolder(folder); }
        void forgetFolder(const std::string& folder) override { inner.forgetFolder(folder); }
        void forgetFoldersIn(const std::string& parent) override { inner.forgetFoldersIn(parent); }
        WatchResult watchPath(const std::string& path) override { return inner.watchPath(path); }
        void take(std::vector<WatchEvent>& events) override { inner.take(events); }
        int descriptor() const override { return inner.descriptor(); }
        std::size_t watchLimit() const override { return 18; }
    } watch(*system);
    listenTo(watch);
    pass();
    EXPECT_EQ(cache.watchShare(), 3u);
    EXPECT_EQ(cache.watchedFolders(), 3u);
    EXPECT_FALSE(cache.hearsEverything());
    EXPECT_EQ(unheard, (std::vector<std::pair<std::string, StoreCache::Unheard>>{{root, StoreCache::Unheard::share}}));
    // The three newest are watched once the pass after the first has looked at them under it;
    // the other four folders (three meetings and the recording) are checked on every pass.
    pass();
    EXPECT_EQ(pass(), (Looks{0, 4, 0}));

    struct Case {
        const char* label;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"an old meeting rewritten", [&] { writeSession(root, "m0", meeting(0, utc(2026, 10, 1), "changed")); }},
        {"a watched meeting rewritten", [&] { writeSession(root, "m5", meeting(5, utc(2026, 10, 6), "changed")); }},
        {"a newer meeting", [&] { writeSession(root, "m9", meeting(9, utc(2026, 12, 1))); }},
        {"an old meeting becomes the newest", [&] { writeSession(root, "m1", meeting(1, utc(2027, 1, 1))); }},
        {"the newest removed", [&] { std::filesystem::remove_all(root + "/m1"); }},
    };
    for (const Case& c : cases) {
        c.change();
        for (int i = 0; i < 3; ++i) pass();
        EXPECT_EQ(cache.watchedFolders(), 3u) << c.label;
    }
    // The newest three are the ones watched: a change to the fourth is seen by its identity.
    EXPECT_EQ(titles(cached(muchLater())).front(), "Meeting 9");
    EXPECT_EQ(pass(), (Looks{0, static_cast<int>(fresh().size()) + 1 - 3, 0}));
}

TEST_F(WatchedCache, TheSameBytesKeepTheirEditionAndOnlyWhatAListShowsMovesTheGeneration) {
    std::string why;
    const std::unique_ptr<OrvaServePlatform::StoreWatch> watch = OrvaServePlatform::systemStoreWatch(why);
    ASSERT_TRUE(watch) << why;
    listenTo(*watch);
    pass();
    const std::uint64_t edition = cache.find(root + "/m3")->edition;
    std::uint64_t generation = cache.generation();
    struct Case {
        const char* label;
        std::function<void()> change;
        bool newEdition;     // of m3
        bool newGeneration;
    };
    const Case cases[] = {
        {"the same bytes written again", [&] { writeSession(root, "m3", meeting(3, utc(2026, 10, 4))); }, false, false},
        {"a recording that offers nothing written", [&] { writeFile(root + "/recording/session.json", "{ still damaged"); },
         false, false},
        {"a summary saved", [&] { writeFile(root + "/m3/manual-summary-brief.json", "{}"); }, false, false},
        {"new words", [&] { writeSession(root, "m3", meeting(3, utc(2026, 10, 4), "new words")); }, true, false},
        {"a new start", [&] { writeSession(root, "m3", meeting(3, utc(2026, 10, 9), "new words")); }, true, true},
    };
    std::uint64_t lastEdition = edition;
    for (const Case& c : cases) {
        c.change();
        pass();
        EXPECT_EQ(cache.find(root + "/m3")->edition != lastEdition, c.newEdition) << c.label;
        EXPECT_EQ(cache.generation() != generation, c.newGeneration) << c.label;
        lastEdition = cache.find(root + "/m3")->edition;
        generation = cache.generation();
    }
}

TEST_F(WatchedCache, FoldersBehindLinksAndAStoreWhoseFolderIsReplacedAreSeenOnTheNextPass) {
    std::string why;
    const std::unique_ptr<OrvaServePlatform::StoreWatch> watch = OrvaServePlatform::systemStoreWatch(why);
    ASSERT_TRUE(watch) << why;
    listenTo(*watch);
    // A meeting folder that is a link to a disk not there yet, as a sync folder mounted later.
    const std::string disk = home / "disk";
    ASSERT_EQ(::symlink((disk + "/meeting").c_str(), (root + "/linked").c_str()), 0);
    pass();
    struct Case {
        const char* label;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"the link's target appears", [&] { writeSession(disk, "meeting", meeting(8, utc(2026, 11, 2))); }},
        {"it is rewritten", [&] { writeSession(disk, "meeting", meeting(8, utc(2026, 11, 2), "again")); }},
        {"its parent renamed away", [&] { std::filesystem::rename(disk, home / "disk-away"); }},
        {"and back", [&] { std::filesystem::rename(home / "disk-away", disk); }},
        // A folder watched since the first pass whose session file becomes a link: the folder's
        // watch hears the link made, never what happens to its target.
        {"a watched folder's session file moved out and linked",
         [&] {
             std::filesystem::create_directories(home / "sessions");
             std::filesystem::rename(root + "/m1/session.json", home / "sessions/m1.json");
             ASSERT_EQ(::symlink((home / "sessions/m1.json").c_str(), (root + "/m1/session.json").c_str()), 0);
         }},
        {"the link's target replaced",
         [&] {
             writeFile(home / "sessions/next.json", TestSupport::sessionJson(meeting(1, utc(2026, 12, 20), "elsewhere")));
             std::filesystem::rename(home / "sessions/next.json", home / "sessions/m1.json");
         }},
        {"and rewritten in place",
         [&] { writeFile(home / "sessions/m1.json", TestSupport::sessionJson(meeting(1, utc(2026, 12, 21), "in place"))); }},
        {"the link replaced by a file", [&] { writeSession(root, "m1", meeting(1, utc(2026, 10, 2))); }},
        // The store's folder itself a link, pointed at another store.
        {"the store's folder replaced by a link",
         [&] {
             std::filesystem::rename(root, home / "first");
             ASSERT_EQ(::symlink((home / "first").c_str(), root.c_str()), 0);
         }},
        {"the link pointed elsewhere",
         [&] {
             writeSession(home / "second", "only", meeting(9, utc(2026, 12, 9)));
             std::filesystem::remove(root);
             ASSERT_EQ(::symlink((home / "second").c_str(), root.c_str()), 0);
         }},
        {"the other store's parent renamed",
         [&] {
             std::filesystem::create_directories(home / "moved");
             std::filesystem::rename(home / "second", home / "moved/second");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.change();
        pass();  // compares with a pass without a cache
    }
    EXPECT_FALSE(cache.hearsEverything());
    EXPECT_TRUE(std::find(unheard.begin(), unheard.end(), std::make_pair(root + "/linked", StoreCache::Unheard::link)) !=
                unheard.end());
}

}  // namespace
