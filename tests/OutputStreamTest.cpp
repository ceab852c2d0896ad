// Output that cannot be written: standard output closed, a full device, or a pipe whose reader
// goes away early. The tool must end by itself, killed by no signal but SIGPIPE, and must not
// report success for output it could not write. Nothing in the store changes meanwhile.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;
using TestSupport::Output;

namespace {

const std::string& accessOn = TestSupport::accessOnPreferences;

std::string describe(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += word + " ";
    return text;
}

class OutputStream : public ::testing::Test {
protected:
    TestSupport::TempDir home;
    std::string store = home / ".local/share/Orvane/Meetings";
    std::map<std::string, std::string> environment{{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}};

    void SetUp() override {
        writeFile(home / ".config/com.OrvaApp.app.plist", accessOn);
        // Enough text that show and search print far more than a pipe holds.
        for (int m = 0; m < 3; ++m) {
            OrvaServeMeetings::Meeting meeting;
            meeting.id = uuid("AA00000" + std::to_string(m) + "-0000-4000-8000-000000000000");
            meeting.title = "Meeting " + std::to_string(m);
            meeting.languageCode = "en";
            meeting.startedAt = utc(2026, 11, 10 + m, 9, 0);
            meeting.state = "completed";
            for (int i = 0; i < 2000; ++i)
                meeting.transcriptSegments.push_back(
                    segment(i, i + 1, "Line " + std::to_string(i) + " of the budget talk, long enough to add up."));
            TestSupport::writeSession(store, "meeting-" + std::to_string(m), meeting);
        }
    }

    // Every file of the home, with its content, to show that no run wrote into one.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            if (entry.is_regular_file()) files[entry.path().string()] = TestSupport::readFile(entry.path().string());
        }
        return files;
    }

    TestSupport::ProcessResult run(const std::vector<std::string>& words, const Output& output) {
        return TestSupport::runProgram(OV_SERVE_BINARY, words, environment, output);
    }
};

// Commands whose output goes to standard output (code 0), and those whose message goes to
// standard error with their own code.
const std::vector<std::vector<std::string>> succeeding = {
    {"help"}, {"skill"}, {"status"}, {"status", "--json"}, {"meet", "list"}, {"meet", "list", "--json"},
    {"meet", "show"}, {"meet", "show", "aa000001", "--json"}, {"meet", "search", "--limit", "100000", "budget"},
};
const std::vector<std::pair<std::vector<std::string>, int>> failing = {
    {{"meet", "show", "ffff"}, 1}, {{"meet", "summary"}, 1}, {{"bogus"}, 1}, {{"meet", "list", "--limit", "0"}, 1},
};

TEST_F(OutputStream, ClosedOrFullStandardOutputIsAFailureNotACrash) {
    const auto before = snapshot();
    for (const Output& output : {Output::closed(), Output::file("/dev/full")}) {
        const std::string where = output.kind == Output::Kind::closed ? "closed: " : "/dev/full: ";
        for (const auto& words : succeeding) {
            SCOPED_TRACE(where + describe(words));
            const auto result = run(words, output);
            EXPECT_FALSE(result.killed);
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "");
        }
        // A failure's message goes to standard error, which still works: its code stands.
        for (const auto& [words, code] : failing) {
            SCOPED_TRACE(where + describe(words));
            const auto result = run(words, output);
            EXPECT_FALSE(result.killed);
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(result.exitCode, code);
            EXPECT_NE(result.err, "");
        }
    }
    // With standard output closed, the files the tool opens take its number; none was written.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(OutputStream, ReaderThatStopsEarly) {
    for (const auto& words : succeeding) {
        // The control: read to the end, the command succeeds.
        const auto whole = run(words, Output::capture());
        ASSERT_EQ(whole.exitCode, 0) << describe(words);
        for (const std::size_t readBytes : {std::size_t{0}, std::size_t{1}, std::size_t{4096}}) {
            SCOPED_TRACE(std::to_string(readBytes) + " bytes read: " + describe(words));
            const auto result = run(words, Output::readerThatStopsAfter(readBytes));
            EXPECT_FALSE(result.killed);
            EXPECT_TRUE(result.signal == 0 || result.signal == SIGPIPE) << "signal " << result.signal;
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.out, whole.out.substr(0, readBytes));
            // Output that cannot all have fitted in the pipe was cut short: not a success.
            if (whole.out.size() > readBytes + 65536 && result.signal == 0) {
                EXPECT_EQ(result.exitCode, 1);
            }
        }
    }
}

}  // namespace
