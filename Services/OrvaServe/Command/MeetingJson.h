#pragma once
// The JSON objects of `meet list --json` and `meet show --json`.

#include "Command/Json.h"
#include "Meetings/Records.h"
#include "Meetings/SavedSummaries.h"
#include "Platform/FileManager.h"

#include <string>

namespace OrvaServeCommand {

// The meeting object: durationSeconds (rounded half away from zero), id, languageCode,
// speakers (active speakers' names), startedAt (UTC, whole seconds, "Z"), summaries (styles
// of the current saved summaries) and title. Never fails.
JsonObject summaryObject(const OrvaServeMeetings::Entry& entry, const std::string& customPrompt,
                         const OrvaServePlatform::FileManager& fileManager);

// The same for a meeting kept without its segments, with its current saved summaries given.
JsonObject summaryObject(const OrvaServeMeetings::Offered& offered,
                         const std::vector<OrvaServeMeetings::SavedSummary>& summaries);

// One turn: endSeconds and startSeconds unrounded, speaker label, text as stored.
JsonObject turnObject(const OrvaServeMeetings::Segment& turn, const OrvaServeMeetings::Meeting& meeting);

// "yyyy-MM-ddTHH:mm:ssZ" of `date` in UTC, fractions of a second dropped; a date before year 1
// or after year 9999 (or NaN) gives the nearer end (NaN the latest).
std::string internetDateText(OrvaServeMeetings::Date date);

}  // namespace OrvaServeCommand
