#include "Command/Meet.h"

#include "Command/Json.h"
#include "Command/MeetingJson.h"
#include "Command/Options.h"
#include "Meetings/Enumeration.h"
#include "Meetings/Resolution.h"
#include "Meetings/Listing.h"
#include "Meetings/SavedSummaries.h"
#include "Meetings/Store.h"
#include "Meetings/TimeText.h"
#include "Meetings/Transcript.h"
#include "Meetings/Turns.h"
#include "Platform/FreedMemory.h"
#include "Platform/Unicode.h"

#include <limits>
#include <memory>

namespace OrvaServeCommand {

using namespace OrvaServeMeetings;

namespace {

using Run = Host;

// What a search's hits must have held for the memory to be handed back once they are let go:
// doing it costs in proportion to what is free, and a search for a word holds far less.
constexpr std::size_t heldBytesToGiveBack = std::size_t{8} << 20;

std::string idPrefix(const Meeting& meeting) { return meeting.id.text().substr(0, 8); }

// The line above a meeting's hits in a search's text.
std::string hitsHeader(const Meeting& meeting, const cctz::time_zone& timeZone) {
    return idPrefix(meeting) + "  " + dateText(meeting.startedAt, timeZone) + "  " + meeting.title + "\n";
}

// A hit as the data of a search holds it.
JsonObject hitObject(const SearchHit& hit) {
    return JsonObject{{"id", hit.meeting->id.text()},
                      {"title", hit.meeting->title},
                      {"startedAt", internetDateText(hit.meeting->startedAt)},
                      {"startSeconds", hit.startSeconds},
                      {"speaker", std::string(hit.speaker())},
                      {"text", std::string(hit.text())},
                      {"line", hit.line}};
}
JsonObject hitObject(const std::shared_ptr<const Meeting>& meeting, const Segment& turn) {
    return hitObject(SearchHit{meeting, line(turn, *meeting), turn.start.seconds(), turn.text.size()});
}

std::string requestedId(const Options& options) {
    return options.positional.empty() ? std::string("latest") : options.positional.front();
}

// The chosen meeting read whole. A file that no longer holds the meeting the pass chose, or
// holds it with another id or start (what choosing by id or as "latest" went by), means the
// store changed between the two reads, and the id may now name another meeting or none: it is
// resolved again in the store as it is now, so that a long-running server answers for the store
// before or after a change, never with a mixture of both. Only a store that keeps changing under
// every try makes the meeting count as not found.
Entry loadChosen(Offered chosen, const std::string& id, const Run& run) {
    constexpr int tries = 4;
    for (int attempt = 1;; ++attempt) {
        std::optional<Entry> entry = load(chosen, run.fileManager);
        if (entry && entry->meeting.id == chosen.meeting.id && entry->meeting.startedAt == chosen.meeting.startedAt)
            return std::move(*entry);
        if (attempt == tries) throw ReadError::notFound(id);
        chosen = resolveInStore(id, run.root, run.fileManager, run.cache, run.now);
    }
}

// The answer of a command that stopped because it would take at least `bytes`, more than the host takes.
Answer tooLarge(std::size_t bytes, const Run& run) {
    return Answer{Result::failure("The answer would take at least " + std::to_string(bytes) + " bytes, more than the " +
                                  std::to_string(run.answerBound) + " this can give at once."),
                  std::nullopt, bytes};
}

std::optional<double> clock(const Options& options, const std::string& name) {
    const auto value = options.values.find(name);
    if (value == options.values.end()) return std::nullopt;
    const std::optional<double> seconds = secondsFromClock(value->second);
    if (!seconds) throw UsageError(name + " takes a time like 12:30.");
    return seconds;
}

Answer list(const std::vector<std::string>& words, const Run& run, bool withData) {
    const Options options = parse(words, {"--since", "--limit"}, {"--json"});
    const std::optional<Date> from = since(options, run.now, run.timeZone);
    const std::int64_t count = limit(options, 20);
    // Only the meetings the table shows are kept, however many the store holds.
    PassOptions pass;
    pass.keep = static_cast<std::size_t>(count);
    pass.cache = run.cache;
    pass.now = run.now;
    const std::vector<Offered> offered = offeredMeetings(run.root, from, run.fileManager, pass);

    // Each meeting's summaries are matched once, for the table and the data alike.
    std::vector<std::vector<SavedSummary>> summaries;
    summaries.reserve(offered.size());
    for (const Offered& meeting : offered)
        summaries.push_back(savedSummaries(meeting, run.customPrompt, run.fileManager, run.cache));

    const bool json = options.flags.contains("--json");
    Answer answer;
    if (json || withData) {
        JsonArray objects;
        objects.reserve(offered.size());
        for (std::size_t i = 0; i < offered.size(); ++i) objects.emplace_back(summaryObject(offered[i], summaries[i]));
        if (json) answer.result = Result{jsonText(objects), 0};
        if (withData) answer.data = std::move(objects);
    }
    if (!json) answer.result = Result{listing(offered, summaries, run.timeZone), 0};
    return answer;
}

Answer show(const std::vector<std::string>& words, const Run& run, bool withData) {
    const Options options = parse(words, {"--from", "--to"}, {"--json"});
    const std::string id = requestedId(options);
    const Offered chosen = resolveInStore(id, run.root, run.fileManager, run.cache, run.now);
    const std::optional<double> from = clock(options, "--from");
    const std::optional<double> to = clock(options, "--to");
    if (from && to && *from > *to) throw UsageError("--from must be earlier than --to.");
    const Entry entry = loadChosen(chosen, id, run);

    const bool json = options.flags.contains("--json");
    // Each shown turn's text is in the text form or the JSON form, and in the data too when asked
    // for: counting them first costs little next to building either, and holds nothing.
    const std::size_t jsonCopies = (json ? 1 : 0) + (withData ? 1 : 0);
    std::size_t shownBytes = 0;
    for (const Segment& turn : entry.meeting.transcriptSegments) {
        if (turn.isLikelyEcho == true) continue;
        const double start = turn.start.seconds();
        if (to && !(start <= *to)) continue;
        if (!json && (!from || start >= *from)) shownBytes += turn.text.size();
        if (start >= from.value_or(0)) shownBytes += turn.text.size() * jsonCopies;
    }
    if (shownBytes > run.answerBound) return tooLarge(shownBytes, run);
    Answer answer;
    if (!json) {
        const std::string turns = transcript(entry.meeting, from, to);
        answer.result =
            Result{header(entry, run.timeZone) + "\n----------\n" + (turns.empty() ? "No turns in that time range." : turns), 0};
        if (!withData) return answer;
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
    if (json) answer.result = Result{jsonText(object), 0};
    if (withData) answer.data = std::move(object);
    return answer;
}

Answer summary(const std::vector<std::string>& words, const Run& run, bool withData) {
    const Options options = parse(words, {"--style"}, {});
    const std::string id = requestedId(options);
    const Entry entry = loadChosen(resolveInStore(id, run.root, run.fileManager, run.cache, run.now), id, run);

    std::vector<SavedSummary> summaries = savedSummaries(entry, run.customPrompt, run.fileManager);
    if (const auto style = options.values.find("--style"); style != options.values.end()) {
        const std::string wanted = OrvaServePlatform::lowercased(style->second);
        std::erase_if(summaries, [&](const SavedSummary& s) { return s.style != wanted; });
    }
    if (summaries.empty()) {
        return Answer{Result::failure("No current saved summary for this meeting. Summaries are written in Orvane; `" +
                               std::string(toolName) + " meet show " + idPrefix(entry.meeting) +
                               "` prints the transcript."), std::nullopt};
    }

    std::string blocks;
    for (const SavedSummary& s : summaries) {
        if (!blocks.empty()) blocks += "\n\n==========\n\n";
        blocks += "Style: " + s.style;
        if (s.modelName) blocks += "\nWritten by: " + *s.modelName;
        if (s.generatedAt) blocks += "\nSaved: " + dateText(*s.generatedAt, run.timeZone);
        blocks += "\n\n" + s.text;
    }
    Answer answer{Result{header(entry, run.timeZone) + "\n----------\n" + blocks, 0}, std::nullopt};
    if (withData) {
        JsonArray objects;
        for (SavedSummary& s : summaries) {
            JsonObject object{{"style", std::move(s.style)}, {"text", std::move(s.text)}};
            if (s.modelName) object.emplace("writtenBy", std::move(*s.modelName));
            if (s.generatedAt) object.emplace("savedAt", internetDateText(*s.generatedAt));
            objects.emplace_back(std::move(object));
        }
        answer.data = JsonObject{{"id", entry.meeting.id.text()},
                                 {"title", entry.meeting.title},
                                 {"startedAt", internetDateText(entry.meeting.startedAt)},
                                 {"summaries", std::move(objects)}};
    }
    return answer;
}

Answer search(const std::vector<std::string>& words, const Run& run, bool withData) {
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

    // A hit costs the answer its line in the text, after its meeting's header when it opens one,
    // and with the data its object: counted as the hits are found, so that a search whose answer
    // could not be given stops holding hits soon after it passes the bound, whatever their
    // shape. With the data the answer travels as JSON, the text as a string whose escapes count;
    // besides the hits it then holds the text's quotes and the data's query and brackets.
    const auto size = [withData](std::string_view text) { return withData ? jsonStringSize(text) - 2 : text.size(); };
    const std::size_t beside = withData ? 2 + jsonCompactText(JsonObject{{"query", query}, {"hits", JsonArray{}}}).size() : 0;
    AnswerBudget budget;
    budget.bytes = run.answerBound > beside ? run.answerBound - beside : 0;
    const auto cost = [&run, withData, &size](const SearchHit& hit, const SearchHit* previous) {
        std::size_t bytes = 2 + size(hit.line);
        if (previous) bytes += size("\n");
        if (!previous || !(previous->meeting->id == hit.meeting->id))
            bytes += (previous ? size("\n") : 0) + size(hitsHeader(*hit.meeting, run.timeZone));
        if (withData) bytes += (previous ? 1 : 0) + jsonCompactText(hitObject(hit)).size();
        return bytes;
    };
    if (run.answerBound != std::numeric_limits<std::size_t>::max()) {
        // The least a hit costs is that of one with nothing but its text, after a hit of the same
        // meeting (the first hit costs its meeting's header, more than a line feed and a comma):
        // a meeting without a title, a turn at 0:00 said by a speaker without a name. Its text
        // is in its line, and in the data twice more (as the text and in the line).
        Meeting untitled;
        untitled.speakers.push_back(Speaker{});
        Segment said;
        said.speakerID = untitled.speakers.front().id;
        const SearchHit least{std::make_shared<const Meeting>(untitled), line(said, untitled), 0, 0};
        budget.perHit = cost(least, &least);
        budget.copies = withData ? 3 : 1;
        budget.cost = cost;
    }
    BoundedHits found = OrvaServeMeetings::search(query, run.root, from, count, run.fileManager, budget, run.cache, run.now);
    if (found.overBudget) return tooLarge(*found.overBudget + beside, run);
    Answer answer;
    if (withData) {
        JsonArray objects;
        for (const MeetingHits& hits : found.meetings) {
            for (const Segment& turn : hits.turns) objects.emplace_back(hitObject(hits.meeting, turn));
        }
        answer.data = JsonObject{{"query", query}, {"hits", std::move(objects)}};
    }
    if (found.meetings.empty()) {
        answer.result = Result{"No transcript mentions \"" + query + "\".", 0};
        return answer;
    }

    // Hundreds of thousands of hits make an answer of megabytes: room for it is taken once, and
    // each line is written into it, not built on its own first. Room not written to costs no
    // memory.
    std::size_t room = 0;
    for (const MeetingHits& hits : found.meetings) {
        room += 1 + hitsHeader(*hits.meeting, run.timeZone).size();
        for (const Segment& turn : hits.turns) room += 3 + lineSizeBound(*hits.meeting, turn.text.size());
    }
    std::string output;
    output.reserve(room);
    // Hits of one meeting go under one header, also when they come from two folders holding it.
    const Uuid* previous = nullptr;
    for (const MeetingHits& hits : found.meetings) {
        if (!previous || !(*previous == hits.meeting->id)) {
            if (previous) output += "\n";
            output += hitsHeader(*hits.meeting, run.timeZone);
            previous = &hits.meeting->id;
        }
        for (const Segment& turn : hits.turns) {
            output += "  ";
            appendLine(output, turn, *hits.meeting);
            output += '\n';
        }
    }
    output.pop_back();  // lines are joined, not terminated
    // What the hits held goes back before the answer is handed on (a server then copies it into
    // its reply): hundreds of thousands of turns are tens of megabytes, freed in small blocks
    // that the allocator would otherwise keep.
    std::size_t held = 0;
    for (const MeetingHits& hits : found.meetings) held += hits.turns.size() * sizeof(Segment);
    found = BoundedHits{};
    if (held > heldBytesToGiveBack) OrvaServePlatform::giveBackFreedMemory();
    answer.result = Result{std::move(output), 0};
    return answer;
}

}  // namespace

Answer meet(const std::vector<std::string>& words, const Host& host, bool withData) {
    if (words.empty()) throw UsageError("Say what to do with meetings.");
    const std::string& command = words.front();
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "list") return list(rest, host, withData);
    if (command == "show") return show(rest, host, withData);
    if (command == "summary") return summary(rest, host, withData);
    if (command == "search") return search(rest, host, withData);
    throw UsageError("Unknown meeting command \"" + command + "\".");
}

}  // namespace OrvaServeCommand
