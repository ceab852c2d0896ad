/*
 * Finds the app bundle identifier from the executable's path and builds the host that one command
 * runs against. The identifier picks which preferences are read, so it has to be known before
 * withCurrentHost is called. withCurrentHost reads the preferences and then hands over to
 * withHostOf, which adds the clock, root and zone; a caller that already holds the switch and the
 * prompt can enter there directly. The host is lent to a callback rather than returned.
 */
#include "Command/CurrentHost.h"

#include "Command/Run.h"
#include "Meetings/Store.h"
#include "Platform/Host.h"
#include "Platform/PropertyList.h"

#include <chrono>
#include <variant>

namespace {

// The folder holding `path`: everything before its last component.
std::string parentFolder(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    // Searching from `end - 1` skips trailing slashes: "/a/b//" gives end 4, finds the slash at 2
    // and yields "/a". For an empty path `end - 1` wraps to npos, nothing is found and the answer
    // is ".".
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string enclosingAppBundleIdentifier(const std::string& executablePath) {
    // X.app/Contents/MacOS/ov-serve is described by X.app/Contents/Info.plist.
    const std::string folder = parentFolder(executablePath);
    // The root is emptied first so the path starts with one slash, "/../Info.plist", and not two.
    const std::string infoPlist = (folder == "/" ? std::string() : folder) + "/../Info.plist";
    if (const auto dictionary = OrvaServePlatform::propertyListDictionaryAtPath(infoPlist)) {
        const auto found = dictionary->find("CFBundleIdentifier");
        if (found != dictionary->end()) {
            if (const std::string* identifier = std::get_if<std::string>(&found->second)) return *identifier;
        }
    }
    return std::string(OrvaServeMeetings::releaseBundleIdentifier);
}

void withCurrentHost(const std::string& executable, const std::string& bundleIdentifier,
                     const OrvaServePlatform::HostEnvironment& environment, OrvaServeMeetings::StoreCache* cache,
                     const std::function<void(const OrvaServeCommand::Host&)>& use) {
    // The file manager and the host live only for this call, so `use` must not keep a reference to
    // either.
    const OrvaServePlatform::RealFileManager fileManager(environment);
    const auto preferences = OrvaServePlatform::PropertyListPreferences::forEnvironment(environment);
    withHostOf(executable, OrvaServeMeetings::isAccessEnabled(bundleIdentifier, preferences),
               OrvaServeMeetings::customSummaryPrompt(bundleIdentifier, preferences), fileManager, cache, use);
}

void withHostOf(const std::string& executable, bool accessEnabled, const std::string& customPrompt,
                const OrvaServePlatform::FileManager& fileManager, OrvaServeMeetings::StoreCache* cache,
                const std::function<void(const OrvaServeCommand::Host&)>& use) {
    // Counting in double seconds keeps the fraction: 1500 ms after the epoch is 1.5.
    const auto now = OrvaServeMeetings::Date::fromUnix(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The values are positional and must follow the order Host expects.
    const OrvaServeCommand::Host host{OrvaServeMeetings::defaultRoot(fileManager),
                                      accessEnabled,
                                      executable,
                                      customPrompt,
                                      now,
                                      fileManager.currentTimeZone(),
                                      fileManager,
                                      cache};
    use(host);
}
