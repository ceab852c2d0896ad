#include "Meetings/SessionFile.h"

#include "Platform/FileManager.h"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <simdjson.h>

#include <cmath>
#include <limits>

namespace OrvaServeMeetings {

namespace dom = simdjson::dom;
static_assert(OrvaServePlatform::FileManager::readPadding >= simdjson::SIMDJSON_PADDING);

struct SessionReader::Parser {
    dom::parser parser;
    simdjson::padded_string copy;
};

namespace {

// Each decoder returns false to reject the whole file. Keys are matched exactly; a key given
// twice takes its last value, the way a dictionary built from the object would.

bool decodeString(dom::element element, std::string& into) {
    std::string_view text;
    if (element.get_string().get(text)) return false;
    into.assign(text);
    return true;
}

bool decodeUuid(dom::element element, Uuid& into) {
    std::string_view text;
    if (element.get_string().get(text)) return false;
    const auto uuid = Uuid::parse(text);
    if (!uuid) return false;
    into = *uuid;
    return true;
}

bool decodeDate(dom::element element, Date& into) {
    std::string_view text;
    if (element.get_string().get(text)) return false;
    const auto date = parseInternetDate(text);
    if (!date) return false;
    into = *date;
    return true;
}

// A whole number within [min, max], written as an integer or as a float with no fraction.
template <typename Int>
bool decodeWhole(dom::element element, Int& into) {
    constexpr auto min = std::numeric_limits<Int>::min();
    constexpr auto max = std::numeric_limits<Int>::max();
    switch (element.type()) {
    case dom::element_type::INT64: {
        const std::int64_t n = element.get_int64().value_unsafe();
        if (n < min || n > max) return false;
        into = static_cast<Int>(n);
        return true;
    }
    case dom::element_type::UINT64: {
        const std::uint64_t n = element.get_uint64().value_unsafe();
        if (n > static_cast<std::uint64_t>(max)) return false;
        into = static_cast<Int>(n);
        return true;
    }
    case dom::element_type::DOUBLE: {
        const double d = element.get_double().value_unsafe();
        // Both bounds are exact doubles (min is -2^k and max + 1 is 2^k), and the range is
        // checked before converting, which is undefined outside it.
        const double lower = static_cast<double>(min);
        if (!(d >= lower && d < -lower) || d != std::floor(d)) return false;
        into = static_cast<Int>(d);
        return true;
    }
    default:
        return false;
    }
}

bool isNull(dom::element element) { return element.type() == dom::element_type::NULL_VALUE; }

// Finds the listed keys of one object (last occurrence wins) and leaves the rest alone.
template <std::size_t N>
bool fields(dom::element element, const std::string_view (&keys)[N], dom::element (&found)[N], bool (&present)[N]) {
    dom::object object;
    if (element.get_object().get(object)) return false;
    for (std::size_t i = 0; i < N; ++i) present[i] = false;
    for (const dom::key_value_pair field : object) {
        for (std::size_t i = 0; i < N; ++i) {
            if (field.key == keys[i]) {
                found[i] = field.value;
                present[i] = true;
                break;
            }
        }
    }
    return true;
}

bool decodeMediaTime(dom::element element, MediaTime& into) {
    static constexpr std::string_view keys[] = {"value", "timescale"};
    dom::element found[2];
    bool present[2];
    if (!fields(element, keys, found, present)) return false;
    if (!present[0] || !present[1]) return false;
    return decodeWhole(found[0], into.value) && decodeWhole(found[1], into.timescale);
}

bool decodeSpeaker(dom::element element, Speaker& into) {
    static constexpr std::string_view keys[] = {"id", "displayName", "isLocalUser", "mergedIntoSpeakerID"};
    dom::element found[4];
    bool present[4];
    if (!fields(element, keys, found, present)) return false;
    if (!present[0] || !present[1] || !present[2]) return false;
    if (!decodeUuid(found[0], into.id) || !decodeString(found[1], into.displayName)) return false;
    if (found[2].get_bool().get(into.isLocalUser)) return false;
    into.mergedIntoSpeakerID.reset();
    if (present[3] && !isNull(found[3])) {
        Uuid merged;
        if (!decodeUuid(found[3], merged)) return false;
        into.mergedIntoSpeakerID = merged;
    }
    return true;
}

bool decodeSegment(dom::element element, Segment& into) {
    static constexpr std::string_view keys[] = {"start", "end", "speakerID", "text", "isLikelyEcho", "attributionState"};
    dom::element found[6];
    bool present[6];
    if (!fields(element, keys, found, present)) return false;
    if (!present[0] || !present[1] || !present[3]) return false;
    if (!decodeMediaTime(found[0], into.start) || !decodeMediaTime(found[1], into.end)) return false;
    if (!decodeString(found[3], into.text)) return false;
    into.speakerID.reset();
    if (present[2] && !isNull(found[2])) {
        Uuid speaker;
        if (!decodeUuid(found[2], speaker)) return false;
        into.speakerID = speaker;
    }
    into.isLikelyEcho.reset();
    if (present[4] && !isNull(found[4])) {
        bool echo;
        if (found[4].get_bool().get(echo)) return false;
        into.isLikelyEcho = echo;
    }
    into.attributionState.reset();
    if (present[5] && !isNull(found[5])) {
        std::string state;
        if (!decodeString(found[5], state)) return false;
        into.attributionState = std::move(state);
    }
    return true;
}

std::optional<Meeting> decodeMeeting(dom::element root, bool keepSegments, SegmentFacts* facts) {
    static constexpr std::string_view keys[] = {"id",    "title",    "languageCode",      "startedAt",
                                                "endedAt", "state", "speakers", "transcriptSegments"};
    dom::element found[8];
    bool present[8];
    if (!fields(root, keys, found, present)) return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 7}) {
        if (!present[i]) return std::nullopt;
    }

