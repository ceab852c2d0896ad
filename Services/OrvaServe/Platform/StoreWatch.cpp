#include "Platform/StoreWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace OrvaServePlatform {

namespace {

// Everything that can change what a folder's entries hold or which entries it has, and the
// folder itself going away. Opening and reading are left out: the server's own reads must not
// wake it.
constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                       IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The events after which a name may lead somewhere else (or nowhere): the way must be set up again.
constexpr std::uint32_t wayEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
// The events that say the watched folder itself is gone or is something else now.
constexpr std::uint32_t selfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// File systems whose files other machines change: the kernel hears only what this machine does
// there, so a watch would keep an answer that another machine made stale.
bool onNetworkFileSystem(const std::string& path) {
    struct statfs status {};
    if (::statfs(path.c_str(), &status) != 0) return false;
    switch (static_cast<std::uint32_t>(status.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE (sshfs and other remote mounts among them)
        case 0x00C36400:  // Ceph
        case 0x01021997:  // 9P
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
        case 0x73757245:  // Coda
            return true;
        default:
            return false;
    }
}

class InotifyWatch final : public StoreWatch {
public:
    explicit InotifyWatch(int descriptor) : descriptor_(descriptor) {}
    ~InotifyWatch() override { ::close(descriptor_); }
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    WatchResult watchFolder(const std::string& folder) override {
        if (folders_.contains(folder)) return WatchResult::watching;
        int watch = -1;
        const WatchResult result = add(folder, watch);
        if (result != WatchResult::watching) return result;
        watched_[watch].folders.push_back(folder);
        folders_.emplace(folder, watch);
        return WatchResult::watching;
    }

    void forgetFolder(const std::string& folder) override {
        const auto found = folders_.find(folder);
        if (found == folders_.end()) return;
        const int watch = found->second;
        folders_.erase(found);
        std::vector<std::string>& folders = watched_[watch].folders;
        folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
        release(watch);
    }

    void forgetFoldersIn(const std::string& parent) override {
        std::vector<std::string> entries;
        for (const auto& [folder, watch] : folders_) {
            if (folder.size() > parent.size() + 1 && folder.starts_with(parent) && folder[parent.size()] == '/' &&
                folder.find('/', parent.size() + 1) == std::string::npos)
                entries.push_back(folder);
        }
        for (const std::string& folder : entries) forgetFolder(folder);
    }

    WatchResult watchPath(const std::string& path) override {
        if (paths_.contains(path)) return WatchResult::watching;
        if (path.empty() || path.front() != '/') return WatchResult::refused;
        std::vector<std::string> steps;
        for (std::size_t start = 1; start <= path.size();) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string step = path.substr(start, end - start);
            if (step == "..") return WatchResult::refused;
            if (!step.empty() && step != ".") steps.push_back(step);
            start = end + 1;
        }
        if (steps.empty()) return WatchResult::refused;
        std::vector<int>& way = paths_[path];
        std::string folder = "/";
        for (const std::string& step : steps) {
            int watch = -1;
            const WatchResult result = add(folder, watch);
            // A folder on the way that is not there (yet): the one before it hears it come.
            if (result == WatchResult::absent && !way.empty()) break;
            if (result != WatchResult::watching) {
                forgetPath(path);
                return result;
            }
            watched_[watch].ways.push_back(Way{path, step});
            way.push_back(watch);
            folder = folder == "/" ? "/" + step : folder + "/" + step;
        }
        return WatchResult::watching;
    }

    void take(std::vector<WatchEvent>& events) override {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(descriptor_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // nothing more waits (EAGAIN), or the watch is broken
            for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof(inotify_event);
                at += sizeof(inotify_event) + event.len;
                heard(event, event.len > 0 ? std::string(name, ::strnlen(name, event.len)) : std::string(), events);
            }
        }
    }

    int descriptor() const override { return descriptor_; }

private:
    // A path's way passes through a watched folder: this is the path and the name it takes there.
    struct Way {
        std::string path;
        std::string next;
    };
    // What one kernel watch stands for: folders watched for their entries, and ways through it.
    struct Watched {
        std::vector<std::string> folders;
        std::vector<Way> ways;
    };

    WatchResult add(const std::string& folder, int& watch) {
        if (onNetworkFileSystem(folder)) return WatchResult::networkFileSystem;
        watch = ::inotify_add_watch(descriptor_, folder.c_str(), folderEvents);
        if (watch >= 0) return WatchResult::watching;
        switch (errno) {
            case ENOENT:
            case ENOTDIR:
                return WatchResult::absent;
            case ENOSPC:
                return WatchResult::limitReached;
            default:
                return WatchResult::refused;
        }
    }

    // The kernel watch stops once nothing stands on it any more.
    void release(int watch) {
        const auto found = watched_.find(watch);
        if (found == watched_.end() || !found->second.folders.empty() || !found->second.ways.empty()) return;
        watched_.erase(found);
        ::inotify_rm_watch(descriptor_, watch);
    }

    void forgetPath(const std::string& path) {
        const auto found = paths_.find(path);
        if (found == paths_.end()) return;
        const std::vector<int> way = std::move(found->second);
        paths_.erase(found);
        for (const int watch : way) {
            const auto watched = watched_.find(watch);
            if (watched == watched_.end()) continue;
            std::vector<Way>& ways = watched->second.ways;
            ways.erase(std::remove_if(ways.begin(), ways.end(), [&](const Way& w) { return w.path == path; }), ways.end());
            release(watch);
        }
    }

    void heard(const inotify_event& event, const std::string& name, std::vector<WatchEvent>& events) {
        if (event.mask & IN_Q_OVERFLOW) {
            events.push_back(WatchEvent{{}, {}, true});
            // Whatever happened on the ways is unknown too: each is set up again when asked for.
            std::vector<std::string> paths;
            for (const auto& [path, way] : paths_) paths.push_back(path);
            for (const std::string& path : paths) forgetPath(path);
            return;
        }
        const auto found = watched_.find(event.wd);
        if (found == watched_.end()) return;  // a watch already given up
        const bool self = (event.mask & selfEvents) != 0;
        // Copies: telling the events below changes the registrations.
        const std::vector<std::string> folders = found->second.folders;
        const std::vector<Way> ways = found->second.ways;
        for (const std::string& folder : folders) events.push_back(WatchEvent{folder, self ? std::string() : name, false});
        for (const Way& way : ways) {
            if (!self && name != way.next) continue;
            events.push_back(WatchEvent{way.path, {}, false});
            // Written in place, the entry is still where the way leads; otherwise it is found
            // again when the path is next watched.
            if (self || (event.mask & wayEvents)) forgetPath(way.path);
        }
        if (!self) return;
        // The folder is gone, or watched under a name it no longer has: watched again when asked.
        for (const std::string& folder : folders) forgetFolder(folder);
        if (event.mask & IN_IGNORED) watched_.erase(event.wd);
    }

    int descriptor_;
    std::unordered_map<int, Watched> watched_;               // by kernel watch
    std::unordered_map<std::string, int> folders_;           // folder -> kernel watch
    std::unordered_map<std::string, std::vector<int>> paths_;  // path -> kernel watches on its way
};

}  // namespace

std::unique_ptr<StoreWatch> systemStoreWatch(std::string& why) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<InotifyWatch>(descriptor);
}

}  // namespace OrvaServePlatform
