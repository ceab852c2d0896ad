// The built binary, end to end: streams, exit codes, the final line feed, and where it takes
// its settings from.

#include "Command/Run.h"
#include "Meetings/ReadError.h"
#include "Skill/Skill.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using TestSupport::runProgram;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;

namespace {

const std::string usage = std::string(OrvaServeCommand::usage);
// Taken from the program's own code, so these tests pin where and when the message appears, not
// its wording.
const std::string accessOff = OrvaServeMeetings::ReadError::accessOff().errorDescription();

// The body is pasted into the dictionary unescaped, so it must be well-formed key and value
// elements and bring its own line feeds.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           body + "</dict>\n</plist>\n";
}

const std::string accessOn = plist("  <key>OrvaServeMeetingAccessEnabled</key>\n  <true/>\n");

// The id must be the text of a UUID. The segment names no speaker, which is why the search test
// below expects "Unknown speaker".
OrvaServeMeetings::Meeting meeting(const std::string& id, const std::string& title, const std::string& state) {
    OrvaServeMeetings::Meeting m;
    m.id = uuid(id);
    m.title = title;
    m.languageCode = "en";
    m.startedAt = utc(2026, 10, 1, 9, 30);
    m.state = state;
    m.transcriptSegments = {segment(0, 5, "Shall we start?")};
    return m;
}

// GoogleTest makes a new object for each test, so each one starts with its own home folder, with
// no preferences and no store. home must stay declared first, since the store path and the
// environment are initialised from it.
class CommandLine : public ::testing::Test {
protected:
    TestSupport::TempDir home;
    std::string store = home / ".local/share/Orvane/Meetings";
    // No XDG variables are set, so the defaults under HOME apply until a test adds them. TZ makes
    // the printed times equal those given to utc().
    std::map<std::string, std::string> environment{{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}};

    TestSupport::ProcessResult run(const std::vector<std::string>& arguments, const std::string& binary = OV_SERVE_BINARY) {
        return runProgram(binary, arguments, environment);
    }
    // The identifier is the file's name, so access is on only for a program that settles on this
    // same identifier.
    void switchAccessOn(const std::string& identifier = "com.OrvaApp.app") {
        writeFile(home / (".config/" + identifier + ".plist"), accessOn);
    }
    // Four folders, of which two count as available: the completed and the interrupted meeting.
    // The one still recording and the one with cut-off JSON are left out.
    void fillStore() {
        TestSupport::writeSession(store, "one", meeting("AAAA0000-0000-0000-0000-000000000001", "One", "completed"));
        TestSupport::writeSession(store, "two", meeting("BBBB0000-0000-0000-0000-000000000002", "Two", "interrupted"));
        TestSupport::writeSession(store, "live", meeting("CCCC0000-0000-0000-0000-000000000003", "Live", "recording"));
        writeFile(store + "/broken/session.json", "{\"id\":");
    }
};

TEST_F(CommandLine, UsageAndUnknownCommands) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out, err;
        int code;
    };
    // Words after "help" are ignored, command names are case-sensitive, and a flag in first place
    // is taken for a command. With access off, "meet" ends with code 2 whether its next word is
    // missing or unknown, so access is decided before the subcommand is.
    const Case cases[] = {
        {{}, usage + "\n", "", 0},
        {{"help", "meet", "--bogus"}, usage + "\n", "", 0},
        {{"--help"}, usage + "\n", "", 0},
        {{"-h"}, usage + "\n", "", 0},
        {{"HELP"}, "", "Unknown command \"HELP\".\n\n" + usage + "\n", 1},
        {{"--json", "status"}, "", "Unknown command \"--json\".\n\n" + usage + "\n", 1},
        {{"meet"}, "", accessOff + "\n", 2},
        {{"meet", "--bogus"}, "", accessOff + "\n", 2},
    };
    for (const Case& c : cases) {
        // front() on an empty vector is undefined, and the first case has no arguments.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        const auto result = run(c.arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, c.code);
    }
}

