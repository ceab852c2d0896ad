#pragma once

#include "Command/Run.h"

#include <string>
#include <vector>

namespace OrvaServeCommand {

// Whether meeting access is on and how many meetings are offered; the words after "status"
// choose JSON only when they are exactly "--json". Never throws; the code is always 0.
Result status(const std::vector<std::string>& words, bool accessEnabled, const std::string& root,
              const OrvaServePlatform::FileManager& fileManager);

}  // namespace OrvaServeCommand
