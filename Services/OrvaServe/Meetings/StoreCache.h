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
    // Tells this version from any other the cache held for the folder, even one whose file kept
    // its identity through a rewrite: each version read is given the next number.
    std::uint64_t edition = 0;
    // No change to the folder has been heard since this version was checked: it was watched
    // before it was looked at, and no event has named it since. Such a version stands for the
    // folder without a look at its files.
    bool current = false;
    // While current: the saved summaries savedSummaries() found for this version, with the key
    // (custom prompt and zone) it was asked for.
    std::optional<std::pair<std::string, std::vector<SavedSummary>>> summaries;
};

// Decoded meetings keyed by folder, each with the identity of the file it came from (device,
// inode, size, modification and change times). A pass given a cache checks each session file's
// identity, decodes only the files that changed, and keeps the cache to what the store holds
// now; answers are the same as without a cache. Used by one pass at a time.
//
// Given a watch, the cache also hears changes: the store's folder and each meeting folder are
// watched before they are looked at, and while no event names them, their listing and their
// versions stand without a look at any file. What cannot be watched is checked as without one.
class StoreCache {
public:
    // Why something is checked on every pass although a watch was given: what the watch said,
    // or `link` for a session file that is a symbolic link (its target's changes go unheard).
    enum class Unheard { limitReached, networkFileSystem, refused, link };

    StoreCache() = default;
    StoreCache(const StoreCache&) = delete;
    StoreCache& operator=(const StoreCache&) = delete;

    // The folder at `path` as last read, or null.
    CachedFolder* find(const std::string& path);

    // From now on, watches what passes look at through `watch` (which must outlive the cache),
    // and tells `unheard` the path of each thing that cannot be watched, and why, every time it
    // is looked at. Each pass first calls `listen`, which takes what the watch holds and gives
    // each of the store's events to heard(); without it, the caller does that between passes.
    void watchWith(OrvaServePlatform::StoreWatch& watch,
                   std::function<void(const std::string& path, Unheard why)> unheard = {},
                   std::function<void()> listen = {});
    // Takes in one event of the watch: what it names stands no longer (a lost event: nothing).
    void heard(const OrvaServePlatform::WatchEvent& event);
    // For the pass, before it looks: the `listen` given to watchWith, so that a change made
    // before the pass began is heard, whatever the call did before it.
    void listen();
    // True when the last pass found the whole store watched (or none ran yet), so that no change
    // to what it looked at goes unheard.
    bool hearsEverything() const;

    // For the pass. The store's folder names as last listed, in byte order, while no change to
    // the store's folder has been heard since; null otherwise (then the pass lists it after
    // watchStore(), and gives the names to listed()).
    const std::vector<std::string>* listing(const std::string& root) const;
    // Watches the store's folder at `root` and the way to it; true when a change is heard.
    bool watchStore(const std::string& root);
    // The names the store lists now, as the pass listed them after watchStore() said true;
    // `listedWhole` false when the listing failed (a store's folder that is not there lists none).
    void listed(const std::string& root, std::vector<std::string> names, bool listedWhole);
    // Watches the meeting folder at `folder` before it is looked at; true when a change to it
    // (its session file included) will be heard. `fileManager` tells a session file that is a link.
    bool watchFolder(const std::string& folder, const OrvaServePlatform::FileManager& fileManager);
    // After a pass over the store at `root`: when its listing and every folder in it stand
    // unchanged (all watched, nothing heard), the offered meetings are kept in the offered order,
    // and settled() gives them until something is heard.
    void settle(const std::string& root);
    // The offered meetings in the offered order (newest first, ties in folder-name byte order)
    // while the store at `root` is settled: a pass needs to look at nothing then. Null otherwise.
    const std::vector<const Offered*>* settled(const std::string& root) const;

private:
    friend class CachePass;
    void forgetAll();

    std::unordered_map<std::string, CachedFolder> folders_;  // by folder path
    OrvaServePlatform::StoreWatch* watch_ = nullptr;
    std::function<void(const std::string&, Unheard)> unheard_;
    std::function<void()> listen_;
    std::string root_;                                 // the store's folder being watched
    bool storeHeard_ = false;                          // the store's folder and its way are watched
    bool storeAbsent_ = false;                         // the store's folder was not there when watched
    std::optional<std::vector<std::string>> names_;    // its listing, while current
    std::optional<std::vector<const Offered*>> order_;  // while settled: see settled()
    std::size_t unheardFolders_ = 0;                   // folders the last pass could not watch
    std::uint64_t editions_ = 0;                       // the last edition given
};

// True when `cached` may stand for its file while the file's identity is unchanged: a version
// is trusted only once it had been left alone for a while before it was read, since file times
// tick coarsely and a rewrite within one tick keeps the identity.
bool trusted(const CachedFolder& cached);

// One pass's use of a cache. The pass records, folder by folder (from several threads, each
// folder from one), whether the cached version still holds or what it read instead; the cache
// itself changes only in commit(), so a pass that fails leaves it exactly as it was.
class CachePass {
public:
    // `paths` are the folders the store lists now, by folder number. Those the cache does not
    // hold as current are watched now, before the pass looks at them.
    CachePass(StoreCache& cache, std::vector<std::string> paths, const OrvaServePlatform::FileManager& fileManager);

    const std::string& path(std::size_t folder) const { return paths_[folder]; }

    // The cached version of `folder` when it is current: no look at its files is needed, and it
    // is what the cache keeps for the folder. Null otherwise.
    const CachedFolder* unchanged(std::size_t folder);

    // The cached version of `folder`, when its file still has `identity` and the version is
    // trusted; it is then what the cache keeps for the folder. Null otherwise.
    const CachedFolder* reuse(std::size_t folder, const OrvaServePlatform::FileIdentity& identity);

    // What was read for `folder` now, kept by the cache from the commit on.
    const CachedFolder& store(std::size_t folder, CachedFolder read);

    // The cache becomes what this pass found for the folders the store lists now.
    void commit();

private:
    StoreCache& cache_;
    std::vector<std::string> paths_;
    std::vector<CachedFolder*> before_;               // what the cache held before the pass
    std::vector<char> reused_;                        // by folder: the version before still holds
    std::vector<char> watched_;                       // by folder: watched before it was looked at
    // By folder: read during the pass. Few folders are, and a version is large: each is held apart.
    std::vector<std::unique_ptr<CachedFolder>> read_;
};

}  // namespace OrvaServeMeetings
