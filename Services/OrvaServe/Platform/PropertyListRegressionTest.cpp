// Inputs the property-list fuzz target found, kept so that they stay harmless. The files
// themselves are under fuzz/regressions/property-list/.

#include "Platform/PropertyList.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using OrvaServePlatform::PreferenceValue;
using OrvaServePlatform::propertyListDictionary;

namespace {

// {key: true}, the key object given as its encoded bytes.
std::string dictionaryWithKey(const std::string& keyObject) {
    return TestSupport::binaryPropertyList({std::string("\xD1\x01\x02", 3), keyObject, "\x09"});
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// libplist asserts that a key's length equals its C-string length, so a UTF-16 key holding
// U+0000 aborted the process: every command, since the entry reads the preferences first.
TEST(PropertyListRegression, Utf16KeyHoldingNulIsRefusedNotFatal) {
    const std::string nulKey = dictionaryWithKey(bytes({0x63, 0x00, 'a', 0x00, 0x00, 0x00, 'b'}));
    EXPECT_EQ(propertyListDictionary(nulKey), std::nullopt);

    // The input as the fuzzer found it: a preferences file with its keys damaged.
    const std::string found = bytes({
        0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd2, 0x01, 0x02, 0x03, 0x04, 0x5f, 0x10, 0x1a, 0x4d, 0x65,
        0x65, 0x61, 0x53, 0x00, 0x00, 0x00, 0x03, 0x4d, 0x65, 0x65, 0x2d, 0x2d, 0x3e, 0x67, 0x41, 0x63, 0x6f, 0x6d,
        0x50, 0x3c, 0x2f, 0x64, 0x61, 0x74, 0x65, 0x3e, 0x1d, 0x4f, 0x72, 0x76, 0x61, 0x53, 0x00, 0x00, 0x00, 0x03,
        0x4d, 0x65, 0x65, 0x2d, 0x2d, 0x3e, 0x67, 0x41, 0x63, 0x63, 0x65, 0x73, 0x73, 0x45, 0x6e, 0x61, 0x62, 0x6c,
        0x65, 0x64, 0x50, 0x10, 0x01, 0x08, 0x0d, 0x2a, 0x4a, 0x4b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x4d});
    EXPECT_EQ(propertyListDictionary(found), std::nullopt);
}

TEST(PropertyListRegression, KeysAndTextsWithoutThatFaultStillRead) {
    using Dictionary = std::map<std::string, PreferenceValue>;
    struct Case {
        const char* name;
        std::string plist;
        Dictionary expected;
    };
    const Case cases[] = {
        {"UTF-16 key", dictionaryWithKey(bytes({0x62, 0x00, 0xFC, 0x00, 'x'})), Dictionary{{"\xC3\xBCx", true}}},
        {"UTF-16 key with a NUL byte in one unit", dictionaryWithKey(bytes({0x61, 0x01, 0x00})),
         Dictionary{{"\xC4\x80", true}}},
        {"UTF-16 text holding U+0000",
         TestSupport::binaryPropertyList({std::string("\xD1\x01\x02", 3), "\x51k", bytes({0x63, 0x00, 'a', 0x00, 0x00, 0x00, 'b'})}),
         Dictionary{{"k", std::string("a\0b", 3)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(propertyListDictionary(c.plist), c.expected);
    }
}

}  // namespace
