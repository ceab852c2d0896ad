#pragma once
// Which meetings the store offers, and which one a typed id names.

#include "Meetings/Records.h"
#include "Platform/FileManager.h"

#include <cstdint>
#include <exception>
#include <functional>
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

// How a pass over the store runs.
struct PassOptions {
    // Threads that read and decode session files at once (0 counts as 1). The result is the
    // same for any number.
    unsigned threads = 2;
    // When given, each offered meeting's transcriptSegments holds, in turn order, those of the
    // first `limit` matching turns (over the meetings in their order, each in turn order) that
    // are its own. Meetings that cannot hold any of them are not searched, and some are not
    // even decoded (those that visibly started too early, or that `mayHold` rules out): only
    // the meetings that hold kept turns are then sure to be in the result.
    const TurnSelection* turns = nullptr;
};

// The offered meetings under `root`: folders not hidden, whose session.json is a regular file
// that decodes to a finished meeting with at least one turn, started at or after `since` when
// given; newest first, ties in folder-name byte order. Never fails: what cannot be read is
// left out. Reads with the default options, so the file manager is called from two threads
// at once.
std::vector<Offered> offeredMeetings(const std::string& root, std::optional<Date> since,
                                     const OrvaServePlatform::FileManager& fileManager);
// The same with the pass's options; the file manager is called from `options.threads`
// threads at once. Fails only with what `options.turns->matches` throws.
std::vector<Offered> offeredMeetings(const std::string& root, std::optional<Date> since,
                                     const OrvaServePlatform::FileManager& fileManager, const PassOptions& options);

// The entry of an offered meeting, segments included, read again from its folder; nothing
// when the file no longer holds an offered meeting (it changed since the pass).
std::optional<Entry> load(const Offered& offered, const OrvaServePlatform::FileManager& fileManager);

// offeredMeetings() with every meeting loaded whole.
std::vector<Entry> entries(const std::string& root, std::optional<Date> since,
                           const OrvaServePlatform::FileManager& fileManager);

// The element of `list` (newest first) that `id` names: "latest" or empty (after trimming,
// any letter case) is the first; otherwise the one whose id begins with it, case-insensitive.
// Throws ReadError noMeetings, notFound or ambiguous.
const Entry& resolve(const std::string& id, const std::vector<Entry>& list);
const Offered& resolve(const std::string& id, const std::vector<Offered>& list);

}  // namespace OrvaServeMeetings
