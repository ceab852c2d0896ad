#include "Meetings/Transcript.h"

#include "Meetings/Resolution.h"
#include "Meetings/TimeText.h"
#include "Meetings/Turns.h"
#include "Platform/TextFolding.h"
#include "Platform/Unicode.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace OrvaServeMeetings {

namespace {

// The positions in transcriptSegments of the meeting's turns, in the order of
// Meeting::turns() (echoes dropped, stable by start time), without copying any segment.
void turnOrder(const Meeting& meeting, std::vector<std::size_t>& order) {
    const std::vector<Segment>& segments = meeting.transcriptSegments;
    order.clear();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].isLikelyEcho != true) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return segments[a].start.seconds() < segments[b].start.seconds();
    });
}

// What one search keeps between meetings: the folded query and buffers reused for every turn.
struct Search {
    std::string needle;
    std::size_t limit = 0;
    std::vector<std::size_t> order;
    std::string folded;
    std::vector<SearchHit> hits;
    AnswerBudget budget{};
    std::size_t counted = 0;  // what the hits cost
    bool over = false;        // they passed the budget: the hits are incomplete

    bool full() const { return over || hits.size() >= limit; }

    // Back to no hits, for a search made again.
    void restart() {
        hits.clear();
        counted = 0;
        over = false;
    }

    // Keeps `hit` when the hits stay within the budget with it; false, and the search over
    // budget, when they would pass it.
    bool add(SearchHit&& hit) {
        const SearchHit* previous = hits.empty() ? nullptr : &hits.back();
        counted += budget.cost ? budget.cost(hit, previous) : budget.perHit + hit.turn.text.size() * budget.copies;
        if (counted > budget.bytes) {
            over = true;
            return false;
        }
        hits.push_back(std::move(hit));
        return true;
    }

    // Appends the hits among the turns of `source`, up to the limit and the budget. They share
    // the meeting `shown()` makes, once, for the first of them.
    template <typename Shown>
    void scan(const Meeting& source, const Shown& shown) {
        turnOrder(source, order);
        std::shared_ptr<const Meeting> meeting;
        for (std::size_t index : order) {
            if (full()) return;
            const Segment& turn = source.transcriptSegments[index];
            if (!OrvaServePlatform::foldedContains(turn.text, needle, folded)) continue;
            if (!meeting) meeting = shown();
            if (!add(SearchHit{meeting, line(turn, source), turn})) return;
        }
    }
};

// `meeting` without its segments, copied without copying them.
Meeting withoutSegments(Meeting& meeting) {
    std::vector<Segment> segments = std::move(meeting.transcriptSegments);
    meeting.transcriptSegments.clear();
    Meeting shown = meeting;
    meeting.transcriptSegments = std::move(segments);
    return shown;
}

// Searches the offered meetings in their order, each loaded whole in turn, until the search is
// full; a meeting that no longer loads is skipped. Each hit shows the meeting as loaded, the
// version its turn comes from. A file that now holds another meeting (another id or start) means
// the store changed since the meetings were listed, and that meeting may now belong elsewhere in
// the order: false, unless `skipChanged`, which skips such a meeting.
bool searchLoaded(Search& search, const std::vector<Offered>& offered, const OrvaServePlatform::FileManager& fileManager,
                  bool skipChanged) {
    for (const Offered& item : offered) {
        if (search.full()) break;
        std::optional<Entry> entry = load(item, fileManager);
        if (!entry) continue;
        if (!(entry->meeting.id == item.meeting.id) || !(entry->meeting.startedAt == item.meeting.startedAt)) {
            if (skipChanged) continue;
            return false;
        }
        search.scan(entry->meeting, [&entry] { return std::make_shared<const Meeting>(withoutSegments(entry->meeting)); });
    }
    return true;
}

// Thrown out of a pass by a turn that takes the kept texts past the budget.
struct OverBudget {};

// The search set up for `query` and `limit`, or nothing when it can find no hit at all.
std::optional<Search> start(std::string_view query, std::int64_t limit) {
    const std::string_view trimmed = OrvaServePlatform::trimmedWhitespaceAndNewlines(query);
    if (trimmed.empty() || limit <= 0) return std::nullopt;
    Search search;
    search.needle = OrvaServePlatform::foldedForSearch(trimmed);
    // A query of marks alone folds to nothing; it names no text to find.
    if (search.needle.empty()) return std::nullopt;
    static_assert(sizeof(std::size_t) >= sizeof(std::int64_t));
    search.limit = static_cast<std::size_t>(limit);
    return search;
}

}  // namespace

std::string line(const Segment& segment, const Meeting& meeting) {
    std::string text = "[";
    text += timestampText(segment.start.seconds());
    text += "] ";
    text += speakerLabel(segment, meeting);
    text += ": ";
    text += segment.text;
    return text;
}

