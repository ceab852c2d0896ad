#include "Platform/ZoneFile.h"

#include "Platform/Host.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <sys/stat.h>

using OrvaServePlatform::timeZoneFromFile;
using TestSupport::writeFile;

namespace {

// Hours east of UTC in `zone` at a moment in January.
long hoursEast(const cctz::time_zone& zone) {
    const auto january = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01 00:00 UTC
    return zone.lookup(january).offset / 3600;
}

std::string zoneBytes(const std::string& name) { return TestSupport::readFile("/usr/share/zoneinfo/" + name); }

TEST(ZoneFile, AFileLoadsWhatItHoldsNowNotWhatItHeldWhenFirstLoaded) {
    TestSupport::TempDir dir;
    const std::string path = dir / "localtime";
    writeFile(path, zoneBytes("Asia/Tokyo"));
    const auto tokyo = timeZoneFromFile(path);
    ASSERT_TRUE(tokyo);
    EXPECT_EQ(hoursEast(*tokyo), 9);
    // Rewritten in place, as a copied zone file is when the zone changes.
    writeFile(path, zoneBytes("America/New_York"));
    const auto newYork = timeZoneFromFile(path);
    ASSERT_TRUE(newYork);
    EXPECT_EQ(hoursEast(*newYork), -5);
    // The same bytes again are the same zone.
    writeFile(path, zoneBytes("Asia/Tokyo"));
    EXPECT_TRUE(timeZoneFromFile(path) == tokyo);
    // Without a TZ, the current zone follows the file the same way.
    const OrvaServePlatform::HostEnvironment environment{"/nonexistent", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(hoursEast(OrvaServePlatform::currentTimeZone(environment, path)), 9);
    writeFile(path, zoneBytes("Europe/Berlin"));
    EXPECT_EQ(hoursEast(OrvaServePlatform::currentTimeZone(environment, path)), 1);
}

TEST(ZoneFile, WhatIsNoZoneFileIsNoZone) {
    TestSupport::TempDir dir;
    writeFile(dir / "text", "not a zone file");
    writeFile(dir / "empty", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const std::string name : {"text", "empty", "fifo", "missing"})
        EXPECT_FALSE(timeZoneFromFile(dir / name)) << name;
    // A name from the environment never reaches a zone loaded from bytes.
    EXPECT_FALSE(OrvaServePlatform::timeZoneNamed(std::string("\0zone-bytes:", 12)));
}

}  // namespace
