#include "Meetings/StoreCache.h"

#include "Meetings/Store.h"

#include <algorithm>

namespace OrvaServeMeetings {

namespace {

// Long enough for the coarsest clocks that stamp files (2-second times on FAT file systems).
constexpr double settledSeconds = 3.0;

}  // namespace

CachedFolder* StoreCache::find(const std::string& path) {
    const auto found = folders_.find(path);
    return found == folders_.end() ? nullptr : &found->second;
}

void StoreCache::watchWith(OrvaServePlatform::StoreWatch& watch,
                           std::function<void(const std::string& path, Unheard why)> unheard,
                           std::function<void()> listen) {
    watch_ = &watch;
    unheard_ = std::move(unheard);
    listen_ = std::move(listen);
    forgetAll();
}

void StoreCache::listen() {
    if (listen_) listen_();
}

void StoreCache::forgetAll() {
    names_.reset();
    order_.reset();
    for (auto& [path, folder] : folders_) {
        folder.current = false;
        folder.summaries.reset();
    }
}

void StoreCache::heard(const OrvaServePlatform::WatchEvent& event) {
    if (event.lost || (event.path == root_ && event.name.empty())) {
        // Events were dropped, or the store's folder itself was replaced: anything may differ,
        // and the folders watched by name may be elsewhere now, unheard where the names lead.
        forgetAll();
        if (watch_ && !root_.empty()) {
            watch_->forgetFolder(root_);
            watch_->forgetFoldersIn(root_);
        }
        return;
    }
    order_.reset();
    std::string folder = event.path;
    if (event.path == root_) {
        // An entry of the store's folder came, went or changed: the listing is stale, and the
        // name may now lead to another folder, which is watched afresh when it is looked at.
        names_.reset();
        folder = OrvaServePlatform::joinPath(root_, event.name);
        if (watch_) watch_->forgetFolder(folder);
    }
    if (CachedFolder* cached = find(folder)) {
        cached->current = false;
        cached->summaries.reset();
    }
}

bool StoreCache::hearsEverything() const {
    // A store no pass has looked at yet has nothing to go unheard.
    return watch_ && (root_.empty() || (storeHeard_ && unheardFolders_ == 0));
}

const std::vector<std::string>* StoreCache::listing(const std::string& root) const {
    return names_ && root == root_ ? &*names_ : nullptr;
}

bool StoreCache::watchStore(const std::string& root) {
    if (!watch_) return false;
    if (root != root_) {
        forgetAll();
        root_ = root;
    }
    using OrvaServePlatform::WatchResult;
    const WatchResult way = watch_->watchPath(root);
    const WatchResult entries = way == WatchResult::watching ? watch_->watchFolder(root) : way;
    // A store's folder that is not there yet is heard arriving on its way.
    storeAbsent_ = entries == WatchResult::absent;
    storeHeard_ = way == WatchResult::watching && (entries == WatchResult::watching || storeAbsent_);
    if (!storeHeard_ && unheard_) {
        const WatchResult why = way != WatchResult::watching ? way : entries;
        unheard_(root, why == WatchResult::limitReached        ? Unheard::limitReached
                       : why == WatchResult::networkFileSystem ? Unheard::networkFileSystem
                                                               : Unheard::refused);
    }
    return storeHeard_;
}

void StoreCache::listed(const std::string& root, std::vector<std::string> names, bool listedWhole) {
    if (root != root_ || !storeHeard_) return;
    // A store's folder that was not there when it was watched lists nothing until it comes.
    if (listedWhole)
        names_ = std::move(names);
    else if (storeAbsent_)
        names_.emplace();
}

bool StoreCache::watchFolder(const std::string& folder, const OrvaServePlatform::FileManager& fileManager) {
    if (!watch_) return false;
    using OrvaServePlatform::WatchResult;
    switch (watch_->watchFolder(folder)) {
        case WatchResult::watching:
            // The folder hears its own entries; a link's target lies elsewhere.
            if (!fileManager.destinationOfSymbolicLink(sessionPath(folder))) return true;
            if (unheard_) unheard_(folder, Unheard::link);
            return false;
        case WatchResult::absent:
            // Not a folder (or gone): the store's folder hears when that changes.
            return storeHeard_;
        case WatchResult::limitReached:
            if (unheard_) unheard_(folder, Unheard::limitReached);
            return false;
        case WatchResult::networkFileSystem:
            if (unheard_) unheard_(folder, Unheard::networkFileSystem);
            return false;
        case WatchResult::refused:
            break;
    }
    if (unheard_) unheard_(folder, Unheard::refused);
    return false;
}

void StoreCache::settle(const std::string& root) {
    order_.reset();
    if (root != root_ || !names_) return;
    struct Placed {
        Date startedAt;
        std::size_t folder;
        const Offered* offered;
    };
    std::vector<Placed> placed;
    for (std::size_t folder = 0; folder < names_->size(); ++folder) {
        const CachedFolder* cached = find(OrvaServePlatform::joinPath(root, (*names_)[folder]));
        if (!cached || !cached->current) return;
        if (cached->offered) placed.push_back(Placed{cached->offered->meeting.startedAt, folder, &*cached->offered});
    }
    // The names are in byte order, so folder numbers break ties as the pass does.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.startedAt == b.startedAt ? a.folder < b.folder : b.startedAt < a.startedAt;
    });
    std::vector<const Offered*> order;
    order.reserve(placed.size());
    for (const Placed& item : placed) order.push_back(item.offered);
    order_ = std::move(order);
}

