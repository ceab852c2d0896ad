/*
 * Works out where the meeting store lies and reads the settings that govern it. Everything comes
 * through the FileManager and Preferences passed in, and nothing is kept between calls, so each
 * call sees the current state. A missing or unusable value leads to a fallback, not an error.
 */
#include "Meetings/Store.h"

#include "Platform/Host.h"

#include <variant>

namespace OrvaServeMeetings {

std::string sessionPath(const std::string& folder) { return OrvaServePlatform::joinPath(folder, std::string(sessionFileName)); }

std::string defaultRoot(const OrvaServePlatform::FileManager& fileManager) {
    const std::vector<std::string> supportDirectories = fileManager.applicationSupportDirectories();
    const std::string base = supportDirectories.empty()
                                 ? OrvaServePlatform::joinPath(fileManager.homeDirectory(), "Library/Application Support")
                                 : supportDirectories.front();
    return OrvaServePlatform::joinPath(OrvaServePlatform::joinPath(base, "Orvane"), "Meetings");
}

bool isAccessEnabled(const std::string& bundleIdentifier, const OrvaServePlatform::Preferences& preferences) {
    const auto value = preferences.copyAppValue(std::string(accessDefaultsKey), bundleIdentifier);
    if (!value) return false;
    // Tried by stored type: a text such as "true" or "1" matches neither branch and leaves access
    // off.
    if (const bool* flag = std::get_if<bool>(&*value)) return *flag;
    // A number counts as a switch only when it is exactly 1 (on) or 0 (off).
    if (const double* number = std::get_if<double>(&*value)) return *number == 1.0;
    return false;
}

std::string customSummaryPrompt(const std::string& bundleIdentifier, const OrvaServePlatform::Preferences& preferences) {
    const auto value = preferences.copyAppValue(std::string(customSummaryPromptDefaultsKey), bundleIdentifier);
    if (!value) return {};
    // A stored empty text and a missing one look the same to the caller.
    if (const std::string* text = std::get_if<std::string>(&*value)) return *text;
    return {};
}

cctz::time_zone systemTimeZone(const OrvaServePlatform::FileManager& fileManager) {
    const auto target = fileManager.destinationOfSymbolicLink(std::string(systemZoneLink));
    if (!target) return fileManager.currentTimeZone();
    constexpr std::string_view marker = "/zoneinfo/";
    const std::size_t found = target->find(marker);
    if (found == std::string::npos) return fileManager.currentTimeZone();
    // For /usr/share/zoneinfo/Europe/Paris the marker is found at 10 and is 10 long, so the name
    // starts at 20: Europe/Paris.
    const auto zone = OrvaServePlatform::timeZoneNamed(target->substr(found + marker.size()));
    return zone ? *zone : fileManager.currentTimeZone();
}

}  // namespace OrvaServeMeetings
