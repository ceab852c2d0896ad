/*
 * Checks the time formatters and parsers against tables of inputs and exact results. The formatter
 * tables go past both ends of what can be shown, with NaN and huge values, and still expect text.
 * The parser tables mix accepted texts with near misses, for which `std::nullopt` is the expected
 * answer. Numbers and dates are compared with exact equality, without a tolerance. Each loop
 * traces the row it is on, and the tests do not depend on one another.
 */
#include "Meetings/TimeText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace OrvaServeMeetings;
using TestSupport::utc;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A failed load is recorded without stopping the test, and cctz then leaves `tz` as UTC, so wrong
// local times further down may stem from a zone missing on the machine.
cctz::time_zone zone(const std::string& name) {
    cctz::time_zone tz;
    if (!cctz::load_time_zone(name, &tz)) ADD_FAILURE() << "no time zone " << name;
    return tz;
}

// Keeps fractions, and a negative `seconds` goes back in time.
Date plus(Date date, double seconds) { return Date{date.sinceReferenceDate + seconds}; }

TEST(TimestampText, Cases) {
    struct Case {
        double seconds;
        std::string text;
    };
    // 3599.99 is floored to 3599 and stays in the short form; rounding would give 1:00:00. The
    // hour count is neither padded nor limited to two digits. The largest 64-bit second splits
    // into 2562047788015215 hours and 1807 seconds, which is 30:07. As a double that second rounds
    // up to 2^63, one past the range, so its row also exercises the clamp.
    const Case cases[] = {
        {0, "00:00"},
        {59.9, "00:59"},
        {60, "01:00"},
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {10 * 3600, "10:00:00"},
        {12 * 3600 + 3 * 60 + 9.7, "12:03:09"},
        {100 * 3600, "100:00:00"},
        {-0.5, "00:00"},
        {-7200, "00:00"},
        // A damaged media time: whole seconds past the 64-bit range show its last second.
        {MediaTime{std::numeric_limits<std::int64_t>::max(), 1}.seconds(), "2562047788015215:30:07"},
        {infinity, "2562047788015215:30:07"},
        {-infinity, "00:00"},
        {nan, "00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(timestampText(c.seconds), c.text);
    }
}

TEST(LengthText, Cases) {
    struct Case {
        double seconds;
        std::string text;
    };
    // 30 seconds are exactly half a minute and round up to 1, while 29.9 fall to 0 and show as `<1
    // min`. 150 seconds are 2.5 minutes and give 3, where rounding half to even would give 2.
    // Hours are not split off: 3600 seconds stay 60 minutes.
    const Case cases[] = {
        {0, "<1 min"},
        {29.9, "<1 min"},
        {30, "1 min"},
        {89, "1 min"},
        {90, "2 min"},
        {150, "3 min"},
        {3600, "60 min"},
        {95 * 60, "95 min"},
        {-3600, "<1 min"},
        {nan, "<1 min"},
        {1e300, "9223372036854775807 min"},
        {-1e300, "<1 min"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(lengthText(c.seconds), c.text);
    }
}

TEST(DateText, Cases) {
    const cctz::time_zone utcZone = cctz::utc_time_zone();
    const cctz::time_zone newYork = zone("America/New_York");
    const cctz::time_zone kolkata = zone("Asia/Kolkata");
    const cctz::time_zone kiritimati = zone("Pacific/Kiritimati");
    struct Case {
        const char* name;
        Date date;
        // The rows refer to the zones loaded above, which therefore have to outlive the table.
        const cctz::time_zone& zone;
        std::string text;
    };
    // New York is four hours behind UTC in October, so 03:59:59 on the 2nd is still 23:59 on the
    // 1st there. The year limits apply to the local year: the last second of 9999 in UTC already
    // lies in year 10000 in Kiritimati, 14 hours ahead, and shows the upper bound. The first
    // instant of year 1 in UTC lies in year 0 in New York and shows the lower bound.
    const Case cases[] = {
        {"plain", utc(2026, 10, 1, 9, 30), utcZone, "2026-10-01 09:30"},
        {"seconds dropped", utc(2026, 10, 1, 14, 5, 59), utcZone, "2026-10-01 14:05"},
        {"last second of a local day", utc(2026, 10, 2, 3, 59, 59), newYork, "2026-10-01 23:59"},
        {"same instant elsewhere", utc(2026, 10, 2, 3, 59, 59), utcZone, "2026-10-02 03:59"},
        {"half-hour offset", utc(2026, 3, 7, 9, 5), kolkata, "2026-03-07 14:35"},
        {"a fraction before midnight", plus(utc(2026, 1, 1), -0.25), utcZone, "2025-12-31 23:59"},
        {"before the reference date", utc(1999, 12, 31, 23, 59), utcZone, "1999-12-31 23:59"},
        {"last year shown", utc(9999, 12, 31, 23, 59, 59), utcZone, "9999-12-31 23:59"},
        {"past the last year in a later zone", utc(9999, 12, 31, 23, 59, 59), kiritimati, "9999-12-31 23:59"},
        {"first year shown", utc(1, 1, 1), utcZone, "0001-01-01 00:00"},
        {"before the first year in an earlier zone", utc(1, 1, 1), newYork, "0001-01-01 00:00"},
        {"far future", Date{1e300}, utcZone, "9999-12-31 23:59"},
        {"far past", Date{-1e300}, utcZone, "0001-01-01 00:00"},
        {"infinite", Date{infinity}, newYork, "9999-12-31 23:59"},
        {"not a number", Date{nan}, utcZone, "0001-01-01 00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dateText(c.date, c.zone), c.text);
    }
}

TEST(DecimalInteger, Cases) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    };
    // The lowest 64-bit value has no positive counterpart, so it parses only if the minus sign is
    // read together with the digits. In `+-3` one sign is taken off and the second is refused as a
    // non-digit. The full-width three is three bytes, none of them an ASCII digit.
    const Case cases[] = {
        {"3", 3},
        {"+3", 3},
        {"-5", -5},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-3", std::nullopt},
        {"--3", std::nullopt},
        {"3.0", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"0x10", std::nullopt},
        {"\xef\xbc\x93", std::nullopt},  // a full-width digit three
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimalInteger(c.text), c.value);
    }
}

