#include "Meetings/SavedSummaries.h"

#include "Meetings/Resolution.h"
#include "Meetings/Store.h"
#include "Meetings/StoreCache.h"
#include "Meetings/SummaryInput.h"
#include "Platform/JsonDocument.h"
#include "Platform/Unicode.h"

#include <simdjson.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace OrvaServeMeetings {

namespace dom = simdjson::dom;

namespace {

constexpr std::string_view prefix = "manual-summary-";
constexpr std::string_view suffix = ".json";
constexpr std::string_view customStyle = "custom";

// A saved summary is a few kilobytes; a file past this bound is not one and is skipped
// rather than read whole.
constexpr std::size_t maxSummaryFileBytes = std::size_t{16} << 20;

}  // namespace

bool isSummaryFileName(std::string_view name) {
    // The style is what lies between prefix and suffix: both must fit without sharing a character.
    return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

namespace {

// The summary files of `directory`, hidden ones included, in code-point order of their
// composed (NFC) names; nothing when the folder cannot be listed.
std::vector<std::string> summaryFileNames(const std::string& directory,
                                          const OrvaServePlatform::FileManager& fileManager) {
    std::vector<std::pair<std::string, std::string>> keyed;  // NFC key, name as listed
    for (std::string& name : fileManager.contentsOfDirectory(directory, true).value_or(std::vector<std::string>{})) {
        if (!isSummaryFileName(name)) continue;
        // The host application only writes names that are text; a name with bytes that are not
        // UTF-8 is not one of its files, and its style could not be printed as text or JSON.
        if (!OrvaServePlatform::isValidUTF8(name)) continue;
        std::string key = OrvaServePlatform::composedNFC(name);
        keyed.emplace_back(std::move(key), std::move(name));
    }
    // Byte order of UTF-8 is code-point order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (auto& [key, name] : keyed) names.push_back(std::move(name));
    return names;
}

// The stored record. A member given as null is absent.
struct Stored {
    std::string transcriptHash;
    std::string text;
    std::optional<std::string> promptHash;
    std::optional<std::string> providerID;
    std::optional<std::string> providerName;
    std::optional<std::string> modelName;
    std::optional<double> generatedAt;
};

bool isNull(dom::element element) { return element.type() == dom::element_type::NULL_VALUE; }

bool decodeOptionalString(dom::element element, std::optional<std::string>& into) {
    if (isNull(element)) return true;
    std::string_view text;
    if (element.get_string().get(text)) return false;
    into = std::string(text);
    return true;
}

// Reads one record; nothing when the bytes are not one, or a member has the wrong type. Keys
// are matched exactly and one given twice takes its last value, as a dictionary built from
// the object would.
std::optional<Stored> decodeStored(dom::parser& parser, const std::string& bytes, simdjson::padded_string& copy) {
    const std::optional<dom::element> root = OrvaServePlatform::parseJsonDocument(bytes, parser, copy);
    if (!root) return std::nullopt;
    dom::object object;
    if (root->get_object().get(object)) return std::nullopt;

    enum Key { transcriptHash, text, promptHash, providerID, providerName, modelName, generatedAt, keyCount };
    static constexpr std::string_view keys[keyCount] = {"transcriptHash", "text",      "promptHash", "providerID",
                                                        "providerName",   "modelName", "generatedAt"};
    dom::element found[keyCount];
    bool present[keyCount] = {};
    for (const dom::key_value_pair field : object) {
        for (std::size_t i = 0; i < keyCount; ++i) {
            if (field.key == keys[i]) {
                found[i] = field.value;
                present[i] = true;
                break;
            }
        }
    }

    Stored stored;
    std::string_view required;
    if (!present[transcriptHash] || found[transcriptHash].get_string().get(required)) return std::nullopt;
    stored.transcriptHash = required;
    if (!present[text] || found[text].get_string().get(required)) return std::nullopt;
    stored.text = required;
    const std::pair<Key, std::optional<std::string>*> optionalStrings[] = {
        {promptHash, &stored.promptHash},
        {providerID, &stored.providerID},
        {providerName, &stored.providerName},
        {modelName, &stored.modelName},
    };
    for (const auto& [key, into] : optionalStrings) {
        if (present[key] && !decodeOptionalString(found[key], *into)) return std::nullopt;
    }
    if (present[generatedAt] && !isNull(found[generatedAt])) {
        // Integers and fractions alike; get_double converts the integer kinds.
        const dom::element_type type = found[generatedAt].type();
        if (type != dom::element_type::INT64 && type != dom::element_type::UINT64 && type != dom::element_type::DOUBLE)
            return std::nullopt;
        double seconds;
        if (found[generatedAt].get_double().get(seconds)) return std::nullopt;
        stored.generatedAt = seconds;
    }
    return stored;
}

std::vector<SavedSummary> matching(const std::string& directory, const std::vector<std::string>& names,
                                   const std::string& transcriptHash, const std::string& customPrompt,
                                   const OrvaServePlatform::FileManager& fileManager) {
    const std::string promptHash = fingerprint(OrvaServePlatform::trimmedWhitespaceAndNewlines(customPrompt));

    dom::parser parser;
    simdjson::padded_string copy;
    std::string buffer;
    std::vector<SavedSummary> summaries;
    for (const std::string& name : names) {
        if (!fileManager.readRegularFile(OrvaServePlatform::joinPath(directory, name), buffer, maxSummaryFileBytes))
            continue;
        std::optional<Stored> stored = decodeStored(parser, buffer, copy);
        if (!stored || !stored->providerID || stored->transcriptHash != transcriptHash) continue;
        std::string style = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (style == customStyle ? stored->promptHash != promptHash : stored->promptHash.has_value()) continue;
        if (OrvaServePlatform::trimmedWhitespaceAndNewlines(stored->text).empty()) continue;

        std::optional<std::string> modelName =
            stored->modelName ? std::move(stored->modelName) : std::move(stored->providerName);
        std::optional<Date> generatedAt;
        if (stored->generatedAt) generatedAt = Date{*stored->generatedAt};
        summaries.push_back(SavedSummary{std::move(style), std::move(stored->text), std::move(modelName), generatedAt});
    }
    return summaries;
}

}  // namespace

std::vector<SavedSummary> savedSummaries(const Entry& entry, const std::string& customPrompt,
                                         const OrvaServePlatform::FileManager& fileManager) {
    const std::vector<std::string> names = summaryFileNames(entry.directory, fileManager);
    // Most meetings have no saved summary: then nothing is rendered or hashed.
    if (names.empty()) return {};
    const std::string transcriptHash = fingerprint(summaryInput(entry.meeting, systemTimeZone(fileManager)));
    return matching(entry.directory, names, transcriptHash, customPrompt, fileManager);
}

std::vector<SavedSummary> savedSummaries(const Offered& offered, const std::string& customPrompt,
                                         const OrvaServePlatform::FileManager& fileManager, StoreCache* cache) {
    // While no change to the folder has been heard, what was found in it before still holds:
    // for any prompt and zone when it had no summary file, else for the same ones.
    CachedFolder* kept = cache ? cache->find(offered.directory) : nullptr;
    if (kept && !kept->current) kept = nullptr;
    // The fingerprint covers the turns, which the pass did not keep; the meeting as read now
    // is the one the summaries must match. It depends on the system zone, which names it.
    std::optional<cctz::time_zone> zone;
    const auto keyOf = [&] {
        if (!zone) zone = systemTimeZone(fileManager);
        return zone->name() + '\n' + customPrompt;
    };
    if (kept && kept->summaries) {
        if (kept->summaries->first.empty()) return {};
        if (kept->summaries->first == keyOf()) return kept->summaries->second;
    }
    const std::vector<std::string> names = summaryFileNames(offered.directory, fileManager);
    if (names.empty()) {
        if (kept) kept->summaries.emplace();
        return {};
    }
    const std::string key = keyOf();
    const std::optional<std::string> transcriptHash =
        remembered(offered, zone->name(), cache, fileManager,
                   [&zone](const Entry& entry) { return fingerprint(summaryInput(entry.meeting, *zone)); });
    if (!transcriptHash) return {};
    std::vector<SavedSummary> summaries = matching(offered.directory, names, *transcriptHash, customPrompt, fileManager);
    // A summary file that is a link changes where the folder's watch does not hear it.
    const bool heard = std::none_of(names.begin(), names.end(), [&](const std::string& name) {
        return fileManager.destinationOfSymbolicLink(OrvaServePlatform::joinPath(offered.directory, name)).has_value();
    });
    if (kept && heard) kept->summaries.emplace(key, summaries);
    return summaries;
}

}  // namespace OrvaServeMeetings
