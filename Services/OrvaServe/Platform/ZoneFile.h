#pragma once
// A time zone read from a zone file as it is now. The zone library keeps each zone it loaded
// under its name for the life of the process, so loading a file by its path again after it
// changed gives back what it held the first time; a long-lived process that must follow the
// system's zone loads it from the file's bytes instead.

#include <cctz/time_zone.h>

#include <optional>
#include <string>
#include <string_view>

namespace OrvaServePlatform {

// The zone the regular file at `path` holds now (links followed); nothing when it is missing,
// not a regular file, larger than any zone file, or not a zone file. Two calls that read the
// same bytes give the same zone (equal under ==); bytes read once are held for the life of the
// process, as every zone loaded is.
std::optional<cctz::time_zone> timeZoneFromFile(const std::string& path);

// The zone that `bytes`, the content of a zone file, describe; nothing when they are not one.
std::optional<cctz::time_zone> timeZoneFromBytes(std::string_view bytes);

}  // namespace OrvaServePlatform