const std::vector<const Offered*>* StoreCache::settled(const std::string& root) const {
    return order_ && root == root_ ? &*order_ : nullptr;
}

bool trusted(const CachedFolder& cached) {
    const double settledBefore = (cached.readAt - settledSeconds) * 1e9;
    return static_cast<double>(cached.identity.changedNanoseconds) < settledBefore &&
           static_cast<double>(cached.identity.modifiedNanoseconds) < settledBefore;
}

CachePass::CachePass(StoreCache& cache, std::vector<std::string> paths, const OrvaServePlatform::FileManager& fileManager)
    : cache_(cache), paths_(std::move(paths)), before_(paths_.size(), nullptr), reused_(paths_.size(), 0),
      watched_(paths_.size(), 0), read_(paths_.size()) {
    std::size_t unheard = 0;
    for (std::size_t folder = 0; folder < paths_.size(); ++folder) {
        before_[folder] = cache_.find(paths_[folder]);
        if (before_[folder] && before_[folder]->current) continue;
        // Watched first: a change made after this is heard, one made before is seen by the look.
        watched_[folder] = cache_.watchFolder(paths_[folder], fileManager);
        if (!watched_[folder]) ++unheard;
    }
    cache_.unheardFolders_ = unheard;
}

const CachedFolder* CachePass::unchanged(std::size_t folder) {
    CachedFolder* previous = before_[folder];
    if (!previous || !previous->current) return nullptr;
    reused_[folder] = 1;
    return previous;
}

const CachedFolder* CachePass::reuse(std::size_t folder, const OrvaServePlatform::FileIdentity& identity) {
    const CachedFolder* previous = before_[folder];
    if (!previous || !(previous->identity == identity) || !trusted(*previous)) return nullptr;
    reused_[folder] = 1;
    return previous;
}

const CachedFolder& CachePass::store(std::size_t folder, CachedFolder read) {
    read_[folder] = std::make_unique<CachedFolder>(std::move(read));
    return *read_[folder];
}

void CachePass::commit() {
    // The usual pass under a watch: every folder stood as it was, and the cache holds no other.
    bool same = paths_.size() == cache_.folders_.size();
    for (std::size_t folder = 0; same && folder < paths_.size(); ++folder)
        same = reused_[folder] && before_[folder]->current;
    if (same) return;
    cache_.order_.reset();
    // Everything that allocates comes first, so that a failure leaves the cache as it was; the
    // versions that still hold then move over as whole nodes, which allocates nothing in a map
    // that has room for them all.
    std::unordered_map<std::string, CachedFolder> folders;
    folders.reserve(paths_.size());
    for (std::size_t folder = 0; folder < paths_.size(); ++folder) {
        if (reused_[folder] || !read_[folder]) continue;
        read_[folder]->current = watched_[folder];
        read_[folder]->edition = ++cache_.editions_;
        folders.emplace(std::move(paths_[folder]), std::move(*read_[folder]));
    }
    for (std::size_t folder = 0; folder < paths_.size(); ++folder) {
        if (!reused_[folder]) continue;
        auto node = cache_.folders_.extract(paths_[folder]);
        // A version found unchanged by its identity is current from now on when it was watched
        // before that look.
        if (!node.mapped().current) node.mapped().current = watched_[folder];
        folders.insert(std::move(node));
    }
    cache_.folders_ = std::move(folders);
}

}  // namespace OrvaServeMeetings
