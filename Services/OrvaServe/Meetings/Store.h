#pragma once
// Names shared with the host application, and where the store and its settings are found.

#include "Platform/FileManager.h"
#include "Platform/Preferences.h"

#include <cctz/time_zone.h>

#include <string>
#include <string_view>

namespace OrvaServeMeetings {

inline constexpr std::string_view toolName = "ov-serve";
inline constexpr std::string_view accessDefaultsKey = "OrvaServeMeetingAccessEnabled";
inline constexpr std::string_view releaseBundleIdentifier = "com.OrvaApp.app";
inline constexpr std::string_view customSummaryPromptDefaultsKey = "MeetingSummaryCustomPrompt";
// The link whose target names the system zone.
inline constexpr std::string_view systemZoneLink = "/etc/localtime";

// The store root: the first Application Support directory (or <home>/Library/Application
// Support when there is none) followed by Orvane/Meetings. Not checked for existence.
std::string defaultRoot(const OrvaServePlatform::FileManager& fileManager);

// The name of a meeting folder's session file, and that file of the meeting folder `folder`.
inline constexpr std::string_view sessionFileName = "session.json";
std::string sessionPath(const std::string& folder);

// True when the access preference of `bundleIdentifier` is Boolean true or the number 1.
bool isAccessEnabled(const std::string& bundleIdentifier, const OrvaServePlatform::Preferences& preferences);

// The custom summary prompt exactly as stored; empty when absent or not a text.
std::string customSummaryPrompt(const std::string& bundleIdentifier,
                                const OrvaServePlatform::Preferences& preferences);

// The zone named by the target of the systemZoneLink link (the part after the first
// "/zoneinfo/"); the file manager's current zone when the link, the marker or the zone is
// missing.
cctz::time_zone systemTimeZone(const OrvaServePlatform::FileManager& fileManager);

}  // namespace OrvaServeMeetings
