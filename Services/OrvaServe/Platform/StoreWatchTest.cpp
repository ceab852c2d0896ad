/*
 * Exercises the system's store watch against real folders and files, and checks which file system
 * types count as shared. The folder and path tests make a change inside a temporary directory,
 * collect what the watch reports until a marker write is heard, and compare the result with the
 * expected events. Their cases run in sequence on one directory tree, so a case may depend on what
 * an earlier one left behind. Mounts are tested apart, in a private mount namespace, because they
 * alter what paths lead to.
 */
#include "Platform/StoreWatch.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using OrvaServePlatform::StoreWatch;
using OrvaServePlatform::WatchEvent;
using OrvaServePlatform::WatchResult;
using TestSupport::writeFile;

namespace {

class Watch : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use `watch` without
    // a null check.
    void SetUp() override {
        std::string why;
        watch = OrvaServePlatform::systemStoreWatch(why);
        ASSERT_TRUE(watch) << why;
        TestSupport::makeDirectories(folder);
    }

    // What is heard of `change`, told in the order it happened. A marker written last in a folder
    // of its own is heard after everything the change caused, so nothing caused is missed and
    // the marker's own event is left out.
    std::vector<WatchEvent> heardOf(const std::function<void()>& change) {
        // The marker folder lies beside `folder`, not in it, so making it adds no entry to the
        // folder the tests watch.
        const std::string markers = dir / "markers";
        TestSupport::makeDirectories(markers);
        // Runs on every call; asking again for a folder already watched costs nothing, so no flag
        // is needed.
        EXPECT_EQ(watch->watchFolder(markers), WatchResult::watching);
        change();
        writeFile(markers + "/m", std::to_string(++marks));
        std::vector<WatchEvent> events;
        // The kernel queues an event as the call that caused it returns; the limit only keeps a
        // broken watch from hanging the test.
        for (int waits = 0; waits < 100; ++waits) {
            // Waits up to 100 ms a round, so 100 rounds give up after about ten seconds. A
            // descriptor of -1 would be ignored by poll, which then just times out, and the events
            // are still taken below.
            pollfd ready{watch->descriptor(), POLLIN, 0};
            ::poll(&ready, 1, 100);
            // take() appends, so what earlier rounds heard is kept, in order, while the marker is
            // still awaited.
            watch->take(events);
            if (std::any_of(events.begin(), events.end(), [&](const WatchEvent& e) { return e.path == markers; })) break;
        }
        // One write of the marker can be heard several times (created, written), so all events of
        // its folder go, not just the first.
        std::erase_if(events, [&](const WatchEvent& e) { return e.path == markers; });
        return events;
    }

    // The distinct (path, name) pairs of `events`.
    static std::vector<WatchEvent> distinct(std::vector<WatchEvent> events) {
        // Keeps the first occurrence of each event and so the order: a, b, a becomes a, b. One
        // write to a file can cause several equal events, whose number the tests do not fix.
        // Equality also covers `lost` and `mounts`, so an event with either flag set is not merged
        // with a plain one.
        std::vector<WatchEvent> out;
        for (WatchEvent& e : events) {
            if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
        }
        return out;
    }

    // Declared first because `folder` is initialised from it; members are destroyed in reverse, so
    // the watch ends before the directory object does.
    TestSupport::TempDir dir;
    std::string folder = dir / "Meetings";
    std::unique_ptr<StoreWatch> watch;
    // Makes the marker's content differ from one call to the next.
    int marks = 0;
};

// An expected event with both flags false, so a `lost` or `mounts` event never compares equal to
// it.
WatchEvent in(const std::string& path, const std::string& name) { return WatchEvent{path, name, false}; }

