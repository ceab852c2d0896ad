#pragma once

#include "Command/Run.h"

#include <string>
#include <vector>

namespace OrvaServeCommand {

// Whether meeting access is on and how many meetings are offered; the words after "status"
// choose JSON only when they are exactly "--json". The data is the --json object. Never
// throws; the code is always 0.
Answer status(const std::vector<std::string>& words, const Host& host, bool withData);

}  // namespace OrvaServeCommand
