#include "Meetings/Resolution.h"

#include "Meetings/SessionFile.h"
#include "Meetings/Store.h"
#include "Meetings/StoreCache.h"
#include "Platform/Unicode.h"

#include <new>

namespace OrvaServeMeetings {

namespace {

bool isOffered(const Meeting& meeting, const SegmentFacts& facts) {
    return meeting.isFinished() && facts.hasTurns;
}

std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

template <typename Item>
const Item& itemOf(const Item& item) {
    return item;
}
template <typename Item>
const Item& itemOf(const Item* item) {
    return *item;
}

template <typename Item, typename Held>
const Item& resolveIn(const std::string& id, const std::vector<Held>& list) {
    if (list.empty()) throw ReadError::noMeetings();
    // Ids are ASCII, so only ASCII letters need lowering for the prefix test; any other
    // character simply never matches.
    const std::string query = asciiLowercased(std::string(OrvaServePlatform::trimmedWhitespaceAndNewlines(id)));
    if (query.empty() || query == "latest") return itemOf(list.front());

    const Item* match = nullptr;
    std::int64_t count = 0;
    for (const Held& held : list) {
        const Item& item = itemOf(held);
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
    const std::string id = meeting.id.text();
    if (typed.size() > id.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (lower(id[i]) != lower(typed[i])) return false;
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

const Entry& resolve(const std::string& id, const std::vector<Entry>& list) { return resolveIn<Entry>(id, list); }
const Offered& resolve(const std::string& id, const std::vector<Offered>& list) { return resolveIn<Offered>(id, list); }
const Offered& resolve(const std::string& id, const std::vector<const Offered*>& list) {
    return resolveIn<Offered>(id, list);
}

}  // namespace OrvaServeMeetings