std::string transcript(const Meeting& meeting, std::optional<double> from, std::optional<double> to) {
    std::vector<std::size_t> order;
    turnOrder(meeting, order);
    std::string text;
    bool first = true;
    for (std::size_t index : order) {
        const Segment& turn = meeting.transcriptSegments[index];
        const double start = turn.start.seconds();
        if ((from && !(start >= *from)) || (to && !(start <= *to))) continue;
        if (!first) text += "\n\n";
        text += line(turn, meeting);
        first = false;
    }
    return text;
}

std::vector<SearchHit> search(std::string_view query, const std::vector<Entry>& entries, std::int64_t limit) {
    std::optional<Search> search = start(query, limit);
    if (!search) return {};
    for (const Entry& entry : entries) {
        if (search->full()) break;
        search->scan(entry.meeting, [&entry] { return std::make_shared<const Meeting>(entry.meeting); });
    }
    return std::move(search->hits);
}

std::vector<SearchHit> search(std::string_view query, const std::string& root, std::optional<Date> since,
                              std::int64_t limit, const OrvaServePlatform::FileManager& fileManager) {
    return search(query, root, since, limit, fileManager, AnswerBudget{}).hits;
}

BoundedHits search(std::string_view query, const std::string& root, std::optional<Date> since, std::int64_t limit,
                   const OrvaServePlatform::FileManager& fileManager, AnswerBudget budget, StoreCache* cache,
                   Date now) {
    std::optional<Search> search = start(query, limit);
    if (!search) return {};
    search->budget = budget;
    // Every turn the pass keeps was accepted here first, each at the least a hit costs, so while
    // the accepted turns stay within the budget, so does what the pass keeps. Both threads count
    // into one total: once it passes the budget, each stops at its next accepted turn, holding
    // little more than the budget between them.
    std::atomic<std::size_t> accepted{0};
    TurnSelection turns;
    turns.matches = [&needle = search->needle, &accepted, &budget](std::string_view text, std::string& scratch) {
        if (!OrvaServePlatform::foldedContains(text, needle, scratch)) return false;
        const std::size_t bytes = budget.perHit + text.size() * budget.copies;
        if (accepted.fetch_add(bytes, std::memory_order_relaxed) + bytes > budget.bytes) throw OverBudget{};
        return true;
    };
    turns.limit = limit;
    // A file none of whose texts can hold the query is not decoded at all: a search for a rare
    // word reads the store nearly as fast as the bytes come.
    turns.mayHold = [&needle = search->needle](std::string_view bytes) {
        return OrvaServePlatform::jsonMayContainFolded(bytes, needle);
    };
    PassOptions options;
    options.turns = &turns;
    // The pass keeps exactly the first `limit` matching turns, each meeting's in turn order; what
    // they cost with their meetings' titles, speakers and lines is counted as they become hits.
    try {
        for (Offered& item : offeredMeetings(root, since, fileManager, options)) {
            std::vector<Segment> kept = std::move(item.meeting.transcriptSegments);
            item.meeting.transcriptSegments.clear();
            const auto meeting = std::make_shared<const Meeting>(std::move(item.meeting));
            for (Segment& turn : kept) {
                std::string text = line(turn, *meeting);
                if (!search->add(SearchHit{meeting, std::move(text), std::move(turn)})) return BoundedHits{{}, search->counted};
            }
        }
        return BoundedHits{std::move(search->hits), std::nullopt};
    } catch (const OverBudget&) {
    }
    // The pass also accepts turns that the limit then drops (a meeting's turns past it, another
    // thread's later ones), so passing the budget there proves nothing. Walking the meetings in
    // the hits' own order counts only the hits, and stops as soon as they pass it.
    PassOptions listing;
    listing.cache = cache;
    listing.now = now;
    // A meeting changed into another since the listing is searched in a new listing, so that the
    // hits come from one state of the store; a store that changes under every try has such
    // meetings left out of the last.
    constexpr int tries = 4;
    for (int attempt = 1;; ++attempt) {
        if (searchLoaded(*search, offeredMeetings(root, since, fileManager, listing), fileManager, attempt == tries)) break;
        search->restart();
    }
    if (search->over) return BoundedHits{{}, search->counted};
    return BoundedHits{std::move(search->hits), std::nullopt};
}

std::vector<SearchHit> search(std::string_view query, const std::vector<Offered>& offered, std::int64_t limit,
                              const OrvaServePlatform::FileManager& fileManager) {
    std::optional<Search> search = start(query, limit);
    if (!search) return {};
    searchLoaded(*search, offered, fileManager, true);
    return std::move(search->hits);
}

}  // namespace OrvaServeMeetings
