#pragma once
// What a long-lived reader of the store keeps between passes, so that a pass over an unchanged
// store reads no session file again, and the rules for when a kept version may be trusted: its
// file's identity is unchanged, or, with a watch, no change to its folder has been heard.

#include "Meetings/Records.h"
#include "Meetings/SavedSummaries.h"
#include "Platform/FileManager.h"
#include "Platform/StoreWatch.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace OrvaServeMeetings {

// A meeting's folder as the cache knows it: the session file's identity when it was read, when
// that was, and what it held (nothing when it held no offered meeting, or when there was no
// session file to read).
struct CachedFolder {
    OrvaServePlatform::FileIdentity identity;
    double readAt = 0;  // Unix seconds
    std::optional<Offered> offered;
    // What remembered() was last asked to keep for this version: its key and value.
    std::optional<std::pair<std::string, std::string>> remembered;
    // Tells what this version holds from what any other the cache held for the folder held: a
    // version read again with the same bytes (the file touched, or read again because it had
    // only just been written) keeps its number, and any other gets the next one.
    std::uint64_t edition = 0;
    // No change to the folder has been heard since this version was checked: it was watched
    // before it was looked at, and no event has named it since. Such a version stands for the
    // folder without a look at its files.
    bool current = false;
    // While current: the saved summaries savedSummaries() found for this version, with the key
    // (custom prompt and zone) it was asked for.
    std::optional<std::pair<std::string, std::vector<SavedSummary>>> summaries;
    // The fingerprint of the session file's bytes as read (empty when nothing was read).
    std::string digest;
};

// Decoded meetings keyed by folder, each with the identity of the file it came from (device,
// inode, size, modification and change times), and the offered ones in the offered order. A pass
// given a cache asks it once which folders need a look, looks only there (checking each session
// file's identity and decoding only the files that changed), and hands back what it found; the
// cache keeps the order of the rest and moves only what changed. Answers are the same as without
// a cache. Used by one pass at a time.
//
// Given a watch, the cache also hears changes: the store's folder and the folders of the most
// recent meetings, up to a share of the system's limit on watches, are watched before they are
// looked at, and while no event names them, their listing and versions stand without a look at
// any file. What is not watched (past the share, or what a watch cannot hear) is checked by its
// identity on every pass, and so is the store's folder itself, whose way may pass links and
// mounts.
class StoreCache {
public:
    // Why something is checked on every pass although a watch was given: what the watch said,
    // `link` for a folder or session file that is a symbolic link (the way to its target goes
    // unheard), or `share` for the folders past the share of watches this cache takes.
    enum class Unheard { limitReached, networkFileSystem, refused, link, share };

    StoreCache() = default;
    StoreCache(const StoreCache&) = delete;
    StoreCache& operator=(const StoreCache&) = delete;

    // The folder at `path` as last read, or null.
    CachedFolder* find(const std::string& path);

    // From now on, watches what passes look at through `watch` (which must outlive the cache),
    // and tells `unheard` the path of each thing that cannot be watched, and why, when that is
    // found. Each pass first calls `listen`, which takes what the watch holds and gives each of
    // the store's events to heard(); without it, the caller does that between passes.
    void watchWith(OrvaServePlatform::StoreWatch& watch,
                   std::function<void(const std::string& path, Unheard why)> unheard = {},
                   std::function<void()> listen = {});
    // Takes in one event of the watch; true when it may change what a pass gives: it names the
    // store's folder or an entry of it, a meeting folder itself, its session file or a saved
    // summary, or events were lost, or a mount changed what lies at or under the store's folder.
    // Other files in a meeting folder (a recording's audio) change nothing.
    bool heard(const OrvaServePlatform::WatchEvent& event);
    // True when the last pass found the whole store watched (or none ran yet), so that no change
    // to what it looked at goes unheard.
    bool hearsEverything() const;
    // A number that changes whenever what a list of the offered meetings shows may have changed:
    // which meetings, in which order, with which ids, titles, starts, lengths and speakers. What
    // is said in a meeting is told by its version's edition instead.
    std::uint64_t generation() const { return generation_; }
    // The meeting folders watched now, and the most this cache watches.
    std::size_t watchedFolders() const { return watchedFolders_; }
    std::size_t watchShare() const { return share_; }

private:
    friend class CacheRefresh;
    struct Folder {
        const std::string* path = nullptr;  // its key in folders_
        CachedFolder version;
        bool checked = false;         // `version` is what the last check found
        bool watched = false;         // a watch stands on the folder, set before its last check
        bool heardByStore = false;    // not a folder: the store's folder hears it change
        bool refused = false;         // a watch is not tried again (see refusedLink)
        bool refusedLink = false;     // refused for a link: tried again once its version changes
        bool dirty = true;            // something may have changed since the last check
        bool listed = false;          // seen by the listing being made
    };