TEST(SecondsFromClock, Cases) {
    struct Case {
        std::string clock;
        std::optional<double> seconds;
    };
    // 1:02:03 is (1 * 60 + 2) * 60 + 3 = 3723. Pieces are not held below 60, so 0:75 is 75, and
    // `-0` passes because its value is not negative. 153722867280912931:00 overflows when
    // multiplied by 60, while 2562047788015215:30:08 overflows in the final addition.
    const Case cases[] = {
        {"12:30", 750},
        {"1:02:03", 3723},
        {"01:02:03", 3723},
        {"+1:00", 60},
        {"-0:30", 30},
        {"0:75", 75},
        {"90", 90},
        {"1:2", 62},
        {"0", 0},
        {"1:", std::nullopt},
        {":30", std::nullopt},
        {"", std::nullopt},
        {"1::30", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"-1:00", std::nullopt},
        {"1:-5", std::nullopt},
        {"1.5", std::nullopt},
        {" 1:00", std::nullopt},
        {"1: 00", std::nullopt},
        {"1:00 ", std::nullopt},
        {"1:00\n", std::nullopt},
        {"a:b", std::nullopt},
        // The total is kept as a 64-bit count: its last value is accepted, one more is not.
        {"2562047788015215:30:07", 9223372036854775807.0},
        {"2562047788015215:30:08", std::nullopt},
        {"153722867280912931:00", std::nullopt},
        {"9223372036854775807:0:0", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        // A double cannot hold 2^63 - 1, so the largest accepted total and its expected value both
        // round to 2^63 and compare equal. The refused row one second later is what pins the
        // limit.
        EXPECT_EQ(secondsFromClock(c.clock), c.seconds);
    }
}

TEST(SinceDate, CountsAndDates) {
    // The quarter second shows that counts go back from the exact instant, so `0h` gives `now`
    // unchanged, while the day forms do not depend on `now`.
    const Date now = plus(utc(2026, 10, 10, 12, 0), 0.25);
    // Wrapped in an optional to match the type of the rows.
    const auto before = [&](double seconds) { return std::optional<Date>(plus(now, -seconds)); };
    const cctz::time_zone utcZone = cctz::utc_time_zone();
    const cctz::time_zone newYork = zone("America/New_York");
    const cctz::time_zone santiago = zone("America/Santiago");
    const cctz::time_zone beirut = zone("Asia/Beirut");
    struct Case {
        std::string text;
        const cctz::time_zone& zone;
        std::optional<Date> date;
    };
    // The last character is split off as the unit before the number is read: `0xd` leaves `0x`, of
    // which strtod reads just the 0, so it is refused, while `0x1p3h` is 8 hours. `infd` is read
    // as infinity without a range error, but `1e400d` reports one and is refused. `1e308d` fits a
    // double and becomes infinite only when multiplied by 86400. A text that fails as a count is
    // still tried as a day.
    const Case cases[] = {
        {"7d", utcZone, before(604800)},
        {" 24H\n", utcZone, before(86400)},
        {"\xc2\xa0" "7D\xe2\x80\xa8", utcZone, before(604800)},  // no-break space, line separator
        {"1.5d", utcZone, before(129600)},
        {"0h", utcZone, now},
        {"-0d", utcZone, now},
        {"+2h", utcZone, before(7200)},
        {"1e1h", utcZone, before(36000)},
        {"0x1p3h", utcZone, before(8 * 3600)},
        {".5h", utcZone, before(1800)},
        // A count whose span has no end reaches back without bound.
        {"infd", utcZone, Date{-infinity}},
        {"1e308d", utcZone, Date{-infinity}},
        {"-1d", utcZone, std::nullopt},
        {"d", utcZone, std::nullopt},
        {"7", utcZone, std::nullopt},
        {"7 d", utcZone, std::nullopt},
        {"7\td", utcZone, std::nullopt},
        {"7m", utcZone, std::nullopt},
        {"2w", utcZone, std::nullopt},
        {"7dd", utcZone, std::nullopt},
        {"d7", utcZone, std::nullopt},
        {"7d\xcc\x81", utcZone, std::nullopt},  // the last character is d with an accent
        {std::string("7\0d", 3), utcZone, std::nullopt},
        {"nand", utcZone, std::nullopt},
        {"-infd", utcZone, std::nullopt},
        {"1e400d", utcZone, std::nullopt},
        {"1e-400d", utcZone, std::nullopt},
        {"0xd", utcZone, std::nullopt},
        {"", utcZone, std::nullopt},
        {" \n ", utcZone, std::nullopt},
        {"\xffh", utcZone, std::nullopt},
        {"2026-10-01", utcZone, utc(2026, 10, 1)},
        {" 2026-10-01\n", utcZone, utc(2026, 10, 1)},
        {"2026-10-01", newYork, utc(2026, 10, 1, 4)},
        {"2024-02-29", utcZone, utc(2024, 2, 29)},
        {"0001-01-01", utcZone, utc(1, 1, 1)},
        // Midnight does not exist on these days: the day begins at 01:00.
        {"2026-09-06", santiago, utc(2026, 9, 6, 4)},
        {"1993-03-28", beirut, utc(1993, 3, 27, 22)},
        {"2026-02-30", utcZone, std::nullopt},
        {"2025-02-29", utcZone, std::nullopt},
        {"2026-13-01", utcZone, std::nullopt},
        {"2026-00-10", utcZone, std::nullopt},
        {"2026-10-00", utcZone, std::nullopt},
        {"0000-01-01", utcZone, std::nullopt},
        {"2026-1-01", utcZone, std::nullopt},
        {"20261-01-01", utcZone, std::nullopt},
        {"2026/10/01", utcZone, std::nullopt},
        {"2026-10-01 10:00", utcZone, std::nullopt},
        {"2026-10-01T00:00", utcZone, std::nullopt},
        {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x96-10-01", utcZone, std::nullopt},  // full-width year
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Equality holds for the unbounded past as well, since negative infinity equals itself; a
        // NaN date would fail here.
        EXPECT_EQ(sinceDate(c.text, now, c.zone), c.date);
    }
}

}  // namespace
