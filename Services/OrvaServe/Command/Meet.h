#pragma once

#include "Command/Run.h"

#include <string>
#include <vector>

namespace OrvaServeCommand {

// The meeting commands, once access is known to be on: list, show, summary and search, with
// their data when `withData` (see Answer). Throws UsageError for a refused command line and
// ReadError for the store's errors.
Answer meet(const std::vector<std::string>& words, const Host& host, bool withData);

}  // namespace OrvaServeCommand