    void forgetAll();
    void markDirty(Folder& folder);
    void settle(Folder& folder);
    bool watchStore(const std::string& root, const OrvaServePlatform::FileManager& fileManager);
    void relist(const std::string& root, const OrvaServePlatform::FileManager& fileManager);
    void remove(std::unordered_map<std::string, Folder>::iterator folder);
    // Watches `folder` (at `path`) when the share allows; true when it is watched now.
    bool tryWatch(const std::string& path, Folder& folder, const OrvaServePlatform::FileManager& fileManager, double now);
    void unwatch(const std::string& path, Folder& folder);
    // When the folder's session file is a link, which changes where the folder's watch does not
    // hear it: the folder is no longer watched but checked on every pass, and true.
    bool refuseLinkedSession(const std::string& path, Folder& folder, const OrvaServePlatform::FileManager& fileManager);
    void rebalance(const OrvaServePlatform::FileManager& fileManager, double now);
    void placeInOrder(const Offered* offered);
    void takeFromOrder(const Offered* offered);
    void say(const std::string& path, Unheard why) const;

    std::unordered_map<std::string, Folder> folders_;  // by folder path
    // The offered meetings of the checked folders, newest first, ties in folder-name order.
    std::vector<const Offered*> order_;
    // The folders that need a look on the next pass (not current).
    std::unordered_set<Folder*> pending_;

    OrvaServePlatform::StoreWatch* watch_ = nullptr;
    std::function<void(const std::string&, Unheard)> unheard_;
    std::function<void()> listen_;
    std::string root_;                                  // the store's folder
    std::optional<OrvaServePlatform::FileIdentity> rootIdentity_;  // what it led to at the last look
    std::string rootMounts_;                            // the mounts around it then
    std::string rootResolved_;                          // its path with every link resolved
    bool storeWatched_ = false;   // the store's folder and its way were watched (or refused)
    bool storeHeard_ = false;     // ... and a change to its entries is heard
    bool storeAbsent_ = false;    // ... and it was not there then
    bool rootThroughLink_ = false;  // a link on its way leads elsewhere than its path says
    bool listed_ = false;         // the folders hold the store's listing, which stands
    std::size_t share_ = static_cast<std::size_t>(-1);  // the most folders watched at once
    std::size_t watchedFolders_ = 0;
    std::size_t unheardFolders_ = 0;  // folders the last pass left unwatched
    double refusedUntil_ = 0;     // no new watch is tried before then (Unix seconds)
    bool orderMoved_ = true;      // the order or the folders changed since the last rebalance
    std::uint64_t editions_ = 0;  // the last edition given
    std::uint64_t generation_ = 0;
};

// True when `cached` may stand for its file while the file's identity is unchanged: a version
// is trusted only once it had been left alone for a while before it was read, since file times
// tick coarsely and a rewrite within one tick keeps the identity.
bool trusted(const CachedFolder& cached);

// One pass's use of a cache: the pass asks once which folders need a look (after the cache took
// in what the watch heard and checked the store's folder and listing), looks at them (from
// several threads, each folder from one) and records for each whether the cached version still
// holds or what it read instead; the cache itself changes only in commit(), so a pass that fails
// leaves it exactly as it was.
class CacheRefresh {
public:
    CacheRefresh(StoreCache& cache, const std::string& root, const OrvaServePlatform::FileManager& fileManager, Date now);

    // The folders to look at.
    std::size_t size() const { return checks_.size(); }
    const std::string& path(std::size_t check) const { return *checks_[check].folder->path; }

    // The cached version of the folder, when its file still has `identity` and the version is
    // trusted; it is then what the cache keeps for the folder. Null otherwise.
    const CachedFolder* reuse(std::size_t check, const OrvaServePlatform::FileIdentity& identity);
    // What was read for the folder now, kept by the cache from the commit on.
    void store(std::size_t check, CachedFolder read);
    // What was read for the folder now but cannot be kept (the file changed while it was read,
    // or did not fit in memory): this pass offers it (when it offers anything), and the next
    // pass looks again.
    void useOnce(std::size_t check, std::optional<Offered> offered);

    // The cache becomes what this pass found. Then offered() gives the offered meetings in the
    // offered order: what the cache holds and what this pass used once.
    void commit();
    const std::vector<const Offered*>& offered() const { return *offered_; }

    // After the commit: true when the store's folder may no longer list the folders this pass
    // looked at (a folder it could not read may have been renamed meanwhile).
    bool listingMoved(const OrvaServePlatform::FileManager& fileManager);

private:
    struct Check {
        StoreCache::Folder* folder;
        bool reused = false;
        std::unique_ptr<CachedFolder> read;  // few folders are read, and a version is large
        bool once = false;
        std::optional<Offered> offered;      // with `once`
    };
    StoreCache& cache_;
    const OrvaServePlatform::FileManager& fileManager_;
    std::string root_;
    double now_;
    std::vector<Check> checks_;
    std::vector<const Offered*> merged_;
    const std::vector<const Offered*>* offered_ = nullptr;
};

}  // namespace OrvaServeMeetings
