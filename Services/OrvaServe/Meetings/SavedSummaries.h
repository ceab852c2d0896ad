#pragma once
// The summaries saved beside a meeting that still match its transcript and the custom prompt.

#include "Meetings/Records.h"
#include "Platform/FileManager.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMeetings {

class StoreCache;

struct SavedSummary {
    std::string style;
    std::string text;
    std::optional<std::string> modelName;
    std::optional<Date> generatedAt;
    bool operator==(const SavedSummary&) const = default;
};

// True when a file named `name` in a meeting folder may be a saved summary: what is read from
// the folder besides its session file.
bool isSummaryFileName(std::string_view name);

// The current saved summaries of the entry's folder, in byte order of their file names.
// Never fails: unreadable, undecodable, stale or empty files are skipped.
std::vector<SavedSummary> savedSummaries(const Entry& entry, const std::string& customPrompt,
                                         const OrvaServePlatform::FileManager& fileManager);

// The same for a meeting kept without its segments: they are read from its folder only when
// the folder holds a summary file (an unreadable meeting then has no current summary), and not
// even then when `cache` remembers the fingerprint of the same version of the session file.
std::vector<SavedSummary> savedSummaries(const Offered& offered, const std::string& customPrompt,
                                         const OrvaServePlatform::FileManager& fileManager,
                                         StoreCache* cache = nullptr);

}  // namespace OrvaServeMeetings
