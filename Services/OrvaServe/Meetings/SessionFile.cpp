#include "Meetings/SessionFile.h"

#include "Platform/FileManager.h"
#include "Platform/JsonDocument.h"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace OrvaServeMeetings {

namespace dom = simdjson::dom;

struct SessionReader::Parser {
    dom::parser parser;
    simdjson::padded_string copy;
    // The speaker ids of the file being decoded, as written.
    std::vector<std::string_view> speakerIds;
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

// The word of `Word`'s size at `at`.
template <typename Word>
Word wordAt(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// True when `key` is `name`, compared inline as two words that may overlap (the compiler
// calls memcmp for odd lengths, which costs more than the comparison on this path).
template <std::size_t N>
bool keyIs(std::string_view key, const char (&name)[N]) {
    constexpr std::size_t length = N - 1;
    static_assert(length >= 2 && length <= 16);
    if (key.size() != length) return false;
    const char* k = key.data();
    using Word = std::conditional_t<(length >= 8), std::uint64_t,
                                    std::conditional_t<(length >= 4), std::uint32_t, std::uint16_t>>;
    constexpr std::size_t last = length - sizeof(Word);
    return wordAt<Word>(k) == wordAt<Word>(name) && wordAt<Word>(k + last) == wordAt<Word>(name + last);
}

// Calls `visit` with the key and value of each member of an object, in order; false when
// `element` is not an object. Members are handled as they come instead of being collected
// first: on the hot path, copying elements aside costs more than the checks themselves.
template <typename Visit>
bool eachMember(dom::element element, Visit visit) {
    dom::object object;
    if (element.get_object().get(object)) return false;
    for (const dom::key_value_pair member : object) visit(member.key, member.value);
    return true;
}

// The state of one listed key after every occurrence: absent, or the last one's verdict.
enum class Found : unsigned char { absent, valid, invalid };
Found verdict(bool valid) { return valid ? Found::valid : Found::invalid; }

bool decodeMediaTime(dom::element element, MediaTime& into) {
    Found value = Found::absent, timescale = Found::absent;
    const bool object = eachMember(element, [&](std::string_view key, dom::element member) {
        if (keyIs(key, "value")) value = verdict(decodeWhole(member, into.value));
        else if (keyIs(key, "timescale")) timescale = verdict(decodeWhole(member, into.timescale));
    });
    return object && value == Found::valid && timescale == Found::valid;
}

// `idText` gets the id as written.
bool decodeSpeaker(dom::element element, Speaker& into, std::string_view& idText) {
    static constexpr std::string_view keys[] = {"id", "displayName", "isLocalUser", "mergedIntoSpeakerID"};
    dom::element found[4];
    bool present[4];
    if (!fields(element, keys, found, present)) return false;
    if (!present[0] || !present[1] || !present[2]) return false;
    if (found[0].get_string().get(idText)) return false;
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

// A segment's speaker id is nearly always one of the meeting's speakers', written the same
// way; such a text is known to be a valid id without reading its digits again.
bool isUuidText(std::string_view text, const std::vector<std::string_view>& knownValid) {
    // Every valid id text is 36 bytes long: compared as four words and a half, inline.
    constexpr std::size_t length = 36;
    if (text.size() != length) return false;
    std::uint64_t words[4];
    std::uint32_t tail;
    std::memcpy(words, text.data(), 32);
    std::memcpy(&tail, text.data() + 32, 4);
    for (const std::string_view known : knownValid) {
        std::uint64_t other[4];
        std::uint32_t otherTail;
        std::memcpy(other, known.data(), 32);
        std::memcpy(&otherTail, known.data() + 32, 4);
        if (((words[0] ^ other[0]) | (words[1] ^ other[1]) | (words[2] ^ other[2]) | (words[3] ^ other[3]) |
             (tail ^ otherTail)) == 0)
            return true;
    }
    return Uuid::parse(text).has_value();
}

// A segment as the file holds it, every member checked; the texts are views into the document.
struct SegmentParts {
    MediaTime start, end;
    std::string_view text;
    std::optional<std::string_view> speakerID;  // a valid id
    std::optional<bool> isLikelyEcho;
    std::optional<std::string_view> attributionState;

    bool isTurn() const { return isLikelyEcho != true; }
};

// Reads and checks one segment object; false rejects the file. `knownIds` are id texts known
// to be valid.
[[gnu::flatten]] bool readSegment(dom::element element, const std::vector<std::string_view>& knownIds,
                                  SegmentParts& into) {
    Found start = Found::absent, end = Found::absent, text = Found::absent;
    // The optional members, each by its last occurrence; absent ones are valid.
    bool speakerValid = true, echoValid = true, stateValid = true;
    const bool object = eachMember(element, [&](std::string_view key, dom::element member) {
        switch (key.size()) {
        case 3:
            if (keyIs(key, "end")) end = verdict(decodeMediaTime(member, into.end));
            break;
        case 4:
            if (keyIs(key, "text")) text = verdict(!member.get_string().get(into.text));
            break;
        case 5:
            if (keyIs(key, "start")) start = verdict(decodeMediaTime(member, into.start));
            break;
        case 9:
            if (keyIs(key, "speakerID")) {
                into.speakerID.reset();
                std::string_view id;
                speakerValid = isNull(member) || (!member.get_string().get(id) && isUuidText(id, knownIds));
                if (speakerValid && !isNull(member)) into.speakerID = id;
            }
            break;
        case 12:
            if (keyIs(key, "isLikelyEcho")) {
                into.isLikelyEcho.reset();
                bool echo = false;
                echoValid = isNull(member) || !member.get_bool().get(echo);
                if (echoValid && !isNull(member)) into.isLikelyEcho = echo;
            }
            break;
        case 16:
            if (keyIs(key, "attributionState")) {
                into.attributionState.reset();
                std::string_view state;
                stateValid = isNull(member) || !member.get_string().get(state);
                if (stateValid && !isNull(member)) into.attributionState = state;
            }
            break;
        default:
            break;
        }
    });
    return object && speakerValid && echoValid && stateValid && start == Found::valid && end == Found::valid &&
           text == Found::valid;
}

// The Segment record of checked parts.
Segment segmentOf(const SegmentParts& parts) {
    Segment segment;
    segment.start = parts.start;
    segment.end = parts.end;
    if (parts.speakerID) segment.speakerID = Uuid::parse(*parts.speakerID);
    segment.text = parts.text;
    segment.isLikelyEcho = parts.isLikelyEcho;
    if (parts.attributionState) segment.attributionState = std::string(*parts.attributionState);
    return segment;
}

// Which segments a decoding keeps: all of them, or those `selection` chooses.
struct Keeping {
    bool all = true;
    const SegmentSelection* selection = nullptr;
};

std::optional<Meeting> decodeMeeting(dom::element root, Keeping keeping, SegmentFacts* facts,
                                     std::vector<std::string_view>& speakerIds) {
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
    speakerIds.clear();
    for (const dom::element element : speakers) {
        Speaker speaker;
        std::string_view id;
        if (!decodeSpeaker(element, speaker, id)) return std::nullopt;
        meeting.speakers.push_back(std::move(speaker));
        speakerIds.push_back(id);
    }

    dom::array segments;
    if (found[7].get_array().get(segments)) return std::nullopt;
    const SegmentSelection* selection = keeping.all ? nullptr : keeping.selection;
    if (selection && selection->accept && !selection->accept(meeting)) return std::nullopt;

    SegmentFacts seen;
    const bool choosing = selection && selection->keepTurn;
    if (keeping.all) meeting.transcriptSegments.reserve(segments.size());
    SegmentParts parts;
    for (const dom::element element : segments) {
        parts.speakerID.reset();
        parts.isLikelyEcho.reset();
        parts.attributionState.reset();
        if (!readSegment(element, speakerIds, parts)) return std::nullopt;
        const bool turn = parts.isTurn();
        if (turn) {
            const double end = parts.end.seconds();
            if (!seen.hasTurns || end > seen.latestTurnEnd) seen.latestTurnEnd = end;
            seen.hasTurns = true;
        }
        if (keeping.all || (turn && choosing && selection->keepTurn(parts.text)))
            meeting.transcriptSegments.push_back(segmentOf(parts));
    }
    // Turns chosen from a file are held while the rest of the store is read (a search's hits,
    // up to hundreds of thousands of them): without what the vector grew by to take them.
    if (choosing) meeting.transcriptSegments.shrink_to_fit();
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

namespace {

// The first backslash, or "A" after a "d", from `at` on; the size of `bytes` when there is
// none. Each byte is compared in place and one further on, sixteen at a time.
std::size_t nextBackslashOrDA(std::string_view bytes, std::size_t at) {
#if defined(__SSE2__)
    const __m128i d = _mm_set1_epi8('d'), a = _mm_set1_epi8('A'), backslash = _mm_set1_epi8('\\');
    for (; at + 17 <= bytes.size(); at += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at + 1));
        const __m128i marks = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(here, d), _mm_cmpeq_epi8(next, a)),
                                           _mm_cmpeq_epi8(here, backslash));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(marks));
        if (found != 0) {
            const std::size_t mark = at + static_cast<std::size_t>(__builtin_ctz(found));
            return bytes[mark] == '\\' ? mark : mark + 1;
        }
    }
#endif
    for (; at < bytes.size(); ++at) {
        if (bytes[at] == '\\' || (bytes[at] == 'A' && at > 0 && bytes[at - 1] == 'd')) return at;
    }
    return bytes.size();
}

}  // namespace

