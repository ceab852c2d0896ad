#pragma once
// Gathering the host: what both entries learn from where their executable lies, and what a
// command reads besides its words as the machine stands at the moment of the call.

#include <functional>
#include <string>

// The "CFBundleIdentifier" text of the Info.plist in the parent of the folder holding the
// executable at `executablePath`, unchanged (even when empty); the release bundle identifier
// when that file is missing, unreadable, not a dictionary, or the value is not a text.
std::string enclosingAppBundleIdentifier(const std::string& executablePath);

namespace OrvaServeCommand {
struct Host;
}
namespace OrvaServeMeetings {
class StoreCache;
}
namespace OrvaServePlatform {
class FileManager;
struct HostEnvironment;
}

// Gathers what a command reads besides its words as the host stands now (a file manager with
// the current zone, the preferences of `bundleIdentifier`, the store root, the clock) and calls
// `use` once with it; `cache` is passed on as given. Reads nothing but files and the clock.
void withCurrentHost(const std::string& executable, const std::string& bundleIdentifier,
                     const OrvaServePlatform::HostEnvironment& environment, OrvaServeMeetings::StoreCache* cache,
                     const std::function<void(const OrvaServeCommand::Host&)>& use);

// Calls `use` once with the host of one call made of what the caller gathered (the access
// switch, the custom prompt, the file manager) and what is read now: the clock, the store root
// and the current zone from `fileManager`. `cache` is passed on as given.
void withHostOf(const std::string& executable, bool accessEnabled, const std::string& customPrompt,
                const OrvaServePlatform::FileManager& fileManager, OrvaServeMeetings::StoreCache* cache,
                const std::function<void(const OrvaServeCommand::Host&)>& use);
