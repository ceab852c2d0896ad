/*
 * Tests the selection of mount lines twice: on a fixed table, where the expected lines are named
 * by their ids, and on the live table while tmpfs mounts come and go. The live test compares whole
 * results before, during and after the mounts, and is skipped where no mount namespace can be
 * made.
 */
#include "Platform/Mounts.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/mount.h>

using OrvaServePlatform::mountsAround;

namespace {

const std::string table =
    "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "30 22 0:25 / /home rw - ext4 /dev/sda2 rw\n"
    "31 30 0:26 / /home/ana/Meetings\\040on\\040disk rw - fuse.sshfs host: rw\n"
    "32 31 0:27 / /home/ana/Meetings\\040on\\040disk/2026-12-11 rw - tmpfs tmpfs rw\n"
    "33 30 0:28 / /home/ben rw - tmpfs tmpfs rw\n"
    "34 22 0:29 / /home/ana/Meetings\\040on rw - tmpfs tmpfs rw\n"
    "35 22 0:30 / /proc rw - proc proc rw\n";

TEST(Mounts, TheMountsAtOnTheWayToAndUnderAPathAreTheOnesThatCount) {
    struct Case {
        std::string path;
        std::vector<int> ids;  // of the lines that count
    };
    const Case cases[] = {
        {"/home/ana/Meetings on disk", {22, 30, 31, 32}},
        {"/home/ana/Meetings on disk/2026-12-11", {22, 30, 31, 32}},
        // A name that begins another is not a folder on its way.
        {"/home/ana/Meetings on", {22, 30, 34}},
        {"/home/ben/store", {22, 30, 33}},
        {"/", {22, 30, 31, 32, 33, 34, 35}},
    };
    for (const Case& c : cases) {
        std::string expected;
        for (const int id : c.ids) {
            // The first match is the line's own start, because an id appears as a parent only in
            // later lines. The ids in each case follow table order, as the result must.
            const std::size_t at = table.find(std::to_string(id) + " ");
            expected += table.substr(at, table.find('\n', at) + 1 - at);
        }
        EXPECT_EQ(mountsAround(c.path, table), expected) << c.path;
    }
    EXPECT_EQ(mountsAround("/home", ""), "");
}

TEST(Mounts, AMountOnAFolderChangesWhatIsSaidOfItAndOfThePathsAboveIt) {
    // The body reports failure as text and success as an empty string; the assertions on it are
    // made outside, after it returns.
    const auto said = TestSupport::inPrivateMountNamespace([]() -> std::string {
        TestSupport::TempDir dir;
        const std::string store = dir / "store";
        const std::string other = dir / "other";
        TestSupport::makeDirectories(store + "/meeting");
        TestSupport::makeDirectories(other);
        const std::string before = mountsAround(store);
        // Without this baseline, a difference found after mounting could come from a table that
        // varies by itself.
        if (mountsAround(store) != before) return "the table changed with nothing mounted";
        if (::mount("none", (store + "/meeting").c_str(), "tmpfs", 0, nullptr) != 0) return "cannot mount a tmpfs";
        const std::string mounted = mountsAround(store);
        if (mounted == before) return "a mount under the store was not seen";
        // A mount beside the store changes nothing said of it.
        if (::mount("none", other.c_str(), "tmpfs", 0, nullptr) != 0) return "cannot mount a second tmpfs";
        if (mountsAround(store) != mounted) return "a mount beside the store was taken for one of its own";
        ::umount(other.c_str());
        ::umount((store + "/meeting").c_str());
        if (mountsAround(store) != before) return "the unmount did not bring back what was said before";
        return "";
    });
    if (!said) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(*said, "");
}

}  // namespace
