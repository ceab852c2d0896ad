#include "Meetings/Enumeration.h"

#include "Meetings/SessionFile.h"
#include "Meetings/Store.h"
#include "Platform/Unicode.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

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

// The store's folder names in one block of memory, each behind a length byte: a store of tens
// of thousands of meetings lists its folders in about a megabyte instead of a string object
// (and often a heap block) each. The block grows with realloc, which for large blocks remaps
// pages instead of copying them.
class FolderNames {
public:
    FolderNames() = default;
    FolderNames(const FolderNames&) = delete;
    FolderNames& operator=(const FolderNames&) = delete;
    ~FolderNames() { std::free(bytes_); }

    // False when memory ran out; the name is then not listed.
    bool add(std::string_view name) {
        // No file system stores a longer name; one that would not fit the length byte is not
        // a folder the host application made.
        if (name.size() > 255) return true;
        const std::size_t needed = used_ + 1 + name.size();
        if (needed > capacity_) {
            const std::size_t grown = std::max<std::size_t>({needed, capacity_ * 2, 4096});
            char* moved = static_cast<char*>(std::realloc(bytes_, grown));
            if (!moved) return false;
            bytes_ = moved;
            capacity_ = grown;
        }
        starts_.push_back(used_);
        bytes_[used_] = static_cast<char>(static_cast<unsigned char>(name.size()));
        std::memcpy(bytes_ + used_ + 1, name.data(), name.size());
        used_ = needed;
        return true;
    }
    // Byte order: the order of ties between equal start times on every run and machine.
    void sort() {
        std::sort(starts_.begin(), starts_.end(), [this](std::size_t a, std::size_t b) { return at(a) < at(b); });
    }
    std::size_t size() const { return starts_.size(); }
    std::string_view operator[](std::size_t index) const { return at(starts_[index]); }

private:
    std::string_view at(std::size_t start) const {
        return {bytes_ + start + 1, static_cast<unsigned char>(bytes_[start])};
    }
    char* bytes_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::vector<std::size_t> starts_;
};

// A meeting's folder as the cache knows it: the session file's identity when it was read, when
// that was, and what it held (nothing when it held no offered meeting).
struct Cached {
    OrvaServePlatform::FileIdentity identity;
    double readAt = 0;  // Unix seconds
    std::optional<Offered> offered;
    // What remembered() was last asked to keep for this version: its key and value.
    std::optional<std::pair<std::string, std::string>> remembered;
};

}  // namespace

struct StoreCache::State {
    std::unordered_map<std::string, Cached> folders;  // by folder path
};

StoreCache::StoreCache() : state_(std::make_unique<State>()) {}
StoreCache::~StoreCache() = default;

namespace {

// File times are set from a clock that ticks coarsely, so a file rewritten within one tick
// of the version that was read keeps its identity. A version is trusted only once it had
// been left alone for a while before it was read; until then the file is read again.
constexpr double settledSeconds = 3.0;

bool trusted(const Cached& cached) {
    const double settledBefore = (cached.readAt - settledSeconds) * 1e9;
    return static_cast<double>(cached.identity.changedNanoseconds) < settledBefore &&
           static_cast<double>(cached.identity.modifiedNanoseconds) < settledBefore;
}

// What one thread of a pass keeps between files.
struct Worker {
    SessionReader reader;
    std::string buffer;
    SegmentSelection selection;
    SegmentSelection cacheSelection;  // every finished meeting, whatever its start
    std::size_t folder = 0;  // the file being decoded

    // The meetings kept so far, and how many were offered and wanted.
    std::map<Place, Offered> kept;
    std::size_t offered = 0;
    std::size_t wanted = 0;
    // Listed folders whose session file could not be read.
    std::size_t unread = 0;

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
    // With a cache: each folder's path (the cache's key), what the cache held for it before the
    // pass, and what it holds after.
    bool caching = false;
    std::vector<std::string> paths{};
    std::vector<Cached*> before{};
    std::vector<std::optional<Cached>> after{};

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
        worker.cacheSelection.accept = [](const Meeting& meeting) { return meeting.isFinished(); };
    }

