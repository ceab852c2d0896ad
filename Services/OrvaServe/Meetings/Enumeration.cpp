#include "Meetings/Enumeration.h"

#include "Meetings/SessionFile.h"
#include "Meetings/Store.h"
#include "Platform/Unicode.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>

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

// Where a meeting falls in the offered order: later starts first, then folder-name order.
struct Place {
    Date startedAt;
    std::size_t folder = 0;
    bool operator<(const Place& other) const {
        if (startedAt == other.startedAt) return folder < other.folder;
        return other.startedAt < startedAt;
    }
};

// What one thread of a pass keeps between files.
struct Worker {
    SessionReader reader;
    std::string buffer;
    SegmentSelection selection;
    std::size_t folder = 0;  // the file being decoded

    // With a turn selection: the meetings this thread gave kept turns, with their number.
    // Once they reach the limit, a meeting placed after the one that reached it cannot hold
    // any of the first turns, whatever the other threads find.
    std::string scratch;
    std::map<Place, std::size_t> holding;
    std::optional<Place> full;
    bool examining = false;
};

struct Pass {
    const std::string& root;
    std::optional<Date> since;
    const OrvaServePlatform::FileManager& fileManager;
    const TurnSelection* turns;
    std::size_t limit = 0;
    std::vector<std::string> names{};
    std::vector<std::optional<Offered>> found{};  // by folder
    std::atomic<std::size_t> next{0};

    void prepare(Worker& worker) {
        worker.selection.accept = [this, &worker](const Meeting& meeting) {
            if (!meeting.isFinished() || (since && meeting.startedAt < *since)) return false;
            worker.examining = turns && !(worker.full && *worker.full < Place{meeting.startedAt, worker.folder});
            return true;
        };
        if (turns) {
            worker.selection.keepTurn = [this, &worker](std::string_view text) {
                return worker.examining && turns->matches(text, worker.scratch);
            };
        }
    }

    // Files are handed out one at a time, so two threads share the work whatever the sizes;
    // last name first, since folders named by date then come newest first, and a search
    // that has its hits from the newest meetings then examines no other.
    void work(Worker& worker) {
        for (;;) {
            const std::size_t taken = next.fetch_add(1, std::memory_order_relaxed);
            if (taken >= names.size()) return;
            const std::size_t folder = names.size() - 1 - taken;
            std::string directory = OrvaServePlatform::joinPath(root, names[folder]);
            if (!fileManager.readRegularFile(sessionPath(directory), worker.buffer)) continue;
            // A file that can hold no turn to keep need not be decoded: whether it is offered or
            // not, it adds nothing. So for one whose bytes show that it started too early.
            if (turns) {
                if (worker.full) {
                    const std::optional<Date> start = latestStartInBytes(worker.buffer);
                    if (start && *worker.full < Place{*start, folder}) continue;
                }
                if (turns->mayHold && !turns->mayHold(worker.buffer)) continue;
            }
            worker.folder = folder;
            SegmentFacts facts;
            std::optional<Meeting> meeting = worker.reader.decode(worker.buffer, worker.selection, &facts);
            if (!meeting || !facts.hasTurns) continue;
            const double duration = meeting->endedAt ? meeting->durationSeconds() : facts.latestTurnEnd;
            if (turns) hold(worker, *meeting, Place{meeting->startedAt, folder});
            found[folder] = Offered{std::move(*meeting), std::move(directory), duration};
        }
    }

    // Puts a meeting's kept turns in turn order and keeps no more of them, here and in this
    // thread's earlier meetings, than can be among the first `limit`.
    void hold(Worker& worker, Meeting& meeting, Place place) {
        std::vector<Segment>& kept = meeting.transcriptSegments;
        if (kept.empty()) return;
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Segment& a, const Segment& b) { return a.start.seconds() < b.start.seconds(); });
        std::size_t before = 0;
        for (const auto& [held, count] : worker.holding) {
            if (!(held < place)) break;
            before += count;
        }
        // The meeting was examined, so fewer than `limit` turns lie before it.
        kept.resize(std::min(kept.size(), limit - before));
        worker.holding.emplace(place, kept.size());
        std::size_t total = 0;
        for (auto held = worker.holding.begin(); held != worker.holding.end(); ++held) {
            total += held->second;
            if (total < limit) continue;
            worker.full = held->first;
            for (auto later = std::next(held); later != worker.holding.end(); ++later) {
                std::vector<Segment>& dropped = found[later->first.folder]->meeting.transcriptSegments;
                dropped.clear();
                dropped.shrink_to_fit();
            }
            worker.holding.erase(std::next(held), worker.holding.end());
            break;
        }
    }
};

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
    return offeredMeetings(root, since, fileManager, PassOptions{});
}

std::vector<Offered> offeredMeetings(const std::string& root, std::optional<Date> since,
                                     const OrvaServePlatform::FileManager& fileManager, const PassOptions& options) {
    const bool keepsTurns = options.turns && options.turns->matches && options.turns->limit > 0;
    Pass pass{root, since, fileManager, keepsTurns ? options.turns : nullptr};
    if (keepsTurns) pass.limit = static_cast<std::size_t>(options.turns->limit);
    pass.names = fileManager.contentsOfDirectory(root, false).value_or(std::vector<std::string>{});
    // The listing order is the file system's; byte order makes ties between equal start
    // times the same on every run and every machine.
    std::sort(pass.names.begin(), pass.names.end());
    pass.found.resize(pass.names.size());

    // Each file lands in the slot of its folder, so the result does not depend on which
    // thread read it or when.
    const std::size_t threads =
        std::clamp<std::size_t>(options.threads, 1, std::max<std::size_t>(pass.names.size(), 1));
    std::vector<Worker> workers(threads);
    std::vector<std::exception_ptr> failures(threads);
    const auto run = [&pass, &workers, &failures](std::size_t t) {
        try {
            pass.prepare(workers[t]);
            pass.work(workers[t]);
        } catch (...) {
            failures[t] = std::current_exception();
            pass.next = pass.names.size();  // the others stop after their current file
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) {
            // Without another thread the ones running take its share.
            try {
                helpers.emplace_back(run, t);
            } catch (const std::system_error&) {
                break;
            }
        }
        run(0);
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }

    std::vector<Offered> offered;
    for (std::optional<Offered>& item : pass.found) {
        if (item) offered.push_back(std::move(*item));
    }
    std::stable_sort(offered.begin(), offered.end(), [](const Offered& a, const Offered& b) {
        return b.meeting.startedAt < a.meeting.startedAt;
    });
    if (keepsTurns) {
        // Each thread kept what the first `limit` turns might need; only those remain.
        std::size_t left = pass.limit;
        for (Offered& item : offered) {
            std::vector<Segment>& kept = item.meeting.transcriptSegments;
            if (kept.size() > left) kept.resize(left);
            left -= kept.size();
        }
    }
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
