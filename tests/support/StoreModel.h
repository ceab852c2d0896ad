#pragma once
// A deterministic model of a heavy user's meeting store, for the benchmarks: meetings as the
// host application records them, and their session files, compact or indented, with the keys
// the tool does not read. The same seed gives the same bytes on every machine.

#include "Meetings/Records.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace OrvaServeBench {

// splitmix64. The standard distributions differ between libraries; this does not.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // Uniform in [0, bound); 0 for a bound of 0.
    std::uint64_t below(std::uint64_t bound);
    // Uniform in [low, high].
    std::int64_t between(std::int64_t low, std::int64_t high);
    // True `perMille` times in a thousand.
    bool perMille(std::uint64_t perMille) { return below(1000) < perMille; }
    OrvaServeMeetings::Uuid uuid();

private:
    std::uint64_t state_;
};

// A word that no generated text, name, title or key contains: a search for it reads everything.
inline constexpr std::string_view absentWord = "zyzzogeton";

// A meeting of about `minutes` minutes that started at `startedAt`: 1 to 8 speakers (some merged
// into others), about 10,000 words an hour in segments of 5 to 40 words, a few per cent echo
// segments, some non-ASCII text, now and then segments stored out of time order. State
// "completed", an end time as most recordings have.
OrvaServeMeetings::Meeting makeMeeting(Random& random, OrvaServeMeetings::Date startedAt, int minutes);

struct JsonStyle {
    bool indented = true;
    // Minutes east of UTC for the date texts; 0 writes "Z".
    int offsetMinutes = 0;
};

// The session file of `meeting` as the host application writes it: its keys plus keys the
// tool ignores at every level (confidences, a calendar event...), null for
// some absent optionals, "/" escaped.
std::string sessionJson(const OrvaServeMeetings::Meeting& meeting, const JsonStyle& style, Random& random);

// A JSON string literal of `text` with the host's escapes.
std::string quoted(std::string_view text);

// "yyyy-MM-ddTHH:mm:ss" followed by "Z" or the offset, of `date` shifted by `offsetMinutes`.
std::string internetDate(OrvaServeMeetings::Date date, int offsetMinutes);

}  // namespace OrvaServeBench
