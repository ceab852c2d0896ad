/*
 * Maps the first command-line word to a handler and turns whatever happens into an Answer with a
 * text and an exit code. The words after the command go to the handler unparsed, together with the
 * Host. Errors raised by handlers are caught in one place, which decides whether the usage text is
 * appended.
 */
#include "Command/Run.h"

#include "Command/Meet.h"
#include "Command/Status.h"
#include "Meetings/Enumeration.h"
#include "Skill/Skill.h"

namespace OrvaServeCommand {

const std::string_view usage =
    "ov-serve reads Orvane meetings. It is read-only.\n"
    "\n"
    "  ov-serve meet list [--since 7d|24h|YYYY-MM-DD] [--limit N] [--json]\n"
    "  ov-serve meet show <id|latest> [--from MM:SS] [--to MM:SS] [--json]\n"
    "  ov-serve meet summary <id|latest> [--style NAME]\n"
    "  ov-serve meet search [--since 7d|24h|YYYY-MM-DD] [--limit N] [--] text\n"
    "  ov-serve status [--json]\n"
    "  ov-serve skill          (prints the skill file for a coding agent)\n"
    "\n"
    "An id is the first column of `meet list`; its first characters are enough.";

namespace {

// Spaces and tabs at the ends stay: "\n  a\n" becomes "  a". The result points into the caller's
// text and must not outlive it.
std::string_view withoutSurroundingLineBreaks(std::string_view text) {
    const auto isLineBreak = [](char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isLineBreak(text.front())) text.remove_prefix(1);
    while (!text.empty() && isLineBreak(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

Result skill(const std::string& toolPath) {
    // The text is copied within this expression, while the document it views still exists.
    return Result{std::string(withoutSurroundingLineBreaks(OrvaServeSkill::document(toolPath))), 0};
}

Answer answer(const std::vector<std::string>& arguments, const Host& host, bool withData) {
    // No words at all counts as asking for help, so the code is 0, whereas an unknown command
    // fails with 1.
    if (arguments.empty()) return Answer{Result{std::string(usage), 0}, std::nullopt};
    const std::string& command = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    try {
        if (command == "help" || command == "--help" || command == "-h") return Answer{Result{std::string(usage), 0}, std::nullopt};
        if (command == "skill") return Answer{skill(host.toolPath), std::nullopt};
        if (command == "status") return status(rest, host, withData);
        if (command == "meet") {
            // Checked before the remaining words are looked at, so even a mistyped sub-command
            // gets this message and code 2. The status command is dispatched without this check
            // because it reports the access state itself.
            if (!host.accessEnabled)
                return Answer{Result::failure(OrvaServeMeetings::ReadError::accessOff().errorDescription(), 2), std::nullopt};
            return meet(rest, host, withData);
        }
        return Answer{Result::failure("Unknown command \"" + command + "\".\n\n" + std::string(usage)), std::nullopt};
    } catch (const UsageError& error) {
        // Has to come before the std::exception handler: UsageError derives from it, and the usage
        // text would otherwise be lost.
        return Answer{Result::failure(error.message() + "\n\n" + std::string(usage)), std::nullopt};
    } catch (const std::exception& error) {
        return Answer{Result::failure(error.what()), std::nullopt};
    }
}

Result run(const std::vector<std::string>& arguments, const std::string& root, bool accessEnabled,
           const std::string& toolPath, const std::string& customPrompt, OrvaServeMeetings::Date now,
           const cctz::time_zone& timeZone, const OrvaServePlatform::FileManager& fileManager) {
    // The cache and the answer bound keep their defaults, so a single run shares no store cache
    // and its answer has no size limit.
    const Host host{root, accessEnabled, toolPath, customPrompt, now, timeZone, fileManager};
    return answer(arguments, host, false).result;
}

}  // namespace OrvaServeCommand