    // Files are handed out one at a time, so two threads share the work whatever the sizes;
    // last name first, since folders named by date then come newest first, and a search
    // that has its hits from the newest meetings then examines no other.
    void work(Worker& worker) {
        for (;;) {
            const std::size_t taken = next.fetch_add(1, std::memory_order_relaxed);
            if (taken >= names.size()) return;
            const std::size_t folder = names.size() - 1 - taken;
            if (caching) {
                fromCache(worker, folder, paths[folder]);
                continue;
            }
            std::string directory = OrvaServePlatform::joinPath(root, std::string(names[folder]));
            if (!fileManager.readRegularFile(sessionPath(directory), worker.buffer)) {
                ++worker.unread;
                continue;
            }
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

    // The folder's meeting as the cache has it when its file has not changed, else as read now;
    // the cache then holds the version read when the file stayed the same while it was read.
    void fromCache(Worker& worker, std::size_t folder, const std::string& directory) {
        const std::string path = sessionPath(directory);
        const std::optional<OrvaServePlatform::FileIdentity> identity = fileManager.identityOfRegularFile(path);
        Cached* previous = before[folder];
        std::optional<Cached>& slot = after[folder];
        if (identity && previous && previous->identity == *identity && trusted(*previous)) {
            slot = std::move(*previous);
        } else {
            std::optional<Offered> offered;
            SegmentFacts facts;
            std::optional<Meeting> meeting;
            if (fileManager.readRegularFile(path, worker.buffer))
                meeting = worker.reader.decode(worker.buffer, worker.cacheSelection, &facts);
            else
                ++worker.unread;
            if (meeting && facts.hasTurns) {
                const double duration = meeting->endedAt ? meeting->durationSeconds() : facts.latestTurnEnd;
                meeting->speakers.shrink_to_fit();
                offered = Offered{std::move(*meeting), directory, duration};
            }
            if (identity && fileManager.identityOfRegularFile(path) == identity) {
                slot = Cached{*identity, options.now.unixSeconds(), std::move(offered), std::nullopt};
            } else {
                // Changing while it was read: used this once, and read again next time.
                if (offered && !(since && offered->meeting.startedAt < *since))
                    take(worker, std::move(*offered), Place{offered->meeting.startedAt, folder});
                return;
            }
        }
        const std::optional<Offered>& offered = slot->offered;
        if (!offered || (since && offered->meeting.startedAt < *since)) return;
        const Place place{offered->meeting.startedAt, folder};
        // The cache keeps its own; a kept meeting is a copy.
        if (counts(worker, offered->meeting, place)) keep(worker, Offered(*offered), place);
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

bool sameNames(const FolderNames& a, const FolderNames& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// One pass; `changed` is set when a listed folder's session file could not be read and the
// store's folders are no longer those listed (one was renamed or removed meanwhile).
PassResult passOnce(const std::string& root, std::optional<Date> since, const OrvaServePlatform::FileManager& fileManager,
                    const PassOptions& options, bool& changed) {
    const bool keepsTurns = options.turns && options.turns->matches && options.turns->limit > 0;
    Pass pass{root, since, fileManager, options, keepsTurns ? options.turns : nullptr};
    if (keepsTurns) pass.limit = static_cast<std::size_t>(options.turns->limit);
    if (options.turns && !keepsTurns) return {};
    listFolders(root, fileManager, pass.names);

    StoreCache::State* cache = options.cache && !options.turns ? &options.cache->state() : nullptr;
    if (cache) {
        pass.caching = true;
        pass.paths.reserve(pass.names.size());
        pass.before.resize(pass.names.size(), nullptr);
        pass.after.resize(pass.names.size());
        for (std::size_t folder = 0; folder < pass.names.size(); ++folder) {
            pass.paths.push_back(OrvaServePlatform::joinPath(root, std::string(pass.names[folder])));
            const auto found = cache->folders.find(pass.paths.back());
            if (found != cache->folders.end()) pass.before[folder] = &found->second;
        }
    }

    // A second thread pays for itself only over enough files: starting one costs about as much
    // as decoding a few small ones.
    constexpr std::size_t foldersPerThread = 8;
    const std::size_t threads = std::clamp<std::size_t>(
        options.threads, 1, std::max<std::size_t>((pass.names.size() + foldersPerThread - 1) / foldersPerThread, 1));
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

    if (cache) {
        // The cache keeps the folders the store holds now, as they were read.
        std::unordered_map<std::string, Cached> folders;
        folders.reserve(pass.names.size());
        for (std::size_t folder = 0; folder < pass.names.size(); ++folder) {
            if (pass.after[folder])
                folders.emplace(std::move(pass.paths[folder]), std::move(*pass.after[folder]));
        }
        cache->folders = std::move(folders);
    }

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
    if (unread > 0) {
        FolderNames now;
        changed = listFolders(root, fileManager, now) && !sameNames(now, pass.names);
    }
    return result;
}

}  // namespace

PassResult pass(const std::string& root, std::optional<Date> since, const OrvaServePlatform::FileManager& fileManager,
                const PassOptions& options) {
    // A folder renamed while the pass ran was listed under its old name and is found under
    // neither: that pass saw the store as it never was, so it is made again over the folders as
    // they are now (with a cache, only what changed is read). A store renamed under every try
    // gives the last pass.
    constexpr int tries = 4;
    for (int attempt = 1;; ++attempt) {
        bool changed = false;
        PassResult result = passOnce(root, since, fileManager, options, changed);
        if (!changed || attempt == tries) return result;
    }
}

std::vector<Offered> offeredMeetings(const std::string& root, std::optional<Date> since,
                                     const OrvaServePlatform::FileManager& fileManager, const PassOptions& options) {
    return pass(root, since, fileManager, options).kept;
}

Offered resolveInStore(const std::string& id, const std::string& root,
                       const OrvaServePlatform::FileManager& fileManager, StoreCache* cache, Date now) {
    const std::string query = asciiLowercased(std::string(OrvaServePlatform::trimmedWhitespaceAndNewlines(id)));
    PassOptions options;
    options.keep = 1;
    options.cache = cache;
    options.now = now;
    const bool latest = query.empty() || query == "latest";
    if (!latest) {
        options.wanted = [&query](const Meeting& meeting) {
            return asciiLowercased(meeting.id.text()).starts_with(query);
        };
    }
    PassResult found = pass(root, std::nullopt, fileManager, options);
    if (found.offered == 0) throw ReadError::noMeetings();
    if (!latest && found.wanted == 0) throw ReadError::notFound(id);
    if (!latest && found.wanted > 1) throw ReadError::ambiguous(id, static_cast<std::int64_t>(found.wanted));
    return std::move(found.kept.front());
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

std::optional<std::string> remembered(const Offered& offered, const std::string& key, StoreCache* cache,
                                      const OrvaServePlatform::FileManager& fileManager,
                                      const std::function<std::string(const Entry&)>& compute) {
    Cached* cached = nullptr;
    std::optional<OrvaServePlatform::FileIdentity> identity;
    const std::string path = sessionPath(offered.directory);
    if (cache) {
        auto& folders = cache->state().folders;
        const auto found = folders.find(offered.directory);
        if (found != folders.end() && found->second.offered) {
            identity = fileManager.identityOfRegularFile(path);
            if (identity && found->second.identity == *identity) cached = &found->second;
        }
    }
    if (cached && trusted(*cached) && cached->remembered && cached->remembered->first == key)
        return cached->remembered->second;
    const std::optional<Entry> entry = load(offered, fileManager);
    if (!entry) return std::nullopt;
    std::string value = compute(*entry);
    // Kept only when the file stayed the version the cache holds while it was read.
    if (cached && fileManager.identityOfRegularFile(path) == identity) cached->remembered.emplace(key, value);
    return value;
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
