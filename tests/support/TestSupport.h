#pragma once
// Small helpers shared by the unit and end-to-end tests.

#include "Meetings/Records.h"
#include "Platform/Host.h"
#include "Platform/StoreWatch.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>

namespace TestSupport {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Writes `content` to `path`, creating missing parent folders.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
void makeDirectories(const std::string& path);

// A real file manager whose home, Application Support folders, current zone and symbolic-link
// answers can be set by the test.
class TestFileManager final : public OrvaServePlatform::FileManager {
public:
    explicit TestFileManager(std::string home = "/nonexistent-home");

    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& directory,
                                                                bool includeHidden) const override;
    bool readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const override;
    std::optional<OrvaServePlatform::FileIdentity> identityOfRegularFile(const std::string& path) const override {
        return real_.identityOfRegularFile(path);
    }
    std::optional<OrvaServePlatform::FileIdentity> identityOf(const std::string& path) const override {
        return real_.identityOf(path);
    }
    std::optional<std::string> destinationOfSymbolicLink(const std::string& path) const override;
    std::string homeDirectory() const override { return home; }
    std::vector<std::string> applicationSupportDirectories() const override { return applicationSupport; }
    cctz::time_zone currentTimeZone() const override { return zone; }

    std::string home;
    std::vector<std::string> applicationSupport;
    cctz::time_zone zone = cctz::utc_time_zone();
    // Answers for destinationOfSymbolicLink by path; paths not listed ask the real file system.
    std::map<std::string, std::optional<std::string>> links;

private:
    OrvaServePlatform::RealFileManager real_;
};

using OrvaServePlatform::ForwardingFileManager;

// A file manager that passes every call on to `inner` and counts the files read, the links
// looked up, the identities asked for and the folders listed, so a test can show work that was
// not done. Not for use from several threads.
class CountingFileManager final : public ForwardingFileManager {
public:
    using ForwardingFileManager::ForwardingFileManager;

    bool readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const override {
        ++reads;
        return ForwardingFileManager::readRegularFile(path, into, maxBytes);
    }
    std::optional<std::string> destinationOfSymbolicLink(const std::string& path) const override {
        ++linkLookups;
        return ForwardingFileManager::destinationOfSymbolicLink(path);
    }
    std::optional<OrvaServePlatform::FileIdentity> identityOfRegularFile(const std::string& path) const override {
        ++identities;
        return ForwardingFileManager::identityOfRegularFile(path);
    }
    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& directory,
                                                                bool includeHidden) const override {
        ++listings;
        return ForwardingFileManager::contentsOfDirectory(directory, includeHidden);
    }
    bool forEachEntry(const std::string& directory, bool includeHidden,
                      const std::function<void(std::string_view name)>& each) const override {
        ++listings;
        return ForwardingFileManager::forEachEntry(directory, includeHidden, each);
    }

    mutable int reads = 0;
    mutable int linkLookups = 0;
    mutable int identities = 0;
    mutable int listings = 0;
};

// A watch that hears only what the test says: each folder or path is watched with the result
// set for it (watching when none is set), and take() hands out the events the test queued.
class FakeStoreWatch final : public OrvaServePlatform::StoreWatch {
public:
    OrvaServePlatform::WatchResult watchFolder(const std::string& folder) override {
        ++asked[folder];
        return resultFor(folder);
    }
    void forgetFolder(const std::string& folder) override { forgotten.push_back(folder); }
    void forgetFoldersIn(const std::string& parent) override { forgotten.push_back(parent + "/*"); }
    OrvaServePlatform::WatchResult watchPath(const std::string& path) override { return resultFor(path); }
    void take(std::vector<OrvaServePlatform::WatchEvent>& events) override {
        events.insert(events.end(), queued.begin(), queued.end());
        queued.clear();
    }
    int descriptor() const override { return -1; }
    std::size_t watchLimit() const override { return limit; }

    std::map<std::string, OrvaServePlatform::WatchResult> results;
    std::map<std::string, int> asked;  // watchFolder calls, by folder
    std::size_t limit = static_cast<std::size_t>(-1);
    std::vector<OrvaServePlatform::WatchEvent> queued;
    std::vector<std::string> forgotten;

private:
    OrvaServePlatform::WatchResult resultFor(const std::string& path) const {
        const auto found = results.find(path);
        return found == results.end() ? OrvaServePlatform::WatchResult::watching : found->second;
    }
};


// A preferences file that switches meeting access on.
inline const std::string accessOnPreferences =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "  <key>OrvaServeMeetingAccessEnabled</key>\n  <true/>\n</dict>\n</plist>\n";

// A hand-made binary property list: the objects in order, each given as its encoded bytes,
// with one-byte references and offsets. Object 0 is the top.
std::string binaryPropertyList(const std::vector<std::string>& objects);

// Builders for meetings in tests.
OrvaServeMeetings::Uuid uuid(const std::string& text);
OrvaServeMeetings::Date utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
OrvaServeMeetings::Segment segment(double start, double end, const std::string& text,
                                   std::optional<OrvaServeMeetings::Uuid> speaker = std::nullopt);

// The session-file JSON of `meeting`, as the host application writes it.
std::string sessionJson(const OrvaServeMeetings::Meeting& meeting);

// Writes `meeting` as <root>/<folder>/session.json and returns the folder's path.
std::string writeSession(const std::string& root, const std::string& folder, const OrvaServeMeetings::Meeting& meeting);

}  // namespace TestSupport

namespace TestSupport {

// Where a run's standard output goes.
struct Output {
    enum class Kind { capture, closed, path, partialReader };
    Kind kind = Kind::capture;
    std::string path;            // for `path`: opened for writing
    std::size_t readBytes = 0;   // for `partialReader`: bytes read before the pipe is closed

    static Output capture() { return {}; }
    static Output closed() { return {Kind::closed, {}, 0}; }
    static Output file(std::string path) { return {Kind::path, std::move(path), 0}; }
    static Output readerThatStopsAfter(std::size_t bytes) { return {Kind::partialReader, {}, bytes}; }
};

// What one run of a program gave.
struct ProcessResult {
    std::string out;        // what was read of standard output
    std::string err;
    int exitCode = -1;      // -1 when it ended by a signal
    int signal = 0;         // the signal that ended it, or 0
    bool killed = false;    // true when it outlived its limit and was killed
};

// Runs `program` with `arguments` and exactly the environment `environment` (nothing
// inherited), standard input from /dev/null, default signal handling, and standard output as
// `output` says. A run that has not ended within `limit` is killed and marked, so that a hang
// fails its test instead of stalling the suite. Throws when the program cannot be started.
// Starts `program` with `arguments`, exactly the environment `environment` (nothing inherited),
// default handling of every signal and none blocked, and `actions` applied; posix_spawn's result.
int spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const posix_spawn_file_actions_t& actions,
                 pid_t& pid);

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const Output& output = Output::capture(),
                         std::chrono::seconds limit = std::chrono::seconds(120));

// Runs `work` in a child process with a mount namespace of its own (and, when this process may
// not make one, a user namespace as well), where it may mount and unmount without touching the
// machine. Gives what `work` returned (empty: it found nothing wrong), or nothing when no such
// namespace can be made here.
std::optional<std::string> inPrivateMountNamespace(const std::function<std::string()>& work);

}  // namespace TestSupport
