#pragma once
// What a long-lived reader of the store keeps between passes, so that a pass over an unchanged
// store reads no session file again.

#include <memory>

namespace OrvaServeMeetings {

// Decoded meetings keyed by folder, each with the identity of the file it came from (device,
// inode, size, modification and change times). A pass given a cache checks each session file's
// identity, decodes only the files that changed, and keeps the cache to what the store holds
// now; answers are the same as without a cache. Used by one pass at a time.
class StoreCache {
public:
    StoreCache();
    ~StoreCache();
    StoreCache(const StoreCache&) = delete;
    StoreCache& operator=(const StoreCache&) = delete;

    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

}  // namespace OrvaServeMeetings
