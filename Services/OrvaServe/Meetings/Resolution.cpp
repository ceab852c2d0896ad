#include "Meetings/Resolution.h"

#include "Meetings/SessionFile.h"
#include "Meetings/Store.h"
#include "Meetings/StoreCache.h"
#include "Platform/Unicode.h"

#include <algorithm>
#include <new>

namespace OrvaServeMeetings {

namespace {

bool isOffered(const Meeting& meeting, const SegmentFacts& facts) {
    return meeting.isFinished() && facts.hasTurns;
}

char asciiLowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLowercased(std::string text) {
    for (char& c : text) c = asciiLowered(c);
    return text;
}

// How the lowered text of `id` compares with `typed` (lowered) over the first typed.size()
// characters: below 0, 0 or above 0 as with strings, the id's text cut there; an id's text
// (36 characters) compares below any longer text it begins.
int comparePrefix(const Uuid& id, std::string_view typed) {
    const std::size_t shared = std::min(typed.size(), Uuid::textSize);
    for (std::size_t i = 0; i < shared; ++i) {
        const auto a = static_cast<unsigned char>(asciiLowered(id.textAt(i)));
        const auto b = static_cast<unsigned char>(typed[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return typed.size() > Uuid::textSize ? -1 : 0;
}

template <typename Item>
const Item& resolveIn(const std::string& id, const std::vector<Item>& list) {
    if (list.empty()) throw ReadError::noMeetings();
    // Ids are ASCII, so only ASCII letters need lowering for the prefix test; any other
    // character simply never matches.
    const std::string query = asciiLowercased(std::string(OrvaServePlatform::trimmedWhitespaceAndNewlines(id)));
    if (query.empty() || query == "latest") return list.front();

    const Item* match = nullptr;
    std::int64_t count = 0;
    for (const Item& item : list) {
        if (idBeginsWith(item.meeting, query)) {
            if (!match) match = &item;
            ++count;
        }
    }
    if (count == 0) throw ReadError::notFound(id);
    if (count > 1) throw ReadError::ambiguous(id, count);
    return *match;
}

}  // namespace

bool idBeginsWith(const Meeting& meeting, std::string_view typed) {
    // Asked of every meeting of a store in one pass: the id's text is read where it lies, never built.
    if (typed.size() > Uuid::textSize) return false;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (asciiLowered(meeting.id.textAt(i)) != asciiLowered(typed[i])) return false;
    }
    return true;
}

Offered resolveInStore(const std::string& id, const std::string& root,
                       const OrvaServePlatform::FileManager& fileManager, StoreCache* cache, Date now) {
    const std::string query = asciiLowercased(std::string(OrvaServePlatform::trimmedWhitespaceAndNewlines(id)));
    PassOptions options;
    options.keep = 1;
    options.cache = cache;
    options.now = now;
    const bool latest = query.empty() || query == "latest";
    if (!latest) {
        options.wanted = [&query](const Meeting& meeting) {
            return idBeginsWith(meeting, query);
        };
    }
    PassResult found = pass(root, std::nullopt, fileManager, options);
    if (found.offered == 0) throw ReadError::noMeetings();
    if (!latest && found.wanted == 0) throw ReadError::notFound(id);
    if (!latest && found.wanted > 1) throw ReadError::ambiguous(id, static_cast<std::int64_t>(found.wanted));
    return std::move(found.kept.front());
}

std::optional<Entry> load(const Offered& offered, const OrvaServePlatform::FileManager& fileManager) {
    try {
        SessionReader reader;
        std::string buffer;
        if (!fileManager.readRegularFile(sessionPath(offered.directory), buffer)) return std::nullopt;
        SegmentFacts facts;
        std::optional<Meeting> meeting = reader.decode(buffer, true, &facts);
        if (!meeting || !isOffered(*meeting, facts)) return std::nullopt;
        return Entry{std::move(*meeting), offered.directory};
    } catch (const std::bad_alloc&) {
        // A meeting too large for this process's memory is one that cannot be read.
        return std::nullopt;
    }
}

std::optional<std::string> remembered(const Offered& offered, const std::string& key, StoreCache* cache,
                                      const OrvaServePlatform::FileManager& fileManager,
                                      const std::function<std::string(const Entry&)>& compute) {
    CachedFolder* cached = nullptr;
    std::optional<OrvaServePlatform::FileIdentity> identity;
    const std::string path = sessionPath(offered.directory);
    if (CachedFolder* found = cache ? cache->find(offered.directory) : nullptr; found && found->offered) {
        identity = fileManager.identityOfRegularFile(path);
        if (identity && found->identity == *identity) cached = found;
    }
    if (cached && trusted(*cached) && cached->remembered && cached->remembered->first == key)
        return cached->remembered->second;
    const std::optional<Entry> entry = load(offered, fileManager);
    if (!entry) return std::nullopt;
    std::string value = compute(*entry);
    // Kept only when the file stayed the version the cache holds while it was read.
    if (cached && fileManager.identityOfRegularFile(path) == identity) cached->remembered.emplace(key, value);
    return value;
}

std::vector<Entry> entries(const std::string& root, std::optional<Date> since,
                           const OrvaServePlatform::FileManager& fileManager) {
    std::vector<Entry> result;
    for (const Offered& offered : offeredMeetings(root, since, fileManager)) {
        if (std::optional<Entry> entry = load(offered, fileManager)) result.push_back(std::move(*entry));
    }
    return result;
}

const Entry& resolve(const std::string& id, const std::vector<Entry>& list) { return resolveIn(id, list); }
const Offered& resolve(const std::string& id, const std::vector<Offered>& list) { return resolveIn(id, list); }

IdIndex::IdIndex(std::vector<Uuid> ids) {
    sorted_.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) sorted_.push_back(Place{ids[i].bytes, i});
}

std::size_t IdIndex::resolve(const std::string& id) const {
    if (sorted_.empty()) throw ReadError::noMeetings();
    const std::string query = asciiLowercased(std::string(OrvaServePlatform::trimmedWhitespaceAndNewlines(id)));
    if (query.empty() || query == "latest") return 0;
    // The text of an id is its bytes' digits, upper case, with hyphens at the same places in
    // every id: ordered by bytes, ids are ordered as their texts are, lowered or not. A look
    // that only asks for the latest meeting never sorts them.
    if (!isSorted_) {
        std::sort(sorted_.begin(), sorted_.end());
        isSorted_ = true;
    }
    // The ids that begin with the query stand together in that order.
    const auto compared = [&query](const Place& place) { return comparePrefix(Uuid{place.bytes}, query); };
    const auto first = std::partition_point(sorted_.begin(), sorted_.end(), [&](const Place& place) { return compared(place) < 0; });
    const auto last = std::partition_point(first, sorted_.end(), [&](const Place& place) { return compared(place) == 0; });
    const auto count = last - first;
    if (count == 0) throw ReadError::notFound(id);
    if (count > 1) throw ReadError::ambiguous(id, static_cast<std::int64_t>(count));
    return first->position;
}

}  // namespace OrvaServeMeetings