TEST_F(CommandLine, StatusWithAccessOff) {
    // The store is filled so that the count of 0 below shows that meetings are not counted while
    // access is off. Unlike "meet", "status" still exits with 0.
    fillStore();
    auto result = run({"status"});
    EXPECT_EQ(result.out, "Meeting access: off\n" + accessOff + "\n");
    EXPECT_EQ(result.exitCode, 0);
    result = run({"status", "--json"});
    EXPECT_EQ(result.out, "{\n  \"access\" : false,\n  \"meetings\" : 0\n}\n");
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(CommandLine, StatusCountsOfferedMeetings) {
    switchAccessOn();
    // Run before the store is filled: a missing store folder counts as no meetings, not as an
    // error.
    EXPECT_EQ(run({"status"}).out, "Meeting access: on\nMeetings available: 0\n");
    fillStore();
    EXPECT_EQ(run({"status"}).out, "Meeting access: on\nMeetings available: 2\n");
    EXPECT_EQ(run({"status", "--json"}).out, "{\n  \"access\" : true,\n  \"meetings\" : 2\n}\n");
    // A repeated --json gives the plain text, as does a stray word.
    EXPECT_EQ(run({"status", "--json", "--json"}).out, "Meeting access: on\nMeetings available: 2\n");
    EXPECT_EQ(run({"status", "extra"}).out, "Meeting access: on\nMeetings available: 2\n");
}

TEST_F(CommandLine, StoreAndPreferencesFollowTheXdgFolders) {
    TestSupport::TempDir elsewhere;
    writeFile(elsewhere / "config/com.OrvaApp.app.plist", accessOn);
    // Nothing is written under home, so a count of 1 can only come from the folders named by the
    // two variables.
    TestSupport::writeSession(elsewhere / "data/Orvane/Meetings", "one",
                              meeting("AAAA0000-0000-0000-0000-000000000001", "One", "completed"));
    environment["XDG_CONFIG_HOME"] = elsewhere / "config";
    environment["XDG_DATA_HOME"] = elsewhere / "data";
    EXPECT_EQ(run({"status"}).out, "Meeting access: on\nMeetings available: 1\n");

    // Relative folders are not taken: the home-based defaults apply.
    environment["XDG_CONFIG_HOME"] = "config";
    environment["XDG_DATA_HOME"] = "data";
    // The home folder has no preferences, so falling back to it reads as access off, although the
    // file under elsewhere still switches it on.
    EXPECT_EQ(run({"status"}).out, "Meeting access: off\n" + accessOff + "\n");
}

TEST_F(CommandLine, BundleIdentifierComesFromTheRealExecutablesBundle) {
    // A bundle whose path has a space and a quote, started through a link from outside it.
    const std::string bundle = home / "Apps/It's Orvane.app/Contents";
    fs::create_directories(bundle + "/MacOS");
    const std::string binary = bundle + "/MacOS/ov-serve";
    // A copy, not a link: the real path of the executable must lie inside the bundle, and a link
    // would lead back to the build folder.
    fs::copy_file(OV_SERVE_BINARY, binary);
    writeFile(bundle + "/Info.plist", plist("  <key>CFBundleIdentifier</key>\n  <string>com.example.orvane-test</string>\n"));
    fs::create_directories(home / "bin");
    fs::create_symlink(binary, home / "bin/ov-serve");

    // Only the bundle's identifier has access switched on, so the "on" below shows that the link
    // in bin was followed to the bundle and its Info.plist read.
    switchAccessOn("com.example.orvane-test");
    EXPECT_EQ(run({"status"}, home / "bin/ov-serve").out, "Meeting access: on\nMeetings available: 0\n");
    // "Meeting access: off" and its line feed are 20 characters, which leaves out the explanation
    // that follows; the "on" line further down takes 19.
    EXPECT_EQ(run({"status"}).out.substr(0, 20), "Meeting access: off\n");  // the build folder's binary has no bundle

    const auto skill = run({"skill", "ignored"}, home / "bin/ov-serve");
    EXPECT_EQ(skill.exitCode, 0);
    EXPECT_EQ(skill.out, OrvaServeSkill::document(fs::canonical(binary).string()));
    // Inside single quotes a shell has no escape for a quote, so the path closes them, adds an
    // escaped quote and opens them again: It's becomes 'It'\''s'. The match also needs home.path()
    // to be free of links, as the document holds the canonical path.
    EXPECT_NE(skill.out.find("'" + home.path() + "/Apps/It'\\''s Orvane.app/Contents/MacOS/ov-serve' meet list\n"),
              std::string::npos);

    // An identifier that is not text falls back to the release identifier.
    writeFile(bundle + "/Info.plist", plist("  <key>CFBundleIdentifier</key>\n  <integer>7</integer>\n"));
    // The file for com.example.orvane-test is still there, so "off" shows that this identifier is
    // no longer used; switching the release identifier on then turns the same binary's answer to
    // "on".
    EXPECT_EQ(run({"status"}, binary).out.substr(0, 20), "Meeting access: off\n");
    switchAccessOn();
    EXPECT_EQ(run({"status"}, binary).out.substr(0, 19), "Meeting access: on\n");
}

TEST_F(CommandLine, OutputIsWrittenAsItIsWithOneLineFeedAdded) {
    switchAccessOn();
    auto m = meeting("AAAA0000-0000-0000-0000-000000000001", "Q1/Q2 planning café", "completed");
    m.transcriptSegments = {segment(0, 5, "Zoë says the text ends with a line feed\n")};
    TestSupport::writeSession(store, "one", m);

    // A text that already ends in a line feed gets a second one.
    const auto search = run({"meet", "search", "zoe"});
    // The query "zoe" finds "Zoë", so case and accents do not matter, while the text is printed as
    // stored.
    EXPECT_EQ(search.out, "AAAA0000  2026-10-01 09:30  Q1/Q2 planning café\n"
                          "  [00:00] Unknown speaker: Zoë says the text ends with a line feed\n\n");
    EXPECT_EQ(search.err, "");
    const auto json = run({"meet", "list", "--json"});
    // JSON output escapes the slash in the title, which the plain text above does not, and leaves
    // the accented letter as it is. The closing bracket is followed by a single line feed.
    EXPECT_NE(json.out.find("\"title\" : \"Q1\\/Q2 planning café\"\n  }\n]\n"), std::string::npos) << json.out;
}

TEST_F(CommandLine, OutputThatCannotBeWritten) {
    // Only the absence of a signal is required here; the exit code is left open.
    const auto closed = runProgram(OV_SERVE_BINARY, {"help"}, environment, TestSupport::Output::closed());
    EXPECT_EQ(closed.signal, 0);
    // Every write to /dev/full fails for lack of space, so this run must also report the failure
    // in its exit code.
    const auto full = runProgram(OV_SERVE_BINARY, {"skill"}, environment, TestSupport::Output::file("/dev/full"));
    EXPECT_EQ(full.signal, 0);
    EXPECT_NE(full.exitCode, 0);
}

}  // namespace
