#pragma once
// The cursor of resources/list: the place where a page ended, carried in the token itself, so
// that any server process reading the same store continues from it and nothing is kept per
// token. The token is checked, so one that was damaged, made up, or issued for another store
// is refused rather than read as some other place.

#include "Meetings/Records.h"

#include <optional>
#include <string>
#include <string_view>

namespace OrvaServeMCP {

// Where a page ended: the start time and folder name of its last meeting. Meetings are listed
// newest first, ties in folder-name order, so this place alone says which meetings come after.
struct ListPlace {
    OrvaServeMeetings::Date startedAt;
    std::string folder;  // the folder's name under the store root, never a path
    bool operator==(const ListPlace&) const = default;
};

// The token for `place` in the store at `root`: URL-safe base64, no padding, the same text
// for the same place and root.
std::string cursorToken(const ListPlace& place, std::string_view root);

// The place cursorToken wrote `token` for, when it was written for `root`; nothing for any
// other text.
std::optional<ListPlace> placeOfCursor(std::string_view token, std::string_view root);

}  // namespace OrvaServeMCP
