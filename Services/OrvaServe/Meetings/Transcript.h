#pragma once
// The transcript as a reader sees it, one line per turn, and the search over what was said.

#include "Meetings/Records.h"
#include "Platform/FileManager.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMeetings {

class StoreCache;

// "[{timestamp}] {speaker label}: {text}" for a segment of `meeting`; the text as stored.
std::string line(const Segment& segment, const Meeting& meeting);

// The lines of the turns whose start lies within [from, to] (each bound inclusive, an absent
// one unbounded), in turn order, separated by a blank line; empty when no turn qualifies.
std::string transcript(const Meeting& meeting, std::optional<double> from, std::optional<double> to);

// The turns whose text contains `query` (trimmed; letter case, diacritic marks and canonical
// equivalence ignored), meeting by meeting in the order given and in turn order within each,
// at most `limit` of them. Nothing for an empty query or a limit below 1. Each hit holds the
// entry's meeting as given.
std::vector<SearchHit> search(std::string_view query, const std::vector<Entry>& entries, std::int64_t limit);

// search(query, entries(root, since), limit) in one pass over the store: every session file is
// read once, a file whose bytes cannot hold the query is not decoded, and a meeting none of
// whose turns can be among the first `limit` hits is not searched. Each hit holds its meeting
// without the segments.
std::vector<SearchHit> search(std::string_view query, const std::string& root, std::optional<Date> since,
                              std::int64_t limit, const OrvaServePlatform::FileManager& fileManager);

// A bound on what the hits of a search take in the caller's answer. Each hit costs what `cost`
// says, or `perHit` bytes and its turn's text `copies` times when `cost` is not set, and the
// hits together may cost `bytes`.
struct AnswerBudget {
    std::size_t bytes = std::numeric_limits<std::size_t>::max();
    // The least any hit costs, from its turn's text alone: this many bytes, and the text this
    // many times (as often as the answer shows it at least).
    std::size_t perHit = 0;
    std::size_t copies = 1;
    // What `hit` costs, at least perHit + copies × its text's size, following `previous` in the
    // answer (null for the first hit).
    std::function<std::size_t(const SearchHit& hit, const SearchHit* previous)> cost{};
};

// The hits of a search in one meeting: the meeting as shown (without its segments) and the
// matching turns, in turn order. A search may find hundreds of thousands of turns: this is how
// they are held, each once, with no line built for any of them.
struct MeetingHits {
    std::shared_ptr<const Meeting> meeting;
    std::vector<Segment> turns;
};

// A search's hits, meeting by meeting in the order found (a meeting found in two folders comes
// twice), or, when they would pass the budget, no hits and the bytes counted when it stopped
// (more than the budget, no more than all the hits would cost).
struct BoundedHits {
    std::vector<MeetingHits> meetings;
    std::optional<std::size_t> overBudget;

    // The hits one by one, each with its line, for a caller that holds few of them.
    std::vector<SearchHit> hits() const;
};

// Appends line(segment, meeting) to `out`.
void appendLine(std::string& out, const Segment& segment, const Meeting& meeting);
// At least the size of line(segment, meeting) for every turn of `meeting` whose text is
// `textBytes` long.
std::size_t lineSizeBound(const Meeting& meeting, std::size_t textBytes);

// search(query, root, since, limit, fileManager) that stops keeping turns once they pass
// `budget`, so that a search whose answer could not be used holds little more than `budget`
// bytes of hits, however many the store holds. The hits are the same when it does not pass. A
// cache (with the time of the call) spares reading files again when the bound must be checked
// meeting by meeting; each hit then still shows the version of its meeting that its line comes
// from.
BoundedHits search(std::string_view query, const std::string& root, std::optional<Date> since, std::int64_t limit,
                   const OrvaServePlatform::FileManager& fileManager, AnswerBudget budget,
                   StoreCache* cache = nullptr, Date now = {});

// The same over meetings kept without their segments: each is loaded in turn and searched,
// one that no longer loads, or whose file now holds another meeting (another id or start), is
// skipped, and none is loaded once `limit` hits are found. Each hit holds its meeting as loaded
// (the version its line comes from), without its segments.
std::vector<SearchHit> search(std::string_view query, const std::vector<Offered>& offered, std::int64_t limit,
                              const OrvaServePlatform::FileManager& fileManager);

}  // namespace OrvaServeMeetings
