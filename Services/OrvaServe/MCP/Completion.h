#pragma once
// Completion of meeting ids, for the summary prompt's argument and the meeting template's
// variable.

#include "MCP/Protocol.h"

#include <cstddef>

namespace OrvaServeMCP {

// The most values one completion gives.
inline constexpr std::size_t completionLimit = 100;

// The completion/complete result {"completion": {"hasMore", "total", "values"}} for params
// {"ref", "argument": {"name", "value"}}: the full ids of the offered meetings that start with
// the value (ignoring letter case), newest first, at most completionLimit, with how many match
// in all; no values while access is off. -32602 for a ref other than the prompt
// summarize_meeting or the template orvane://meetings/{id}, an argument other than "id", or
// params of the wrong shape. `gather` is called only for a request that is answered.
Outcome complete(const HostGatherer& gather, const Request& request);

}  // namespace OrvaServeMCP
