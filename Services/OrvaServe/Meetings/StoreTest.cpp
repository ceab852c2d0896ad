/*
 * Checks how the meetings code finds its storage folder, reads its two settings and picks a time
 * zone, using test doubles in place of the real host. Most tests walk a table of cases, and
 * SCOPED_TRACE adds the current row to a failure message. The settings tests write real property
 * lists into a temporary folder and read them back through the production reader, while the folder
 * and time zone tests set fields on a fake file manager.
 */
#include "Meetings/Store.h"

#include "Platform/Host.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace OrvaServeMeetings;
using OrvaServePlatform::PropertyListPreferences;
using TestSupport::writeFile;

namespace {

TEST(StoreLocation, RootIsBelowTheFirstApplicationSupportFolder) {
    struct Case {
        std::vector<std::string> applicationSupport;
        std::string expected;
    };
    // Rows in turn: a later folder is ignored, a trailing slash is not doubled, and an empty list
    // falls back to a path below the home folder given to the file manager.
    const Case cases[] = {
        {{"/data/support", "/second"}, "/data/support/Orvane/Meetings"},
        {{"/data/support/"}, "/data/support/Orvane/Meetings"},
        {{}, "/Users/someone/Library/Application Support/Orvane/Meetings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TestSupport::TestFileManager fileManager("/Users/someone");
        fileManager.applicationSupport = c.applicationSupport;
        EXPECT_EQ(defaultRoot(fileManager), c.expected);
    }
}

// The head leaves the dict and plist elements open, so a file is well formed only once the tail
// follows.
const std::string plistHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
const std::string plistTail = "</dict>\n</plist>\n";

class StorePreferences : public ::testing::Test {
protected:
    TestSupport::TempDir dir;
    // Must stay below dir: members are initialised in declaration order, and this one needs the
    // folder's path.
    PropertyListPreferences preferences{dir.path()};

    // Leaves one key in the file, so a test sees no other setting. valueXml goes in unescaped and
    // must already be valid XML, with & written as &amp;.
    void store(const std::string& key, const std::string& valueXml) {
        writeFile(dir / "com.OrvaApp.app.plist", plistHead + "<key>" + key + "</key>" + valueXml + "\n" + plistTail);
    }
};

TEST_F(StorePreferences, AccessIsOnOnlyForTrueOrTheNumberOne) {
    struct Case {
        std::string valueXml;
        bool expected;
    };
    // Numbers count by exact value: 1.0 is on, but 1.5 must not be truncated to 1. Strings stay
    // off even when they spell a true value.
    const Case cases[] = {
        {"<true/>", true},
        {"<false/>", false},
        {"<integer>1</integer>", true},
        {"<integer>0</integer>", false},
        {"<integer>2</integer>", false},
        {"<integer>-1</integer>", false},
        {"<real>1.0</real>", true},
        {"<real>1.5</real>", false},
        {"<real>0.0</real>", false},
        {"<string>yes</string>", false},
        {"<string>1</string>", false},
        {"<string>true</string>", false},
        {"<date>2026-03-07T09:05:00Z</date>", false},
        {"<array><true/></array>", false},
        {"<dict><key>on</key><true/></dict>", false},
        {"<data>AQ==</data>", false},
    };
    // One preferences object serves all rows while the file changes beneath it, so keeping the
    // first answer would fail at the second row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueXml);
        store(std::string(accessDefaultsKey), c.valueXml);
        EXPECT_EQ(isAccessEnabled("com.OrvaApp.app", preferences), c.expected);
    }
}

TEST_F(StorePreferences, AccessIsOffWithoutAReadableValue) {
    EXPECT_FALSE(isAccessEnabled("com.OrvaApp.app", preferences));  // no file

    store("SomethingElse", "<true/>");
    EXPECT_FALSE(isAccessEnabled("com.OrvaApp.app", preferences));

    // The tail is left out on purpose: the key and its true value are present, yet an unclosed
    // document must not switch access on.
    writeFile(dir / "com.OrvaApp.app.plist", plistHead + "<key>" + std::string(accessDefaultsKey) + "</key><true/>");
    EXPECT_FALSE(isAccessEnabled("com.OrvaApp.app", preferences));  // malformed

    // Another application's switch, and identifiers that name no file.
    store(std::string(accessDefaultsKey), "<true/>");
    // Appending ".plist" to the identifiers "" and "." would give exactly these two names. Both
    // files hold a true switch, so a lookup that merely joined the strings would wrongly report
    // access.
    writeFile(dir / ".plist", plistHead + "<key>" + std::string(accessDefaultsKey) + "</key><true/>" + plistTail);
    writeFile(dir / "..plist", plistHead + "<key>" + std::string(accessDefaultsKey) + "</key><true/>" + plistTail);
    // Shows that the real switch is on, so the refusals below come from the identifier alone.
    EXPECT_TRUE(isAccessEnabled("com.OrvaApp.app", preferences));
    for (const char* other : {"com.other.app", "", ".", "..", "x/com.OrvaApp.app"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(isAccessEnabled(other, preferences));
    }
}

TEST_F(StorePreferences, CustomPromptIsTheTextAsStored) {
    struct Case {
        std::string valueXml, expected;
    };
    const Case cases[] = {
        {"<string>  Keep the spaces \n</string>", "  Keep the spaces \n"},
        {"<string></string>", ""},
        {"<string>Bullets &amp; “quotes”</string>", "Bullets & “quotes”"},
        {"<integer>5</integer>", ""},
        {"<true/>", ""},
        {"<array><string>x</string></array>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueXml);
        store(std::string(customSummaryPromptDefaultsKey), c.valueXml);
        EXPECT_EQ(customSummaryPrompt("com.OrvaApp.app", preferences), c.expected);
    }
    // A missing key gives the same empty text as an empty string or a value of another type.
    store("Other", "<string>x</string>");
    EXPECT_EQ(customSummaryPrompt("com.OrvaApp.app", preferences), "");
}

TEST(SystemTimeZone, NamesTheZoneAfterTheFirstZoneinfoFolder) {
    struct Case {
        std::string description;
        std::optional<std::string> link;  // nothing: /etc/localtime is no link
        std::string expected;             // "current" for the file manager's zone
    };
    // The name is what follows the first "/zoneinfo/". In the second marker row that leaves
    // "b/zoneinfo/Europe/Paris", which is no zone; searching from the end would wrongly find
    // Europe/Paris.
    const Case cases[] = {
        {"regular file or missing", std::nullopt, "current"},
        {"usual target", "/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        {"other database folder", "/var/db/timezone/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        {"relative target", "../usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"UTC", "/usr/share/zoneinfo/Etc/UTC", "Etc/UTC"},
        {"no marker", "/etc/zones/Europe/Paris", "current"},
        {"marker without slash before", "zoneinfo/Europe/Paris", "current"},
        {"second marker", "/a/zoneinfo/b/zoneinfo/Europe/Paris", "current"},
        {"unknown zone", "/usr/share/zoneinfo/Nowhere/Zone", "current"},
        {"nothing after the marker", "/usr/share/zoneinfo/", "current"},
        {"escaping the database", "/usr/share/zoneinfo/../../../etc/passwd", "current"},
        {"absolute after the marker", "/usr/share/zoneinfo//etc/localtime", "current"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        TestSupport::TestFileManager fileManager;
        // No link in the table points to this zone, so seeing it in a result proves the fallback
        // was taken.
        fileManager.zone = OrvaServePlatform::timeZoneNamed("Asia/Kolkata").value();
        fileManager.links["/etc/localtime"] = c.link;
        EXPECT_EQ(systemTimeZone(fileManager).name(), c.expected == "current" ? "Asia/Kolkata" : c.expected);
    }
}

}  // namespace