    Meeting meeting;
    if (!decodeUuid(found[0], meeting.id) || !decodeString(found[1], meeting.title) ||
        !decodeString(found[2], meeting.languageCode) || !decodeDate(found[3], meeting.startedAt) ||
        !decodeString(found[5], meeting.state))
        return std::nullopt;
    if (present[4] && !isNull(found[4])) {
        Date ended;
        if (!decodeDate(found[4], ended)) return std::nullopt;
        meeting.endedAt = ended;
    }

    dom::array speakers;
    if (found[6].get_array().get(speakers)) return std::nullopt;
    meeting.speakers.reserve(speakers.size());
    for (const dom::element element : speakers) {
        Speaker speaker;
        if (!decodeSpeaker(element, speaker)) return std::nullopt;
        meeting.speakers.push_back(std::move(speaker));
    }

    dom::array segments;
    if (found[7].get_array().get(segments)) return std::nullopt;
    SegmentFacts seen;
    Segment segment;
    if (keepSegments) meeting.transcriptSegments.reserve(segments.size());
    for (const dom::element element : segments) {
        if (!decodeSegment(element, segment)) return std::nullopt;
        if (segment.isLikelyEcho != true) {
            const double end = segment.end.seconds();
            if (!seen.hasTurns || end > seen.latestTurnEnd) seen.latestTurnEnd = end;
            seen.hasTurns = true;
        }
        if (keepSegments) meeting.transcriptSegments.push_back(std::move(segment));
    }
    if (facts) *facts = seen;
    return meeting;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& into) {
    into = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        into = into * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<Date> parseInternetDate(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss followed by Z or +HH:MM / -HH:MM.
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
        !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const cctz::civil_day civilDay(year, month, day);
    if (civilDay.month() != month || civilDay.day() != day || day < 1) return std::nullopt;

    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        int offsetHours, offsetMinutes;
        if ((text[19] != '+' && text[19] != '-') || !digits(text, 20, 2, offsetHours) || text[22] != ':' ||
            !digits(text, 23, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[19] == '-' ? -1 : 1);
    }
    const cctz::civil_second civil(year, month, day, hour, minute, second);
    const auto instant = cctz::convert(civil, cctz::utc_time_zone());
    const auto unix = instant.time_since_epoch().count() - offsetSeconds;
    return Date::fromUnix(static_cast<double>(unix));
}

SessionReader::SessionReader() : parser_(std::make_unique<Parser>()) {}
SessionReader::~SessionReader() = default;

std::optional<Meeting> SessionReader::decode(const std::string& bytes, bool keepSegments, SegmentFacts* facts) {
    std::string_view input(bytes);
    // A byte-order mark is not JSON, but readers of UTF-8 text commonly skip it.
    if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);

    dom::element root;
    simdjson::error_code error;
    if (bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING) {
        error = parser_->parser.parse(input.data(), input.size(), false).get(root);
    } else {
        parser_->copy = simdjson::padded_string(input);
        error = parser_->parser.parse(parser_->copy).get(root);
    }
    if (error) return std::nullopt;
    return decodeMeeting(root, keepSegments, facts);
}

}  // namespace OrvaServeMeetings