TEST_F(Watch, HearsEveryChangeToAFoldersEntriesAndNothingOfReading) {
    writeFile(folder + "/a/session.json", "1");
    // Made in a folder that is not watched, so that the rename into `folder` below is heard only
    // at its destination.
    writeFile(dir / "outside/b/session.json", "1");
    ASSERT_EQ(watch->watchFolder(folder), WatchResult::watching);
    ASSERT_EQ(watch->watchFolder(folder + "/a"), WatchResult::watching);

    struct Case {
        const char* label;
        std::function<void()> change;
        std::vector<WatchEvent> heard;
    };
    const std::string a = folder + "/a";
    // The order matters: "removed" unlinks the summary saved earlier, and "a folder renamed out"
    // moves the folder the case before it created.
    const Case cases[] = {
        {"read", [&] { TestSupport::readFile(a + "/session.json"); }, {}},
        {"written in place", [&] { writeFile(a + "/session.json", "2"); }, {in(a, "session.json")}},
        {"a summary saved", [&] { writeFile(a + "/manual-summary-brief.json", "{}"); }, {in(a, "manual-summary-brief.json")}},
        {"replaced by a rename",
         [&] {
             // The temporary file is created in the watched folder itself, so its name is heard
             // too, before the final one.
             writeFile(a + "/.session.json.tmp", "3");
             ASSERT_EQ(std::rename((a + "/.session.json.tmp").c_str(), (a + "/session.json").c_str()), 0);
         },
         {in(a, ".session.json.tmp"), in(a, "session.json")}},
        {"attributes", [&] { ASSERT_EQ(::chmod((a + "/session.json").c_str(), 0600), 0); }, {in(a, "session.json")}},
        {"removed", [&] { ASSERT_EQ(::unlink((a + "/manual-summary-brief.json").c_str()), 0); },
         {in(a, "manual-summary-brief.json")}},
        {"a folder renamed in",
         [&] { ASSERT_EQ(std::rename((dir / "outside/b").c_str(), (folder + "/b").c_str()), 0); }, {in(folder, "b")}},
        {"a folder created", [&] { TestSupport::makeDirectories(folder + "/c"); }, {in(folder, "c")}},
        {"a folder renamed out",
         [&] { ASSERT_EQ(std::rename((folder + "/c").c_str(), (dir / "outside/c").c_str()), 0); }, {in(folder, "c")}},
    };
    // Compares whole lists, so an unexpected event or a different order fails as well as a missing
    // one.
    for (const Case& c : cases) EXPECT_EQ(distinct(heardOf(c.change)), c.heard) << c.label;

    // A watched folder that is removed is heard as itself (no name), and watched again on asking.
    const std::vector<WatchEvent> removed = distinct(heardOf([&] {
        std::filesystem::remove_all(a);
    }));
    // Looks for two events instead of comparing the list, since removing the tree also reports the
    // files deleted inside it.
    EXPECT_NE(std::find(removed.begin(), removed.end(), in(a, "")), removed.end());
    EXPECT_NE(std::find(removed.begin(), removed.end(), in(folder, "a")), removed.end());
    EXPECT_EQ(watch->watchFolder(a), WatchResult::absent);
    TestSupport::makeDirectories(a);
    EXPECT_EQ(watch->watchFolder(a), WatchResult::watching);
    // The folder was made again outside heardOf(), so its creation is still waiting in the queue
    // and comes out first here, as the entry "a" of `folder`.
    EXPECT_EQ(distinct(heardOf([&] { writeFile(a + "/session.json", "4"); })),
              (std::vector<WatchEvent>{in(folder, "a"), in(a, "session.json")}));
}

