/*
 * Checks that what LiveHost keeps in memory never changes an answer: the same words are asked of a
 * live host and of a host gathered from scratch, and the two texts must be equal. The fixture
 * holds a temporary home with a store and preferences, both ways of asking, and the notices the
 * live hosts give. One test runs a chain of changes with and without a watch, one asks between
 * calls whether a change was heard, and one makes a fake watch fail for chosen paths. In each
 * comparison the files must stay as they are until both sides have answered.
 */
#include "Command/LiveHost.h"

#include "Command/CurrentHost.h"
#include "Command/Run.h"
#include "Meetings/Store.h"
#include "Meetings/SummaryInput.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using OrvaServeCommand::LiveHost;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;

namespace {

// The entries go into the dictionary as they are, so each must be a complete key and value. An
// empty string gives a valid file with no keys, which the tests use for access switched off.
std::string preferencesWith(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries + "</dict>\n</plist>\n";
}
const std::string accessOn = "<key>OrvaServeMeetingAccessEnabled</key><true/>\n";

// The number is both a digit of the identifier and the day in October, so it must stay between 1
// and 9: meeting 2 has an identifier starting A2000000 and starts on 2 October at 9:30, later than
// meeting 1. The same number with another text is the same meeting with a changed transcript.
OrvaServeMeetings::Meeting meeting(int number, const std::string& text) {
    OrvaServeMeetings::Meeting m;
    m.id = uuid("A" + std::to_string(number) + "000000-0000-4000-8000-000000000000");
    m.title = "Meeting " + std::to_string(number);
    m.languageCode = "en";
    m.startedAt = utc(2026, 10, number, 9, 30);
    m.endedAt = utc(2026, 10, number, 10, 0);
    m.state = "completed";
    m.transcriptSegments = {segment(1, 4, text), segment(30, 35, "And the rest.")};
    return m;
}

// A home with a store and preferences, read both by a live host and as a one-time run reads it.
class Live : public ::testing::Test {
protected:
    // Declared first, because the members below are initialised from it in order of declaration.
    TestSupport::TempDir home;
    const OrvaServePlatform::HostEnvironment environment{home.path(), std::nullopt, std::nullopt, "UTC"};
    const std::string root = home / ".local/share/Orvane/Meetings";
    // Must be spelled as LiveHost derives it from the bundle identifier given in live(): the fake
    // watch looks its result up by this very string.
    const std::string preferences = home / ".config/com.OrvaApp.app.plist";
    // Shared by all hosts a test makes; they hold a pointer to the fixture and so must not outlive
    // it.
    std::vector<std::string> said;

    std::unique_ptr<LiveHost> live(std::unique_ptr<OrvaServePlatform::StoreWatch> watch) {
        return std::make_unique<LiveHost>("/usr/bin/ov-serve", "com.OrvaApp.app", environment, std::move(watch),
                                          [this](const std::string& text) { said.push_back(text); });
    }
    // A failed expectation does not end the test, as a fatal assertion cannot be used in a
    // function that returns a value: the null watch is returned and the host then runs without
    // one.
    static std::unique_ptr<OrvaServePlatform::StoreWatch> systemWatch() {
        std::string why;
        auto watch = OrvaServePlatform::systemStoreWatch(why);
        EXPECT_TRUE(watch) << why;
        return watch;
    }

