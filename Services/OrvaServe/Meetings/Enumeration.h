#pragma once
// Which meetings the store offers: one pass over its folders, keeping what a command needs.

#include "Meetings/Records.h"
#include "Platform/FileManager.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMeetings {

class StoreCache;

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
    // Threads that read and decode session files at once (0 counts as 1; no more than one per
    // 8 folders). The result is the same for any number.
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

// Gives `visit` the offered meetings under `root` in the offered order (newest first, ties in
// folder-name byte order), `options.keep`, `wanted` and `since` not applied: with a cache, those
// it holds, without a copy of any. The meetings live while `visit` runs. Never fails but with
// what `visit` throws.
void visitOffered(const std::string& root, const OrvaServePlatform::FileManager& fileManager, const PassOptions& options,
                  const std::function<void(const std::vector<const Offered*>&)>& visit);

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

}  // namespace OrvaServeMeetings
