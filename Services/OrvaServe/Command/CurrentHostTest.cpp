/*
 * Checks the bundle identifier lookup against real files laid out like an app bundle in a
 * temporary directory. One test varies what Info.plist holds, the other varies where it and the
 * executable lie. The two helpers produce the XML and binary forms of a property list, since both
 * must be understood.
 */
#include "Command/CurrentHost.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

#include <unistd.h>

using TestSupport::writeFile;

namespace {

std::string infoPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Setting the item hands the string node to the dictionary, so freeing the dictionary frees both.
// The serialized bytes are a separate allocation, copied out and then freed here.
std::string binaryInfoPlist(const std::string& identifier) {
    plist_t dictionary = plist_new_dict();
    plist_dict_set_item(dictionary, "CFBundleIdentifier", plist_new_string(identifier.c_str()));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dictionary, &bytes, &length);
    plist_free(dictionary);
    // The length is passed because a binary property list may hold NUL bytes, where a plain C
    // string would end.
    std::string out(bytes, length);
    std::free(bytes);
    return out;
}

TEST(EnclosingAppBundle, ReadsTheIdentifierBesideTheExecutablesFolder) {
    struct Case {
        std::string name;
        std::optional<std::string> info;  // nothing: no Info.plist
        std::string expected;
    };
    // A text value comes back as it stands, spaces or emptiness included; the other rows fall back
    // to the release identifier.
    const Case cases[] = {
        {"XML", infoPlist("<dict><key>CFBundleIdentifier</key><string>com.example.Dev</string></dict>"),
         "com.example.Dev"},
        {"binary", binaryInfoPlist("com.example.Binary"), "com.example.Binary"},
        {"untrimmed", infoPlist("<dict><key>CFBundleIdentifier</key><string> spaced </string></dict>"), " spaced "},
        {"empty text", infoPlist("<dict><key>CFBundleIdentifier</key><string></string></dict>"), ""},
        {"number", infoPlist("<dict><key>CFBundleIdentifier</key><integer>7</integer></dict>"), "com.OrvaApp.app"},
        {"key absent", infoPlist("<dict><key>CFBundleName</key><string>Orvane</string></dict>"), "com.OrvaApp.app"},
        {"not a dictionary", infoPlist("<array><string>com.example.Dev</string></array>"), "com.OrvaApp.app"},
        {"malformed", "<plist><dict><key>CFBundleIdentifier</key><string>x", "com.OrvaApp.app"},
        {"no file", std::nullopt, "com.OrvaApp.app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps an earlier Info.plist from turning up in the "no
        // file" case.
        TestSupport::TempDir dir;
        writeFile(dir / "X.app/Contents/MacOS/ov-serve", "");
        if (c.info) writeFile(dir / "X.app/Contents/Info.plist", *c.info);
        EXPECT_EQ(enclosingAppBundleIdentifier(dir / "X.app/Contents/MacOS/ov-serve"), c.expected);
    }
}

TEST(EnclosingAppBundle, OnlyTheParentOfTheExecutablesFolderCounts) {
    TestSupport::TempDir dir;
    const std::string identifier = infoPlist("<dict><key>CFBundleIdentifier</key><string>com.example.Dev</string></dict>");
    writeFile(dir / "X.app/Contents/Info.plist", identifier);
    writeFile(dir / "X.app/Contents/MacOS/ov-serve", "");
    // A decoy beside the executable: reading it would give "wrong".
    writeFile(dir / "X.app/Contents/MacOS/Info.plist", infoPlist("<dict><key>CFBundleIdentifier</key><string>wrong</string></dict>"));

    EXPECT_EQ(enclosingAppBundleIdentifier(dir / "X.app/Contents/MacOS/ov-serve"), "com.example.Dev");
    // Here the executable's folder is Contents, so the lookup goes to X.app/Info.plist, which does
    // not exist, although Contents/Info.plist lies right beside the executable.
    EXPECT_EQ(enclosingAppBundleIdentifier(dir / "X.app/Contents/ov-serve"), "com.OrvaApp.app");
    // The executable path could not be had: the root directory.
    EXPECT_EQ(enclosingAppBundleIdentifier("/"), "com.OrvaApp.app");
}

}  // namespace
