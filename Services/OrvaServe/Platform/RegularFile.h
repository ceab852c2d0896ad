#pragma once
// Reading one whole regular file, the layer under the real file manager and the property-list
// reader alike.

#include <cstddef>
#include <string>

namespace OrvaServePlatform {

// The whole regular file at `path` into `into`, as FileManager::readRegularFile describes:
// false at once for anything that is not a regular file of at most `maxBytes` bytes, and false
// (with `into` emptied and its memory given back) when the file does not fit in memory.
bool readWholeRegularFile(const std::string& path, std::string& into, std::size_t maxBytes);

}  // namespace OrvaServePlatform