TEST_F(Watch, AFolderForgottenIsNoLongerHeardUnlessWatchedUnderAnotherName) {
    writeFile(folder + "/a/session.json", "1");
    // Two names for one folder: inotify keeps a single watch per folder, so one change has to be
    // reported under both names.
    ASSERT_EQ(::symlink((folder + "/a").c_str(), (dir / "alias").c_str()), 0);
    ASSERT_EQ(watch->watchFolder(folder + "/a"), WatchResult::watching);
    ASSERT_EQ(watch->watchFolder(dir / "alias"), WatchResult::watching);
    EXPECT_EQ(distinct(heardOf([&] { writeFile(folder + "/a/session.json", "2"); })),
              (std::vector<WatchEvent>{in(folder + "/a", "session.json"), in(dir / "alias", "session.json")}));
    // Forgetting the entries of a folder leaves the folder itself and other names watched.
    ASSERT_EQ(watch->watchFolder(folder), WatchResult::watching);
    watch->forgetFoldersIn(folder);
    EXPECT_EQ(distinct(heardOf([&] { writeFile(folder + "/a/session.json", "3"); })),
              (std::vector<WatchEvent>{in(dir / "alias", "session.json")}));
    EXPECT_EQ(distinct(heardOf([&] { writeFile(folder + "/b", "x"); })), (std::vector<WatchEvent>{in(folder, "b")}));
    watch->forgetFolder(folder);
    watch->forgetFolder(dir / "alias");
    watch->forgetFolder(dir / "never watched");
    // Uses the raw events, since nothing at all may be heard.
    EXPECT_EQ(heardOf([&] { writeFile(folder + "/a/session.json", "4"); }), std::vector<WatchEvent>{});
}

TEST_F(Watch, APathIsHeardAcrossEveryFolderOnItsWayEvenBeforeTheyExist) {
    // Neither "config" nor "sub" exists yet, so the watch can start only at the temporary
    // directory.
    const std::string preferences = dir / "config/sub/app.plist";
    ASSERT_EQ(watch->watchPath(preferences), WatchResult::watching);
    // Whatever happens along the way is reported under the full path with no name, so one event
    // serves all the cases.
    const WatchEvent changed = in(preferences, "");
    struct Case {
        const char* label;
        std::function<void()> change;
        bool heard;
    };
    // Each case starts from the tree the last one left. After "config" is renamed away, a write
    // through "config-old" must stay silent, although it reaches the same file as before; writing
    // the path again then makes new folders under the old names.
    const Case cases[] = {
        {"the first missing folder created", [&] { TestSupport::makeDirectories(dir / "config"); }, true},
        {"a neighbour of the way", [&] { TestSupport::makeDirectories(dir / "config-other"); }, false},
        {"the next folder created", [&] { TestSupport::makeDirectories(dir / "config/sub"); }, true},
        {"another file beside it", [&] { writeFile(dir / "config/sub/other.plist", "x"); }, false},
        {"the file written", [&] { writeFile(preferences, "1"); }, true},
        {"the file written again", [&] { writeFile(preferences, "2"); }, true},
        {"the file replaced by a rename",
         [&] {
             // Writing the temporary file is not heard by itself, as its name does not lead to the
             // path; the rename onto the path is.
             writeFile(dir / "config/sub/.tmp", "3");
             ASSERT_EQ(std::rename((dir / "config/sub/.tmp").c_str(), preferences.c_str()), 0);
         },
         true},
        {"a folder on the way renamed",
         [&] { ASSERT_EQ(std::rename((dir / "config").c_str(), (dir / "config-old").c_str()), 0); }, true},
        {"the old folder's file written", [&] { writeFile(dir / "config-old/sub/app.plist", "4"); }, false},
        {"the way made again", [&] { writeFile(preferences, "5"); }, true},
        {"the file removed", [&] { ASSERT_EQ(::unlink(preferences.c_str()), 0); }, true},
    };
    for (const Case& c : cases) {
        const std::vector<WatchEvent> events = distinct(heardOf(c.change));
        EXPECT_EQ(events, c.heard ? std::vector<WatchEvent>{changed} : std::vector<WatchEvent>{}) << c.label;
        // The caller watches the path again before it looks (as the server does): a way that
        // changed is found afresh.
        EXPECT_EQ(watch->watchPath(preferences), WatchResult::watching) << c.label;
    }
}

