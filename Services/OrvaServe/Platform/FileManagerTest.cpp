/*
 * Tests joinPath, then the RealFileManager calls that read files, list directories and read link
 * texts. The fixture gives each test its own temporary directory and a manager built from a fixed
 * environment, so the results don't depend on the user's settings. The tests fill that directory
 * with files, folders, FIFOs and links, then compare what the manager returns. Refusals matter as
 * much as successes: a failed read has to leave the buffer empty, and a failed listing has to
 * differ from an empty one.
 */
#include "Platform/FileManager.h"
#include "Platform/Host.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using OrvaServePlatform::FileManager;
using OrvaServePlatform::HostEnvironment;
using OrvaServePlatform::joinPath;
using OrvaServePlatform::RealFileManager;
using TestSupport::writeFile;

namespace {

TEST(JoinPath, PutsExactlyOneSlashBetween) {
    struct Case {
        std::string directory, name, expected;
    };
    // Surplus slashes on either side of the joint collapse into one, as in "/a/b//" with "/c",
    // while the root keeps its only slash and slashes inside the name stay.
    const Case cases[] = {
        {"/a/b", "c", "/a/b/c"},
        {"/a/b/", "c", "/a/b/c"},
        {"/a/b//", "/c", "/a/b/c"},
        {"/", "c", "/c"},
        {"relative", "session.json", "relative/session.json"},
        {"/a", "c/d", "/a/c/d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory + " + " + c.name);
        EXPECT_EQ(joinPath(c.directory, c.name), c.expected);
    }
}

class RealFileManagerFiles : public ::testing::Test {
protected:
    TestSupport::TempDir dir;
    // Has to be declared after dir, because members are built in declaration order and dir.path()
    // is read here. The given "UTC" keeps the constructor from reading /etc/localtime.
    RealFileManager fileManager{HostEnvironment{dir.path(), std::nullopt, std::nullopt, "UTC"}};

    // Directory order is unspecified, so listings are sorted before they are compared.
    static std::vector<std::string> sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(RealFileManagerFiles, ReadsARegularFileExactlyWithPaddingBehindIt) {
    // The length 9 is needed: without it the string would end at the NUL after 5 characters. The
    // NUL and the 0xff byte show that content passes through as raw bytes, 10009 in all.
    const std::string content = std::string("{\"a\":\0\xff}\n", 9) + std::string(10000, 'x');
    writeFile(dir / "session.json", content);
    std::string buffer;
    ASSERT_TRUE(fileManager.readRegularFile(dir / "session.json", buffer, FileManager::defaultMaxFileBytes));
    EXPECT_EQ(buffer, content);
    // The padding is spare capacity behind the content and is not counted in size().
    EXPECT_GE(buffer.capacity() - buffer.size(), FileManager::readPadding);

    // The buffer is reused: a smaller file afterwards is read exactly, and so is an empty one.
    writeFile(dir / "small.json", "{}");
    ASSERT_TRUE(fileManager.readRegularFile(dir / "small.json", buffer, FileManager::defaultMaxFileBytes));
    EXPECT_EQ(buffer, "{}");
    EXPECT_GE(buffer.capacity() - buffer.size(), FileManager::readPadding);
    writeFile(dir / "empty.json", "");
    ASSERT_TRUE(fileManager.readRegularFile(dir / "empty.json", buffer, FileManager::defaultMaxFileBytes));
    EXPECT_EQ(buffer, "");
    EXPECT_GE(buffer.capacity() - buffer.size(), FileManager::readPadding);
}

TEST_F(RealFileManagerFiles, RefusesEverythingButARegularFileAtOnce) {
    writeFile(dir / "real.json", "{}");
    ASSERT_EQ(::mkfifo((dir / "session.json").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.json").c_str()), 0);
    // Reading follows links, so the outcome depends on the target: this link and the one to
    // /dev/zero are refused, while the one to real.json is read.
    ASSERT_EQ(::symlink((dir / "session.json").c_str(), (dir / "fifo-link.json").c_str()), 0);
    TestSupport::makeDirectories(dir / "folder.json");
    ASSERT_EQ(::symlink((dir / "real.json").c_str(), (dir / "link.json").c_str()), 0);

    struct Case {
        std::string name;
        bool readable;
    };
    // A FIFO without a writer would block a plain open() forever, and /dev/zero never ends.
    const Case cases[] = {
        {"session.json", false}, {"fifo-link.json", false}, {"zero.json", false},
        {"folder.json", false},  {"missing.json", false},   {"link.json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old text proves that a refused read clears the buffer, so a caller can't take
        // earlier content for the file's.
        std::string buffer = "left over";
        EXPECT_EQ(fileManager.readRegularFile(dir / c.name, buffer, FileManager::defaultMaxFileBytes), c.readable);
        EXPECT_EQ(buffer, c.readable ? "{}" : "");
    }
}

TEST_F(RealFileManagerFiles, NeverKeepsMoreThanMaxBytes) {
    writeFile(dir / "ten.json", "0123456789");
    std::string buffer;
    // The bound is inclusive: ten bytes fit a limit of 10. With a limit of 9 the read fails and
    // leaves nothing, rather than the first nine bytes.
    EXPECT_TRUE(fileManager.readRegularFile(dir / "ten.json", buffer, 10));
    EXPECT_EQ(buffer, "0123456789");
    EXPECT_FALSE(fileManager.readRegularFile(dir / "ten.json", buffer, 9));
    EXPECT_EQ(buffer, "");

    // Files under /proc report size 0 yet have content: the read goes on past the reported
    // size, to the end, but not past the bound.
    EXPECT_TRUE(fileManager.readRegularFile("/proc/self/cmdline", buffer, FileManager::defaultMaxFileBytes));
    EXPECT_FALSE(buffer.empty());
    EXPECT_GE(buffer.capacity() - buffer.size(), FileManager::readPadding);
    // The command line holds at least a program name and its closing NUL, so it exceeds one byte.
    EXPECT_FALSE(fileManager.readRegularFile("/proc/self/cmdline", buffer, 1));
}

TEST_F(RealFileManagerFiles, ListsNamesWithAndWithoutHiddenOnes) {
    writeFile(dir / "store/a/session.json", "{}");
    writeFile(dir / "store/.hidden/session.json", "{}");
    writeFile(dir / "store/.DS_Store", "");
    writeFile(dir / "store/plain", "");

    // Files and folders are both listed, by bare name and without descending into "a". A failed
    // listing would make value() throw and so fail the test.
    EXPECT_EQ(sorted(fileManager.contentsOfDirectory(dir / "store", false).value()),
              (std::vector<std::string>{"a", "plain"}));
    EXPECT_EQ(sorted(fileManager.contentsOfDirectory(dir / "store", true).value()),
              (std::vector<std::string>{".DS_Store", ".hidden", "a", "plain"}));
    EXPECT_EQ(fileManager.contentsOfDirectory(dir / "store/a", false).value(),
              (std::vector<std::string>{"session.json"}));

    TestSupport::makeDirectories(dir / "empty");
    // An empty folder yields an empty list, whereas the missing path, plain file and FIFO below
    // yield no list at all.
    EXPECT_EQ(fileManager.contentsOfDirectory(dir / "empty", true).value(), std::vector<std::string>{});
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(fileManager.contentsOfDirectory(dir / "missing", true));
    EXPECT_FALSE(fileManager.contentsOfDirectory(dir / "store/plain", true));
    EXPECT_FALSE(fileManager.contentsOfDirectory(dir / "fifo", true));
}

TEST_F(RealFileManagerFiles, GivesTheLinkTextUnresolved) {
    // At 1023 characters this target overfills the reader's buffers of 256 and 512 bytes and just
    // fits in 1024, so the growing loop runs twice. Its middle part is also too long for a real
    // file name, which doesn't matter, as the target is never opened.
    const std::string longTarget = "../" + std::string(1000, 'z') + "/zoneinfo/Asia/Tokyo";
    ASSERT_EQ(::symlink("../usr/share/zoneinfo/Asia/Tokyo", (dir / "relative").c_str()), 0);
    ASSERT_EQ(::symlink(longTarget.c_str(), (dir / "long").c_str()), 0);
    writeFile(dir / "plain", "");

    EXPECT_EQ(fileManager.destinationOfSymbolicLink(dir / "relative"), "../usr/share/zoneinfo/Asia/Tokyo");
    EXPECT_EQ(fileManager.destinationOfSymbolicLink(dir / "long"), longTarget);
    // A file that is not a link gives the same answer as a missing one.
    EXPECT_EQ(fileManager.destinationOfSymbolicLink(dir / "plain"), std::nullopt);
    EXPECT_EQ(fileManager.destinationOfSymbolicLink(dir / "missing"), std::nullopt);
}

}  // namespace
