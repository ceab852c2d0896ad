#pragma once

#include "Command/Run.h"

#include <string>
#include <vector>

namespace OrvaServeCommand {

// The meeting commands, once access is known to be on: list, show, summary and search.
// Throws UsageError for a refused command line and ReadError for the store's errors.
Result meet(const std::vector<std::string>& words, const std::string& root, const std::string& customPrompt,
            OrvaServeMeetings::Date now, const cctz::time_zone& timeZone,
            const OrvaServePlatform::FileManager& fileManager);

}  // namespace OrvaServeCommand
