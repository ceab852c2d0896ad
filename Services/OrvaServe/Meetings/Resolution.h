#pragma once
// Which offered meeting a typed id names, and a meeting read back whole from its folder.

#include "Meetings/Enumeration.h"
#include "Meetings/ReadError.h"
#include "Meetings/Records.h"
#include "Platform/FileManager.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMeetings {

class StoreCache;

// True when the id of `meeting` begins with `typed`, ASCII letters compared without case (ids
// are ASCII, so no other character ever matches one of theirs).
bool idBeginsWith(const Meeting& meeting, std::string_view typed);

// resolve(id, offeredMeetings(root, nullopt)) in one pass that keeps only the meeting it
// names, and counts the others. Throws ReadError noMeetings, notFound or ambiguous.
Offered resolveInStore(const std::string& id, const std::string& root,
                       const OrvaServePlatform::FileManager& fileManager, StoreCache* cache = nullptr,
                       Date now = {});

// The entry of an offered meeting, segments included, read again from its folder; nothing
// when the file no longer holds an offered meeting (it changed since the pass).
std::optional<Entry> load(const Offered& offered, const OrvaServePlatform::FileManager& fileManager);

// compute(entry) for the offered meeting as its folder holds it now; nothing when the file no
// longer holds an offered meeting. With a cache that holds the same version of the session file,
// what compute returned for it and for the same `key` before is given without reading the file.
std::optional<std::string> remembered(const Offered& offered, const std::string& key, StoreCache* cache,
                                      const OrvaServePlatform::FileManager& fileManager,
                                      const std::function<std::string(const Entry&)>& compute);

// offeredMeetings() with every meeting loaded whole.
std::vector<Entry> entries(const std::string& root, std::optional<Date> since,
                           const OrvaServePlatform::FileManager& fileManager);

// The element of `list` (newest first) that `id` names: "latest" or empty (after trimming,
// any letter case) is the first; otherwise the one whose id begins with it, case-insensitive.
// Throws ReadError noMeetings, notFound or ambiguous.
const Entry& resolve(const std::string& id, const std::vector<Entry>& list);
const Offered& resolve(const std::string& id, const std::vector<Offered>& list);

// The ids of a list of meetings sorted once, so that many typed ids are resolved against the
// list without a pass over it for each: resolve(id) is the position in the list of the element
// that resolve(id, list) gives, and it throws as that does. Not for several threads at once.
class IdIndex {
public:
    // The id of each element of the list (newest first), in the list's order.
    explicit IdIndex(std::vector<Uuid> ids);
    std::size_t resolve(const std::string& id) const;

private:
    struct Place {
        decltype(Uuid::bytes) bytes;  // the id's, compared as they stand
        std::size_t position;
        auto operator<=>(const Place&) const = default;
    };
    // By id, as the texts of ids sort, equal ids by position, once an id needs the order.
    mutable std::vector<Place> sorted_;
    mutable bool isSorted_ = false;
};

}  // namespace OrvaServeMeetings
