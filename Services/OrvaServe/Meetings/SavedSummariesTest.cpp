/*
 * Checks both savedSummaries overloads against real folders in a temporary directory, with the
 * localtime link and the process's zone supplied by a test file manager so that the system zone is
 * known. A test builds a record as an ordered list of raw JSON members, alters it with the small
 * helpers, writes it beside a session file and compares what is read back. The fixture's `meeting`
 * is the state they share: current() hashes it at the moment of the call, folder() writes it as
 * the session and read() hands it over in memory. After changing it, a test has to call again
 * those whose result should follow the change.
 */
#include "Meetings/SavedSummaries.h"

#include "Meetings/Resolution.h"
#include "Meetings/SummaryInput.h"
#include "TestSupport.h"

#include <cctz/time_zone.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace OrvaServeMeetings;
using TestSupport::segment;
using TestSupport::TempDir;
using TestSupport::TestFileManager;
using TestSupport::utc;
using TestSupport::uuid;

// Members of a stored record in the order they are written; a key may repeat. Values are
// raw JSON.
using Fields = std::vector<std::pair<std::string, std::string>>;

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // Unsigned, because a signed char holding a byte of a multi-byte character would be negative,
    // fall below 0x20 and be escaped as a control character.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Values are pasted in unquoted, so a case can give a number, a null, a nested array or malformed
// JSON. Repeated keys are all written, in list order, which the last-value cases depend on.
std::string object(const Fields& fields) {
    std::string out = "{";
    for (const auto& [key, value] : fields) {
        // The opening brace is already there, so a size above 1 means a member came before and
        // needs a comma.
        if (out.size() > 1) out += ",";
        out += jsonString(key) + ":" + value;
    }
    return out + "}";
}

// Replaces the first member with this key where it stands, or adds one at the end. The list is
// taken by value, so the caller's base record stays unchanged and can serve many cases.
Fields with(Fields fields, const std::string& key, const std::string& value) {
    for (auto& field : fields) {
        if (field.first == key) {
            field.second = value;
            return fields;
        }
    }
    fields.emplace_back(key, value);
    return fields;
}

// `fields` with one more member at the end, even when the key is already there.
Fields appended(Fields fields, const std::string& key, const std::string& value) {
    fields.emplace_back(key, value);
    return fields;
}

// Drops every occurrence of the key; a key that is not there leaves the list as it was.
Fields without(Fields fields, const std::string& key) {
    std::erase_if(fields, [&](const auto& field) { return field.first == key; });
    return fields;
}

// The name is spelled out here instead of being shared with the reader, so changing the prefix or
// suffix on one side alone fails the tests. An empty style gives manual-summary-.json, the
// shortest name the reader accepts.
std::string summaryPath(const std::string& directory, const std::string& style) {
    return directory + "/manual-summary-" + style + ".json";
}

void writeSummary(const std::string& directory, const std::string& style, const std::string& content) {
    TestSupport::writeFile(summaryPath(directory, style), content);
}

// An unknown name marks the test as failed but lets it run on: the fatal ASSERT macros cannot be
// used in a function that returns a value.
cctz::time_zone zone(const std::string& name) {
    cctz::time_zone tz;
    if (!cctz::load_time_zone(name, &tz)) ADD_FAILURE() << "no zone " << name;
    return tz;
}

Meeting sampleMeeting() {
    const Uuid ana = uuid("00000000-0000-0000-0000-00000000000A");
    Meeting m;
    m.id = uuid("6F1C2B4E-0000-4000-8000-000000000001");
    m.title = "Weekly sync";
    m.languageCode = "en";
    // 23:30 UTC is the next morning in Tokyo: the zone shows in the summary input.
    m.startedAt = utc(2026, 3, 7, 23, 30);
    // The end is 31 minutes 40 seconds after the start. In UTC the meeting crosses midnight; in
    // Tokyo it runs from 08:30 to 09:01:40 on 8 March.
    m.endedAt = utc(2026, 3, 8, 0, 1, 40);
    m.state = "completed";
    m.speakers = {{ana, "Ana", true, std::nullopt}};
    m.transcriptSegments = {segment(0, 3, "Shall we start?", ana)};
    return m;
}

