// Saved-summary records: any bytes in a summary file, under several file names and with and
// without a custom prompt, give current summaries or none, never a crash.
//
// The input is one file's bytes. "@transcriptHash" and "@promptHash" in it stand for the
// fingerprints of the fixed meeting and prompt below (as in the example summaries), so that
// inputs reach the matching steps, which a fuzzer could never reach by guessing a digest.

#include "FuzzSupport.h"
#include "Meetings/SavedSummaries.h"
#include "Meetings/SessionFile.h"
#include "Meetings/Store.h"
#include "Meetings/SummaryInput.h"
#include "Meetings/TimeText.h"
#include "Platform/Unicode.h"

#include <cstdint>
#include <string>

using FuzzSupport::check;
using namespace OrvaServeMeetings;

namespace {

// The third speaker is merged into the second and speaks the second segment, while the last
// segment is marked as an echo and has no speaker, so the transcript fingerprint is taken over a
// meeting with both of these cases. Any change to this text changes that fingerprint.
constexpr std::string_view sessionText = R"json({
  "id": "0F3C1A2B-7D4E-4F60-9A81-2B3C4D5E6F70", "title": "Weekly product sync", "languageCode": "en",
  "startedAt": "2026-12-14T09:00:00Z", "endedAt": "2026-12-14T09:31:00+00:00", "state": "completed",
  "speakers": [
    {"id": "A1000000-0000-4000-8000-000000000001", "displayName": "Ana Ruiz", "isLocalUser": true},
    {"id": "A1000000-0000-4000-8000-000000000002", "displayName": "Ben", "isLocalUser": false},
    {"id": "A1000000-0000-4000-8000-000000000003", "displayName": "Ben (2)", "isLocalUser": false,
     "mergedIntoSpeakerID": "A1000000-0000-4000-8000-000000000002"}],
  "transcriptSegments": [
    {"start": {"value": 0, "timescale": 1000}, "end": {"value": 4200, "timescale": 1000},
     "speakerID": "A1000000-0000-4000-8000-000000000001", "text": "Morning! Café first?", "attributionState": "assigned"},
    {"start": {"value": 4200, "timescale": 1000}, "end": {"value": 9000, "timescale": 1000},
     "speakerID": "A1000000-0000-4000-8000-000000000003", "text": "The release went out on Friday.", "attributionState": "assigned"},
    {"start": {"value": 5000, "timescale": 1000}, "end": {"value": 6000, "timescale": 1000},
     "text": "echo", "isLikelyEcho": true}]
})json";

// savedSummaries() gets this text with its blanks, while fixture() hashes it trimmed, so
// "@promptHash" stands for the digest of "Keep it to three bullets." alone.
constexpr std::string_view prompt = "  Keep it to three bullets.\n";
// Both the entry's directory and the folder the fuzzed files are stored under; the two must agree
// for the files to belong to the meeting.
constexpr std::string_view directory = "/store/meeting";

struct Fixture {
    Entry entry;
    std::string transcriptHash;
    std::string promptHash;
    std::string emptyPromptHash;
    // Stays empty: fixture() only hands it to systemTimeZone(), and each input's files go into a
    // manager of their own.
    FuzzSupport::MemoryFileManager files;
};

// Built on the first call and shared by every later input, so the decoding and hashing are done
// once per process. Callers get a const reference, which keeps one input from changing what the
// next one sees.
const Fixture& fixture() {
    static const Fixture fixed = [] {
        Fixture f;
        SessionReader reader;
        std::optional<Meeting> meeting = reader.decode(std::string(sessionText));
        check(meeting.has_value(), "the fixed meeting decodes");
        // The meeting is moved into the entry before the transcript is hashed, because the hash is
        // taken from f.entry.meeting.
        f.entry = Entry{std::move(*meeting), std::string(directory)};
        f.transcriptHash = fingerprint(summaryInput(f.entry.meeting, systemTimeZone(f.files)));
        f.promptHash = fingerprint(OrvaServePlatform::trimmedWhitespaceAndNewlines(prompt));
        f.emptyPromptHash = fingerprint("");
        return f;
    }();
    return fixed;
}

// Replaces every occurrence, resuming the search behind the inserted value so that the value
// itself is never searched: with "@x" standing for "12", "a@x@x" becomes "a12@x", the search goes
// on at index 3, and the result is "a1212". The placeholder must not be empty, as an empty one
// matches everywhere and the loop would not end.
std::string substituted(std::string text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// The first line of the input, as the style of one more file name (any bytes but "/" and NUL).
std::string styleFrom(std::string_view input) {
    // Without a line feed, find() gives npos and the limit of 64 bytes applies; substr() stops at
    // the end of a shorter input. The cut may fall inside a UTF-8 character, so the style can be
    // invalid UTF-8 even when the input is valid.
    std::string style(input.substr(0, std::min(input.find('\n'), std::size_t{64})));
    // A slash would put the file into a subfolder instead of naming one in the meeting's folder.
    std::erase(style, '/');
    std::erase(style, '\0');
    return style;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fixture& fixed = fixture();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Only this copy has the placeholders replaced; styleFrom() below still reads the raw input.
    const std::string bytes = substituted(substituted(std::string(input), "@transcriptHash", fixed.transcriptHash),
                                          "@promptHash", fixed.promptHash);

    FuzzSupport::MemoryFileManager files;
    const std::string folder(directory);
    // The same bytes go under each name. When the first line is itself "brief", "custom" or empty,
    // it names a file already there and adds none.
    for (const std::string& style : {std::string("brief"), std::string("custom"), std::string(), styleFrom(input)})
        files.files[folder + "/manual-summary-" + style + ".json"] = bytes;
    // Present for the second call below, which starts from an Offered record instead of the
    // decoded entry.
    files.files[folder + "/session.json"] = std::string(sessionText);

    for (const std::string_view customPrompt : {std::string_view(), prompt}) {
        const std::vector<SavedSummary> summaries = savedSummaries(fixed.entry, std::string(customPrompt), files);
        const std::vector<SavedSummary> again =
            savedSummaries(Offered{fixed.entry.meeting, fixed.entry.directory, 0}, std::string(customPrompt), files);
        check(summaries == again, "a meeting read whole and one read again find the same summaries");
        for (std::size_t i = 0; i < summaries.size(); ++i) {
            const SavedSummary& s = summaries[i];
            check(!OrvaServePlatform::trimmedWhitespaceAndNewlines(s.text).empty(), "text is not blank");
            check(OrvaServePlatform::isValidUTF8(s.style), "style names are UTF-8");
            // Whole file names are compared, not styles, and the two orders differ: "a-b" comes
            // before "a", because "-" sorts before the "." of ".json". The strict comparison also
            // rules out two names that are equal once composed. For the first summary, i == 0
            // keeps summaries[i - 1] from being read.
            check(i == 0 || OrvaServePlatform::composedNFC("manual-summary-" + summaries[i - 1].style + ".json") <
                                OrvaServePlatform::composedNFC("manual-summary-" + s.style + ".json"),
                  "summaries come in name order, each style once");
            // Looks for the digest anywhere in the substituted bytes, and passes for the empty
            // prompt whatever they hold.
            if (s.style == "custom") check(bytes.find(fixed.promptHash) != std::string::npos || customPrompt.empty(),
                                           "a custom summary matched its prompt");
            // As meet summary prints it.
            if (s.generatedAt) check(dateText(*s.generatedAt, cctz::utc_time_zone()).size() == 16, "a date prints");
        }
    }
    return 0;
}
