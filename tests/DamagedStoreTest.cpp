// A store that another program wrote badly, copied badly or tampered with: beside a few good
// meetings it holds every kind of damage we know of. Each command must give on it exactly what
// it gives on the good meetings alone, byte for byte and with the same exit code, and end.
//
// Decisions this pins down: a UTF-8 byte-order mark before a session or summary file is
// skipped, so such a file reads as without it; a key given twice takes its last value; a
// number past what a double or a 64-bit integer holds (1e999, 2^64) changes nothing under a key
// the tool does not read, at any level, and rejects the file under "value" or "timescale";
// nesting deeper than the JSON reader's limit rejects the file; summary files over 16 MiB are
// not read.

#include "Meetings/Records.h"
#include "Meetings/Store.h"
#include "Meetings/SummaryInput.h"
#include "Platform/Host.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace fs = std::filesystem;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;

namespace {

const std::string& accessOn = TestSupport::accessOnPreferences;

OrvaServeMeetings::Meeting meeting(const std::string& id, const std::string& title, int day,
                                   std::vector<std::string> lines) {
    OrvaServeMeetings::Meeting m;
    m.id = uuid(id);
    m.title = title;
    m.languageCode = "en";
    m.startedAt = utc(2026, 11, day, 9, 0);
    m.endedAt = utc(2026, 11, day, 9, 40);
    m.state = "completed";
    const auto speaker = uuid("5A000000-0000-4000-8000-0000000000" + id.substr(0, 2));
    m.speakers = {{speaker, "Ana " + title, true, std::nullopt}};
    double at = 0;
    for (const std::string& text : lines) {
        m.transcriptSegments.push_back(segment(at, at + 4, text, speaker));
        at += 5;
    }
    return m;
}

std::string withBom(const std::string& text) { return "\xEF\xBB\xBF" + text; }

// `json` (an object) with `members` added at its start, before the members it has.
std::string withLeadingMembers(const std::string& json, const std::string& members) {
    return "{" + members + "," + json.substr(1);
}

// `json` (an object) with `members` added at its end.
std::string withTrailingMembers(const std::string& json, const std::string& members) {
    return json.substr(0, json.size() - 1) + "," + members + "}";
}

std::string deeplyNested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

void makeFifo(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

void makeSocket(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    path.copy(address.sun_path, path.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    EXPECT_EQ(bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    close(socket);
}

void makeLink(const std::string& target, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);
}

class DamagedStore : public ::testing::Test {
protected:
    TestSupport::TempDir home;
    std::string store = home / ".local/share/Orvane/Meetings";
    std::map<std::string, std::string> environment{{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}};

    const OrvaServeMeetings::Meeting planning = meeting("AA000000-0000-4000-8000-000000000001", "Planning", 20,
                                                        {"We ship the budget on Friday.", "Agreed."});
    const OrvaServeMeetings::Meeting retro = meeting("BB000000-0000-4000-8000-000000000002", "Retro", 19,
                                                     {"The budget slipped twice.", "Let us fix estimates."});
    const OrvaServeMeetings::Meeting standup = meeting("CC000000-0000-4000-8000-000000000003", "Standup", 18,
                                                       {"No blockers.", "Budget review after lunch."});
    // The meeting that damaged files would hold, titled after its folder so that one that
    // shows up names itself. Newer than the good ones: it would be "latest".
    OrvaServeMeetings::Meeting victim(const std::string& folder) const {
        return meeting("EE000000-0000-4000-8000-000000000005", "Victim " + folder, 21,
                       {"This budget line must never show."});
    }

    // The fingerprint the tool compares a summary with: the meeting in the system's zone.
    std::string transcriptHash(const OrvaServeMeetings::Meeting& m) const {
        const OrvaServePlatform::RealFileManager fileManager(OrvaServePlatform::HostEnvironment{home.path(), {}, {}, {}});
        return OrvaServeMeetings::fingerprint(
            OrvaServeMeetings::summaryInput(m, OrvaServeMeetings::systemTimeZone(fileManager)));
    }

    std::string summaryRecord(const OrvaServeMeetings::Meeting& m, const std::string& text) const {
        return "{\"transcriptHash\": \"" + transcriptHash(m) + "\", \"text\": \"" + text +
               "\", \"providerID\": \"on-device\", \"modelName\": \"m-1\", \"generatedAt\": 818936700}";
    }

    std::string folder(const std::string& name) const { return store + "/" + name; }

    // The good meetings as their host wrote them, with one current summary.
    void writeGoodStore() {
        writeFile(home / ".config/com.OrvaApp.app.plist", accessOn);
        TestSupport::writeSession(store, "planning", planning);
        TestSupport::writeSession(store, "retro", retro);
        TestSupport::writeSession(store, "standup", standup);
        writeFile(folder("planning") + "/manual-summary-brief.json", summaryRecord(planning, "Ship on Friday."));

        // A large transcript is not damage: it is read like any other (well under the bound).
        // The text is spliced in, as it needs no escaping, rather than written out character by character.
        OrvaServeMeetings::Meeting big = meeting("DD000000-0000-4000-8000-000000000004", "All hands", 10, {});
        big.transcriptSegments = {segment(0, 3600, "@text@"), segment(3600, 3601, "budget")};
        std::string json = TestSupport::sessionJson(big);
        std::string text;
        text.reserve(64u << 20);
        while (text.size() + 13 <= (64u << 20)) text += "lorem ipsum, ";
        json.replace(json.find("@text@"), 6, text);
        writeFile(folder("all-hands") + "/session.json", json);
    }

    // The same meetings written in the forms we accept though no host should write them, and
    // every kind of damage beside them.
    void damageStore() {
        // Accepted: the byte-order mark is skipped; a repeated key takes its last value.
        writeFile(folder("retro") + "/session.json", withBom(TestSupport::sessionJson(retro)));
        std::string standupJson = withLeadingMembers(TestSupport::sessionJson(standup),
                                                     R"("title": 42, "state": "recording", "speakers": null)");
        standupJson.replace(standupJson.find("{\"start\":"), 9, "{\"text\": null, \"start\":");
        writeFile(folder("standup") + "/session.json", standupJson);
        writeFile(folder("planning") + "/manual-summary-brief.json",
                  withBom(withLeadingMembers(summaryRecord(planning, "Ship on Friday."),
                                             R"("text": "An older text", "providerID": null, "tokens": 18446744073709551616)")));
        // Accepted: numbers no double or 64-bit integer holds, under keys the tool does not read,
        // at every level of the file, as a host may add a counter, a hash or a time in nanoseconds.
        std::string planningJson = withLeadingMembers(
            TestSupport::sessionJson(planning),
            "\"revision\": 18446744073709551616, \"checksum\": " + std::string(400, '9') +
                ", \"clock\": {\"ns\": [1e999, -1e400, {\"deep\": [[-9223372036854775809]]}]}");
        planningJson.insert(planningJson.find("\"displayName\":"), "\"weight\": 1e999, ");
        const std::string confidence = "\"confidence\": -2e308, ";
        for (std::size_t at = planningJson.find("\"start\":"); at != std::string::npos;
             at = planningJson.find("\"start\":", at + confidence.size() + 1))
            planningJson.insert(at, confidence);
        planningJson.insert(planningJson.find("\"timescale\":"), "\"epoch\": 1E+400, ");
        writeFile(folder("planning") + "/session.json", planningJson);

        // Session files that are not regular files, or lead nowhere.
        makeFifo(folder("fifo") + "/session.json");
        makeSocket(folder("socket") + "/session.json");
        makeLink("/dev/zero", folder("zero") + "/session.json");
        TestSupport::writeSession(folder("directory"), "session.json", victim("directory"));  // session.json is a folder
        makeLink("session.json", folder("self-loop") + "/session.json");
        makeLink("b.json", folder("loop") + "/session.json");
        makeLink("session.json", folder("loop") + "/b.json");
        makeLink(home / "nowhere", folder("dangling") + "/session.json");
        makeFifo(store + "/fifo-in-root");
        makeLink("/dev/zero", store + "/zero-in-root");
        makeLink("looping-folder", store + "/looping-folder");
        writeFile(store + "/notes.txt", TestSupport::sessionJson(victim("notes.txt")));
        TestSupport::writeSession(store, ".hidden", victim(".hidden"));

        // Contents that do not decode. Each is made from the victim's file, its title the folder.
        const std::string good = TestSupport::sessionJson(victim("@"));
        const struct {
            const char* folder;
            std::string content;
        } undecodable[] = {
            {"empty", ""},
            {"truncated", good.substr(0, good.size() / 2)},
            {"invalid-utf8", [&] {
                 std::string s = good;
                 s.replace(s.find("Victim"), 6, "Vic\xC3\x28tim");
                 return s;
             }()},
            {"lone-surrogate", [&] {
                 std::string s = good;
                 s.replace(s.find("Victim"), 6, "Vic\\ud800tim");
                 return s;
             }()},
            {"lone-low-surrogate", withTrailingMembers(good, R"("note": "\udc00")")},
            {"deep", withTrailingMembers(good, "\"extra\": " + deeplyNested(100000))},
            {"deep-object", withTrailingMembers(good, "\"extra\": " + [] {
                 std::string s;
                 for (int i = 0; i < 100000; ++i) s += "{\"a\":";
                 return s + "1" + std::string(100000, '}');
             }())},
            {"huge-double-known", [&] {
                 std::string s = good;
                 s.replace(s.find("\"value\":0"), 9, "\"value\":1e999");
                 return s;
             }()},
            {"huge-integer-known", [&] {
                 std::string s = good;
                 s.replace(s.find("\"value\":0"), 9, "\"value\":18446744073709551616");
                 return s;
             }()},
            {"huge-timescale-known", [&] {
                 std::string s = good;
                 s.replace(s.find("\"timescale\":1000"), 16, "\"timescale\":-1e999");
                 return s;
             }()},
            {"huge-number-as-title", withTrailingMembers(good, R"("title": 1e999)")},
            {"huge-unknown-then-damage", withTrailingMembers(good, R"("counter": 1e999, "note": "\udc00")")},
            {"malformed-number-unknown", withTrailingMembers(good, R"("counter": 01e999)")},
            {"two-byte-order-marks", withBom(withBom(good))},
            {"last-duplicate-wrong", withTrailingMembers(good, R"("state": 1)")},
            {"not-an-object", "[" + good + "]"},
            {"trailing-garbage", good + "}"},
            {"nul-byte", good.substr(0, 10) + std::string(1, '\0') + good.substr(10)},
        };
        for (const auto& file : undecodable) {
            std::string content = file.content;
            if (const std::size_t at = content.find("Victim @"); at != std::string::npos) content.replace(at + 7, 1, file.folder);
            writeFile(folder(file.folder) + "/session.json", content);
        }

        // Summary files beside the current one that must change nothing.
        const std::string current = summaryRecord(planning, "Ship on Friday.");
        const std::string summaries = folder("planning") + "/manual-summary-";
        makeFifo(summaries + "fifo.json");
        makeSocket(summaries + "socket.json");
        makeLink("/dev/zero", summaries + "zero.json");
        fs::create_directories(summaries + "directory.json");
        makeLink("manual-summary-loop.json", summaries + "loop.json");
        writeFile(summaries + "empty.json", "");
        writeFile(summaries + "truncated.json", current.substr(0, current.size() / 2));
        std::string badText = current;
        badText.replace(badText.find("Ship"), 4, "Sh\xFFp");
        writeFile(summaries + "invalid-utf8.json", badText);
        std::string surrogate = current;
        surrogate.replace(surrogate.find("Ship"), 4, "Sh\\udfffp");
        writeFile(summaries + "lone-surrogate.json", surrogate);
        writeFile(summaries + "deep.json", withTrailingMembers(current, "\"extra\": " + deeplyNested(100000)));
        writeFile(summaries + "huge-date-then-damage.json",
                  withTrailingMembers(current, R"("generatedAt": 1e999, "note": "\udfff")"));
        writeFile(summaries + "huge-unknown-malformed.json", withTrailingMembers(current, R"("tokens": -01e999)"));
        // Larger than any real summary, and otherwise current: not read at all.
        writeFile(summaries + "huge.json", summaryRecord(planning, std::string((16u << 20) + 1, 'x')));
    }

    TestSupport::ProcessResult run(const std::vector<std::string>& arguments) {
        return TestSupport::runProgram(OV_SERVE_BINARY, arguments, environment);
    }
};

TEST_F(DamagedStore, EveryCommandGivesWhatTheGoodMeetingsAloneGive) {
    const std::vector<std::vector<std::string>> commands = {
        {"meet", "list"},
        {"meet", "list", "--json"},
        {"status"},
        {"status", "--json"},
        {"meet", "search", "budget"},
        {"meet", "search", "nothing says this"},
        {"meet", "show"},
        {"meet", "show", "bb", "--json"},
        {"meet", "show", "cc000000"},
        {"meet", "summary", "aa"},
        {"meet", "summary", "bb"},
        {"meet", "show", "ee"},
    };
    writeGoodStore();
    std::vector<TestSupport::ProcessResult> expected;
    for (const auto& words : commands) expected.push_back(run(words));

    damageStore();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::string command;
        for (const std::string& word : commands[i]) command += word + " ";
        SCOPED_TRACE(command);
        const auto result = run(commands[i]);
        EXPECT_FALSE(result.killed);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, expected[i].exitCode);
        EXPECT_EQ(result.out, expected[i].out);
        EXPECT_EQ(result.err, expected[i].err);
    }

    // The reference itself is what it should be: every good meeting, the big one included,
    // the one current summary, and nothing of the damaged files.
    EXPECT_EQ(expected[2].out, "Meeting access: on\nMeetings available: 4\n");
    const std::string& summary = expected[9].out;
    EXPECT_NE(summary.find("Style: brief\nWritten by: m-1\n"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("Style: ", summary.find("Style: brief") + 1), std::string::npos) << summary;
    EXPECT_EQ(expected[10].exitCode, 1);
    EXPECT_EQ(expected[11].exitCode, 1);
    const std::string& hits = expected[4].out;
    EXPECT_NE(hits.find("All hands"), std::string::npos);
    EXPECT_EQ(hits.find("never show"), std::string::npos);
}

TEST_F(DamagedStore, DamagedPreferencesReadAsAccessOff) {
    // A binary property list, {"a<U+0000>b": true}, whose key once made libplist abort the run.
    const std::string nulKey = std::string("bplist00" "\xD1\x01\x02" "\x63\x00" "a\x00\x00\x00" "b" "\x09" "\x08\x0B\x12", 22);
    std::string trailer(32, '\0');
    trailer[6] = 1;    // offset size
    trailer[7] = 1;    // reference size
    trailer[15] = 3;   // objects
    trailer[31] = 19;  // where the offset table starts
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"truncated", accessOn.substr(0, accessOn.size() / 2)},
        {"deep", "<plist><dict><key>OrvaServeMeetingAccessEnabled</key>" + std::string(100000, '<') + "</dict></plist>"},
        {"deeply nested arrays", "<plist><dict><key>x</key>" + [] {
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "<array>";
             for (int i = 0; i < 100000; ++i) s += "</array>";
             return s;
         }() + "</dict></plist>"},
        {"binary key holding U+0000", nulKey + trailer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(home / ".config/com.OrvaApp.app.plist", c.content);
        const auto result = run({"status"});
        EXPECT_FALSE(result.killed);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out.substr(0, 20), "Meeting access: off\n");
        EXPECT_EQ(result.err, "");
    }
    for (const char* special : {"fifo", "zero"}) {
        SCOPED_TRACE(special);
        fs::remove(home / ".config/com.OrvaApp.app.plist");
        if (std::string(special) == "fifo") {
            makeFifo(home / ".config/com.OrvaApp.app.plist");
        } else {
            makeLink("/dev/zero", home / ".config/com.OrvaApp.app.plist");
        }
        const auto result = run({"status"});
        EXPECT_FALSE(result.killed);
        EXPECT_EQ(result.out.substr(0, 20), "Meeting access: off\n");
    }
}

