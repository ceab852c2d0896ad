/*
 * Builds the JSON objects for meetings and their turns. Both ways of describing a meeting end in
 * one shared helper, so they carry the same members whether the summaries are read from the store
 * here or handed in by the caller. The start time goes through a date formatter that gives a valid
 * text for any double, which is why no input has to be refused.
 */
#include "Command/MeetingJson.h"

#include "Meetings/SavedSummaries.h"
#include "Meetings/Turns.h"

#include <cctz/time_zone.h>

#include <cmath>

namespace OrvaServeCommand {

namespace {

// The duration is passed in because the two callers get it differently: one works it out from the
// full meeting, the other has it stored beside a meeting kept without segments.
JsonObject meetingObject(const OrvaServeMeetings::Meeting& meeting, double durationSeconds,
                         const std::vector<OrvaServeMeetings::SavedSummary>& summaries) {
    JsonArray speakers;
    for (const auto& speaker : meeting.activeSpeakers()) speakers.emplace_back(speaker.displayName);
    JsonArray styles;
    for (const auto& summary : summaries) styles.emplace_back(summary.style);
    return JsonObject{
        {"durationSeconds", std::round(durationSeconds)},  // halves away from zero
        {"id", meeting.id.text()},
        {"languageCode", meeting.languageCode},
        {"speakers", std::move(speakers)},
        {"startedAt", internetDateText(meeting.startedAt)},
        {"summaries", std::move(styles)},
        {"title", meeting.title},
    };
}

}  // namespace

std::string internetDateText(OrvaServeMeetings::Date date) {
    // Session dates are read from four-digit years; a saved summary's time may be any double,
    // and one beyond what a date text can show gives the nearer end.
    constexpr double earliest = -62135596800.0;  // 0001-01-01T00:00:00Z
    constexpr double latest = 253402300799.0;    // 9999-12-31T23:59:59Z
    const double unix = date.unixSeconds();
    // The negated test also catches NaN, for which every comparison is false, and the inner one
    // then picks the latest date. Both range checks must come before the cast, since converting
    // NaN or a value too large for the integer is undefined.
    if (!(unix >= earliest)) return unix < earliest ? "0001-01-01T00:00:00Z" : "9999-12-31T23:59:59Z";
    if (unix > latest) return "9999-12-31T23:59:59Z";
    // Rounds down rather than towards zero, so times before 1970 stay in their own second: -0.5
    // becomes -1 and prints 23:59:59 of 1969.
    const auto seconds = static_cast<std::int64_t>(std::floor(unix));
    const auto instant = std::chrono::time_point<std::chrono::system_clock, cctz::seconds>(cctz::seconds(seconds));
    return cctz::format("%Y-%m-%dT%H:%M:%SZ", instant, cctz::utc_time_zone());
}

JsonObject summaryObject(const OrvaServeMeetings::Entry& entry, const std::string& customPrompt,
                         const OrvaServePlatform::FileManager& fileManager) {
    return meetingObject(entry.meeting, entry.meeting.durationSeconds(),
                         OrvaServeMeetings::savedSummaries(entry, customPrompt, fileManager));
}

JsonObject summaryObject(const OrvaServeMeetings::Offered& offered,
                         const std::vector<OrvaServeMeetings::SavedSummary>& summaries) {
    return meetingObject(offered.meeting, offered.durationSeconds, summaries);
}

JsonObject turnObject(const OrvaServeMeetings::Segment& turn, const OrvaServeMeetings::Meeting& meeting) {
    return JsonObject{
        {"endSeconds", turn.end.seconds()},
        {"speaker", OrvaServeMeetings::speakerLabel(turn, meeting)},
        {"startSeconds", turn.start.seconds()},
        {"text", turn.text},
    };
}

}  // namespace OrvaServeCommand
