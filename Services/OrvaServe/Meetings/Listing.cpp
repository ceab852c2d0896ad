/*
 * Turns meetings into two kinds of plain text, a header block and a table, without keeping state
 * between calls. The header overloads differ only in where the length comes from and meet in one
 * formatter. The listing overloads each supply a way to get an item's duration and its summaries
 * to a shared template, which builds a title row and one row per item and passes them on to be
 * laid out in columns.
 */
#include "Meetings/Listing.h"

#include "Meetings/SavedSummaries.h"
#include "Meetings/TimeText.h"
#include "Platform/Unicode.h"

#include <algorithm>
#include <array>

namespace OrvaServeMeetings {

namespace {

// Must equal the 6 in the declaration of listingTable: another count would make Row a different
// type, and the definition below a different overload.
constexpr std::size_t columnCount = 6;
using Row = std::array<std::string, columnCount>;

// The duration is a parameter because an Offered meeting has no segments from which to work it
// out.
std::string headerText(const Meeting& meeting, double durationSeconds, const cctz::time_zone& timeZone) {
    return "Title: " + meeting.title + "\nId: " + meeting.id.text() + "\nDate: " +
           dateText(meeting.startedAt, timeZone) + "\nLength: " + lengthText(durationSeconds) +
           "\nSpeakers: " + speakerNames(meeting);
}

std::string summariesCell(const std::vector<SavedSummary>& summaries) {
    if (summaries.empty()) return "-";
    std::string cell;
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        if (i > 0) cell += ", ";
        cell += summaries[i].style;
    }
    return cell;
}

Row row(const Meeting& meeting, double durationSeconds, const std::vector<SavedSummary>& summaries,
        const cctz::time_zone& timeZone) {
    // The first 8 characters of the id, as in 0F3C9A52; meetings that share them show the same ID
    // cell.
    return Row{meeting.id.text().substr(0, 8),
               dateText(meeting.startedAt, timeZone),
               lengthText(durationSeconds),
               std::to_string(meeting.activeSpeakers().size()),
               meeting.title,
               summariesCell(summaries)};
}

// `summariesOf(i)` gives the current saved summaries of items[i].
template <typename Item, typename Duration, typename Summaries>
std::string listingOf(const std::vector<Item>& items, Duration durationOf, Summaries summariesOf,
                      const cctz::time_zone& timeZone) {
    // Returns before the title row is added, so an empty list gives the sentence instead of bare
    // column titles.
    if (items.empty()) return "No finished meetings with a transcript were found.";
    std::vector<Row> rows;
    rows.reserve(items.size() + 1);
    rows.push_back(Row{"ID", "DATE", "LENGTH", "SPEAKERS", "TITLE", "SUMMARIES"});
    for (std::size_t i = 0; i < items.size(); ++i)
        rows.push_back(row(items[i].meeting, durationOf(items[i]), summariesOf(i), timeZone));
    return listingTable(rows);
}

}  // namespace

std::string speakerNames(const Meeting& meeting) {
    std::string speakers;
    bool first = true;
    for (const Speaker& speaker : meeting.activeSpeakers()) {
        // A flag, not a test for empty text, decides on the separator, so an empty first name
        // still counts: two empty names give ", ", while a single one leaves the text empty and
        // becomes "unknown".
        if (!first) speakers += ", ";
        speakers += speaker.displayName;
        first = false;
    }
    if (speakers.empty()) speakers = "unknown";
    return speakers;
}

std::string listingTable(const std::vector<Row>& rows) {
    // Lengths are kept from this first pass so that each cell is measured once; the last column
    // needs none, as it is not padded.
    std::vector<std::array<std::size_t, columnCount - 1>> lengths(rows.size());
    std::array<std::size_t, columnCount - 1> widths{};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c + 1 < columnCount; ++c) {
            lengths[r][c] = OrvaServePlatform::graphemeCount(rows[r][c]);
            widths[c] = std::max(widths[c], lengths[r][c]);
        }
    }
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) text += '\n';
        for (std::size_t c = 0; c + 1 < columnCount; ++c) {
            text += rows[r][c];
            // The subtraction is unsigned but cannot wrap, since the width is the maximum over
            // these same lengths. With "Weekly sync" (11) as the widest title, "Test call" (9)
            // gets 11 - 9 + 2 = 4 spaces.
            text.append(widths[c] - lengths[r][c] + 2, ' ');
        }
        text += rows[r][columnCount - 1];
    }
    return text;
}

std::string header(const Entry& entry, const cctz::time_zone& timeZone) {
    return headerText(entry.meeting, entry.meeting.durationSeconds(), timeZone);
}

std::string header(const Offered& offered, const cctz::time_zone& timeZone) {
    return headerText(offered.meeting, offered.durationSeconds, timeZone);
}

std::string listing(const std::vector<Entry>& entries, const std::string& customPrompt,
                    const cctz::time_zone& timeZone, const OrvaServePlatform::FileManager& fileManager) {
    return listingOf(
        entries, [](const Entry& entry) { return entry.meeting.durationSeconds(); },
        [&](std::size_t i) { return savedSummaries(entries[i], customPrompt, fileManager); }, timeZone);
}

std::string listing(const std::vector<Offered>& offered, const std::string& customPrompt,
                    const cctz::time_zone& timeZone, const OrvaServePlatform::FileManager& fileManager) {
    return listingOf(
        offered, [](const Offered& item) { return item.durationSeconds; },
        [&](std::size_t i) { return savedSummaries(offered[i], customPrompt, fileManager); }, timeZone);
}

std::string listing(const std::vector<Offered>& offered, const std::vector<std::vector<SavedSummary>>& summaries,
                    const cctz::time_zone& timeZone) {
    // The explicit reference return type avoids copying each vector. A list shorter than `offered`
    // makes at() throw std::out_of_range; surplus elements are ignored.
    return listingOf(
        offered, [](const Offered& item) { return item.durationSeconds; },
        [&](std::size_t i) -> const std::vector<SavedSummary>& { return summaries.at(i); }, timeZone);
}

}  // namespace OrvaServeMeetings