TEST_F(Watch, WhatCannotBeWatchedSaysWhy) {
    writeFile(dir / "file", "x");
    EXPECT_EQ(watch->watchFolder(dir / "missing"), WatchResult::absent);
    EXPECT_EQ(watch->watchFolder(dir / "file"), WatchResult::absent);
    EXPECT_EQ(watch->watchPath("relative/path"), WatchResult::refused);
    // Refused for its ".." step, whether or not the folders exist.
    EXPECT_EQ(watch->watchPath(dir / "a/../b"), WatchResult::refused);
    // The root is an entry of no folder, so there is no name to listen for.
    EXPECT_EQ(watch->watchPath("/"), WatchResult::refused);
    // Root passes permission checks, so a closed folder would not be refused to it.
    if (::geteuid() != 0) {
        TestSupport::makeDirectories(dir / "closed");
        ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
        EXPECT_EQ(watch->watchFolder(dir / "closed"), WatchResult::refused);
        ::chmod((dir / "closed").c_str(), 0700);
    }
}

TEST(SharedFileSystems, ThoseOtherMachinesOrSystemsChangeAreTold) {
    struct Case {
        // Unsigned, as values such as 0xFF534D42 have the highest of 32 bits set and would be
        // negative in a signed 32-bit type.
        unsigned long type;
        bool shared;
    };
    const Case cases[] = {
        {0x6969, true},       // NFS
        {0xFF534D42, true},   // CIFS
        {0xFE534D42, true},   // SMB2
        {0x65735546, true},   // FUSE: sshfs, rclone, virtiofs
        {0x01021997, true},   // 9P
        {0x786F4256, true},   // vboxsf
        {0x7C7C6673, true},   // prl_fs
        {0x7461636F, true},   // OCFS2
        {0x01161970, true},   // GFS2
        {0x00C36400, true},   // Ceph
        {0xEF53, false},      // ext4
        {0x58465342, false},  // XFS
        {0x9123683E, false},  // Btrfs
        {0x01021994, false},  // tmpfs
        {0x794C7630, false},  // overlayfs
    };
    // Prints the type in hexadecimal, to match the table when a case fails.
    for (const Case& c : cases) EXPECT_EQ(OrvaServePlatform::isSharedFileSystem(c.type), c.shared) << std::hex << c.type;
}

TEST(StoreWatchMounts, AMountOrUnmountIsHeardAsSuch) {
    // The lambda reports through its result, empty for success or else the step that failed, and
    // the expectation is made outside it.
    const auto said = TestSupport::inPrivateMountNamespace([]() -> std::string {
        std::string why;
        const auto watch = OrvaServePlatform::systemStoreWatch(why);
        if (!watch) return "no watch: " + why;
        TestSupport::TempDir dir;
        const std::string target = dir / "disk";
        TestSupport::makeDirectories(target);
        // Waits at most two seconds for something to be readable, takes it once and counts the
        // mount events, so the checks below can require exactly one.
        const auto heardMounts = [&] {
            std::vector<WatchEvent> events;
            pollfd ready{watch->descriptor(), POLLIN, 0};
            ::poll(&ready, 1, 2000);
            watch->take(events);
            return std::count_if(events.begin(), events.end(), [](const WatchEvent& e) { return e.mounts; });
        };
        if (::mount("none", target.c_str(), "tmpfs", 0, nullptr) != 0) return "cannot mount a tmpfs";
        if (heardMounts() != 1) return "the mount was not heard once";
        // Shows that taking an event uses it up, and leaves the queue empty so that the next count
        // belongs to the unmount alone.
        std::vector<WatchEvent> none;
        watch->take(none);
        if (!none.empty()) return "the mount was heard again";
        ::umount(target.c_str());
        if (heardMounts() != 1) return "the unmount was not heard";
        return "";
    });
    // No value means the namespace could not be made, which says nothing about the watch, so the
    // test is skipped, not failed.
    if (!said) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(*said, "");
}

}  // namespace
