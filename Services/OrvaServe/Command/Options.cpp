/*
 * Splits a command's words into option values, flags and positional words, and reads the shared
 * --limit and --since values. Splitting comes first and does not look at what a value says; a bad
 * number or date is reported only when a command asks for it, so the order of those calls decides
 * which error the user sees.
 */
#include "Command/Options.h"

#include "Command/Run.h"
#include "Meetings/TimeText.h"
#include "Platform/Unicode.h"

namespace OrvaServeCommand {

Options parse(const std::vector<std::string>& words, const std::set<std::string>& valued,
              const std::set<std::string>& flags) {
    Options result;
    for (std::size_t index = 0; index < words.size();) {
        const std::string& word = words[index];
        // Everything after this word is positional, even known options. Directly after an option
        // that needs a value, "--" is taken as that value instead.
        if (word == "--") {
            result.positional.insert(result.positional.end(), words.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                     words.end());
            break;
        }
        if (valued.contains(word)) {
            if (index + 1 == words.size()) throw UsageError(word + " needs a value.");
            // The next word is taken unread, even if it looks like an option. A repeated option
            // keeps its last value.
            result.values[word] = words[index + 1];
            index += 2;
            continue;
        }
        if (flags.contains(word)) {
            result.flags.insert(word);
            ++index;
            continue;
        }
        // Characters are user-perceived ones: "-" with a combining mark is one character.
        if (!word.empty() && word.front() == '-' && OrvaServePlatform::graphemeCount(word) >= 2) {
            // Names are compared whole, so "--limit=3" ends up here. A lone "-" does not: it
            // counts as a positional word.
            throw UsageError("Unknown option " + word + ". Put -- before text that begins with a dash.");
        }
        result.positional.push_back(word);
        ++index;
    }
    return result;
}

std::int64_t limit(const Options& options, std::int64_t defaultValue) {
    const auto found = options.values.find("--limit");
    if (found == options.values.end()) return defaultValue;
    // "+1" gives 1; "1.5" and "ten" give no number, and "0" and "-3" are read but refused below.
    const std::optional<std::int64_t> count = OrvaServeMeetings::decimalInteger(found->second);
    if (!count || *count <= 0) throw UsageError("--limit takes a number above zero.");
    return *count;
}

std::optional<OrvaServeMeetings::Date> since(const Options& options, OrvaServeMeetings::Date now,
                                             const cctz::time_zone& timeZone) {
    const auto found = options.values.find("--since");
    // No option means no lower bound on the date, which differs from a value that cannot be read:
    // that one throws.
    if (found == options.values.end()) return std::nullopt;
    std::optional<OrvaServeMeetings::Date> date = OrvaServeMeetings::sinceDate(found->second, now, timeZone);
    if (!date) throw UsageError("--since takes 7d, 24h or a date like 2026-10-01.");
    return date;
}

}  // namespace OrvaServeCommand
