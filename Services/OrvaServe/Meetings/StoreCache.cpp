#include "Meetings/StoreCache.h"

namespace OrvaServeMeetings {

struct StoreCache::State {};

StoreCache::StoreCache() : state_(std::make_unique<State>()) {}
StoreCache::~StoreCache() = default;

}  // namespace OrvaServeMeetings
