#pragma once
// What the mount table says about one place: a file system mounted on a folder, or one taken
// away, changes what the paths through it lead to without any change that a watch on those
// folders hears.

#include <string>

namespace OrvaServePlatform {

// The lines of this process's mount table (/proc/self/mountinfo) for the mounts that decide what
// the absolute path `path` leads to or holds: those mounted on it, on a folder on its way to it,
// or anywhere under it, in the table's order. Two calls give the same text while no mount or
// unmount changed anything at or under `path`. Empty when the table cannot be read.
std::string mountsAround(const std::string& path);

// The same, from the text of a mount table.
std::string mountsAround(const std::string& path, const std::string& table);

}  // namespace OrvaServePlatform
