#include "Meetings/Enumeration.h"

#include "Meetings/FolderNames.h"
#include "Meetings/SessionFile.h"
#include "Meetings/Store.h"
#include "Meetings/StoreCache.h"
#include "Meetings/SummaryInput.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <system_error>
#include <thread>

namespace OrvaServeMeetings {

namespace {

// Where a meeting falls in the offered order: later starts first, then folder-name order.
struct Place {
    Date startedAt;
    std::size_t folder = 0;
    bool operator<(const Place& other) const {
        if (startedAt == other.startedAt) return folder < other.folder;
        return other.startedAt < startedAt;
    }
};

// What one thread keeps between the session files it reads, with or without a cache.
struct FileReading {
    SessionReader reader;
    std::string buffer;
    bool starved = false;    // the last file could not be read or decoded for want of memory
    std::size_t unread = 0;  // listed folders whose session file could not be read

    // The session file at `path` into the buffer; false, counted as unread, when it cannot be
    // read. A file too large for this process's memory is one that cannot be read: it is left
    // out like any other, and the rest of the store is served.
    bool read(const OrvaServePlatform::FileManager& fileManager, const std::string& path) {
        starved = false;
        try {
            if (fileManager.readRegularFile(path, buffer)) return true;
        } catch (const std::bad_alloc&) {
            starve();
        }
        ++unread;
        return false;
    }

    // The meeting in the buffer, decoded with `selection`; nothing for a file that is rejected
    // or whose meeting does not fit in memory.
    std::optional<Meeting> decode(const SegmentSelection& selection, SegmentFacts& facts) {
        try {
            return reader.decode(buffer, selection, &facts);
        } catch (const std::bad_alloc&) {
            starve();
            return std::nullopt;
        }
    }

    // Out of memory with this file: the buffer's memory goes back.
    void starve() {
        std::string().swap(buffer);
        starved = true;
    }
};

// The length a list shows of a decoded meeting: its own when it ended, else where its last
// turn ends.
double offeredDuration(const Meeting& meeting, const SegmentFacts& facts) {
    return meeting.endedAt ? meeting.durationSeconds() : facts.latestTurnEnd;
}

// What one thread of a pass keeps between files.
struct Worker : FileReading {
    SegmentSelection selection;
    std::size_t folder = 0;  // the file being decoded

    // The meetings kept so far, and how many were offered and wanted.
    std::map<Place, Offered> kept;
    std::size_t offered = 0;
    std::size_t wanted = 0;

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
    const PassOptions& options;
    const TurnSelection* turns;
    std::size_t limit = 0;
    FolderNames names{};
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
            std::string directory = OrvaServePlatform::joinPath(root, std::string(names[folder]));
            if (!worker.read(fileManager, sessionPath(directory))) continue;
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
            std::optional<Meeting> meeting = worker.decode(worker.selection, facts);
            if (!meeting || !facts.hasTurns) continue;
            const double duration = offeredDuration(*meeting, facts);
            const Place place{meeting->startedAt, folder};
            Offered offered{std::move(*meeting), std::move(directory), duration};
            if (turns) {
                hold(worker, offered.meeting, place);
                if (!offered.meeting.transcriptSegments.empty()) worker.kept.emplace(place, std::move(offered));
                continue;
            }
            take(worker, std::move(offered), place);
        }
    }

    // Counts an offered meeting; true when it is wanted and among the first `keep` so far.
    bool counts(Worker& worker, const Meeting& meeting, Place place) const {
        ++worker.offered;
        if (options.wanted && !options.wanted(meeting)) return false;
        ++worker.wanted;
        if (options.keep == 0) return false;
        return worker.kept.size() < options.keep || place < std::prev(worker.kept.end())->first;
    }

    void keep(Worker& worker, Offered&& offered, Place place) const {
        worker.kept.emplace(place, std::move(offered));
        if (worker.kept.size() > options.keep) worker.kept.erase(std::prev(worker.kept.end()));
    }

    void take(Worker& worker, Offered&& offered, Place place) const {
        if (counts(worker, offered.meeting, place)) keep(worker, std::move(offered), place);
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
            for (auto later = std::next(held); later != worker.holding.end(); ++later) worker.kept.erase(later->first);
            worker.holding.erase(std::next(held), worker.holding.end());
            break;
        }
    }
};

}  // namespace

std::vector<Offered> offeredMeetings(const std::string& root, std::optional<Date> since,
                                     const OrvaServePlatform::FileManager& fileManager) {
    return offeredMeetings(root, since, fileManager, PassOptions{});
}

