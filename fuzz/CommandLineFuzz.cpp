// The command line: any words, run against a small fixed store with meeting access on, give
// one text and the code 0 or 1; never a crash, a hang or an exception that escapes. Covers the
// option parser, clock and --since values, id resolution, and search folding on any text.
//
// The input is the words, each ended by a NUL byte (a word holds no NUL, as in argv).

#include "Command/Run.h"
#include "FuzzSupport.h"
#include "Meetings/SessionFile.h"
#include "Meetings/Store.h"
#include "Meetings/SummaryInput.h"
#include "Platform/Host.h"
#include "Platform/Unicode.h"
#include "TestSupport.h"

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using FuzzSupport::check;
using namespace OrvaServeMeetings;
namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

Meeting fixtureMeeting(const std::string& id, const std::string& title, Date startedAt) {
    Meeting m;
    m.id = TestSupport::uuid(id);
    m.title = title;
    m.languageCode = "en";
    m.startedAt = startedAt;
    m.state = "completed";
    return m;
}

// The example store with its saved summaries filled in, and meetings that reach the corners:
// ids that share a prefix, equal start times, text in many scripts, extreme times.
struct Store {
    TestSupport::TempDir folder;
    std::string root = folder / "Meetings";
    std::string customPrompt;
    TestSupport::TestFileManager fileManager{folder.path()};

    Store() {
        fileManager.links["/etc/localtime"] = "/usr/share/zoneinfo/Europe/Berlin";
        const fs::path examples = fs::path(OV_SERVE_SOURCE_DIR) / "examples";
        fs::copy(examples / "home/.local/share/Orvane/Meetings", root, fs::copy_options::recursive);
        customPrompt = customSummaryPrompt(std::string(releaseBundleIdentifier),
                                           OrvaServePlatform::PropertyListPreferences((examples / "home/.config").string()));

        const Date start = TestSupport::utc(2026, 12, 12, 15, 0);
        const auto a = TestSupport::uuid("5A000000-0000-4000-8000-00000000000A");
        const auto b = TestSupport::uuid("5B000000-0000-4000-8000-00000000000B");
        Meeting scripts = fixtureMeeting("1F3A0000-0000-4000-8000-000000000001", "Ünïcode e\u0301 🎉 İstanbul straße", start);
        scripts.speakers = {{a, "Zoë", true, std::nullopt}, {b, "Ἀθηνᾶ", false, a}};
        scripts.transcriptSegments = {
            TestSupport::segment(0, 3, "ﬁnal ﬂow — Ⅻ ＡＢＣ ǅ", a),
            TestSupport::segment(3, 6, "İI ıi ΣΑΣ σας ß ẞ", b),
            TestSupport::segment(6, 9, "한국어 日本語 👩‍👩‍👧 🇫🇷 a\u0308\u0301", a),
            TestSupport::segment(9, 12, "path/to\\file \"quoted\"\ttab\nnew line\r\u2028", std::nullopt),
        };
        TestSupport::writeSession(root, "scripts", scripts);

        Meeting twin = fixtureMeeting("1F3B0000-0000-4000-8000-000000000002", "Same start", start);
        twin.endedAt = TestSupport::utc(2026, 12, 12, 16, 30);
        twin.transcriptSegments = {TestSupport::segment(-5, 1, "before the start"),
                                   TestSupport::segment(3599, 3601, "an hour in"),
                                   TestSupport::segment(1e12, 1e12, "far out")};
        TestSupport::writeSession(root, "twin", twin);

        // Dates at the ends of the four-digit years, written by hand: the test helper's
        // writer only covers the clock's own range of years.
        TestSupport::writeFile(root + "/oldest/session.json", R"json({"id": "00000000-0000-0000-0000-000000000000",
          "title": "Year one", "languageCode": "en", "startedAt": "0001-01-01T00:00:00+23:59", "state": "failed",
          "speakers": [], "transcriptSegments": [{"start": {"value": 0, "timescale": 1},
          "end": {"value": 0, "timescale": 1}, "text": ""}]})json");
        // Starts on a day that begins at 01:00 in Santiago (clocks move forward at midnight).
        TestSupport::writeFile(root + "/gap/session.json", R"json({"id": "ffffffff-ffff-4fff-bfff-ffffffffffff",
          "title": "Spring forward", "languageCode": "en", "startedAt": "2026-09-06T04:30:00Z",
          "endedAt": "9999-12-31T23:59:59-23:59", "state": "interrupted", "speakers": [],
          "transcriptSegments": [{"start": {"value": 9223372036854775807, "timescale": 1},
          "end": {"value": -1, "timescale": 0}, "text": "budget budget budget"}]})json");

        // The example summaries, current for the meetings as they stand.
        SessionReader reader;
        const std::string promptHash = fingerprint(OrvaServePlatform::trimmedWhitespaceAndNewlines(customPrompt));
        for (const auto& templates : fs::directory_iterator(examples / "summaries")) {
            const fs::path meetingFolder = fs::path(root) / templates.path().filename();
            const std::optional<Meeting> meeting = reader.decode(contents(meetingFolder / "session.json"));
            check(meeting.has_value(), "an example meeting with summaries decodes");
            const std::string transcriptHash = fingerprint(summaryInput(*meeting, systemTimeZone(fileManager)));
            for (const auto& file : fs::directory_iterator(templates.path())) {
                std::string text = contents(file.path());
                replaceAll(text, "@transcriptHash", transcriptHash);
                replaceAll(text, "@promptHash", promptHash);
                TestSupport::writeFile((meetingFolder / file.path().filename()).string(), text);
            }
        }
    }
};

bool parsesAsJson(const std::string& text) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    return !parser.parse(simdjson::padded_string(text)).get(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Store store;
    static const Date now = TestSupport::utc(2026, 12, 16, 12, 0);
    static const cctz::time_zone zone = *OrvaServePlatform::timeZoneNamed("America/Santiago");

    std::vector<std::string> words;
    bool utf8 = true;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        words.emplace_back(input.substr(start, end - start));
        utf8 = utf8 && OrvaServePlatform::isValidUTF8(words.back());
        start = end + 1;
    }

    const OrvaServeCommand::Result result = OrvaServeCommand::run(
        words, store.root, true, "/Applications/Orvane.app/Contents/MacOS/ov-serve", store.customPrompt, now, zone,
        store.fileManager);

    check(result.exitCode == 0 || result.exitCode == 1, "the exit code is 0 or 1 while access is on");
    // Everything printed comes from the words, the store (UTF-8 by then) and the tool's own text.
    if (utf8) check(OrvaServePlatform::isValidUTF8(result.output), "output is UTF-8 when the words are");
    if (result.exitCode == 0 && (result.output.starts_with('[') || result.output.starts_with('{')))
        check(parsesAsJson(result.output), "JSON output parses");
    return 0;
}