    // Everything a command gives: its text, its exit code and its data.
    static std::string everything(const OrvaServeCommand::Answer& answer) {
        return answer.result.output + "\nexit " + std::to_string(answer.result.exitCode) + "\n" +
               (answer.data ? OrvaServeCommand::jsonCompactText(*answer.data) : "no data");
    }
    // The answer is made into text inside the callback, because gather's file managers are locals
    // that end with the call.
    std::string fromLive(LiveHost& host, const std::vector<std::string>& words) {
        std::string text;
        host.gather([&](const OrvaServeCommand::Host& h) { text = everything(OrvaServeCommand::answer(words, h, true)); });
        return text;
    }
    std::string fromScratch(const std::vector<std::string>& words) {
        std::string text;
        withCurrentHost("/usr/bin/ov-serve", "com.OrvaApp.app", environment, nullptr,
                        [&](const OrvaServeCommand::Host& h) { text = everything(OrvaServeCommand::answer(words, h, true)); });
        return text;
    }
    // A summary the meeting in `folder` has now, as the host application saves it.
    void saveSummary(const std::string& folder, const OrvaServeMeetings::Meeting& m, const std::string& style,
                     const std::string& promptHash = "") {
        const OrvaServePlatform::RealFileManager fileManager(environment);
        // Computed from the meeting passed in, so callers must pass the one the folder holds at
        // that moment, with the same number and text.
        const std::string hash =
            OrvaServeMeetings::fingerprint(OrvaServeMeetings::summaryInput(m, OrvaServeMeetings::systemTimeZone(fileManager)));
        // Joined without escaping, so the style and hashes must hold nothing JSON would escape. An
        // empty prompt hash leaves its member out.
        writeFile(folder + "/manual-summary-" + style + ".json",
                  "{\"transcriptHash\":\"" + hash + "\",\"text\":\"Decided: " + style + ".\",\"providerID\":\"local\"" +
                      (promptHash.empty() ? "" : ",\"promptHash\":\"" + promptHash + "\"") + "}");
    }
};

// The last command names meeting 2 by the start of its identifier; while that meeting is absent,
// the answer to that is compared all the same.
const std::vector<std::vector<std::string>> commands{
    {"status"}, {"meet", "list"}, {"meet", "show", "latest"}, {"meet", "summary", "latest"}, {"meet", "show", "a2"}};

TEST_F(Live, EveryAnswerIsTheOneTimeRunsAfterEachChange) {
    const std::unique_ptr<LiveHost> watched = live(systemWatch());
    const std::unique_ptr<LiveHost> unwatched = live(nullptr);
    struct Case {
        const char* label;
        std::function<void()> change;
    };
    // Each row starts from the files the rows before it left, so their order matters: the
    // summaries, for example, are hashed from the text that the rename put in place.
    const Case cases[] = {
        {"no store and no preferences", [] {}},
        {"access switched on", [&] { writeFile(preferences, preferencesWith(accessOn)); }},
        {"the store appears with a meeting", [&] { TestSupport::writeSession(root, "one", meeting(1, "First.")); }},
        {"a second meeting", [&] { TestSupport::writeSession(root, "two", meeting(2, "Second.")); }},
        {"rewritten in place", [&] { TestSupport::writeSession(root, "two", meeting(2, "Second, again.")); }},
        {"replaced by a rename",
         [&] {
             // Written under another name in the same folder and then renamed over the session
             // file, so that the file is replaced in one step instead of being written to.
             writeFile(root + "/two/.next", TestSupport::sessionJson(meeting(2, "Second, replaced.")));
             std::filesystem::rename(root + "/two/.next", root + "/two/session.json");
         }},
        {"a summary saved", [&] { saveSummary(root + "/two", meeting(2, "Second, replaced."), "brief"); }},
        {"a custom prompt set",
         [&] {
             writeFile(home / ".config/.next.plist",
                       preferencesWith(accessOn + "<key>MeetingSummaryCustomPrompt</key><string>Be short.</string>\n"));
             std::filesystem::rename(home / ".config/.next.plist", preferences);
         }},
        {"a custom summary saved",
         [&] {
             // The prompt hash is that of the text the row before set as custom prompt; the two
             // must be changed together.
             saveSummary(root + "/two", meeting(2, "Second, replaced."), "custom", OrvaServeMeetings::fingerprint("Be short."));
         }},
        {"a folder renamed out", [&] { std::filesystem::rename(root + "/two", home / "two"); }},
        {"and in again", [&] { std::filesystem::rename(home / "two", root + "/two"); }},
        {"a session file removed", [&] { std::filesystem::remove(root + "/one/session.json"); }},
        {"the store's folder renamed away", [&] { std::filesystem::rename(home / ".local/share/Orvane", home / "Orvane"); }},
        {"and back", [&] { std::filesystem::rename(home / "Orvane", home / ".local/share/Orvane"); }},
        {"access switched off", [&] { writeFile(preferences, preferencesWith("")); }},
    };
    for (const Case& c : cases) {
        c.change();
        for (const std::vector<std::string>& words : commands) {
            const std::string expected = fromScratch(words);
            EXPECT_EQ(fromLive(*watched, words), expected) << c.label << ": " << words.back();
            EXPECT_EQ(fromLive(*unwatched, words), expected) << c.label << ": " << words.back() << ", without a watch";
        }
        // Everything a call reads is watched, and reading it leaves nothing to hear.
        EXPECT_TRUE(watched->hearsEverything()) << c.label;
        // Clears what this row's change left marked as heard, so that the check below sees only
        // what the repeated reads cause.
        watched->takeChanges();
        for (const std::vector<std::string>& words : commands) fromLive(*watched, words);
        EXPECT_FALSE(watched->takeChanges()) << c.label;
    }
    EXPECT_FALSE(unwatched->hearsEverything());
    EXPECT_EQ(unwatched->descriptor(), -1);
    EXPECT_EQ(said, std::vector<std::string>{});
}

TEST_F(Live, AChangeIsHeardBetweenCallsWithoutAnyCall) {
    writeFile(preferences, preferencesWith(accessOn));
    TestSupport::writeSession(root, "one", meeting(1, "First."));
    const std::unique_ptr<LiveHost> host = live(systemWatch());
    // The preferences are first watched inside gather, so without this call a change to them would
    // go unheard.
    fromLive(*host, {"status"});
    EXPECT_FALSE(host->takeChanges());
    struct Case {
        const char* label;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a meeting", [&] { TestSupport::writeSession(root, "two", meeting(2, "Second.")); }},
        {"the preferences", [&] { writeFile(preferences, preferencesWith("")); }},
        {"a summary", [&] { saveSummary(root + "/one", meeting(1, "First."), "brief"); }},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_TRUE(host->takeChanges()) << c.label;
        EXPECT_FALSE(host->takeChanges()) << c.label;
        // What a call takes in on its way is still told.
        fromLive(*host, {"meet", "list"});
        // The same content is written a second time: what counts is that the file was written, not
        // that it differs.
        c.change();
        fromLive(*host, {"meet", "list"});
        EXPECT_TRUE(host->takeChanges()) << c.label << ", taken in by a call";
    }
}

TEST_F(Live, WhatCannotBeHeardIsSaidOnceForEachReason) {
    writeFile(preferences, preferencesWith(accessOn));
    TestSupport::writeSession(root, "one", meeting(1, "First."));
    TestSupport::writeSession(root, "two", meeting(2, "Second."));
    auto fake = std::make_unique<TestSupport::FakeStoreWatch>();
    // Taken before ownership moves to the host, and usable only while the host lives.
    TestSupport::FakeStoreWatch& watch = *fake;
    watch.results[root + "/one"] = OrvaServePlatform::WatchResult::limitReached;
    watch.results[preferences] = OrvaServePlatform::WatchResult::networkFileSystem;
    const std::unique_ptr<LiveHost> host = live(std::move(fake));
    // Repeated calls show that the two paths are still read afresh each time while their notices
    // are not repeated.
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(fromLive(*host, {"meet", "list"}), fromScratch({"meet", "list"}));
        EXPECT_FALSE(host->hearsEverything());
    }
    // Two losses in one batch: the first marks the notice as given, so the second adds none.
    watch.queued.push_back(OrvaServePlatform::WatchEvent{{}, {}, true});
    watch.queued.push_back(OrvaServePlatform::WatchEvent{{}, {}, true});
    EXPECT_TRUE(host->takeChanges());
    EXPECT_EQ(fromLive(*host, {"meet", "list"}), fromScratch({"meet", "list"}));
    // In the order they arise: gather looks at the preferences before it hands the cache on for
    // the store to be read, and the events are lost only after those calls.
    const std::vector<std::string> expected{
        preferences + " lies on a network file system, where changes made on other machines are not heard: it is "
                      "looked at on every call instead.",
        "the system's limit on file watches (fs.inotify.max_user_watches) is reached at " + root +
            "/one: what cannot be watched is looked at on every call instead. A higher limit lets everything be watched.",
        "the system dropped file events (its queue overflowed): everything is looked at again.",
    };
    EXPECT_EQ(said, expected);
}

}  // namespace
