/*
 * Answers questions about the machine: the home directory, the time zone, directory entries, file
 * identities, link targets and stored preferences. The environment is read in one place,
 * HostEnvironment::fromProcess, and the other functions work from the values it captured.
 * RealFileManager settles its home, data folder and zone at construction and then returns those,
 * while its file methods ask the system on each call. Failures come back as an empty optional,
 * false or an empty string, or turn into a default such as UTC or "/".
 */
#include "Platform/Host.h"

#include "Platform/PropertyList.h"
#include "Platform/RegularFile.h"
#include "Platform/ZoneFile.h"

#include <cctz/time_zone.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvaServePlatform {

namespace {

// Keeps unset apart from empty, which matters for TZ: empty means UTC, while unset leads to the
// localtime file. The text is copied because a later change to the environment may invalidate the
// pointer.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// An unset, empty or relative path counts as not given, so callers fall back to a folder under
// home.
bool isAbsolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

// C calls stop at the first NUL, so a path such as "a\0b" would silently reach "a" instead.
// Callers refuse such text first.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string passwordDatabaseHome() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit. From 16384 bytes, the eighth and last
    // attempt uses 2 MiB.
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
    // A directory service may hold entries larger than the suggested size; give up after
    // a few doublings rather than allocate without bound.
    for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // Only ERANGE means the buffer was too small; a larger one would not cure any other error.
        if (error == ERANGE) continue;
        // A user without an entry is reported as error 0 with found left null, so both have to be
        // checked.
        if (error != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0') return {};
        // pw_dir points into buffer, so it is copied into the returned string before buffer is
        // destroyed.
        return found->pw_dir;
    }
    return {};
}

// Application ids become file names, so only plain names are accepted.
bool namesPreferencesFile(const std::string& applicationID) {
    return !applicationID.empty() && applicationID != "." && applicationID != ".." &&
           applicationID.find('/') == std::string::npos && !holdsNul(applicationID);
}

}  // namespace

HostEnvironment HostEnvironment::fromProcess() {
    return HostEnvironment{environmentValue("HOME"), environmentValue("XDG_DATA_HOME"),
                           environmentValue("XDG_CONFIG_HOME"), environmentValue("TZ")};
}

std::string homeDirectory(const HostEnvironment& environment) {
    if (environment.home && !environment.home->empty()) return *environment.home;
    std::string fromDatabase = passwordDatabaseHome();
    return fromDatabase.empty() ? "/" : fromDatabase;
}

cctz::time_zone currentTimeZone(const HostEnvironment& environment) {
    return currentTimeZone(environment, "/etc/localtime");
}

cctz::time_zone currentTimeZone(const HostEnvironment& environment, const std::string& localtimePath) {
    // Once TZ is set it decides alone: an unknown name gives UTC and never falls through to the
    // localtime file. ":Europe/Berlin" becomes "Europe/Berlin", and a lone ":" becomes empty,
    // which names no zone.
    if (environment.tz) {
        std::string_view name = *environment.tz;
        if (name.starts_with(':')) name.remove_prefix(1);
        return timeZoneNamed(std::string(name)).value_or(cctz::utc_time_zone());
    }
    // Loaded from what the file holds now, not by its path: the zone library would give back
    // whatever the path held when a long-lived process first loaded it.
    if (localtimePath.empty() || localtimePath.front() != '/' || holdsNul(localtimePath)) return cctz::utc_time_zone();
    return timeZoneFromFile(localtimePath).value_or(cctz::utc_time_zone());
}

std::optional<cctz::time_zone> timeZoneNamed(const std::string& identifier) {
    if (identifier.empty() || identifier.front() == '/' || holdsNul(identifier)) return std::nullopt;
    // The zone library reads "file:" names as paths, hands "libc:" names to the C library
    // (which consults TZ) and makes up "Fixed/UTC..." zones; none of them is in the database.
    const std::string_view name = identifier;
    if (name.starts_with("file:") || name.starts_with("libc:") || name.starts_with("Fixed/")) return std::nullopt;
    // Compares whole components, so "Europe/.." is refused but a name that merely contains two
    // dots is not. At the last component find gives npos, which min turns into the size; start
    // then passes the size and ends the loop.
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return std::nullopt;
        start = end + 1;
    }
    cctz::time_zone zone;
    // The result has to be checked, because on failure the library sets zone to UTC, which would
    // pass for a zone that was found.
    if (!cctz::load_time_zone(identifier, &zone)) return std::nullopt;
    return zone;
}

