#pragma once
// The dispatcher: one list of command-line words in, one Result out.

#include "Command/Json.h"
#include "Meetings/Records.h"
#include "Platform/FileManager.h"

#include <cctz/time_zone.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMeetings {
class StoreCache;
}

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

// What `skill` prints for the tool at `toolPath` (the entry adds the final line feed). Any
// path is accepted; it never fails.
Result skill(const std::string& toolPath);

// Everything one command reads besides its words, gathered by the caller: the CLI's entry once
// per run, the MCP server once per call.
struct Host {
    std::string root;
    bool accessEnabled = false;
    std::string toolPath;
    std::string customPrompt;
    OrvaServeMeetings::Date now;
    cctz::time_zone timeZone;
    const OrvaServePlatform::FileManager& fileManager;
    // What a long-lived caller keeps of the store between commands; nothing for one run.
    OrvaServeMeetings::StoreCache* cache = nullptr;
    // The most bytes of an answer the caller can pass on; none for the CLI, which prints any.
    // A command whose answer would take more stops building it (see Answer::tooLarge).
    std::size_t answerBound = std::numeric_limits<std::size_t>::max();
};

// A command's outcome: what the CLI prints, and, when asked for and the command succeeded, the
// same answer as data. The data of `meet list` and `meet show` is what their --json form
// prints, whether or not --json was given; `status` gives its --json object; `meet summary`
// gives {"id", "title", "startedAt", "summaries": [{"style", "text", "writtenBy"?, "savedAt"?}]};
// `meet search` gives {"query", "hits": [{"id", "title", "startedAt", "startSeconds",
// "speaker", "text", "line"}]}. Other commands give no data.
//
// When the answer (the text, and the data when asked for) would take more than the host's
// answerBound bytes, `tooLarge` holds a number of bytes it would take at least (more than the
// bound), the result is a failure saying so, and there is no data. `meet search` and `meet show`
// find that out before building the answer, the search from what each hit takes (with the data,
// the text counted as the JSON string that carries it), `meet show` from the turns it would
// show; the other commands are small enough to build first.
struct Answer {
    Result result;
    std::optional<JsonValue> data;
    std::optional<std::size_t> tooLarge{};
};

// Runs one command as run() does (the same Result, byte for byte), and builds the data too
// when `withData`. Never throws.
Answer answer(const std::vector<std::string>& arguments, const Host& host, bool withData);

}  // namespace OrvaServeCommand
