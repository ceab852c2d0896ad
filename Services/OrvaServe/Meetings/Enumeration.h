#pragma once
// Which meetings the store offers, and which one a typed id names.

#include "Meetings/Records.h"
#include "Meetings/StoreCache.h"
#include "Platform/FileManager.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMeetings {

// The store's error; its description is the whole user-facing message.
class ReadError : public std::exception {
public:
    enum class Case { notFound, ambiguous, accessOff, noMeetings };

    static ReadError notFound(std::string id) { return ReadError(Case::notFound, std::move(id), 0); }
    static ReadError ambiguous(std::string id, std::int64_t count) {
        return ReadError(Case::ambiguous, std::move(id), count);
    }
    static ReadError accessOff() { return ReadError(Case::accessOff, {}, 0); }
    static ReadError noMeetings() { return ReadError(Case::noMeetings, {}, 0); }

    Case kind() const { return case_; }
    const std::string& id() const { return id_; }
    std::int64_t count() const { return count_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const ReadError& other) const {
        return case_ == other.case_ && id_ == other.id_ && count_ == other.count_;
    }

private:
    ReadError(Case kind, std::string id, std::int64_t count);
    Case case_;
    std::string id_;
    std::int64_t count_;
    std::string description_;
};

// An offered meeting as one pass over the store keeps it: every field but the segments (so
// that a pass over thousands of meetings holds no transcript), and what the views need of
// them. load() reads the segments back when a command needs them.
struct Offered {
    Meeting meeting;  // transcriptSegments is empty, or holds the turns a pass was asked to keep
    std::string directory;
    double durationSeconds = 0;  // the full meeting's durationSeconds()
};

// Turns a pass keeps while it reads the store, for a caller that needs some of them once
// (a search) without reading any file twice.
struct TurnSelection {
    // True for the text of a turn to keep. Called from several threads at once, each with a
    // `scratch` string of its own to reuse.
    std::function<bool(std::string_view text, std::string& scratch)> matches;
    // The most turns to keep over all meetings; nothing is kept below 1.
    std::int64_t limit = 0;
    // When given: false for the bytes of a session file that can hold no turn `matches`
    // accepts. Such a file is not decoded, and its meeting is left out of the pass's result.
    std::function<bool(std::string_view bytes)> mayHold{};
};

// How a pass over the store runs, and what it keeps of the meetings it finds: a command keeps
// only what it can print or needs to decide, so that a pass over any number of meetings holds
// a bounded amount of them.
struct PassOptions {
    // Threads that read and decode session files at once (0 counts as 1). The result is the
    // same for any number.
    unsigned threads = 2;
    // When given, the pass keeps the meetings that hold any of the first `limit` matching
    // turns (over the meetings in their order, each in turn order), each with those of its
    // own in transcriptSegments, in turn order; `keep`, `wanted` and `cache` are not used,
    // and the counts are not kept. Meetings that cannot hold any of them are not searched,
    // and some are not even decoded (those that visibly started too early, or that `mayHold`
    // rules out).
    const TurnSelection* turns = nullptr;
    // The most meetings to keep: the first ones in the offered order that `wanted` accepts.
    std::size_t keep = std::numeric_limits<std::size_t>::max();
    // Which offered meetings count as wanted; all when not set. Called from several threads.
    std::function<bool(const Meeting&)> wanted{};
    // What a long-lived caller keeps between passes: with it, a session file whose identity
    // has not changed since an earlier pass read it is not read again. The result is the
    // same with or without it.
    StoreCache* cache = nullptr;
    // The time of the pass; with a cache, a file changed less than 3 s before it was read is read
    // again next time, since a change within the same clock tick leaves its identity alone.
    Date now{};
};

// What one pass found.
struct PassResult {
    std::vector<Offered> kept;  // newest first, ties in folder-name byte order
    std::size_t offered = 0;    // the offered meetings, `since` applied
    std::size_t wanted = 0;     // those of them `wanted` accepts
};

// One pass over the store under `root`, keeping what `options` asks for. Never fails but
// with what `options.turns->matches` or `options.wanted` throws.
PassResult pass(const std::string& root, std::optional<Date> since, const OrvaServePlatform::FileManager& fileManager,
                const PassOptions& options);

// The offered meetings under `root`: folders not hidden, whose session.json is a regular file
// that decodes to a finished meeting with at least one turn, started at or after `since` when
// given; newest first, ties in folder-name byte order. Never fails: what cannot be read is
// left out. Reads with the default options, so the file manager is called from two threads
// at once.
std::vector<Offered> offeredMeetings(const std::string& root, std::optional<Date> since,
                                     const OrvaServePlatform::FileManager& fileManager);
// The same with the pass's options (what pass() keeps); the file manager is called from
// `options.threads` threads at once. Fails only with what `options.turns->matches` throws.
std::vector<Offered> offeredMeetings(const std::string& root, std::optional<Date> since,
                                     const OrvaServePlatform::FileManager& fileManager, const PassOptions& options);

// resolve(id, offeredMeetings(root, nullopt)) in one pass that keeps only the meeting it
// names, and counts the others. Throws ReadError noMeetings, notFound or ambiguous.
Offered resolveInStore(const std::string& id, const std::string& root,
                       const OrvaServePlatform::FileManager& fileManager, StoreCache* cache = nullptr,
                       Date now = {});

// The entry of an offered meeting, segments included, read again from its folder; nothing
// when the file no longer holds an offered meeting (it changed since the pass).
std::optional<Entry> load(const Offered& offered, const OrvaServePlatform::FileManager& fileManager);

// compute(entry) for the offered meeting as its folder holds it now; nothing when the file no
// longer holds an offered meeting. With a cache that holds the same version of the session file,
// what compute returned for it and for the same `key` before is given without reading the file.
std::optional<std::string> remembered(const Offered& offered, const std::string& key, StoreCache* cache,
                                      const OrvaServePlatform::FileManager& fileManager,
                                      const std::function<std::string(const Entry&)>& compute);

// offeredMeetings() with every meeting loaded whole.
std::vector<Entry> entries(const std::string& root, std::optional<Date> since,
                           const OrvaServePlatform::FileManager& fileManager);

// The element of `list` (newest first) that `id` names: "latest" or empty (after trimming,
// any letter case) is the first; otherwise the one whose id begins with it, case-insensitive.
// Throws ReadError noMeetings, notFound or ambiguous.
const Entry& resolve(const std::string& id, const std::vector<Entry>& list);
const Offered& resolve(const std::string& id, const std::vector<Offered>& list);

}  // namespace OrvaServeMeetings
