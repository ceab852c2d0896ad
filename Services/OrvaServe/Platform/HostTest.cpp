/*
 * Tests how the environment's values become a time zone, a home directory, a data folder and
 * preference lookups. Most tests build a HostEnvironment by hand instead of reading the process's
 * own, so each variable can be unset, empty, malformed or valid at will. Tables of cases pair an
 * input with its expected result, and SCOPED_TRACE names the failing row. Zone tests rely on the
 * tz database installed on the machine, and tests that need files write them to a temporary
 * directory.
 */
#include "Platform/Host.h"

#include "Platform/Executable.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctz/civil_time.h>

#include <filesystem>

#include <pwd.h>
#include <unistd.h>

using namespace OrvaServePlatform;
using TestSupport::writeFile;

namespace {

// The zone's UTC offset in seconds on 15 January 2026 at noon UTC.
int januaryOffset(const cctz::time_zone& zone) {
    // A fixed winter date keeps daylight saving out of the result: Berlin is at 3600 here,
    // whatever day the test runs.
    const auto instant = cctz::convert(cctz::civil_second(2026, 1, 15, 12, 0, 0), cctz::utc_time_zone());
    return zone.lookup(instant).offset;
}

// An empty optional means TZ is unset, which is a different case from an empty string.
HostEnvironment withTz(std::optional<std::string> tz) {
    return HostEnvironment{"/home/someone", std::nullopt, std::nullopt, std::move(tz)};
}

TEST(HostTimeZone, FollowsTz) {
    struct Case {
        std::string tz;
        std::string expectedName;
        int expectedOffset;
    };
    // The refused forms name Tokyo or a nine-hour shift where they can, so accepting one would
    // show as an offset of 32400 instead of 0. "CET-1CEST" is a POSIX rule rather than a database
    // name, so it also ends as UTC.
    const Case cases[] = {
        {"", "UTC", 0},
        {":", "UTC", 0},
        {"UTC", "UTC", 0},
        {"Europe/Berlin", "Europe/Berlin", 3600},
        {":Europe/Berlin", "Europe/Berlin", 3600},
        {"Asia/Tokyo", "Asia/Tokyo", 9 * 3600},
        {"Nowhere/Zone", "UTC", 0},
        {"../../etc/passwd", "UTC", 0},
        {":/usr/share/zoneinfo/Asia/Tokyo", "UTC", 0},
        {"file:Asia/Tokyo", "UTC", 0},
        {"libc:Asia/Tokyo", "UTC", 0},
        {"Fixed/UTC+09:00:00", "UTC", 0},
        {"CET-1CEST", "UTC", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        const cctz::time_zone zone = currentTimeZone(withTz(c.tz));
        // The name is checked besides the offset, since other zones share Berlin's 3600 in
        // January.
        EXPECT_EQ(zone.name(), c.expectedName);
        EXPECT_EQ(januaryOffset(zone), c.expectedOffset);
    }
}

TEST(HostTimeZone, WithoutTzReadsTheLocaltimeFile) {
    TestSupport::TempDir dir;
    // The copy has a name that says nothing about Tokyo, so the right offset can only come from
    // the file's content.
    std::filesystem::copy_file("/usr/share/zoneinfo/Asia/Tokyo", dir / "localtime");
    writeFile(dir / "not-a-zone", "garbage");

    EXPECT_EQ(januaryOffset(currentTimeZone(withTz(std::nullopt), dir / "localtime")), 9 * 3600);
    EXPECT_EQ(currentTimeZone(withTz(std::nullopt), dir / "missing").name(), "UTC");
    EXPECT_EQ(currentTimeZone(withTz(std::nullopt), dir / "not-a-zone").name(), "UTC");
    // TZ, even empty, wins over the file.
    EXPECT_EQ(currentTimeZone(withTz(""), dir / "localtime").name(), "UTC");
}

TEST(HostTimeZone, NamesOnlyZonesInTheDatabase) {
    struct Case {
        std::string identifier;
        bool found;
    };
    // "Europe" is a folder of the database, not a zone. Several refused paths would lead to a real
    // zone file if followed, so they fail because of their form. The last row needs its length of
    // 14, as the text would otherwise end at the NUL and become the valid "Europe/Paris".
    const Case cases[] = {
        {"UTC", true},
        {"Etc/UTC", true},
        {"Europe/Paris", true},
        {"America/Argentina/Buenos_Aires", true},
        {"Nowhere/Zone", false},
        {"", false},
        {"Europe", false},
        {"/usr/share/zoneinfo/Europe/Paris", false},
        {"../zoneinfo/Europe/Paris", false},
        {"Europe/../Europe/Paris", false},
        {"Europe/Paris/..", false},
        {"b/zoneinfo/Europe/Paris", false},
        {"file:Europe/Paris", false},
        {"libc:Europe/Paris", false},
        {"Fixed/UTC+01:00:00", false},
        {std::string("Europe/Paris\0x", 14), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const auto zone = timeZoneNamed(c.identifier);
        EXPECT_EQ(zone.has_value(), c.found);
        if (zone) {
            // The zone keeps the name it was asked for: "Etc/UTC" does not turn into "UTC".
            EXPECT_EQ(zone->name(), c.identifier);
        }
    }
}

TEST(HostPaths, HomeComesFromHomeOrThePasswordDatabase) {
    EXPECT_EQ(homeDirectory(HostEnvironment{"/home/x", std::nullopt, std::nullopt, std::nullopt}), "/home/x");

    const passwd* entry = ::getpwuid(::getuid());
    // Repeats the fallback of homeDirectory, down to "/" for a user without an entry or home, so
    // the test holds for whichever user runs it.
    const std::string fromDatabase = entry && entry->pw_dir && *entry->pw_dir ? entry->pw_dir : "/";
    // An empty HOME has to act like an unset one, which the next line checks with nothing set at
    // all.
    EXPECT_EQ(homeDirectory(HostEnvironment{"", std::nullopt, std::nullopt, std::nullopt}), fromDatabase);
    EXPECT_EQ(homeDirectory(HostEnvironment{}), fromDatabase);
}

TEST(HostPaths, ExecutablePathIsTheRealFileWithoutLinks) {
    const std::string path = realExecutablePath();
    ASSERT_TRUE(path.starts_with('/'));
    // canonical resolves links and dot steps, so an unchanged result shows that the path had none.
    EXPECT_EQ(std::filesystem::canonical(path).string(), path);
    // Compares the files themselves rather than their names, which ties the path to the running
    // program.
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

TEST(HostPaths, ApplicationSupportAndZoneOfTheRealFileManager) {
    struct Case {
        std::optional<std::string> xdgDataHome;
        std::string expected;
    };
    // Only an absolute XDG_DATA_HOME is used; an unset, empty or relative one gives the folder
    // under home.
    const Case cases[] = {
        {std::nullopt, "/home/x/.local/share"},
        {"", "/home/x/.local/share"},
        {"relative/data", "/home/x/.local/share"},
        {"/data/home", "/data/home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdgDataHome.value_or("(unset)"));
        // Neither /home/x nor /data/home has to exist, because the constructor only composes these
        // paths.
        const RealFileManager fileManager(HostEnvironment{"/home/x", c.xdgDataHome, std::nullopt, "Asia/Tokyo"});
        EXPECT_EQ(fileManager.applicationSupportDirectories(), std::vector<std::string>{c.expected});
        EXPECT_EQ(fileManager.homeDirectory(), "/home/x");
        EXPECT_EQ(fileManager.currentTimeZone().name(), "Asia/Tokyo");
    }
}

TEST(PropertyListPreferences, LooksUpOneFilePerApplication) {
    TestSupport::TempDir dir;
    // Both files hold the same key with opposite values, so reading the wrong application's file
    // would show.
    const std::string on = "<plist version=\"1.0\"><dict><key>k</key><true/></dict></plist>";
    const std::string off = "<plist version=\"1.0\"><dict><key>k</key><false/></dict></plist>";
    writeFile(dir / "config/com.example.app.plist", on);
    writeFile(dir / "config/other.app.plist", off);
    // Files that only a malformed application id could reach.
    writeFile(dir / "config/.plist", on);
    // The id "." plus ".plist" would give this name, and ".." gives the next one. As these files
    // exist and hold the key, an empty result proves that the id was refused, not that a file was
    // missing.
    writeFile(dir / "config/..plist", on);
    writeFile(dir / "config/...plist", on);
    writeFile(dir / "config/sub/app.plist", on);
    // Lies one level above the preferences folder, where the id "../com.example.app" would lead.
    writeFile(dir / "com.example.app.plist", on);
    // Has no extension because a C call would cut "nul\0x.plist" at the NUL and open this file.
    writeFile(dir / "config/nul", on);

    const PropertyListPreferences preferences(dir / "config");
    struct Case {
        std::string applicationID, key;
        std::optional<PreferenceValue> expected;
    };
    // A stored false has to come back as a value, distinct from the absent result of a missing key
    // or file.
    const Case cases[] = {
        {"com.example.app", "k", true},
        {"other.app", "k", false},
        {"com.example.app", "absent", std::nullopt},
        {"missing.app", "k", std::nullopt},
        {"", "k", std::nullopt},
        {".", "k", std::nullopt},
        {"..", "k", std::nullopt},
        {"sub/app", "k", std::nullopt},
        {"../com.example.app", "k", std::nullopt},
        {std::string("nul\0x", 5), "k", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.applicationID + " " + c.key);
        EXPECT_EQ(preferences.copyAppValue(c.key, c.applicationID), c.expected);
    }
}

TEST(PropertyListPreferences, FolderFollowsXdgConfigHome) {
    TestSupport::TempDir dir;
    const std::string on = "<plist version=\"1.0\"><dict><key>k</key><true/></dict></plist>";
    writeFile(dir / "home/.config/app.plist", on);
    // Holds a string where the other file holds true, so the value tells which folder was read.
    writeFile(dir / "xdg/app.plist", "<plist version=\"1.0\"><dict><key>k</key><string>xdg</string></dict></plist>");

    struct Case {
        std::optional<std::string> xdgConfigHome;
        PreferenceValue expected;
    };
    // The relative "xdg" is ignored in favour of the home folder; only the absolute path in the
    // last row switches to the other file.
    const Case cases[] = {
        {std::nullopt, true},
        {"", true},
        {"xdg", true},
        {dir / "xdg", std::string("xdg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdgConfigHome.value_or("(unset)"));
        const auto preferences =
            PropertyListPreferences::forEnvironment(HostEnvironment{dir / "home", std::nullopt, c.xdgConfigHome, "UTC"});
        EXPECT_EQ(preferences.copyAppValue("k", "app"), c.expected);
    }
}

}  // namespace