namespace {

// The store's folder names, sorted; nothing when the listing fails or memory runs out.
bool listFolders(const std::string& root, const OrvaServePlatform::FileManager& fileManager, FolderNames& names) {
    bool listed = true;
    const bool read = fileManager.forEachEntry(root, false, [&names, &listed](std::string_view name) {
        if (listed) listed = names.add(name);
    });
    names.sort();
    return read && listed;
}

// True when the store under `root` lists exactly the folders in `names` now. The names are
// looked up as they come rather than listed again: a second list beside the first would double
// what a pass keeps for each folder. Names in a folder are unique, so as many names, each of
// them listed before, are the same names.
bool listsSameNames(const std::string& root, const OrvaServePlatform::FileManager& fileManager,
                    const FolderNames& names) {
    bool same = true;
    std::size_t count = 0;
    const bool read = fileManager.forEachEntry(root, false, [&names, &same, &count](std::string_view name) {
        if (!same || name.size() > FolderNames::longestName) return;
        ++count;
        same = names.contains(name);
    });
    return !read || (same && count == names.size());
}

// Runs `run(t)` for t in [0, count) on that many threads (the caller's among them) and rethrows
// the first failure; `stop` is called once a thread fails, so that the others end soon.
void onThreads(std::size_t count, const std::function<void(std::size_t)>& run, const std::function<void()>& stop) {
    std::vector<std::exception_ptr> failures(count);
    const auto guarded = [&](std::size_t t) {
        try {
            run(t);
        } catch (...) {
            failures[t] = std::current_exception();
            stop();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < count; ++t) {
            // Without another thread the ones running take its share.
            try {
                helpers.emplace_back(guarded, t);
            } catch (const std::system_error&) {
                break;
            }
        }
        guarded(0);
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

// A second thread pays for itself only over enough files: starting one costs about as much as
// decoding a few small ones.
std::size_t threadsFor(unsigned wanted, std::size_t files) {
    constexpr std::size_t filesPerThread = 8;
    return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>((files + filesPerThread - 1) / filesPerThread, 1));
}

// One pass without a cache; `changed` is set when a listed folder's session file could not be
// read and the store's folders are no longer those listed (one was renamed or removed meanwhile).
PassResult passOnce(const std::string& root, std::optional<Date> since, const OrvaServePlatform::FileManager& fileManager,
                    const PassOptions& options, bool& changed) {
    const bool keepsTurns = options.turns && options.turns->matches && options.turns->limit > 0;
    Pass pass{root, since, fileManager, options, keepsTurns ? options.turns : nullptr};
    if (keepsTurns) pass.limit = static_cast<std::size_t>(options.turns->limit);
    if (options.turns && !keepsTurns) return {};
    listFolders(root, fileManager, pass.names);

    std::vector<Worker> workers(threadsFor(options.threads, pass.names.size()));
    onThreads(
        workers.size(),
        [&pass, &workers](std::size_t t) {
            pass.prepare(workers[t]);
            pass.work(workers[t]);
        },
        [&pass] { pass.next = pass.names.size(); });

    // Each thread kept its own first meetings; the first of them all are the result. Places
    // hold folder numbers, so the order does not depend on which thread read which file.
    PassResult result;
    std::vector<std::pair<Place, Offered>> kept;
    std::size_t unread = 0;
    for (Worker& worker : workers) {
        result.offered += worker.offered;
        result.wanted += worker.wanted;
        unread += worker.unread;
        for (auto& [place, offered] : worker.kept) kept.emplace_back(place, std::move(offered));
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!keepsTurns && kept.size() > options.keep) kept.resize(options.keep);
    result.kept.reserve(kept.size());
    for (auto& [place, offered] : kept) result.kept.push_back(std::move(offered));
    if (keepsTurns) {
        // Each thread kept what the first `limit` turns might need; only those remain.
        std::size_t left = pass.limit;
        for (Offered& item : result.kept) {
            std::vector<Segment>& segments = item.meeting.transcriptSegments;
            if (segments.size() > left) segments.resize(left);
            left -= segments.size();
        }
        std::erase_if(result.kept, [](const Offered& item) { return item.meeting.transcriptSegments.empty(); });
    }
    // Most stores read every file; only then is the folder list taken again to compare.
    if (unread > 0) changed = !listsSameNames(root, fileManager, pass.names);
    return result;
}

// What one thread of a pass with a cache keeps between the files it looks at.
struct Looker : FileReading {
    SegmentSelection selection;  // every finished meeting, whatever its start
};

// Looks at the folder of `check` as its session file's identity says: the cached version stands
// when the file has not changed, else the file is read now, and the cache keeps what was read
// when the file stayed the same while it was read.
void look(Looker& looker, CacheRefresh& refresh, std::size_t check, const OrvaServePlatform::FileManager& fileManager,
          Date now) {
    const std::string& directory = refresh.path(check);
    const std::string path = sessionPath(directory);
    const std::optional<OrvaServePlatform::FileIdentity> identity = fileManager.identityOfRegularFile(path);
    if (identity && refresh.reuse(check, *identity)) return;
    const bool wasRead = looker.read(fileManager, path);
    std::optional<Offered> offered;
    std::string digest;
    if (wasRead) {
        SegmentFacts facts;
        std::optional<Meeting> meeting = looker.decode(looker.selection, facts);
        if (!looker.starved) {
            try {
                digest = fingerprint(looker.buffer);
            } catch (const std::bad_alloc&) {
                looker.starve();
            }
        }
        if (meeting && facts.hasTurns) {
            const double duration = offeredDuration(*meeting, facts);
            meeting->speakers.shrink_to_fit();
            offered = Offered{std::move(*meeting), directory, duration};
        }
    }
    const std::optional<OrvaServePlatform::FileIdentity> after = fileManager.identityOfRegularFile(path);
    // No session file before, while and after the look: a folder without one is kept as such, so
    // that a watched one is not looked at again until something changes in it.
    if (!identity && !wasRead && !after && !looker.starved) {
        CachedFolder none;
        none.readAt = now.unixSeconds();
        refresh.store(check, std::move(none));
        return;
    }
    // Changing while it was read, or not read for want of memory: used as it is this once, and
    // read again next time.
    if (looker.starved || !identity || after != identity) {
        refresh.useOnce(check, std::move(offered));
        return;
    }
    CachedFolder version;
    version.identity = *identity;
    version.readAt = now.unixSeconds();
    version.offered = std::move(offered);
    version.digest = std::move(digest);
    refresh.store(check, std::move(version));
}

// One pass with a cache: the folders it does not hold as current are looked at, and unless
// `changed` is set (as with passOnce, and only while `mayTryAgain`), `use` is given the offered
// meetings in the offered order.
void passCached(const std::string& root, const OrvaServePlatform::FileManager& fileManager, const PassOptions& options,
                bool mayTryAgain, bool& changed, const std::function<void(const std::vector<const Offered*>&)>& use) {
    CacheRefresh refresh(*options.cache, root, fileManager, options.now);
    std::vector<Looker> lookers(threadsFor(options.threads, refresh.size()));
    std::atomic<std::size_t> next{0};
    onThreads(
        lookers.size(),
        [&](std::size_t t) {
            Looker& looker = lookers[t];
            looker.selection.accept = [](const Meeting& meeting) { return meeting.isFinished(); };
            for (;;) {
                const std::size_t check = next.fetch_add(1, std::memory_order_relaxed);
                if (check >= refresh.size()) return;
                look(looker, refresh, check, fileManager, options.now);
            }
        },
        [&] { next = refresh.size(); });
    refresh.commit();
    std::size_t unread = 0;
    for (const Looker& looker : lookers) unread += looker.unread;
    if (unread > 0 && mayTryAgain) changed = refresh.listingMoved(fileManager);
    if (!changed) use(refresh.offered());
}

// The pass over the offered meetings in order: counted and kept as a pass over the folders would.
PassResult passOver(const std::vector<const Offered*>& offered, std::optional<Date> since, const PassOptions& options) {
    PassResult result;
    if (!since && !options.wanted) {
        result.offered = result.wanted = offered.size();
        const std::size_t kept = std::min(options.keep, offered.size());
        result.kept.reserve(kept);
        for (std::size_t i = 0; i < kept; ++i) result.kept.push_back(*offered[i]);
        return result;
    }
    for (const Offered* item : offered) {
        // Newest first: once one started too early, so did all the rest.
        if (since && item->meeting.startedAt < *since) break;
        ++result.offered;
        if (options.wanted && !options.wanted(item->meeting)) continue;
        ++result.wanted;
        if (result.kept.size() < options.keep) result.kept.push_back(*item);
    }
    return result;
}

// A folder renamed while a pass ran was listed under its old name and is found under neither:
// that pass saw the store as it never was, so it is made again over the folders as they are now
// (with a cache, only what changed is read). A store renamed under every try gives the last pass.
constexpr int tries = 4;

}  // namespace

PassResult pass(const std::string& root, std::optional<Date> since, const OrvaServePlatform::FileManager& fileManager,
                const PassOptions& options) {
    for (int attempt = 1;; ++attempt) {
        bool changed = false;
        if (options.cache && !options.turns) {
            PassResult result;
            passCached(root, fileManager, options, attempt < tries, changed,
                       [&](const std::vector<const Offered*>& offered) { result = passOver(offered, since, options); });
            if (!changed) return result;
            continue;
        }
        PassResult result = passOnce(root, since, fileManager, options, changed);
        if (!changed || attempt == tries) return result;
    }
}

void visitOffered(const std::string& root, const OrvaServePlatform::FileManager& fileManager, const PassOptions& options,
                  const std::function<void(const std::vector<const Offered*>&)>& visit) {
    if (options.cache && !options.turns) {
        bool changed = true;
        for (int attempt = 1; changed; ++attempt) {
            changed = false;
            passCached(root, fileManager, options, attempt < tries, changed, visit);
        }
        return;
    }
    PassOptions all = options;
    all.keep = std::numeric_limits<std::size_t>::max();
    all.wanted = {};
    const std::vector<Offered> offered = pass(root, std::nullopt, fileManager, all).kept;
    std::vector<const Offered*> order;
    order.reserve(offered.size());
    for (const Offered& item : offered) order.push_back(&item);
    visit(order);
}

std::vector<Offered> offeredMeetings(const std::string& root, std::optional<Date> since,
                                     const OrvaServePlatform::FileManager& fileManager, const PassOptions& options) {
    return pass(root, since, fileManager, options).kept;
}

}  // namespace OrvaServeMeetings