// GoogleTest builds a new fixture for each test, so changes to `files` or `meeting` do not carry
// over to the next one.
class SavedSummariesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The machine's own link names UTC; the tests name another zone through the seam.
        files.links["/etc/localtime"] = "/usr/share/zoneinfo/Asia/Tokyo";
        // Differs from the linked zone, so a hash rendered in the wrong one of the two does not
        // match.
        files.zone = cctz::utc_time_zone();
    }

    // Follows the same steps as savedSummaries, but with the zone named outright. The tests
    // therefore check which meeting and zone are hashed, not the form of the summary input or of
    // the hash, which both sides share.
    std::string transcriptHash(const Meeting& m) const { return fingerprint(summaryInput(m, zone("Asia/Tokyo"))); }

    // A record that is current for `meeting` in any style but "custom".
    Fields current() const {
        // Hashed on each call, so a record made before `meeting` changes is stale afterwards.
        // There is no promptHash, since a style other than "custom" is dropped when it carries
        // one.
        return {{"transcriptHash", jsonString(transcriptHash(meeting))},
                {"text", jsonString("Summary.")},
                {"providerID", jsonString("local")},
                {"providerName", jsonString("Local provider")},
                {"modelName", jsonString("model-a")},
                {"generatedAt", "794567100.5"}};
    }

    // Calling it again with the same name writes the session anew from `meeting` as it is then.
    std::string folder(const std::string& name) { return TestSupport::writeSession(temp.path(), name, meeting); }

    // Uses the Entry overload, which hashes the meeting it is given and does not open the session
    // file: a change to `meeting` counts at once, without another folder() call.
    std::vector<SavedSummary> read(const std::string& directory, const std::string& prompt = "") const {
        return savedSummaries(Entry{meeting, directory}, prompt, files);
    }

    std::vector<std::string> styles(const std::vector<SavedSummary>& summaries) const {
        std::vector<std::string> out;
        for (const SavedSummary& summary : summaries) out.push_back(summary.style);
        return out;
    }

    TempDir temp;
    TestFileManager files;
    Meeting meeting = sampleMeeting();
};

