/*
 * Converts ids between 16 bytes and their hyphenated text, and derives what the views need from a
 * stored meeting: its turns, active speakers and duration. The derived lists are fresh copies and
 * the stored vectors keep their order. SearchHit's views instead point into its own line, so they
 * last only as long as that line is unchanged.
 */
#include "Meetings/Records.h"

#include <algorithm>

namespace OrvaServeMeetings {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

// Digits are read in pairs. The groups have 8, 4, 4, 4 and 12 digits, all even, so a pair never
// spans a hyphen position, and the length check keeps text[i + 1] in range.
std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return uuid;
}

std::string Uuid::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

// Each hyphen before the position is subtracted to get the digit's index. Position 9 lies past one
// hyphen, so it is digit 8, the high half of byte 4.
char Uuid::textAt(std::size_t position) const {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Hyphens stand after the 8th, 12th, 16th and 20th digit.
    std::size_t digit = position;
    for (const std::size_t hyphen : {8, 13, 18, 23}) {
        if (position == hyphen) return '-';
        if (position > hyphen) --digit;
    }
    const std::uint8_t byte = bytes[digit / 2];
    return digits[digit % 2 == 0 ? byte >> 4 : byte & 0xF];
}

bool Meeting::isFinished() const {
    return state == "completed" || state == "interrupted" || state == "failed";
}

std::vector<Segment> Meeting::turns() const {
    std::vector<Segment> kept;
    kept.reserve(transcriptSegments.size());
    for (const Segment& segment : transcriptSegments) {
        // An absent flag also differs from true, so only segments explicitly marked as echo are
        // dropped.
        if (segment.isLikelyEcho != true) kept.push_back(segment);
    }
    // Compared in seconds because timescales may differ: 900 at timescale 10 equals 90 at
    // timescale 1.
    std::stable_sort(kept.begin(), kept.end(), [](const Segment& a, const Segment& b) {
        return a.start.seconds() < b.start.seconds();
    });
    return kept;
}

std::vector<Speaker> Meeting::activeSpeakers() const {
    std::vector<Speaker> active;
    for (const Speaker& speaker : speakers) {
        if (!speaker.mergedIntoSpeakerID) active.push_back(speaker);
    }
    return active;
}

double Meeting::durationSeconds() const {
    if (endedAt) {
        const double difference = endedAt->sinceReferenceDate - startedAt.sinceReferenceDate;
        return difference > 0 ? difference : 0.0;  // also 0 for NaN
    }
    // Lets the first end replace the initial 0 even when it is negative; a single turn ending at
    // -5 gives -5.
    bool any = false;
    double latest = 0;
    for (const Segment& segment : transcriptSegments) {
        if (segment.isLikelyEcho == true) continue;
        const double end = segment.end.seconds();
        if (!any || end > latest) latest = end;
        any = true;
    }
    return any ? latest : 0.0;
}

std::string_view SearchHit::text() const {
    return std::string_view(line).substr(line.size() - std::min(textBytes, line.size()));
}

std::string_view SearchHit::speaker() const {
    // The timestamp holds no "] ", and the label ends two bytes (": ") before the text.
    const std::size_t from = line.find("] ");
    const std::size_t end = line.size() - std::min(textBytes, line.size());
    // Also keeps the unsigned length below from wrapping. For "[00:05] Ana: hi" with 2 text bytes,
    // from is 6 and end is 13, so the label is the 3 bytes from 8.
    if (from == std::string::npos || end < from + 4) return {};
    return std::string_view(line).substr(from + 2, end - 2 - (from + 2));
}

}  // namespace OrvaServeMeetings
