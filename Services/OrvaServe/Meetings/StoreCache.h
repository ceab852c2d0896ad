#pragma once
// What a long-lived reader of the store keeps between passes, so that a pass over an unchanged
// store reads no session file again, and the rule for when a kept version may be trusted.

#include "Meetings/Records.h"
#include "Platform/FileManager.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace OrvaServeMeetings {

// A meeting's folder as the cache knows it: the session file's identity when it was read, when
// that was, and what it held (nothing when it held no offered meeting).
struct CachedFolder {
    OrvaServePlatform::FileIdentity identity;
    double readAt = 0;  // Unix seconds
    std::optional<Offered> offered;
    // What remembered() was last asked to keep for this version: its key and value.
    std::optional<std::pair<std::string, std::string>> remembered;
};

// Decoded meetings keyed by folder, each with the identity of the file it came from (device,
// inode, size, modification and change times). A pass given a cache checks each session file's
// identity, decodes only the files that changed, and keeps the cache to what the store holds
// now; answers are the same as without a cache. Used by one pass at a time.
class StoreCache {
public:
    StoreCache() = default;
    StoreCache(const StoreCache&) = delete;
    StoreCache& operator=(const StoreCache&) = delete;

    // The folder at `path` as last read, or null.
    CachedFolder* find(const std::string& path);

private:
    friend class CachePass;
    std::unordered_map<std::string, CachedFolder> folders_;  // by folder path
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
    // `paths` are the folders the store lists now, by folder number.
    CachePass(StoreCache& cache, std::vector<std::string> paths);

    const std::string& path(std::size_t folder) const { return paths_[folder]; }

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
    std::vector<std::optional<CachedFolder>> read_;   // by folder: read during the pass
};

}  // namespace OrvaServeMeetings