std::optional<Date> latestStartInBytes(std::string_view bytes) {
    static constexpr std::string_view key = "\"startedAt\"";
    constexpr std::size_t capitalA = 8;  // where the "A" of the key's rare pair "dA" lies
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::optional<Date> latest;
    // Reads the member whose key starts at `at`; false when it is not a key and a date text.
    const auto member = [&](std::size_t at) {
        std::size_t i = at + key.size();
        while (i < bytes.size() && isSpace(bytes[i])) ++i;
        if (i == bytes.size() || bytes[i] != ':') return false;
        ++i;
        while (i < bytes.size() && isSpace(bytes[i])) ++i;
        if (i == bytes.size() || bytes[i] != '"') return false;
        const std::size_t end = bytes.find('"', i + 1);
        if (end == std::string_view::npos) return false;
        const std::optional<Date> date = parseInternetDate(bytes.substr(i + 1, end - i - 1));
        if (!date) return false;
        if (!latest || *latest < *date) latest = date;
        return true;
    };
    for (std::size_t at = nextBackslashOrDA(bytes, 0); at < bytes.size(); at = nextBackslashOrDA(bytes, at + 1)) {
        if (bytes[at] == '\\') {
            // A \u escape could spell the key; any other escape is passed over whole.
            if (at + 1 < bytes.size() && bytes[at + 1] == 'u') return std::nullopt;
            ++at;
        } else if (at >= capitalA && bytes.substr(at - capitalA, key.size()) == key && !member(at - capitalA)) {
            return std::nullopt;
        }
    }
    return latest;
}

SessionReader::SessionReader() : parser_(std::make_unique<Parser>()) {}
SessionReader::~SessionReader() = default;

std::optional<Meeting> SessionReader::decode(const std::string& bytes, bool keepSegments, SegmentFacts* facts) {
    const std::optional<dom::element> root = OrvaServePlatform::parseJsonDocument(bytes, parser_->parser, parser_->copy);
    if (!root) return std::nullopt;
    return decodeMeeting(*root, Keeping{keepSegments, nullptr}, facts, parser_->speakerIds);
}

std::optional<Meeting> SessionReader::decode(const std::string& bytes, const SegmentSelection& selection,
                                             SegmentFacts* facts) {
    const std::optional<dom::element> root = OrvaServePlatform::parseJsonDocument(bytes, parser_->parser, parser_->copy);
    if (!root) return std::nullopt;
    return decodeMeeting(*root, Keeping{false, &selection}, facts, parser_->speakerIds);
}

}  // namespace OrvaServeMeetings
