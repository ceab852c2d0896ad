#include "Platform/RegularFile.h"

#include "Platform/FileManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace OrvaServePlatform;

namespace {

// One buffer read many files of many sizes, as a pass over the store does: whatever its
// allocation's place in memory (large ones sit 16 bytes past a page, where reading is moved
// aside and back), every read gives the file exactly, with the promised room behind it.
TEST(ReadWholeRegularFile, ExactIntoAReusedBufferOfAnySizeAndPlace) {
    TestSupport::TempDir dir;
    std::vector<std::string> contents;
    for (const std::size_t size : {0u, 1u, 63u, 64u, 65u, 4095u, 4096u, 200000u, 17u, 131072u, 300000u, 5u}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + size) % 26);
        contents.push_back(bytes);
        TestSupport::writeFile(dir / ("f" + std::to_string(contents.size())), bytes);
    }
    std::string reused;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < contents.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "file of " << contents[i].size() << " bytes, round " << round);
            std::string fresh;
            for (std::string* into : {&reused, &fresh}) {
                ASSERT_TRUE(readWholeRegularFile(dir / ("f" + std::to_string(i + 1)), *into, FileManager::defaultMaxFileBytes));
                EXPECT_TRUE(*into == contents[i]);
                EXPECT_GE(into->capacity() - into->size(), FileManager::readPadding);
            }
        }
    }
    // A refused read leaves nothing behind.
    EXPECT_FALSE(readWholeRegularFile(dir / "missing", reused, FileManager::defaultMaxFileBytes));
    EXPECT_TRUE(reused.empty());
    EXPECT_FALSE(readWholeRegularFile(dir / "f8", reused, 199999));
    EXPECT_TRUE(reused.empty());
}

}  // namespace