std::optional<std::string> resolvedPath(const std::string& path) {
    if (holdsNul(path)) return std::nullopt;
    // With a null buffer realpath allocates the result itself, hence the free below. It fails
    // unless the whole path exists.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// The namespace is spelled out because the member of the same name would otherwise hide the free
// function.
RealFileManager::RealFileManager(const HostEnvironment& environment)
    : RealFileManager(environment, OrvaServePlatform::currentTimeZone(environment)) {}

// home_ has to be declared before applicationSupport_ in the class, since members are initialised
// in that order and the fallback reads it: "/home/x" gives "/home/x/.local/share".
RealFileManager::RealFileManager(const HostEnvironment& environment, cctz::time_zone zone)
    : home_(OrvaServePlatform::homeDirectory(environment)),
      applicationSupport_(isAbsolute(environment.xdgDataHome) ? *environment.xdgDataHome
                                                               : joinPath(home_, ".local/share")),
      zone_(zone) {}

std::optional<std::vector<std::string>> RealFileManager::contentsOfDirectory(const std::string& directory,
                                                                             bool includeHidden) const {
    std::vector<std::string> names;
    // A listing that fails midway is dropped whole, so callers never see a partial list as
    // complete.
    if (!forEachEntry(directory, includeHidden, [&names](std::string_view name) { names.emplace_back(name); }))
        return std::nullopt;
    return names;
}

// Calls each in the order the system yields the entries, which is unspecified. False can also come
// after some names were already passed on, when reading fails partway.
bool RealFileManager::forEachEntry(const std::string& directory, bool includeHidden,
                                   const std::function<void(std::string_view name)>& each) const {
    if (holdsNul(directory)) return false;
    DIR* stream = ::opendir(directory.c_str());
    if (!stream) return false;
    bool failed = false;
    for (;;) {
        // readdir returns null both at the end and on error, and only errno tells them apart. It
        // is cleared every round because the callback may have set it.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            failed = errno != 0;
            break;
        }
        // The view points into storage that the next readdir may overwrite, so a callback that
        // keeps a name has to copy it.
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!includeHidden && name.front() == '.') continue;
        each(name);
    }
    ::closedir(stream);
    return !failed;
}

namespace {

std::optional<FileIdentity> identityOfStatus(const std::string& path, bool regularOnly) {
    if (holdsNul(path)) return std::nullopt;
    struct stat status {};
    // stat follows links, so the identity is that of the target, and a link to a regular file
    // passes the regularOnly check.
    if (::stat(path.c_str(), &status) != 0 || (regularOnly && !S_ISREG(status.st_mode))) return std::nullopt;
    // Times past the year 2262 do not fit in nanoseconds; they stay distinct from any
    // ordinary time, which is all an identity needs.
    const auto nanoseconds = [](const timespec& time) {
        constexpr std::int64_t perSecond = 1000000000;
        // The bound is 9223372035 seconds. One second more, with a large nanosecond part added,
        // would overflow 64 bits.
        constexpr std::int64_t bound = std::numeric_limits<std::int64_t>::max() / perSecond - 1;
        const auto seconds = std::clamp<std::int64_t>(static_cast<std::int64_t>(time.tv_sec), -bound, bound);
        return seconds * perSecond + static_cast<std::int64_t>(time.tv_nsec);
    };
    // The status change time also moves when a file's modification time is set back, so a rewrite
    // of equal size still changes the identity.
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim),
                        nanoseconds(status.st_ctim)};
}

}  // namespace

std::optional<FileIdentity> RealFileManager::identityOfRegularFile(const std::string& path) const {
    return identityOfStatus(path, true);
}

std::optional<FileIdentity> RealFileManager::identityOf(const std::string& path) const {
    return identityOfStatus(path, false);
}

bool RealFileManager::readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const {
    return readWholeRegularFile(path, into, maxBytes);
}

std::optional<std::string> RealFileManager::destinationOfSymbolicLink(const std::string& path) const {
    if (holdsNul(path)) return std::nullopt;
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return std::nullopt;
        // readlink cuts long targets without an error and adds no NUL, so only a length below the
        // buffer size proves the text is whole. A target of exactly 256 bytes fills the first
        // buffer and is returned from the second, of 512.
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        // A full buffer may mean a cut-off target; no file system stores links this long.
        if (target.size() >= (std::size_t{1} << 20)) return std::nullopt;
        target.resize(target.size() * 2);
    }
}

std::string RealFileManager::homeDirectory() const { return home_; }

std::vector<std::string> RealFileManager::applicationSupportDirectories() const { return {applicationSupport_}; }

// Fixed at construction: a later change of the system's zone shows only in a new object.
cctz::time_zone RealFileManager::currentTimeZone() const { return zone_; }

PropertyListPreferences::PropertyListPreferences(std::string directory) : directory_(std::move(directory)) {}

PropertyListPreferences PropertyListPreferences::forEnvironment(const HostEnvironment& environment) {
    if (isAbsolute(environment.xdgConfigHome)) return PropertyListPreferences(*environment.xdgConfigHome);
    return PropertyListPreferences(joinPath(OrvaServePlatform::homeDirectory(environment), ".config"));
}

std::string PropertyListPreferences::fileOf(const std::string& applicationID) const {
    // The empty string marks an id that names no file, and copyAppValue checks for it before
    // reading.
    return namesPreferencesFile(applicationID) ? joinPath(directory_, applicationID + ".plist") : std::string();
}

// A refused id, a file that yields no dictionary and an absent key all give nothing, so the caller
// can't tell them apart.
std::optional<PreferenceValue> PropertyListPreferences::copyAppValue(const std::string& key,
                                                                     const std::string& applicationID) const {
    const std::string file = fileOf(applicationID);
    if (file.empty()) return std::nullopt;
    const auto dictionary = propertyListDictionaryAtPath(file);
    if (!dictionary) return std::nullopt;
    const auto found = dictionary->find(key);
    if (found == dictionary->end()) return std::nullopt;
    return found->second;
}

}  // namespace OrvaServePlatform
