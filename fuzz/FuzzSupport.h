#pragma once
// What the fuzz targets share: a file system held in memory, and the check that stops a run
// when a target finds its code broke a promise (libFuzzer then keeps the input).

#include "Platform/FileManager.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace FuzzSupport {

// Ends the run with a message when `holds` is false; the sanitizers' report mechanism is not
// needed for a broken promise, abort() is enough for libFuzzer to keep the input.
inline void check(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// Folders and files held in memory: `files` maps a full path to its bytes, and a folder's
// listing is every file whose path is the folder, a "/", and a name without a "/".
// /etc/localtime is a link to `systemZoneLink`.
class MemoryFileManager final : public OrvaServePlatform::FileManager {
public:
    std::map<std::string, std::string> files;
    std::string systemZoneLink = "/usr/share/zoneinfo/Europe/Berlin";

    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& directory,
                                                                bool includeHidden) const override {
        const std::string prefix = directory + "/";
        std::vector<std::string> names;
        for (auto it = files.lower_bound(prefix); it != files.end() && it->first.starts_with(prefix); ++it) {
            const std::string name = it->first.substr(prefix.size());
            if (name.empty() || name.find('/') != std::string::npos) continue;
            if (!includeHidden && name.front() == '.') continue;
            names.push_back(name);
        }
        return names;
    }

    bool readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const override {
        into.clear();
        const auto found = files.find(path);
        if (found == files.end() || found->second.size() > maxBytes) return false;
        // As the real reader promises: room for a reader that looks past the end.
        into.reserve(found->second.size() + readPadding);
        into = found->second;
        return true;
    }

    std::optional<std::string> destinationOfSymbolicLink(const std::string& path) const override {
        if (path == "/etc/localtime") return systemZoneLink;
        return std::nullopt;
    }
    std::string homeDirectory() const override { return "/home/fuzz"; }
    std::vector<std::string> applicationSupportDirectories() const override { return {"/home/fuzz/.local/share"}; }
    cctz::time_zone currentTimeZone() const override { return cctz::utc_time_zone(); }
};

}  // namespace FuzzSupport
