#pragma once
// The words of one meet sub-command split into options with values, flags and free words,
// and the option readers that several sub-commands share.

#include "Meetings/Records.h"

#include <cctz/time_zone.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace OrvaServeCommand {

struct Options {
    std::vector<std::string> positional;       // free words, in order
    std::map<std::string, std::string> values;  // valued options; the last occurrence wins
    std::set<std::string> flags;                // flags given, each once
    bool operator==(const Options&) const = default;
};

// Splits `words`: names in `valued` take the next word as their value whatever it is, names
// in `flags` take none, the first "--" makes every later word positional. Throws UsageError
// "{option} needs a value." or "Unknown option {word}. Put -- before text that begins with a
// dash." for the first fault from the left.
Options parse(const std::vector<std::string>& words, const std::set<std::string>& valued,
              const std::set<std::string>& flags);

// The "--limit" value as a count above zero, or `defaultValue` when it was not given.
// Throws UsageError "--limit takes a number above zero." for anything else.
std::int64_t limit(const Options& options, std::int64_t defaultValue);

// The "--since" boundary read against `now` in `timeZone`, or nothing when it was not given.
// Throws UsageError "--since takes 7d, 24h or a date like 2026-10-01." when it cannot be read.
std::optional<OrvaServeMeetings::Date> since(const Options& options, OrvaServeMeetings::Date now,
                                             const cctz::time_zone& timeZone);

}  // namespace OrvaServeCommand
