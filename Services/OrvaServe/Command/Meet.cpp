#include "Command/Meet.h"

#include "Command/Json.h"
#include "Command/MeetingJson.h"
#include "Command/Options.h"
#include "Meetings/Enumeration.h"
#include "Meetings/Listing.h"
#include "Meetings/SavedSummaries.h"
#include "Meetings/Store.h"
#include "Meetings/TimeText.h"
#include "Meetings/Transcript.h"
#include "Platform/Unicode.h"

namespace OrvaServeCommand {

using namespace OrvaServeMeetings;

namespace {

struct Run {
    const std::string& root;
    const std::string& customPrompt;
    Date now;
    const cctz::time_zone& timeZone;
    const OrvaServePlatform::FileManager& fileManager;
};

std::string idPrefix(const Meeting& meeting) { return meeting.id.text().substr(0, 8); }

std::string requestedId(const Options& options) {
    return options.positional.empty() ? std::string("latest") : options.positional.front();
}

// The chosen meeting read whole. A meeting whose file stopped decoding since the pass is
// reported as not found rather than shown half.
Entry loadChosen(const Offered& chosen, const std::string& id, const Run& run) {
    std::optional<Entry> entry = load(chosen, run.fileManager);
    if (!entry) throw ReadError::notFound(id);
    return std::move(*entry);
}

std::optional<double> clock(const Options& options, const std::string& name) {
    const auto value = options.values.find(name);
    if (value == options.values.end()) return std::nullopt;
    const std::optional<double> seconds = secondsFromClock(value->second);
    if (!seconds) throw UsageError(name + " takes a time like 12:30.");
    return seconds;
}

Result list(const std::vector<std::string>& words, const Run& run) {
    const Options options = parse(words, {"--since", "--limit"}, {"--json"});
    const std::optional<Date> from = since(options, run.now, run.timeZone);
    std::vector<Offered> offered = offeredMeetings(run.root, from, run.fileManager);
    const std::int64_t count = limit(options, 20);
    if (static_cast<std::uint64_t>(count) < offered.size()) offered.resize(static_cast<std::size_t>(count));

    if (!options.flags.contains("--json")) return Result{listing(offered, run.customPrompt, run.timeZone, run.fileManager), 0};
    JsonArray objects;
    objects.reserve(offered.size());
    for (const Offered& meeting : offered) objects.emplace_back(summaryObject(meeting, run.customPrompt, run.fileManager));
    return Result{jsonText(objects), 0};
}

Result show(const std::vector<std::string>& words, const Run& run) {
    const Options options = parse(words, {"--from", "--to"}, {"--json"});
    const std::string id = requestedId(options);
    const std::vector<Offered> offered = offeredMeetings(run.root, std::nullopt, run.fileManager);
    const Offered& chosen = resolve(id, offered);
    const std::optional<double> from = clock(options, "--from");
    const std::optional<double> to = clock(options, "--to");
    if (from && to && *from > *to) throw UsageError("--from must be earlier than --to.");
    const Entry entry = loadChosen(chosen, id, run);

    if (!options.flags.contains("--json")) {
        const std::string turns = transcript(entry.meeting, from, to);
        return Result{header(entry, run.timeZone) + "\n----------\n" + (turns.empty() ? "No turns in that time range." : turns), 0};
    }
    JsonObject object = summaryObject(entry, run.customPrompt, run.fileManager);
    JsonArray turns;
    // The JSON form bounds the start from below at 0 even without --from.
    const double lower = from.value_or(0);
    for (const Segment& turn : entry.meeting.turns()) {
        const double start = turn.start.seconds();
        if (start >= lower && (!to || start <= *to)) turns.emplace_back(turnObject(turn, entry.meeting));
    }
    object.emplace("turns", std::move(turns));
    return Result{jsonText(object), 0};
}

Result summary(const std::vector<std::string>& words, const Run& run) {
    const Options options = parse(words, {"--style"}, {});
    const std::string id = requestedId(options);
    const std::vector<Offered> offered = offeredMeetings(run.root, std::nullopt, run.fileManager);
    const Entry entry = loadChosen(resolve(id, offered), id, run);

    std::vector<SavedSummary> summaries = savedSummaries(entry, run.customPrompt, run.fileManager);
    if (const auto style = options.values.find("--style"); style != options.values.end()) {
        const std::string wanted = OrvaServePlatform::lowercased(style->second);
        std::erase_if(summaries, [&](const SavedSummary& s) { return s.style != wanted; });
    }
    if (summaries.empty()) {
        return Result::failure("No current saved summary for this meeting. Summaries are written in Orvane; `" +
                               std::string(toolName) + " meet show " + idPrefix(entry.meeting) +
                               "` prints the transcript.");
    }

    std::string blocks;
    for (const SavedSummary& s : summaries) {
        if (!blocks.empty()) blocks += "\n\n==========\n\n";
        blocks += "Style: " + s.style;
        if (s.modelName) blocks += "\nWritten by: " + *s.modelName;
        if (s.generatedAt) blocks += "\nSaved: " + dateText(*s.generatedAt, run.timeZone);
        blocks += "\n\n" + s.text;
    }
    return Result{header(entry, run.timeZone) + "\n----------\n" + blocks, 0};
}

Result search(const std::vector<std::string>& words, const Run& run) {
    const Options options = parse(words, {"--since", "--limit"}, {});
    std::string joined;
    for (const std::string& word : options.positional) {
        if (&word != &options.positional.front()) joined += ' ';
        joined += word;
    }
    const std::string query(OrvaServePlatform::trimmedWhitespaceAndNewlines(joined));
    if (query.empty()) throw UsageError("Say what to search for.");
    const std::optional<Date> from = since(options, run.now, run.timeZone);
    // Reading the store never fails, so checking the limit first changes no outcome, and the
    // search can then read the store in the same pass.
    const std::int64_t count = limit(options, 30);

    const std::vector<SearchHit> hits = OrvaServeMeetings::search(query, run.root, from, count, run.fileManager);
    if (hits.empty()) return Result{"No transcript mentions \"" + query + "\".", 0};

    std::string output;
    const Uuid* previous = nullptr;
    for (const SearchHit& hit : hits) {
        if (!previous || !(*previous == hit.meeting.id)) {
            if (previous) output += "\n";
            output += idPrefix(hit.meeting) + "  " + dateText(hit.meeting.startedAt, run.timeZone) + "  " +
                      hit.meeting.title + "\n";
            previous = &hit.meeting.id;
        }
        output += "  " + hit.line + "\n";
    }
    output.pop_back();  // lines are joined, not terminated
    return Result{std::move(output), 0};
}

}  // namespace

Result meet(const std::vector<std::string>& words, const std::string& root, const std::string& customPrompt,
            Date now, const cctz::time_zone& timeZone, const OrvaServePlatform::FileManager& fileManager) {
    if (words.empty()) throw UsageError("Say what to do with meetings.");
    const std::string& command = words.front();
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    const Run run{root, customPrompt, now, timeZone, fileManager};
    if (command == "list") return list(rest, run);
    if (command == "show") return show(rest, run);
    if (command == "summary") return summary(rest, run);
    if (command == "search") return search(rest, run);
    throw UsageError("Unknown meeting command \"" + command + "\".");
}

}  // namespace OrvaServeCommand