// A session file too large for the memory the process may take (a sparse file: no disk used)
// is left out like any unreadable one; every command serves the other meetings.
TEST_F(DamagedStore, ASessionFileTooLargeForMemoryIsLeftOut) {
#ifdef OV_SERVE_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    const std::string prlimit = "/usr/bin/prlimit";
    if (!fs::exists(prlimit)) GTEST_SKIP() << "no prlimit";
    const std::vector<std::vector<std::string>> commands = {
        {"meet", "list", "--limit", "2"}, {"status"}, {"meet", "show", "aa"}, {"meet", "search", "budget"}};
    writeGoodStore();
    // The large good meeting needs more memory to decode than the limit leaves.
    fs::remove_all(folder("all-hands"));
    std::vector<TestSupport::ProcessResult> expected;
    for (const auto& words : commands) expected.push_back(run(words));
    EXPECT_EQ(expected[1].out, "Meeting access: on\nMeetings available: 3\n");

    writeFile(folder("huge") + "/session.json", "");
    fs::resize_file(folder("huge") + "/session.json", std::uintmax_t{700} << 20);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i].back());
        std::vector<std::string> limited = {"--as=" + std::to_string(600u << 20), "--", OV_SERVE_BINARY};
        limited.insert(limited.end(), commands[i].begin(), commands[i].end());
        const auto result = TestSupport::runProgram(prlimit, limited, environment);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, expected[i].exitCode) << result.err;
        EXPECT_EQ(result.out, expected[i].out);
        EXPECT_EQ(result.err, expected[i].err);
    }
#endif
}

}  // namespace
