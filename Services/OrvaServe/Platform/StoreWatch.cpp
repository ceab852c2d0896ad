#include "Platform/StoreWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <linux/magic.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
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

// A watch only hears what this machine's kernel does to a file system. These are the ones that
// other machines, or a system beside this one, change behind its back: network file systems,
// the shared folders of virtual machines, cluster file systems, and FUSE, whose files are often
// remote (sshfs, rclone, virtiofs) and whose kernel side cannot tell.
bool onSharedFileSystem(const std::string& path) {
    struct statfs status {};
    if (::statfs(path.c_str(), &status) != 0) return false;
    return isSharedFileSystem(static_cast<unsigned long>(status.f_type));
}

// The limit the kernel puts on one user's watches: the older system-wide setting, and the one of
// this user namespace, which counts against every namespace above it as well.
std::size_t userWatchLimit() {
    std::size_t limit = static_cast<std::size_t>(-1);
    for (const char* file : {"/proc/sys/fs/inotify/max_user_watches", "/proc/sys/user/max_inotify_watches"}) {
        const int descriptor = ::open(file, O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) continue;
        // One read from the start: a sysctl file reports no size and gives nothing to a read
        // that begins past its first byte, so a reader that fills a buffer piece by piece may
        // get only the first digit.
        char text[32] = {};
        const ssize_t n = ::read(descriptor, text, sizeof text - 1);
        ::close(descriptor);
        if (n <= 0) continue;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (end != text) limit = std::min<std::size_t>(limit, static_cast<std::size_t>(value));
    }
    return limit;
}

// Both what inotify hears and changes to the mount table, behind one descriptor: an epoll set
// holding the inotify descriptor and the mount table (which signals a change as a priority
// event). Polling an epoll set takes the mount table's signal in, so take() asks a second
// opening of the table, whose own signal only take() consumes.
class InotifyWatch final : public StoreWatch {
public:
    explicit InotifyWatch(int descriptor)
        : descriptor_(descriptor), set_(::epoll_create1(EPOLL_CLOEXEC)),
          mountsWake_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)),
          mountsSeen_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {
        if (set_ < 0) return;
        epoll_event heard{};
        heard.events = EPOLLIN;
        heard.data.fd = descriptor_;
        if (::epoll_ctl(set_, EPOLL_CTL_ADD, descriptor_, &heard) != 0) {
            ::close(set_);
            set_ = -1;
            return;
        }
        // Without a mount table (no /proc) mounts go unheard, as before there was this watch.
        epoll_event mounted{};
        mounted.events = EPOLLPRI;
        mounted.data.fd = mountsWake_;
        if (mountsWake_ < 0 || mountsSeen_ < 0 || ::epoll_ctl(set_, EPOLL_CTL_ADD, mountsWake_, &mounted) != 0)
            closeMounts();
    }
    ~InotifyWatch() override {
        closeMounts();
        if (set_ >= 0) ::close(set_);
        ::close(descriptor_);
    }
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    bool ready() const { return set_ >= 0; }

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
        if (mountsSeen_ >= 0) {
            pollfd seen{mountsSeen_, POLLPRI, 0};
            if (::poll(&seen, 1, 0) > 0 && (seen.revents & (POLLPRI | POLLERR))) events.push_back(WatchEvent{{}, {}, false, true});
        }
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

    int descriptor() const override { return set_; }

    std::size_t watchLimit() const override { return userWatchLimit(); }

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
        if (onSharedFileSystem(folder)) return WatchResult::networkFileSystem;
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

    void closeMounts() {
        if (mountsWake_ >= 0) ::close(mountsWake_);
        if (mountsSeen_ >= 0) ::close(mountsSeen_);
        mountsWake_ = mountsSeen_ = -1;
    }

    int descriptor_;
    int set_;
    int mountsWake_;
    int mountsSeen_;
    std::unordered_map<int, Watched> watched_;               // by kernel watch
    std::unordered_map<std::string, int> folders_;           // folder -> kernel watch
    std::unordered_map<std::string, std::vector<int>> paths_;  // path -> kernel watches on its way
};

}  // namespace

bool isSharedFileSystem(unsigned long type) {
    switch (type) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case NCP_SUPER_MAGIC:
        case FUSE_SUPER_MAGIC:  // fuse and fuseblk: sshfs, rclone, virtiofs, glusterfs among them
        case CEPH_SUPER_MAGIC:
        case V9FS_MAGIC:        // 9p, the shared folders of several virtual machines and of WSL
        case AFS_SUPER_MAGIC:
        case AFS_FS_MAGIC:      // kAFS
        case CODA_SUPER_MAGIC:
        case OCFS2_SUPER_MAGIC:
        case 0x01161970UL:      // GFS2 (linux/gfs2_ondisk.h)
        case 0x786F4256UL:      // vboxsf, VirtualBox shared folders
        case 0x7C7C6673UL:      // prl_fs, Parallels shared folders
        case 0x0BD00BD0UL:      // Lustre
        case 0x20030528UL:      // OrangeFS
        case 0x47504653UL:      // GPFS
        case 0x19830326UL:      // BeeGFS
            return true;
        default:
            return false;
    }
}

std::unique_ptr<StoreWatch> systemStoreWatch(std::string& why) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    auto watch = std::make_unique<InotifyWatch>(descriptor);
    if (!watch->ready()) {
        why = std::strerror(errno);
        return nullptr;
    }
    return watch;
}

}  // namespace OrvaServePlatform
