#include "Meetings/StoreCache.h"

#include "Meetings/Store.h"
#include "Platform/Host.h"
#include "Platform/Mounts.h"

#include <algorithm>

namespace OrvaServeMeetings {

namespace {

using OrvaServePlatform::WatchResult;

// Long enough for the coarsest clocks that stamp files (2-second times on FAT file systems).
constexpr double settledSeconds = 3.0;

// The share of the user's watches one cache takes: other programs of the user (editors, file
// managers, sync clients, other servers of the same store) need theirs. A sixth lets five such
// servers run and still leaves a sixth to the rest; and on this day's kernels, whose limit follows
// memory (192,505 on 24 GiB), it covers a store of 30,000 meetings.
constexpr std::size_t shareOfLimit = 6;

// How long a watch refused for the system's limit is not tried again: watches that other
// programs give back come in their own time, and trying on every pass would cost every pass.
constexpr double limitBackOffSeconds = 60.0;

// Past this many moves, the order is sorted again rather than moved meeting by meeting.
constexpr std::size_t movesBeforeSorting = 64;

// The offered order: later starts first, then folder-name order (the folders share one parent,
// so their paths sort as their names).
bool placedBefore(const Offered* a, const Offered* b) {
    if (a->meeting.startedAt == b->meeting.startedAt) return a->directory < b->directory;
    return b->meeting.startedAt < a->meeting.startedAt;
}

// Two versions of a meeting that a list of meetings shows alike: the same id, title, start,
// length and speakers (what is said in it may differ).
bool shownAlike(const std::optional<Offered>& a, const std::optional<Offered>& b) {
    if (!a || !b) return !a && !b;
    return a->meeting.id == b->meeting.id && a->meeting.title == b->meeting.title &&
           a->meeting.startedAt == b->meeting.startedAt && a->durationSeconds == b->durationSeconds &&
           a->meeting.speakers == b->meeting.speakers;
}

// Two identities of the store's folder lead to the same folder.
bool sameFolder(const std::optional<OrvaServePlatform::FileIdentity>& a,
                const std::optional<OrvaServePlatform::FileIdentity>& b) {
    if (!a || !b) return !a && !b;
    return a->device == b->device && a->inode == b->inode;
}

}  // namespace

CachedFolder* StoreCache::find(const std::string& path) {
    const auto found = folders_.find(path);
    return found == folders_.end() || !found->second.checked ? nullptr : &found->second.version;
}

void StoreCache::watchWith(OrvaServePlatform::StoreWatch& watch,
                           std::function<void(const std::string& path, Unheard why)> unheard,
                           std::function<void()> listen) {
    watch_ = &watch;
    unheard_ = std::move(unheard);
    listen_ = std::move(listen);
    share_ = std::max<std::size_t>(watch.watchLimit() / shareOfLimit, 1);
    forgetAll();
}

void StoreCache::say(const std::string& path, Unheard why) const {
    if (unheard_) unheard_(path, why);
}

void StoreCache::markDirty(Folder& folder) {
    folder.dirty = true;
    folder.version.current = false;
    folder.version.summaries.reset();
    pending_.insert(&folder);
}

void StoreCache::settle(Folder& folder) {
    folder.dirty = false;
    folder.version.current = folder.watched || folder.heardByStore;
    if (folder.version.current)
        pending_.erase(&folder);
    else
        pending_.insert(&folder);
}

void StoreCache::forgetAll() {
    // The versions stay, to be found unchanged by their identity; what the watch said of every
    // folder and of the listing no longer holds.
    for (auto& [path, folder] : folders_) {
        folder.watched = folder.heardByStore = folder.refused = folder.refusedLink = false;
        markDirty(folder);
    }
    watchedFolders_ = 0;
    if (watch_ && !root_.empty()) {
        watch_->forgetFolder(root_);
        watch_->forgetFoldersIn(root_);
    }
    storeWatched_ = storeHeard_ = storeAbsent_ = listed_ = false;
    orderMoved_ = true;
}

bool StoreCache::heard(const OrvaServePlatform::WatchEvent& event) {
    if (event.lost) {
        // Events were dropped: anything may differ.
        forgetAll();
        return true;
    }
    if (event.mounts) {
        // Only a mount at, above or under the store's folder changes what it holds.
        if (root_.empty() || OrvaServePlatform::mountsAround(rootResolved_) == rootMounts_) return false;
        forgetAll();
        return true;
    }
    if (event.path.empty()) return false;
    if (event.path == root_) {
        // The store's folder itself was replaced, or its way changed: the folders watched by name
        // may be elsewhere now, unheard where the names lead.
        if (event.name.empty()) {
            forgetAll();
            return true;
        }
        // Hidden entries are not listed: a file staged there before a rename changes nothing.
        if (event.name.front() == '.') return false;
        // An entry came, went or changed: the listing is stale, and the name may now lead to
        // another folder, which is watched afresh when it is looked at.
        listed_ = false;
        const auto found = folders_.find(OrvaServePlatform::joinPath(root_, event.name));
        if (found != folders_.end()) {
            unwatch(found->first, found->second);
            found->second.heardByStore = false;
            markDirty(found->second);
        }
        return true;
    }
    const auto found = folders_.find(event.path);
    if (found == folders_.end()) return false;
    Folder& folder = found->second;
    if (event.name.empty()) {
        // The folder itself changed (moved, removed, its permissions): the watch on it may be
        // gone with it, and is set up again when the folder is next looked at.
        unwatch(found->first, folder);
        markDirty(folder);
        return true;
    }
    // Of a meeting folder's files, only these are read; a recording writing its audio beside
    // them changes no answer.
    if (event.name != sessionFileName && !isSummaryFileName(event.name)) return false;
    markDirty(folder);
    return true;
}

bool StoreCache::hearsEverything() const {
    // A store no pass has looked at yet has nothing to go unheard.
    return watch_ && (root_.empty() || (storeHeard_ && !rootThroughLink_ && unheardFolders_ == 0));
}

bool StoreCache::watchStore(const std::string& root, const OrvaServePlatform::FileManager& fileManager) {
    storeWatched_ = true;
    // What the path leads to through links, for the mounts that decide what it holds; a link on
    // the way (or a link that leads nowhere yet) makes a change past it unheard, and only the
    // look at the store's folder on every pass sees it.
    const std::optional<std::string> resolved = OrvaServePlatform::resolvedPath(root);
    rootResolved_ = resolved.value_or(root);
    rootThroughLink_ = resolved ? *resolved != root : fileManager.destinationOfSymbolicLink(root).has_value();
    rootMounts_ = OrvaServePlatform::mountsAround(rootResolved_);
    if (!watch_) {
        storeHeard_ = false;
        return false;
    }
    const WatchResult way = watch_->watchPath(root);
    const WatchResult entries = way == WatchResult::watching ? watch_->watchFolder(root) : way;
    // A store's folder that is not there yet is heard arriving on its way.
    storeAbsent_ = entries == WatchResult::absent;
    storeHeard_ = way == WatchResult::watching && (entries == WatchResult::watching || storeAbsent_);
    if (!storeHeard_) {
        const WatchResult why = way != WatchResult::watching ? way : entries;
        say(root, why == WatchResult::limitReached        ? Unheard::limitReached
                  : why == WatchResult::networkFileSystem ? Unheard::networkFileSystem
                                                          : Unheard::refused);
    }
    return storeHeard_;
}

void StoreCache::relist(const std::string& root, const OrvaServePlatform::FileManager& fileManager) {
    for (auto& [path, folder] : folders_) folder.listed = false;
    bool changed = false;
    const bool whole = fileManager.forEachEntry(root, false, [&](std::string_view name) {
        auto [entry, added] = folders_.try_emplace(OrvaServePlatform::joinPath(root, std::string(name)));
        if (added) {
            entry->second.path = &entry->first;
            markDirty(entry->second);
            changed = true;
        }
        entry->second.listed = true;
    });
    for (auto entry = folders_.begin(); entry != folders_.end();) {
        const auto next = std::next(entry);
        if (!entry->second.listed) {
            // Only a folder that offered a meeting changes what a pass gives by going.
            if (entry->second.checked && entry->second.version.offered) ++generation_;
            remove(entry);
            changed = true;
        }
        entry = next;
    }
    // The listing stands while the store's folder is heard; one not there lists nothing until it
    // comes, which its way hears.
    listed_ = storeHeard_ && (whole || storeAbsent_);
    if (changed) orderMoved_ = true;
}

void StoreCache::remove(std::unordered_map<std::string, Folder>::iterator entry) {
    Folder& folder = entry->second;
    if (folder.checked && folder.version.offered) takeFromOrder(&*folder.version.offered);
    unwatch(entry->first, folder);
    pending_.erase(&folder);
    folders_.erase(entry);
}

bool StoreCache::tryWatch(const std::string& path, Folder& folder, const OrvaServePlatform::FileManager& fileManager,
                          double now) {
    if (folder.watched) return true;
    if (!watch_ || folder.refused || folder.heardByStore) return false;
    if (watchedFolders_ >= share_) return false;
    if (now < refusedUntil_) return false;
    // A folder reached through a link hears its target's entries, but not the way to the target
    // change (its parent renamed away, a disk mounted there later).
    if (fileManager.destinationOfSymbolicLink(path)) {
        folder.refused = folder.refusedLink = true;
        say(path, Unheard::link);
        return false;
    }
    switch (watch_->watchFolder(path)) {
        case WatchResult::watching:
            folder.watched = true;
            ++watchedFolders_;
            return !refuseLinkedSession(path, folder, fileManager);
        case WatchResult::absent:
            // Not a folder (or gone): the store's folder hears when that changes.
            folder.heardByStore = storeHeard_;
            return false;
        case WatchResult::limitReached:
            refusedUntil_ = now + limitBackOffSeconds;
            say(path, Unheard::limitReached);
            return false;
        case WatchResult::networkFileSystem:
            folder.refused = true;
            say(path, Unheard::networkFileSystem);
            return false;
        case WatchResult::refused:
            break;
    }
    folder.refused = true;
    say(path, Unheard::refused);
    return false;
}

bool StoreCache::refuseLinkedSession(const std::string& path, Folder& folder,
                                     const OrvaServePlatform::FileManager& fileManager) {
    if (!fileManager.destinationOfSymbolicLink(sessionPath(path))) return false;
    if (folder.watched) {
        if (watch_) watch_->forgetFolder(path);
        folder.watched = false;
        --watchedFolders_;
    }
    folder.refused = folder.refusedLink = true;
    say(path, Unheard::link);
    return true;
}

void StoreCache::unwatch(const std::string& path, Folder& folder) {
    if (!folder.watched) return;
    if (watch_) watch_->forgetFolder(path);
    folder.watched = false;
    --watchedFolders_;
    markDirty(folder);
}

void StoreCache::placeInOrder(const Offered* offered) {
    order_.insert(std::upper_bound(order_.begin(), order_.end(), offered, placedBefore), offered);
}

void StoreCache::takeFromOrder(const Offered* offered) {
    // Folder paths are unique, so its place holds it alone.
    const auto place = std::lower_bound(order_.begin(), order_.end(), offered, placedBefore);
    if (place != order_.end() && *place == offered) {
        order_.erase(place);
        return;
    }
    // Its place could not be found (a key changed under it): looked for one by one.
    const auto found = std::find(order_.begin(), order_.end(), offered);
    if (found != order_.end()) order_.erase(found);
}

void StoreCache::rebalance(const OrvaServePlatform::FileManager& fileManager, double now) {
    if (!watch_ || !orderMoved_) return;
    orderMoved_ = false;
    // The usual store: every folder fits in the share, and each is watched as it is looked at.
    if (folders_.size() > share_) {
        // The folders of the most recent meetings are watched, then those that offer nothing (a
        // recording under way among them); the rest are checked on every pass.
        std::unordered_set<const Folder*> wanted;
        wanted.reserve(share_);
        for (const Offered* offered : order_) {
            if (wanted.size() == share_) break;
            const auto found = folders_.find(offered->directory);
            if (found != folders_.end()) wanted.insert(&found->second);
        }
        for (auto& [path, folder] : folders_) {
            if (wanted.size() == share_) break;
            if (!folder.checked || !folder.version.offered) wanted.insert(&folder);
        }
        for (auto& [path, folder] : folders_) {
            if (folder.watched && !wanted.contains(&folder)) unwatch(path, folder);
        }
        for (auto& [path, folder] : folders_) {
            // Watched now, it is current once the next pass has looked at it after the watch.
            if (!folder.watched && wanted.contains(&folder) && tryWatch(path, folder, fileManager, now)) markDirty(folder);
        }
        say(root_, Unheard::share);
    }
}

bool trusted(const CachedFolder& cached) {
    const double settledBefore = (cached.readAt - settledSeconds) * 1e9;
    return static_cast<double>(cached.identity.changedNanoseconds) < settledBefore &&
           static_cast<double>(cached.identity.modifiedNanoseconds) < settledBefore;
}

CacheRefresh::CacheRefresh(StoreCache& cache, const std::string& root, const OrvaServePlatform::FileManager& fileManager,
                           Date now)
    : cache_(cache), fileManager_(fileManager), root_(root), now_(now.unixSeconds()) {
    // Whatever was heard before this pass is taken in first: a change made before it is seen.
    if (cache_.listen_) cache_.listen_();
    if (root != cache_.root_) {
        // Another store: nothing of the one before applies.
        cache_.forgetAll();
        while (!cache_.folders_.empty()) cache_.remove(cache_.folders_.begin());
        cache_.root_ = root;
        cache_.rootIdentity_.reset();
        ++cache_.generation_;
    }
    // The store's folder is what its path leads to now: through a link re-pointed, a disk
    // mounted on the way, a bind mount taken away, it may be another folder than the one
    // watched, and nothing the watch hears says so.
    const std::optional<OrvaServePlatform::FileIdentity> identity = fileManager.identityOf(root);
    if (!sameFolder(identity, cache_.rootIdentity_)) {
        cache_.rootIdentity_ = identity;
        cache_.forgetAll();
    }
    if (!cache_.storeWatched_) cache_.watchStore(root, fileManager);
    if (!cache_.listed_) cache_.relist(root, fileManager);

    checks_.reserve(cache_.pending_.size());
    for (StoreCache::Folder* folder : cache_.pending_) {
        // Watched before it is looked at: a change made after this is heard, one made before is
        // seen by the look.
        // A watched folder's session file may have become a link since it was watched (moved
        // out to a sync folder and linked back); that is heard, what follows at the target is not.
        if (!folder->watched)
            cache_.tryWatch(*folder->path, *folder, fileManager, now_);
        else
            cache_.refuseLinkedSession(*folder->path, *folder, fileManager);
        checks_.push_back(Check{folder, false, nullptr, false, std::nullopt});
    }
}

const CachedFolder* CacheRefresh::reuse(std::size_t check, const OrvaServePlatform::FileIdentity& identity) {
    Check& c = checks_[check];
    const StoreCache::Folder& folder = *c.folder;
    if (!folder.checked || !(folder.version.identity == identity) || !trusted(folder.version)) return nullptr;
    c.reused = true;
    return &folder.version;
}

void CacheRefresh::store(std::size_t check, CachedFolder read) {
    checks_[check].read = std::make_unique<CachedFolder>(std::move(read));
}

void CacheRefresh::useOnce(std::size_t check, std::optional<Offered> offered) {
    checks_[check].once = true;
    checks_[check].offered = std::move(offered);
}

void CacheRefresh::commit() {
    bool changed = false;  // what a pass gives
    bool moved = false;    // which folders offer what
    std::size_t moves = 0;
    std::vector<const Offered*> arriving;
    std::vector<const Offered*> once;
    const auto leave = [&](StoreCache::Folder& folder) {
        if (folder.checked && folder.version.offered) {
            if (++moves <= movesBeforeSorting) cache_.takeFromOrder(&*folder.version.offered);
        }
    };
    for (Check& c : checks_) {
        StoreCache::Folder& folder = *c.folder;
        if (c.reused) {
            cache_.settle(folder);
            continue;
        }
        if (c.read) {
            CachedFolder& next = *c.read;
            // The same bytes are the same meeting: it keeps its edition, what was remembered of
            // it and its place.
            const bool sameBytes = folder.checked && next.digest == folder.version.digest &&
                                   next.offered.has_value() == folder.version.offered.has_value();
            const bool sameIdentity = folder.checked && next.identity == folder.version.identity;
            if (sameBytes) {
                next.edition = folder.version.edition;
                next.remembered = std::move(folder.version.remembered);
            } else {
                next.edition = ++cache_.editions_;
                leave(folder);
            }
            // A new version that a list shows alike changes no list: what was said in it, or
            // only its file's times, or a folder that offers nothing before and after (a
            // recording under way).
            if (!sameBytes && !shownAlike(next.offered, folder.checked ? folder.version.offered : std::nullopt)) changed = true;
            if (!sameBytes) moved = true;
            // A link found before may be gone with the version: watching is tried again.
            if (folder.refusedLink && folder.checked && !sameIdentity) folder.refused = folder.refusedLink = false;
            folder.version = std::move(next);
            folder.checked = true;
            if (folder.version.offered && !sameBytes) arriving.push_back(&*folder.version.offered);
            cache_.settle(folder);
            continue;
        }
        if (c.once) {
            if (folder.checked) {
                if (folder.version.offered) changed = true;
                leave(folder);
                folder.version = CachedFolder{};
                folder.checked = false;
                moved = true;
            }
            if (c.offered) changed = true;
            cache_.markDirty(folder);
            if (c.offered) once.push_back(&*c.offered);
        }
    }
    if (moves > movesBeforeSorting) {
        // Many moved: the order is made again from every version the cache holds.
        cache_.order_.clear();
        for (auto& [path, folder] : cache_.folders_) {
            if (folder.checked && folder.version.offered) cache_.order_.push_back(&*folder.version.offered);
        }
        std::sort(cache_.order_.begin(), cache_.order_.end(), placedBefore);
    } else {
        for (const Offered* offered : arriving) cache_.placeInOrder(offered);
    }
    if (changed) ++cache_.generation_;
    if (moved) cache_.orderMoved_ = true;
    cache_.rebalance(fileManager_, now_);
    // What is not current now is what no watch hears: the next pass looks at it again.
    cache_.unheardFolders_ = static_cast<std::size_t>(std::count_if(
        cache_.pending_.begin(), cache_.pending_.end(),
        [](const StoreCache::Folder* folder) { return !folder->watched && !folder->heardByStore; }));

    if (once.empty()) {
        offered_ = &cache_.order_;
        return;
    }
    std::sort(once.begin(), once.end(), placedBefore);
    merged_.reserve(cache_.order_.size() + once.size());
    std::merge(cache_.order_.begin(), cache_.order_.end(), once.begin(), once.end(), std::back_inserter(merged_),
               placedBefore);
    offered_ = &merged_;
}

bool CacheRefresh::listingMoved(const OrvaServePlatform::FileManager& fileManager) {
    if (cache_.listen_) cache_.listen_();
    // Under a watch that heard nothing of the store's folder since it was listed, its names stand.
    if (cache_.storeHeard_) return !cache_.listed_;
    // Names in a folder are unique, so as many names, each of them held, are the same names.
    bool same = true;
    std::size_t count = 0;
    const bool read = fileManager.forEachEntry(root_, false, [&](std::string_view name) {
        if (!same) return;
        ++count;
        same = cache_.folders_.contains(OrvaServePlatform::joinPath(root_, std::string(name)));
    });
    return read && !(same && count == cache_.folders_.size());
}

}  // namespace OrvaServeMeetings
