#pragma once
// Meetings as plain text: the header block of show and summary, and the table of meet list.
// Neither ends in a line feed.

#include "Meetings/Enumeration.h"
#include "Meetings/Records.h"
#include "Meetings/SavedSummaries.h"
#include "Platform/FileManager.h"

#include <cctz/time_zone.h>

#include <array>
#include <string>
#include <vector>

namespace OrvaServeMeetings {

// The active speakers' names joined with ", ", or "unknown" when there are none.
std::string speakerNames(const Meeting& meeting);

// Five lines: "Title: ", "Id: " (the whole id), "Date: ", "Length: " and "Speakers: " (the
// active speakers' names joined with ", ", or "unknown" when that is empty).
std::string header(const Entry& entry, const cctz::time_zone& timeZone);
// The same for a meeting kept without its segments, with its recorded duration.
std::string header(const Offered& offered, const cctz::time_zone& timeZone);

// The table of ID, DATE, LENGTH, SPEAKERS, TITLE and SUMMARIES, one row per entry in the
// order given; columns padded to their widest cell in user-perceived characters. The
// SUMMARIES cell lists the styles of the entry's current saved summaries, "-" when it has
// none. "No finished meetings with a transcript were found." for no entries.
std::string listing(const std::vector<Entry>& entries, const std::string& customPrompt,
                    const cctz::time_zone& timeZone, const OrvaServePlatform::FileManager& fileManager);
// The same for meetings kept without their segments: the lengths come from their recorded
// durations, so no transcript is read for the table itself.
std::string listing(const std::vector<Offered>& offered, const std::string& customPrompt,
                    const cctz::time_zone& timeZone, const OrvaServePlatform::FileManager& fileManager);

// The same with each meeting's current saved summaries given, in the same order.
std::string listing(const std::vector<Offered>& offered, const std::vector<std::vector<SavedSummary>>& summaries,
                    const cctz::time_zone& timeZone);

// Rows of six cells as the listing lays them out: each of the first five cells padded with
// spaces to its column's widest cell (in user-perceived characters) and followed by two
// spaces, then the sixth cell as it is; rows joined by line feeds. A row whose last cell is
// empty therefore ends in two spaces.
std::string listingTable(const std::vector<std::array<std::string, 6>>& rows);

}  // namespace OrvaServeMeetings
