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
    std::vector<MeetingHits> found;
    std::size_t count = 0;  // the turns in `found`
    AnswerBudget budget{};
    std::size_t counted = 0;  // what the hits cost
    bool over = false;        // they passed the budget: the hits are incomplete
    std::optional<SearchHit> last;  // the last hit counted, when the budget has a cost to ask

    bool full() const { return over || count >= limit; }

    // Back to no hits, for a search made again.
    void restart() {
        found.clear();
        count = 0;
        counted = 0;
        over = false;
        last.reset();
    }

    // Counts `turn` of `meeting` as the next hit; false, and the search over budget, when the
    // hits would pass the budget with it. Its line is built only for a budget that asks what
    // each hit costs, and not kept.
    bool fits(const std::shared_ptr<const Meeting>& meeting, const Segment& turn) {
        if (budget.cost) {
            SearchHit hit{meeting, line(turn, *meeting), turn.start.seconds(), turn.text.size()};
            counted += budget.cost(hit, last ? &*last : nullptr);
            last = std::move(hit);
        } else {
            counted += budget.perHit + turn.text.size() * budget.copies;
        }
        if (counted > budget.bytes) {
            over = true;
            return false;
        }
        ++count;
        return true;
    }

    // Appends the hits among the turns of `source`, up to the limit and the budget. They share
    // the meeting `shown()` makes, once, for the first of them.
    template <typename Shown>
    void scan(const Meeting& source, const Shown& shown) {
        turnOrder(source, order);
        MeetingHits hits;
        for (std::size_t index : order) {
            if (full()) break;
            const Segment& turn = source.transcriptSegments[index];
            if (!OrvaServePlatform::foldedContains(turn.text, needle, folded)) continue;
            if (!hits.meeting) hits.meeting = shown();
            if (!fits(hits.meeting, turn)) break;
            hits.turns.push_back(turn);
        }
        if (!hits.turns.empty()) found.push_back(std::move(hits));
    }
};

std::vector<SearchHit> hitsOf(const std::vector<MeetingHits>& meetings) {
    std::vector<SearchHit> hits;
    for (const MeetingHits& found : meetings) {
        for (const Segment& turn : found.turns)
            hits.push_back(SearchHit{found.meeting, line(turn, *found.meeting), turn.start.seconds(), turn.text.size()});
    }
    return hits;
}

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
    std::string text;
    appendLine(text, segment, meeting);
    return text;
}

void appendLine(std::string& out, const Segment& segment, const Meeting& meeting) {
    out += '[';
    out += timestampText(segment.start.seconds());
    out += "] ";
    out += speakerLabel(segment, meeting);
    out += ": ";
    out += segment.text;
}

std::size_t lineSizeBound(const Meeting& meeting, std::size_t textBytes) {
    // A label is a speaker's name or the unknown speaker's; a timestamp is at most 19 digits of
    // hours, then ":MM:SS".
    std::size_t label = unknownSpeaker.size();
    for (const Speaker& speaker : meeting.speakers) label = std::max(label, speaker.displayName.size());
    return 1 + 25 + 2 + label + 2 + textBytes;
}

std::vector<SearchHit> BoundedHits::hits() const { return hitsOf(meetings); }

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
    return hitsOf(search->found);
}

std::vector<SearchHit> search(std::string_view query, const std::string& root, std::optional<Date> since,
                              std::int64_t limit, const OrvaServePlatform::FileManager& fileManager) {
    return search(query, root, since, limit, fileManager, AnswerBudget{}).hits();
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
        std::vector<Offered> kept = offeredMeetings(root, since, fileManager, options);
        // The turns the pass kept are the hits, moved as they are: nothing is held twice.
        std::vector<MeetingHits> found;
        found.reserve(kept.size());
        for (Offered& item : kept) {
            std::vector<Segment> turns = std::move(item.meeting.transcriptSegments);
            item.meeting.transcriptSegments.clear();
            const auto meeting = std::make_shared<const Meeting>(std::move(item.meeting));
            for (const Segment& turn : turns) {
                if (!search->fits(meeting, turn)) return BoundedHits{{}, search->counted};
            }
            found.push_back(MeetingHits{meeting, std::move(turns)});
        }
        return BoundedHits{std::move(found), std::nullopt};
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
    return BoundedHits{std::move(search->found), std::nullopt};
}

std::vector<SearchHit> search(std::string_view query, const std::vector<Offered>& offered, std::int64_t limit,
                              const OrvaServePlatform::FileManager& fileManager) {
    std::optional<Search> search = start(query, limit);
    if (!search) return {};
    searchLoaded(*search, offered, fileManager, true);
    return hitsOf(search->found);
}

}  // namespace OrvaServeMeetings
