#pragma once
// The stored meeting as plain values: what a session file holds, field for field.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMeetings {

// A 128-bit identifier. text() is the 36-character form with upper-case digits.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Reads the 8-4-4-4-12 hexadecimal form, digits in either case; nothing for any other text.
    static std::optional<Uuid> parse(std::string_view text);
    std::string text() const;
    // The character of text() at `position` (below textSize), without building the text.
    char textAt(std::size_t position) const;
    static constexpr std::size_t textSize = 36;
    bool operator==(const Uuid&) const = default;
};

// A point in time: seconds since 2001-01-01 00:00:00 UTC, the reference date of the stored
// summary records. Unix time is `sinceReferenceDate + secondsFrom1970ToReferenceDate`.
struct Date {
    static constexpr double secondsFrom1970ToReferenceDate = 978307200.0;
    double sinceReferenceDate = 0;

    static Date fromUnix(double seconds) { return Date{seconds - secondsFrom1970ToReferenceDate}; }
    double unixSeconds() const { return sinceReferenceDate + secondsFrom1970ToReferenceDate; }
    auto operator<=>(const Date&) const = default;
};

// A position in the recording: `value` units of 1/`timescale` second.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    // value / timescale, and 0 when the timescale is not positive.
    double seconds() const {
        return timescale > 0 ? static_cast<double>(value) / static_cast<double>(timescale) : 0.0;
    }
    bool operator==(const MediaTime&) const = default;
};

struct Speaker {
    Uuid id;
    std::string displayName;
    bool isLocalUser = false;
    std::optional<Uuid> mergedIntoSpeakerID;
    bool operator==(const Speaker&) const = default;
};

struct Segment {
    MediaTime start;
    MediaTime end;
    std::optional<Uuid> speakerID;
    std::string text;
    std::optional<bool> isLikelyEcho;
    std::optional<std::string> attributionState;
    bool operator==(const Segment&) const = default;
};

struct Meeting {
    Uuid id;
    std::string title;
    std::string languageCode;
    Date startedAt;
    std::optional<Date> endedAt;
    std::string state;
    std::vector<Speaker> speakers;
    std::vector<Segment> transcriptSegments;

    // True when `state` is exactly "completed", "interrupted" or "failed".
    bool isFinished() const;
    // The segments that count as said (echoes dropped), stably sorted by start time.
    std::vector<Segment> turns() const;
    // The speakers that were not merged into another, in stored order.
    std::vector<Speaker> activeSpeakers() const;
    // endedAt - startedAt (never below 0); without endedAt the latest end among the turns.
    double durationSeconds() const;

    bool operator==(const Meeting&) const = default;
};

// A meeting and the folder it was read from.
struct Entry {
    Meeting meeting;
    std::string directory;
    bool operator==(const Entry&) const = default;
};

// An offered meeting as one pass over the store keeps it: every field but the segments (so
// that a pass over thousands of meetings holds no transcript), and what the views need of
// them. load() reads the segments back when a command needs them.
struct Offered {
    Meeting meeting;  // transcriptSegments is empty, or holds the turns a pass was asked to keep
    std::string directory;
    double durationSeconds = 0;  // the full meeting's durationSeconds()
};

// One matching transcript line and the meeting it belongs to. A search may hold hundreds of
// thousands: each holds its line and what a caller that wants the hit as data needs besides,
// not a copy of the turn.
struct SearchHit {
    // Never null. The hits of one meeting share one copy of it, however many there are.
    std::shared_ptr<const Meeting> meeting;
    std::string line;  // "[{timestamp}] {speaker label}: {text}"
    double startSeconds = 0;  // of the turn the line shows
    std::size_t textBytes = 0;  // the turn's text: the last this many bytes of the line

    // The turn's text, and the speaker label, as the line shows them.
    std::string_view text() const;
    std::string_view speaker() const;
    // Two hits are the same when they show the same line of the same meeting: the line is
    // what a reader sees of the turn.
    bool operator==(const SearchHit& other) const {
        return (meeting == other.meeting || (meeting && other.meeting && *meeting == *other.meeting)) &&
               line == other.line;
    }
};

}  // namespace OrvaServeMeetings
