#pragma once

#include <optional>
#include <string>

namespace OrvaServePlatform {

// The absolute path of the running executable with every symbolic link resolved; "/" when it
// cannot be had.
std::string realExecutablePath();

// The executable regular file named `name` in the folder that holds `executable`, with every
// symbolic link resolved; nothing when there is none (missing, not a regular file, or not
// executable by this user).
std::optional<std::string> executableBeside(const std::string& executable, const std::string& name);

}  // namespace OrvaServePlatform
