#include "Meetings/SummaryInput.h"

#include "Meetings/Turns.h"

#include <cctz/civil_time.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace OrvaServeMeetings {

namespace {

constexpr std::string_view monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};

// The host formats with the en_US_POSIX locale data; from its version 42 on, the short time
// puts a narrow no-break space (U+202F) before the day period. Saved fingerprints carry it.
constexpr std::string_view dayPeriodSeparator = "\u202F";

// 2^53 seconds (about 285 million years) either side of the reference date: far beyond any
// recorded meeting, exact in a double, and well inside what int64 and cctz hold. A start
// outside it (or NaN) can only come from a made-up record; it is shown at the nearest bound
// (NaN at the reference date) rather than converted, which would be undefined.
constexpr double renderableSeconds = 9007199254740992.0;

cctz::civil_second startInZone(Date date, const cctz::time_zone& zone) {
    double seconds = std::isnan(date.sinceReferenceDate) ? 0.0 : date.sinceReferenceDate;
    // The formatter shows the second an instant falls in, so fractions round down, also before 2001.
    seconds = std::clamp(std::floor(seconds), -renderableSeconds, renderableSeconds);
    const auto unix =
        static_cast<std::int64_t>(seconds) + static_cast<std::int64_t>(Date::secondsFrom1970ToReferenceDate);
    return cctz::convert(cctz::time_point<cctz::seconds>(cctz::seconds(unix)), zone);
}

// "March 7, 2026". The year is the year of the era, as the pattern letter y gives it: years
// before 1 AD count backwards from 1.
std::string dateText(const cctz::civil_second& start) {
    const std::int64_t year = start.year();
    const std::int64_t yearOfEra = year > 0 ? year : 1 - year;
    return std::string(monthNames[start.month() - 1]) + " " + std::to_string(start.day()) + ", " +
           std::to_string(yearOfEra);
}

// "9:05 AM": hour 1 to 12 (midnight and noon are 12), two-digit minute.
std::string timeText(const cctz::civil_second& start) {
    const int hour = start.hour() % 12 == 0 ? 12 : start.hour() % 12;
    const int minute = start.minute();
    std::string text = std::to_string(hour) + ":";
    text += static_cast<char>('0' + minute / 10);
    text += static_cast<char>('0' + minute % 10);
    text += dayPeriodSeparator;
    text += start.hour() < 12 ? "AM" : "PM";
    return text;
}

// Whole minutes from the start to the end (the start itself without an end), truncated; 0
// when negative or not a number.
std::string minutesText(const Meeting& meeting) {
    const Date end = meeting.endedAt.value_or(meeting.startedAt);
    const double minutes = (end.sinceReferenceDate - meeting.startedAt.sinceReferenceDate) / 60.0;
    if (!(minutes >= 0)) return "0";
    // Converting a double an int64 cannot hold is undefined; only damaged dates get there,
    // and they are shown as the largest length.
    constexpr double int64Limit = 9223372036854775808.0;  // 2^63
    if (minutes >= int64Limit) return std::to_string(std::numeric_limits<std::int64_t>::max());
    return std::to_string(static_cast<std::int64_t>(minutes));
}

}  // namespace

std::string summaryInput(const Meeting& meeting, const cctz::time_zone& timeZone) {
    const cctz::civil_second start = startInZone(meeting.startedAt, timeZone);

    std::string text = "Title: " + meeting.title;
    text += "\nDate: " + dateText(start);
    text += "\nTime: " + timeText(start);
    text += "\nDuration: " + minutesText(meeting) + " minutes\nParticipants: ";
    bool first = true;
    for (const Speaker& speaker : meeting.activeSpeakers()) {
        if (!first) text += ", ";
        text += speaker.displayName;
        first = false;
    }
    text += "\n----------\n";
    first = true;
    for (const Segment& turn : meeting.turns()) {
        if (!first) text += "\n";
        text += "**" + speakerLabel(turn, meeting) + "**: " + turn.text;
        first = false;
    }
    return text;
}

std::string fingerprint(std::string_view text) {
    // Nettle's digest, linked statically: loading a general crypto library for this one hash
    // took half of every run's start-up. Nettle picks the CPU's SHA instructions when it has them.
    sha256_ctx context;
    sha256_init(&context);
    // An empty view may have no data at all; the library copies from the pointer it gets.
    const char* bytes = text.empty() ? "" : text.data();
    sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(bytes));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (const std::uint8_t byte : digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xF]);
    }
    return hex;
}

}  // namespace OrvaServeMeetings
