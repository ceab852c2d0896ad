#pragma once
// Decoding "session.json": bytes to a Meeting, or a rejection of the whole file.

#include "Meetings/Records.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace OrvaServeMeetings {

// What the views need from a meeting's segments, learnt while checking them: whether any
// segment is a turn (not flagged as an echo), and the latest end among the turns.
struct SegmentFacts {
    bool hasTurns = false;
    double latestTurnEnd = 0;
};

// Chooses, file by file, which segments decode() keeps when it does not keep them all.
struct SegmentSelection {
    // Asked once the meeting is decoded but for its segments; false ends decoding there:
    // decode() returns nothing, as for a rejected file, and the segments are not looked at.
    // Not set: every meeting goes on.
    std::function<bool(const Meeting&)> accept;
    // Asked for the text of each turn (a segment not flagged as an echo) once its segment has
    // been checked; the turns it accepts are kept, in stored order. The text lives only
    // during the call. Not set: no segment is kept.
    std::function<bool(std::string_view text)> keepTurn;
};

// A session-file reader. One serves a whole enumeration: it keeps its parser and buffers.
// A reader is used by one thread at a time.
class SessionReader {
public:
    SessionReader();
    ~SessionReader();
    SessionReader(const SessionReader&) = delete;
    SessionReader& operator=(const SessionReader&) = delete;

    // The meeting that `bytes` hold, or nothing when the file is rejected. Every segment is
    // checked either way; with `keepSegments` false none is kept (transcriptSegments stays
    // empty) and `facts`, when given, says what they held. Parses in place when `bytes` has
    // FileManager::readPadding bytes of spare capacity, else works on a copy.
    std::optional<Meeting> decode(const std::string& bytes, bool keepSegments = true, SegmentFacts* facts = nullptr);

    // The same, keeping only the segments `selection` chooses; every segment is still checked
    // unless `selection.accept` ends decoding first.
    std::optional<Meeting> decode(const std::string& bytes, const SegmentSelection& selection,
                                  SegmentFacts* facts = nullptr);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// Reads an ISO 8601 internet date-time ("2026-03-07T09:05:00Z", "...+02:00"); nothing for any
// other form or an impossible date.
std::optional<Date> parseInternetDate(std::string_view text);

// The latest of the dates that the "startedAt" members of a session file's bytes hold, read
// without parsing the file: so the file, if it decodes at all, started no later. Nothing
// when the bytes do not tell it plainly: no such member, one whose value is not a date text,
// or a \u escape anywhere (which could spell the key).
std::optional<Date> latestStartInBytes(std::string_view bytes);

}  // namespace OrvaServeMeetings