// Every row gets a folder of its own, so a result can come from that row's file alone.
TEST_F(SavedSummariesTest, MatchingRules) {
    // matching() trims the prompt before hashing it, so the hash that counts is that of "Be
    // brief." without the blanks.
    const std::string prompt = " \n Be brief.\t\n";
    const std::string promptHash = jsonString(fingerprint("Be brief."));
    const Fields base = current();
    // In UTC the meeting starts at 23:30 on 7 March, in Tokyo at 08:30 on 8 March; the rendered
    // inputs differ, and so do their hashes.
    const std::string utcHash = fingerprint(summaryInput(meeting, cctz::utc_time_zone()));
    std::string upperHash = transcriptHash(meeting);
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : upperHash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The record also has a providerName; the model name wins while it is present.
    const SavedSummary expected{"brief", "Summary.", "model-a", Date{794567100.5}};
    const auto summary = [&](std::string style, std::string text, std::optional<std::string> model,
                             std::optional<Date> date) { return SavedSummary{style, text, model, date}; };

    struct Case {
        std::string name;
        std::string style;
        std::string content;
        std::string prompt;
        // Empty when the file must be skipped.
        std::optional<SavedSummary> expected;
    };
    // Some rows pin less obvious rules. Numbers too large for the type are kept, not rejected:
    // 1e999 and 18446744073709551616, which is 2^64, both read as 1e300. Of repeated keys the last
    // counts, so a blank text followed by "Later." is accepted, while a current hash followed by a
    // stale one is not. A wrong type in an optional member rejects the whole record, but null
    // counts as absent.
    const Case cases[] = {
        {"current", "brief", object(base), "", expected},
        {"stale hash", "brief", object(with(base, "transcriptHash", jsonString(fingerprint("Title: other")))), "", {}},
        {"hash rendered in the process's zone, not the system one", "brief",
         object(with(base, "transcriptHash", jsonString(utcHash))), "", {}},
        {"upper-case hash", "brief", object(with(base, "transcriptHash", jsonString(upperHash))), "", {}},
        {"missing providerID", "brief", object(without(base, "providerID")), "", {}},
        {"null providerID", "brief", object(with(base, "providerID", "null")), "", {}},
        {"empty providerID is present", "brief", object(with(base, "providerID", jsonString(""))), "", expected},
        {"providerID of the wrong type", "brief", object(with(base, "providerID", "7")), "", {}},
        {"custom with the trimmed prompt's hash", "custom", object(with(base, "promptHash", promptHash)), prompt,
         summary("custom", "Summary.", "model-a", Date{794567100.5})},
        {"custom with the untrimmed prompt's hash", "custom",
         object(with(base, "promptHash", jsonString(fingerprint(prompt)))), prompt, {}},
        {"custom after the prompt changed", "custom", object(with(base, "promptHash", promptHash)), "Be long.", {}},
        {"custom without promptHash", "custom", object(base), prompt, {}},
        {"custom with null promptHash", "custom", object(with(base, "promptHash", "null")), prompt, {}},
        {"custom with no prompt set and the empty text's hash", "custom",
         object(with(base, "promptHash", jsonString(fingerprint("")))), "",
         summary("custom", "Summary.", "model-a", Date{794567100.5})},
        {"other style carrying promptHash", "brief", object(with(base, "promptHash", promptHash)), prompt, {}},
        {"other style with null promptHash", "brief", object(with(base, "promptHash", "null")), prompt, expected},
        {"style Custom is not custom", "Custom", object(base), prompt,
         summary("Custom", "Summary.", "model-a", Date{794567100.5})},
        {"empty style", "", object(base), "", summary("", "Summary.", "model-a", Date{794567100.5})},
        {"blank text", "brief", object(with(base, "text", jsonString(" \n\t\r\n\u00A0\u2028\u3000"))), "", {}},
        {"empty text", "brief", object(with(base, "text", jsonString(""))), "", {}},
        {"surrounding blank lines kept", "brief", object(with(base, "text", jsonString("\n\n  Summary.\n\n"))), "",
         summary("brief", "\n\n  Summary.\n\n", "model-a", Date{794567100.5})},
        {"text missing", "brief", object(without(base, "text")), "", {}},
        {"text null", "brief", object(with(base, "text", "null")), "", {}},
        {"transcriptHash null", "brief", object(with(base, "transcriptHash", "null")), "", {}},
        {"generatedAt as a date text", "brief",
         object(with(base, "generatedAt", jsonString("2026-03-07T09:05:00Z"))), "", {}},
        {"generatedAt a Boolean", "brief", object(with(base, "generatedAt", "true")), "", {}},
        {"generatedAt 0 is the reference date", "brief", object(with(base, "generatedAt", "0")), "",
         summary("brief", "Summary.", "model-a", Date{0})},
        {"generatedAt an integer", "brief", object(with(base, "generatedAt", "794567100")), "",
         summary("brief", "Summary.", "model-a", Date{794567100})},
        {"generatedAt far beyond any calendar", "brief", object(with(base, "generatedAt", "1e300")), "",
         summary("brief", "Summary.", "model-a", Date{1e300})},
        {"generatedAt past what a double holds reads as far beyond any calendar", "brief",
         object(with(base, "generatedAt", "1e999")), "", summary("brief", "Summary.", "model-a", Date{1e300})},
        {"generatedAt past 2^64 reads as far beyond any calendar", "brief",
         object(with(base, "generatedAt", "18446744073709551616")), "",
         summary("brief", "Summary.", "model-a", Date{1e300})},
        {"generatedAt far before any calendar", "brief", object(with(base, "generatedAt", "-1e400")), "",
         summary("brief", "Summary.", "model-a", Date{-1e300})},
        {"generatedAt a malformed number", "brief", object(with(base, "generatedAt", "01")), "", {}},
        {"huge numbers under other keys ignored", "brief",
         object(with(with(base, "tokens", "18446744073709551616"), "cost", "[1e999, {\"x\": -1e999}]")), "",
         expected},
        {"generatedAt null", "brief", object(with(base, "generatedAt", "null")), "",
         summary("brief", "Summary.", "model-a", std::nullopt)},
        {"generatedAt missing", "brief", object(without(base, "generatedAt")), "",
         summary("brief", "Summary.", "model-a", std::nullopt)},
        {"providerName stands in for modelName", "brief", object(without(base, "modelName")), "",
         summary("brief", "Summary.", "Local provider", Date{794567100.5})},
        {"providerName stands in for a null modelName", "brief", object(with(base, "modelName", "null")), "",
         summary("brief", "Summary.", "Local provider", Date{794567100.5})},
        {"neither name", "brief", object(without(without(base, "modelName"), "providerName")), "",
         summary("brief", "Summary.", std::nullopt, Date{794567100.5})},
        {"modelName of the wrong type", "brief", object(with(base, "modelName", "[]")), "", {}},
        {"providerName of the wrong type", "brief", object(with(base, "providerName", "{}")), "", {}},
        {"other keys ignored", "brief", object(with(base, "Text", "12")), "", expected},
        {"a repeated key takes its last value", "brief",
         object(appended(with(base, "text", jsonString(" ")), "text", jsonString("Later."))), "",
         summary("brief", "Later.", "model-a", Date{794567100.5})},
        {"a stale hash repeated after the current one", "brief",
         object(appended(base, "transcriptHash", jsonString(fingerprint("x")))), "", {}},
        {"byte-order mark", "brief", "\xEF\xBB\xBF" + object(base), "", expected},
        {"not an object", "brief", "[" + object(base) + "]", "", {}},
        {"not JSON", "brief", "transcriptHash: x", "", {}},
        {"trailing content", "brief", object(base) + " {}", "", {}},
        {"empty file", "brief", "", "", {}},
        {"invalid UTF-8", "brief", object(with(base, "providerName", "\"\xFF\"")), "", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the assertions below.
        SCOPED_TRACE(c.name);
        const std::string directory = folder("case-" + std::to_string(n++));
        writeSummary(directory, c.style, c.content);
        const std::vector<SavedSummary> found = read(directory, c.prompt);
        if (c.expected) {
            // Fatal, because found[0] below needs an element; a wrong count here ends the test
            // without running the remaining rows.
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0], *c.expected);
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
}

TEST_F(SavedSummariesTest, OrderIsCodePointOrderOfTheComposedFileName) {
    const std::string directory = folder("m");
    // U+FF5E before U+10000 (code points, not UTF-16 units); a decomposed é sorts as U+00E9.
    const std::vector<std::string> written = {"b", "e\xCC\x81", "\xF0\x90\x80\x80", "f", "a", "\xEF\xBD\x9E",
                                              "ab", "B", "1", "", "a-b", "-x"};
    for (const std::string& style : written) writeSummary(directory, style, object(current()));
    // Whole file names are compared, so after a short style comes the "." of ".json". "-" (0x2D)
    // sorts before "." (0x2E), which puts "-x" ahead of the empty style and "a-b" ahead of "a";
    // letters sort after ".", so "a" precedes "ab". The decomposed é is sorted by its composed
    // form but returned as written.
    EXPECT_EQ(styles(read(directory)),
              (std::vector<std::string>{"-x", "", "1", "B", "a-b", "a", "ab", "b", "f", "e\xCC\x81", "\xEF\xBD\x9E",
                                        "\xF0\x90\x80\x80"}));
}

TEST_F(SavedSummariesTest, OnlyRegularFilesWithTheExactNameAreRead) {
    const std::string directory = folder("m");
    const std::string record = object(current());
    // "manual-summary-json" has 19 characters, one fewer than prefix and suffix need together. The
    // last name fits the pattern and is dropped for its encoding alone.
    for (const std::string name : {"Manual-Summary-x.json", "manual-summary-x.JSON", "manual-summary-x.json.bak",
                                   "manual-summary-json", "xmanual-summary-x.json", ".manual-summary-x.json",
                                   "manual-summary-caf\xE9.json" /* not UTF-8 */})
        TestSupport::writeFile(directory + "/" + name, record);
    // The names of the folder and the pipe fit the pattern, so both get as far as readRegularFile,
    // which has to refuse them.
    TestSupport::makeDirectories(summaryPath(directory, "folder"));
    // A plain blocking open of a pipe with no writer waits, so a reader that tried it would hang
    // here rather than fail.
    ASSERT_EQ(mkfifo(summaryPath(directory, "fifo").c_str(), 0600), 0);
    // A file far larger than any summary is not read whole.
    writeSummary(directory, "huge", record + std::string((std::size_t{16} << 20) + 1, ' '));
    writeSummary(directory, "kept", record);

    // "huge" begins with a valid record followed by nothing but spaces, so its size is what
    // excludes it. "kept" sorts after the other three, which shows that a skipped file does not
    // end the loop.
    EXPECT_EQ(styles(read(directory)), std::vector<std::string>{"kept"});
}

TEST_F(SavedSummariesTest, TheSystemZoneComesFromTheLocaltimeLink) {
    const std::string directory = folder("m");
    writeSummary(directory, "tokyo", object(current()));
    // The two records differ in their hash alone, so the style that comes back tells which zone
    // was used.
    writeSummary(directory, "utc", object(with(current(), "transcriptHash",
                                               jsonString(fingerprint(summaryInput(meeting, cctz::utc_time_zone()))))));
    EXPECT_EQ(styles(read(directory)), std::vector<std::string>{"tokyo"});

    // Without the link the process's zone stands in.
    files.links["/etc/localtime"] = std::nullopt;
    // The same files give the other answer, because this overload looks the zone up on each call.
    EXPECT_EQ(styles(read(directory)), std::vector<std::string>{"utc"});
}

TEST_F(SavedSummariesTest, AChangedMeetingHasNoCurrentSummary) {
    const std::string directory = folder("m");
    writeSummary(directory, "brief", object(current()));
    // Shows that the record is accepted before the change, so the empty result below is due to the
    // new text.
    ASSERT_EQ(read(directory).size(), 1u);

    meeting.transcriptSegments[0].text = "Shall we begin?";
    EXPECT_TRUE(read(directory).empty());
}

TEST_F(SavedSummariesTest, WithoutSummaryFilesNothingIsReadOrRendered) {
    const std::string directory = folder("m");
    // The content is a current record; its name alone keeps it from being read.
    TestSupport::writeFile(directory + "/notes.json", object(current()));
    const TestSupport::CountingFileManager counting(files);

    EXPECT_TRUE(savedSummaries(Entry{meeting, directory}, "", counting).empty());
    // A folder that cannot be listed counts as one without summary files.
    EXPECT_TRUE(savedSummaries(Entry{meeting, temp / "missing"}, "", counting).empty());
    // Uses `files` rather than `counting`, so the reads of this pass are not counted.
    const std::vector<Offered> offered = offeredMeetings(temp.path(), std::nullopt, files);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_TRUE(savedSummaries(offered[0], "", counting).empty());
    EXPECT_EQ(counting.reads, 0);
    // The system zone is found through a link, so zero lookups means that not even the zone was
    // resolved.
    EXPECT_EQ(counting.linkLookups, 0);
}

TEST_F(SavedSummariesTest, AnOfferedMeetingIsMatchedAsItsFolderHoldsItNow) {
    const std::string directory = folder("m");
    // Taken before the session changes below, so it describes the older version of the meeting.
    const std::vector<Offered> offered = offeredMeetings(temp.path(), std::nullopt, files);
    ASSERT_EQ(offered.size(), 1u);

    // The session changed after the pass: the summary written for the new turns is current.
    meeting.transcriptSegments[0].text = "Shall we begin?";
    // Must come after the edit: this overload takes the turns from the session file, not from
    // `meeting`.
    folder("m");
    writeSummary(directory, "brief", object(current()));
    // No cache is passed, so no fingerprint is remembered from an earlier call.
    EXPECT_EQ(savedSummaries(offered[0], "", files),
              (std::vector<SavedSummary>{{"brief", "Summary.", "model-a", Date{794567100.5}}}));

    // A session that can no longer be read has no current summary.
    std::remove((directory + "/session.json").c_str());
    // The summary file is still there, so the call gets as far as reading the session; failing
    // that, it returns nothing rather than matching against the turns read before.
    EXPECT_TRUE(savedSummaries(offered[0], "", files).empty());
}

}  // namespace
