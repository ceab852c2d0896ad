#include "Meetings/StoreCache.h"

namespace OrvaServeMeetings {

namespace {

// Long enough for the coarsest clocks that stamp files (2-second times on FAT file systems).
constexpr double settledSeconds = 3.0;

}  // namespace

CachedFolder* StoreCache::find(const std::string& path) {
    const auto found = folders_.find(path);
    return found == folders_.end() ? nullptr : &found->second;
}

bool trusted(const CachedFolder& cached) {
    const double settledBefore = (cached.readAt - settledSeconds) * 1e9;
    return static_cast<double>(cached.identity.changedNanoseconds) < settledBefore &&
           static_cast<double>(cached.identity.modifiedNanoseconds) < settledBefore;
}

CachePass::CachePass(StoreCache& cache, std::vector<std::string> paths)
    : cache_(cache), paths_(std::move(paths)), before_(paths_.size(), nullptr), reused_(paths_.size(), 0),
      read_(paths_.size()) {
    for (std::size_t folder = 0; folder < paths_.size(); ++folder) before_[folder] = cache_.find(paths_[folder]);
}

const CachedFolder* CachePass::reuse(std::size_t folder, const OrvaServePlatform::FileIdentity& identity) {
    const CachedFolder* previous = before_[folder];
    if (!previous || !(previous->identity == identity) || !trusted(*previous)) return nullptr;
    reused_[folder] = 1;
    return previous;
}

const CachedFolder& CachePass::store(std::size_t folder, CachedFolder read) {
    read_[folder] = std::move(read);
    return *read_[folder];
}

void CachePass::commit() {
    // Everything that allocates comes first, so that a failure leaves the cache as it was; the
    // versions that still hold then move over as whole nodes, which allocates nothing in a map
    // that has room for them all.
    std::unordered_map<std::string, CachedFolder> folders;
    folders.reserve(paths_.size());
    for (std::size_t folder = 0; folder < paths_.size(); ++folder) {
        if (!reused_[folder] && read_[folder]) folders.emplace(std::move(paths_[folder]), std::move(*read_[folder]));
    }
    for (std::size_t folder = 0; folder < paths_.size(); ++folder) {
        if (reused_[folder]) folders.insert(cache_.folders_.extract(paths_[folder]));
    }
    cache_.folders_ = std::move(folders);
}

}  // namespace OrvaServeMeetings
