#pragma once
// Every form in which a time is written or read: transcript timestamps, meeting dates and
// lengths, the clock values of --from and --to, and the --since boundary. All pure; the
// formatters always return text and the parsers return nothing for what they do not accept.

#include "Meetings/Records.h"

#include <cctz/time_zone.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OrvaServeMeetings {

// "mm:ss" below one hour, "h:mm:ss" from one hour on; whole seconds rounded down, negative
// times (and NaN) show 00:00. Times past the signed 64-bit range of seconds show that
// range's last second.
std::string timestampText(double seconds);

// "yyyy-MM-dd HH:mm" of `date` in `timeZone`, seconds dropped, proleptic Gregorian calendar.
// An instant whose local year falls outside 0001..9999 shows "0001-01-01 00:00" or
// "9999-12-31 23:59", the nearer end; NaN shows the first.
std::string dateText(Date date, const cctz::time_zone& timeZone);

// "<1 min" or "{minutes} min", minutes rounded half away from zero. NaN reads as 0; lengths
// past the signed 64-bit range of minutes show that range's largest value.
std::string lengthText(double seconds);

// An optional "+" or "-" sign and one or more ASCII digits, nothing else, within the signed
// 64-bit range; nothing for any other text.
std::optional<std::int64_t> decimalInteger(std::string_view text);

// "s", "m:s" or "h:m:s" with each piece a decimal integer that is not negative, as seconds.
// Nothing for an empty piece, a fourth piece, a sign-less junk piece, white space anywhere,
// or a total past the signed 64-bit range.
std::optional<double> secondsFromClock(std::string_view clock);

// The --since boundary: "{number}d" or "{number}h" before `now` (a number strtod reads in
// full, zero or more, fractions allowed), or the first instant of a "yyyy-MM-dd" day in
// `timeZone`. Trimmed and case-insensitive. Nothing for anything else, including a day that
// does not exist. A count so large that the product is infinite gives an unbounded past.
std::optional<Date> sinceDate(std::string_view text, Date now, const cctz::time_zone& timeZone);

}  // namespace OrvaServeMeetings
