#pragma once

#include <string>

namespace OrvaServePlatform {

// The absolute path of the running executable with every symbolic link resolved; "/" when it
// cannot be had.
std::string realExecutablePath();

}  // namespace OrvaServePlatform
