#pragma once
// The real host services. The entry reads the environment once into HostEnvironment and
// builds these from it; nothing below reads the environment again.

#include "Platform/FileManager.h"
#include "Platform/Preferences.h"

#include <optional>
#include <string>

namespace OrvaServePlatform {

// The environment variables that decide where the store and preferences are, and the zone.
struct HostEnvironment {
    std::optional<std::string> home;           // HOME
    std::optional<std::string> xdgDataHome;    // XDG_DATA_HOME
    std::optional<std::string> xdgConfigHome;  // XDG_CONFIG_HOME
    std::optional<std::string> tz;             // TZ

    // Reads the four variables from the process environment.
    static HostEnvironment fromProcess();
};

// The home directory: HOME when set and not empty, else the password database entry of the
// current user, else "/".
std::string homeDirectory(const HostEnvironment& environment);

// The process's current time zone: TZ when set (a leading ":" dropped, the rest a tz database
// name; empty or unknown is UTC); without TZ the zone /etc/localtime describes, else UTC.
cctz::time_zone currentTimeZone(const HostEnvironment& environment);

// The same with the file that stands for /etc/localtime given; UTC when it is missing or
// not a zone file.
cctz::time_zone currentTimeZone(const HostEnvironment& environment, const std::string& localtimePath);

// The zone with this tz database identifier, or nothing when the database has none. Names
// that could reach outside the database (empty, absolute, a ".." component, a NUL) and the
// zone library's own non-database forms ("file:", "libc:", "Fixed/") name nothing.
std::optional<cctz::time_zone> timeZoneNamed(const std::string& identifier);

// `path` with every link on it resolved and no "." or ".." steps: what it leads to now.
// Nothing when it leads nowhere.
std::optional<std::string> resolvedPath(const std::string& path);

class RealFileManager final : public FileManager {
public:
    explicit RealFileManager(const HostEnvironment& environment);
    // The same with the current zone given, as a caller that keeps it between runs has it.
    RealFileManager(const HostEnvironment& environment, cctz::time_zone zone);

    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& directory,
                                                                bool includeHidden) const override;
    bool forEachEntry(const std::string& directory, bool includeHidden,
                      const std::function<void(std::string_view name)>& each) const override;
    std::optional<FileIdentity> identityOfRegularFile(const std::string& path) const override;
    std::optional<FileIdentity> identityOf(const std::string& path) const override;
    bool readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const override;
    std::optional<std::string> destinationOfSymbolicLink(const std::string& path) const override;
    std::string homeDirectory() const override;
    std::vector<std::string> applicationSupportDirectories() const override;
    cctz::time_zone currentTimeZone() const override;

private:
    std::string home_;
    std::string applicationSupport_;
    cctz::time_zone zone_;
};

// Preferences kept as property-list files named "<application id>.plist" in one folder:
// XDG_CONFIG_HOME when absolute, else <home>/.config.
class PropertyListPreferences final : public Preferences {
public:
    explicit PropertyListPreferences(std::string directory);
    static PropertyListPreferences forEnvironment(const HostEnvironment& environment);

    std::optional<PreferenceValue> copyAppValue(const std::string& key,
                                                const std::string& applicationID) const override;

    // The file that holds the preferences of `applicationID`; empty when the id names no file
    // (empty, "." or "..", or holding "/" or a NUL character).
    std::string fileOf(const std::string& applicationID) const;

private:
    std::string directory_;
};

}  // namespace OrvaServePlatform
