#pragma once
// The dispatcher: one list of command-line words in, one Result out.

#include "Meetings/Records.h"
#include "Platform/FileManager.h"

#include <cctz/time_zone.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeCommand {

// The whole output of a run, without the final line feed, and its exit code
// (0: stdout; 1: refused, store error, no current summary; 2: meeting access off).
struct Result {
    std::string output;
    std::int32_t exitCode = 0;

    static Result failure(std::string output, std::int32_t code = 1) { return Result{std::move(output), code}; }
    bool operator==(const Result&) const = default;
};

// A refused command line; the dispatcher prints the message, a blank line and the usage.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

extern const std::string_view usage;

// Runs one command. Never throws: every error a handler raises becomes a Result.
Result run(const std::vector<std::string>& arguments, const std::string& root, bool accessEnabled,
           const std::string& toolPath, const std::string& customPrompt, OrvaServeMeetings::Date now,
           const cctz::time_zone& timeZone, const OrvaServePlatform::FileManager& fileManager);

}  // namespace OrvaServeCommand
