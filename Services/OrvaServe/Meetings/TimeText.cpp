#include "Meetings/TimeText.h"

#include "Platform/Unicode.h"

#include <cctz/civil_time.h>
#include <utf8proc.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace OrvaServeMeetings {

namespace {

// 2^63: the first double past the signed 64-bit range (and -2^63 is its lowest value).
constexpr double twoToThe63 = 9223372036854775808.0;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// A whole-valued double as a signed 64-bit integer, clamped to that range; NaN gives 0.
// Converting a double outside the range is undefined, so the bounds are checked first.
std::int64_t clampedInteger(double whole) {
    if (std::isnan(whole)) return 0;
    if (whole >= twoToThe63) return int64Max;
    if (whole < -twoToThe63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(whole);
}

constexpr std::string_view earliestDateText = "0001-01-01 00:00";
constexpr std::string_view latestDateText = "9999-12-31 23:59";

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Byte offset at which the last user-perceived character of `text` begins. A byte that does
// not begin valid UTF-8 counts as U+FFFD, as graphemeCount reads it.
std::size_t lastGraphemeStart(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    std::size_t lastStart = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t codePoint = -1;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &codePoint);
        if (length <= 0) {
            codePoint = 0xFFFD;
            length = 1;
        }
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codePoint, &state)) {
            lastStart = static_cast<std::size_t>(at);
        }
        previous = codePoint;
        at += length;
    }
    return lastStart;
}

// The C library's reading of a number in the C locale, whatever locale the process set:
// the whole text, no leading white space, no overflow or underflow, not NaN, not negative.
std::optional<double> countBeforeUnit(std::string_view rest) {
    if (rest.empty()) return std::nullopt;
    const char first = rest.front();
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;

    const std::string terminated(rest);  // strtod needs a terminated text; an inner NUL stops it short
    const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(terminated.c_str(), &end, cLocale);
    const int error = errno;
    freelocale(cLocale);

    if (end != terminated.c_str() + terminated.size()) return std::nullopt;
    if (error == ERANGE) return std::nullopt;
    if (std::isnan(value) || value < 0) return std::nullopt;
    return value;
}

// The first instant of a strict "yyyy-MM-dd" day in `timeZone`. Year 0 and days that the
// calendar does not have are refused. When midnight is skipped by a clock change, the day
// begins at the first instant after the gap.
std::optional<Date> startOfDay(std::string_view text, const cctz::time_zone& timeZone) {
    if (text.size() != 10) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool fits = i == 4 || i == 7 ? text[i] == '-' : isAsciiDigit(text[i]);
        if (!fits) return std::nullopt;
    }
    const auto number = [&](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    if (year < 1) return std::nullopt;
    const cctz::civil_day civil(year, month, day);  // normalises: 2026-02-30 becomes 2026-03-02
    if (civil.year() != year || civil.month() != month || civil.day() != day) return std::nullopt;

    const auto instant = cctz::convert(cctz::civil_second(civil), timeZone);
    return Date::fromUnix(static_cast<double>(instant.time_since_epoch().count()));
}

}  // namespace

std::string timestampText(double seconds) {
    const std::int64_t t = clampedInteger(std::floor(seconds));
    const std::int64_t s = t < 0 ? 0 : t;
    const int minutes = static_cast<int>((s % 3600) / 60);
    const int secs = static_cast<int>(s % 60);
    char buffer[48];
    if (t < 3600) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", minutes, secs);
    } else {
        std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d:%02d", s / 3600, minutes, secs);
    }
    return buffer;
}

std::string dateText(Date date, const cctz::time_zone& timeZone) {
    const double whole = std::floor(date.sinceReferenceDate);
    if (std::isnan(whole)) return std::string(earliestDateText);
    // Far enough from the reference date to be outside years 1 to 9999 in every zone, and
    // near enough that the seconds and the civil year stay exact.
    constexpr double bound = 1e12;
    if (whole < -bound) return std::string(earliestDateText);
    if (whole > bound) return std::string(latestDateText);

    const auto offset = static_cast<std::int64_t>(Date::secondsFrom1970ToReferenceDate);
    const auto unixSeconds = static_cast<std::int64_t>(whole) + offset;
    const cctz::time_point<cctz::seconds> instant{cctz::seconds(unixSeconds)};
    const cctz::civil_second civil = cctz::convert(instant, timeZone);
    if (civil.year() < 1) return std::string(earliestDateText);
    if (civil.year() > 9999) return std::string(latestDateText);

    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", static_cast<int>(civil.year()), civil.month(),
                  civil.day(), civil.hour(), civil.minute());
    return buffer;
}

std::string lengthText(double seconds) {
    const std::int64_t minutes = clampedInteger(std::round(seconds / 60.0));
    if (minutes < 1) return "<1 min";
    return std::to_string(minutes) + " min";
}

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (!isAsciiDigit(c)) return std::nullopt;
    }
    // from_chars takes a "-" but not a "+"; the digits alone were checked above.
    const std::string_view parsed = text.front() == '-' ? text : digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    if (error != std::errc{} || end != parsed.data() + parsed.size()) return std::nullopt;
    return value;
}

std::optional<double> secondsFromClock(std::string_view clock) {
    std::int64_t numbers[3] = {0, 0, 0};
    std::size_t count = 0;
    for (std::size_t from = 0;;) {
        const std::size_t colon = clock.find(':', from);
        const std::string_view piece = clock.substr(from, colon == std::string_view::npos ? clock.npos : colon - from);
        if (count == 3) return std::nullopt;
        const std::optional<std::int64_t> number = decimalInteger(piece);
        if (!number || *number < 0) return std::nullopt;
        numbers[count++] = *number;
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }

    std::int64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Hours and minutes carry into the next unit; a total past the 64-bit range is refused.
        if (i > 0 && __builtin_mul_overflow(total, std::int64_t{60}, &total)) return std::nullopt;
        if (__builtin_add_overflow(total, numbers[i], &total)) return std::nullopt;
    }
    return static_cast<double>(total);
}

std::optional<Date> sinceDate(std::string_view text, Date now, const cctz::time_zone& timeZone) {
    // Only ASCII letters are lowered: no other character lowers to anything these forms accept
    // (digits, "-", the units d and h, strtod's letters), so full Unicode lower-casing would
    // accept and refuse exactly the same texts.
    std::string lowered(OrvaServePlatform::trimmedWhitespaceAndNewlines(text));
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }

    if (!lowered.empty()) {
        const std::size_t unitStart = lastGraphemeStart(lowered);
        const std::string_view unit = std::string_view(lowered).substr(unitStart);
        const double unitSeconds = unit == "d" ? 86400.0 : unit == "h" ? 3600.0 : 0.0;
        if (unitSeconds > 0) {
            if (const std::optional<double> count = countBeforeUnit(std::string_view(lowered).substr(0, unitStart))) {
                return Date{now.sinceReferenceDate - *count * unitSeconds};
            }
        }
    }
    return startOfDay(lowered, timeZone);
}

}  // namespace OrvaServeMeetings
