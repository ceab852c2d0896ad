#pragma once
// The file-system service every store operation takes as its last argument. One small
// interface so tests can stand in for cases a real temporary folder cannot show.

#include <cctz/time_zone.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServePlatform {

// What tells one version of a file from another without reading it: the file itself (device
// and inode), its size, and its modification and status-change times in nanoseconds.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// readRegularFile may be called from several threads at once (the store is read on two);
// implementations keep no shared state there or guard it.
class FileManager {
public:
    virtual ~FileManager() = default;

    // Names of the immediate entries of `directory` (not paths), in no particular order;
    // names beginning with "." are left out unless `includeHidden`. Nothing when the
    // directory cannot be listed.
    virtual std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& directory,
                                                                        bool includeHidden) const = 0;

    // Calls `each` with the name of every immediate entry of `directory`, as
    // contentsOfDirectory lists them, without holding the whole list; false when the directory
    // cannot be listed (then `each` may have seen some names).
    virtual bool forEachEntry(const std::string& directory, bool includeHidden,
                              const std::function<void(std::string_view name)>& each) const;

    // The identity of the regular file at `path` (links followed); nothing for anything else
    // or when it cannot be had. A file manager that cannot tell gives nothing, and callers
    // then read the file instead of trusting what they kept.
    virtual std::optional<FileIdentity> identityOfRegularFile(const std::string& path) const;

    // The identity of whatever `path` leads to (links followed), a folder as well as a file;
    // nothing when nothing is there or it cannot be had. Tells whether a name still leads to the
    // same thing, where a watch on the thing itself cannot hear the way to it change.
    virtual std::optional<FileIdentity> identityOf(const std::string& path) const;

    // Replaces `into` with the whole content of the regular file at `path` and returns true.
    // Returns false, without waiting, for anything else: missing, unreadable, a directory,
    // a FIFO, socket or device, or a file larger than `maxBytes`. `into` is the caller's
    // buffer, reused across calls so that reading many files allocates once; on success its
    // capacity exceeds its size by at least `readPadding` bytes, so a JSON reader that looks
    // past the end may parse it in place.
    virtual bool readRegularFile(const std::string& path, std::string& into,
                                 std::size_t maxBytes = defaultMaxFileBytes) const = 0;

    // The text stored in the symbolic link at `path`, unresolved; nothing when `path` is
    // missing or not a link.
    virtual std::optional<std::string> destinationOfSymbolicLink(const std::string& path) const = 0;

    // The user's home directory.
    virtual std::string homeDirectory() const = 0;

    // The user's Application Support directories, first one preferred; possibly empty.
    virtual std::vector<std::string> applicationSupportDirectories() const = 0;

    // The process's current time zone, taken once when the run started.
    virtual cctz::time_zone currentTimeZone() const = 0;

    // A bound that no real session or summary file comes near; larger files are not read.
    static constexpr std::size_t defaultMaxFileBytes = std::size_t{1} << 30;
    static constexpr std::size_t readPadding = 64;
};

// A file manager that passes every call on to `inner`: a base for one that changes one answer of
// another (a remembered answer, or in tests a file that changes between two reads).
class ForwardingFileManager : public FileManager {
public:
    explicit ForwardingFileManager(const FileManager& inner) : inner_(inner) {}

    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& directory,
                                                                bool includeHidden) const override {
        return inner_.contentsOfDirectory(directory, includeHidden);
    }
    bool forEachEntry(const std::string& directory, bool includeHidden,
                      const std::function<void(std::string_view name)>& each) const override {
        return inner_.forEachEntry(directory, includeHidden, each);
    }
    std::optional<FileIdentity> identityOfRegularFile(const std::string& path) const override {
        return inner_.identityOfRegularFile(path);
    }
    std::optional<FileIdentity> identityOf(const std::string& path) const override { return inner_.identityOf(path); }
    bool readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const override {
        return inner_.readRegularFile(path, into, maxBytes);
    }
    std::optional<std::string> destinationOfSymbolicLink(const std::string& path) const override {
        return inner_.destinationOfSymbolicLink(path);
    }
    std::string homeDirectory() const override { return inner_.homeDirectory(); }
    std::vector<std::string> applicationSupportDirectories() const override {
        return inner_.applicationSupportDirectories();
    }
    cctz::time_zone currentTimeZone() const override { return inner_.currentTimeZone(); }

private:
    const FileManager& inner_;
};

// Joins a directory path and a name with exactly one "/".
std::string joinPath(const std::string& directory, const std::string& name);

}  // namespace OrvaServePlatform
