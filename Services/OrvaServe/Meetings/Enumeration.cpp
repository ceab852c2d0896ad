#include "Meetings/Enumeration.h"

#include "Meetings/SessionFile.h"
#include "Meetings/Store.h"
#include "Platform/Unicode.h"

#include <algorithm>

namespace OrvaServeMeetings {

namespace {

std::string describe(ReadError::Case kind, const std::string& id, std::int64_t count) {
    switch (kind) {
    case ReadError::Case::notFound:
        return "No meeting matches \"" + id + "\". Run `" + std::string(toolName) +
               " meet list` to see the ids.";
    case ReadError::Case::ambiguous:
        return "\"" + id + "\" matches " + std::to_string(count) + " meetings. Use more characters of the id.";
    case ReadError::Case::accessOff:
        return "Orvane is not sharing meetings with any agent yet. In Orvane, open Parlane settings > "
               "Integrations and add your agent.";
    case ReadError::Case::noMeetings:
        return "No finished meetings with a transcript were found.";
    }
    return {};
}

std::string sessionPath(const std::string& directory) { return OrvaServePlatform::joinPath(directory, "session.json"); }

bool isOffered(const Meeting& meeting, const SegmentFacts& facts, std::optional<Date> since) {
    if (!meeting.isFinished() || !facts.hasTurns) return false;
    return !since || !(meeting.startedAt < *since);
}

std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

template <typename Item>
const Item& resolveIn(const std::string& id, const std::vector<Item>& list) {
    if (list.empty()) throw ReadError::noMeetings();
    // Ids are ASCII, so only ASCII letters need lowering for the prefix test; any other
    // character simply never matches.
    const std::string query = asciiLowercased(std::string(OrvaServePlatform::trimmedWhitespaceAndNewlines(id)));
    if (query.empty() || query == "latest") return list.front();

    const Item* match = nullptr;
    std::int64_t count = 0;
    for (const Item& item : list) {
        if (asciiLowercased(item.meeting.id.text()).starts_with(query)) {
            if (!match) match = &item;
            ++count;
        }
    }
    if (count == 0) throw ReadError::notFound(id);
    if (count > 1) throw ReadError::ambiguous(id, count);
    return *match;
}

}  // namespace

ReadError::ReadError(Case kind, std::string id, std::int64_t count)
    : case_(kind), id_(std::move(id)), count_(count), description_(describe(kind, id_, count)) {}

std::vector<Offered> offeredMeetings(const std::string& root, std::optional<Date> since,
                                     const OrvaServePlatform::FileManager& fileManager) {
    std::vector<std::string> names = fileManager.contentsOfDirectory(root, false).value_or(std::vector<std::string>{});
    // The listing order is the file system's; byte order makes ties between equal start
    // times the same on every run and every machine.
    std::sort(names.begin(), names.end());

    SessionReader reader;
    std::string buffer;
    std::vector<Offered> offered;
    for (const std::string& name : names) {
        std::string directory = OrvaServePlatform::joinPath(root, name);
        if (!fileManager.readRegularFile(sessionPath(directory), buffer)) continue;
        SegmentFacts facts;
        std::optional<Meeting> meeting = reader.decode(buffer, false, &facts);
        if (!meeting || !isOffered(*meeting, facts, since)) continue;
        const double duration = meeting->endedAt ? meeting->durationSeconds() : facts.latestTurnEnd;
        offered.push_back(Offered{std::move(*meeting), std::move(directory), duration});
    }
    std::stable_sort(offered.begin(), offered.end(), [](const Offered& a, const Offered& b) {
        return b.meeting.startedAt < a.meeting.startedAt;
    });
    return offered;
}

std::optional<Entry> load(const Offered& offered, const OrvaServePlatform::FileManager& fileManager) {
    SessionReader reader;
    std::string buffer;
    if (!fileManager.readRegularFile(sessionPath(offered.directory), buffer)) return std::nullopt;
    SegmentFacts facts;
    std::optional<Meeting> meeting = reader.decode(buffer, true, &facts);
    if (!meeting || !isOffered(*meeting, facts, std::nullopt)) return std::nullopt;
    return Entry{std::move(*meeting), offered.directory};
}

std::vector<Entry> entries(const std::string& root, std::optional<Date> since,
                           const OrvaServePlatform::FileManager& fileManager) {
    std::vector<Entry> result;
    for (const Offered& offered : offeredMeetings(root, since, fileManager)) {
        if (std::optional<Entry> entry = load(offered, fileManager)) result.push_back(std::move(*entry));
    }
    return result;
}

const Entry& resolve(const std::string& id, const std::vector<Entry>& list) { return resolveIn(id, list); }
const Offered& resolve(const std::string& id, const std::vector<Offered>& list) { return resolveIn(id, list); }

}  // namespace OrvaServeMeetings
