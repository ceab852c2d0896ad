#pragma once
// Decoding "session.json": bytes to a Meeting, or a rejection of the whole file.

#include "Meetings/Records.h"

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

// A session-file reader. One serves a whole enumeration: it keeps its parser and buffers.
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

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// Reads an ISO 8601 internet date-time ("2026-03-07T09:05:00Z", "...+02:00"); nothing for any
// other form or an impossible date.
std::optional<Date> parseInternetDate(std::string_view text);

}  // namespace OrvaServeMeetings
