/*
 * Runs the meet commands from their words to the finished answer, against session files written to
 * a temporary directory, and compares the output and code with the exact text expected. The base
 * fixture writes the store before each test, and its run() helper supplies a fixed clock and UTC
 * so that dates and lengths can be spelled out. Tests that need a store changing under the
 * command, or a bound on the answer, call the command functions themselves. The derived fixture
 * adds saved summaries, whose hash has to match the meeting already in the store.
 */
#include "Command/Meet.h"

#include "Meetings/Resolution.h"
#include "Command/Run.h"
#include "Meetings/ReadError.h"
#include "Meetings/SummaryInput.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

using namespace OrvaServeMeetings;
using OrvaServeCommand::Result;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;

namespace {

// Kept as a std::string so that the refusal cases can join it to their message with +.
const std::string usage(OrvaServeCommand::usage);
// Speakers and segments are tied together by these ids alone; a segment given neither prints as
// "Unknown speaker".
const Uuid ana = uuid("AAAAAAAA-0000-0000-0000-000000000001");
const Uuid ben = uuid("BBBBBBBB-0000-0000-0000-000000000002");

// Two offered meetings (one with an echo, a turn before the recording started and a merged
// speaker), one still recording.
class Meet : public ::testing::Test {
protected:
    // Must stay above root: members are initialised in the order they are declared, and root is
    // built from this path.
    TestSupport::TempDir home;
    std::string root = home / "Meetings";
    TestSupport::TestFileManager fileManager;
    // Midnight UTC, so "--since 1d" reaches back to the start of 1 October: the weekly meeting of
    // that day is inside, the call of 30 September is not.
    Date now = utc(2026, 10, 2);

    void SetUp() override {
        Meeting weekly;
        weekly.id = uuid("0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234");
        weekly.title = "Weekly sync";
        weekly.languageCode = "en";
        weekly.startedAt = utc(2026, 10, 1, 9, 30);
        weekly.endedAt = utc(2026, 10, 1, 10, 15);
        weekly.state = "completed";
        weekly.speakers = {{ana, "Ana", true, std::nullopt},
                           {ben, "Ben", false, std::nullopt},
                           {uuid("CCCCCCCC-0000-0000-0000-000000000003"), "Speaker 3", false, ben}};
        // Lies inside Ben's turn and also contains "budget", so a command that ignored the echo
        // flag would show an extra turn and an extra search hit.
        Segment echo = segment(61, 62, "budget echo", ana);
        echo.isLikelyEcho = true;
        // The turn that starts at -5 is stored last on purpose: the expected text has it first,
        // which shows that turns are ordered by start and not by their place in the file.
        weekly.transcriptSegments = {segment(0, 5, "Shall we start?", ana), segment(60, 70, "Let's move on to the budget.", ben),
                                     echo, segment(120, 130, "Résumé review next.", ana),
                                     segment(-5, 2, "Before recording")};
        TestSupport::writeSession(root, "weekly", weekly);

        Meeting test;
        test.id = uuid("A1B2C3D4-0000-4000-8000-000000000000");
        test.title = "Test call";
        test.languageCode = "de";
        // No end time is set, so the length has to come from the transcript: its last segment ends
        // at 20.4, which gives "<1 min" in the table and 20 in the JSON.
        test.startedAt = utc(2026, 9, 30, 16, 0);
        test.state = "failed";
        test.transcriptSegments = {segment(0, 20.4, "The BUDGET is fine.")};
        TestSupport::writeSession(root, "test", test);

        // A copy that differs from the test call in id and state alone, so its absence from every
        // expected list and search is due to the "recording" state.
        Meeting live = test;
        live.id = uuid("A1B2C3D4-FFFF-4000-8000-000000000000");
        live.state = "recording";
        TestSupport::writeSession(root, "live", live);
    }

    // Takes the words by value because it puts "meet" in front of them. Reads root at the time of
    // the call, so a test may point it at another store first.
    Result run(std::vector<std::string> words, bool access = true) {
        words.insert(words.begin(), "meet");
        return OrvaServeCommand::run(words, root, access, "/opt/ov-serve", "", now, cctz::utc_time_zone(), fileManager);
    }
};

const std::string weeklyHeader =
    "Title: Weekly sync\nId: 0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234\nDate: 2026-10-01 09:30\nLength: 45 min\nSpeakers: Ana, Ben";

// The cases also fix which complaint comes first when a command line has several faults, so
// reordering the checks in a command breaks them.
TEST_F(Meet, RefusedCommandLinesAndStoreErrors) {
    // A refused command line is followed by a blank line and the usage text; an error about the
    // store's contents stands alone.
    struct Case {
        std::vector<std::string> words;
        std::string output;
        bool withUsage;
    };
    const std::string unknownJson = "Unknown option --json. Put -- before text that begins with a dash.";
    const std::string since = "--since takes 7d, 24h or a date like 2026-10-01.";
    const std::string limit = "--limit takes a number above zero.";
    const std::string notFound = "No meeting matches \"zzz\". Run `ov-serve meet list` to see the ids.";
    // An option that takes a value takes the next word whatever it is, so "--limit --json"
    // complains about the limit. A bad --since is reported before a bad --limit, and a missing
    // query before either. "show zzz --from bad" reports the unknown meeting, so the meeting is
    // looked up before the time is read; likewise "summary zzz --style x" never gets as far as the
    // style.
    const Case cases[] = {
        {{}, "Say what to do with meetings.", true},
        {{"--json", "list"}, "Unknown meeting command \"--json\".", true},
        {{"List"}, "Unknown meeting command \"List\".", true},
        {{"list", "--limit", "0"}, limit, true},
        {{"list", "--limit", "-3"}, limit, true},
        {{"list", "--limit", "1.5"}, limit, true},
        {{"list", "--limit", "ten"}, limit, true},
        {{"list", "--limit", "--json"}, limit, true},
        {{"list", "--limit"}, "--limit needs a value.", true},
        {{"list", "--since", "7m", "--limit", "0"}, since, true},
        {{"list", "--limit=3"}, "Unknown option --limit=3. Put -- before text that begins with a dash.", true},
        {{"show", "zzz", "--from", "bad"}, notFound, false},
        {{"show", "--from", "2:00", "--to", "1:00"}, "--from must be earlier than --to.", true},
        {{"show", "--from", "x", "--to", "y"}, "--from takes a time like 12:30.", true},
        {{"show", "--to", "1:"}, "--to takes a time like 12:30.", true},
        {{"summary", "zzz", "--style", "x"}, notFound, false},
        {{"summary", "--json"}, unknownJson, true},
        {{"search"}, "Say what to search for.", true},
        {{"search", "--"}, "Say what to search for.", true},
        {{"search", " \n "}, "Say what to search for.", true},
        {{"search", "-x"}, "Unknown option -x. Put -- before text that begins with a dash.", true},
        {{"search", "--since", "bad"}, "Say what to search for.", true},
        {{"search", "budget", "--since", "bad", "--limit", "0"}, since, true},
    };
    for (const Case& c : cases) {
        // The first two words are enough to find the failing case; the empty command line needs a
        // name of its own because front() on an empty vector is undefined.
        SCOPED_TRACE(c.words.empty() ? "(none)" : c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
        EXPECT_EQ(run(c.words), Result::failure(c.withUsage ? c.output + "\n\n" + usage : c.output));
    }
}

// With access off, a missing, unknown or badly written command gets the same message and code 2 as
// a good one, so the access check has to come before any parsing or lookup.
TEST_F(Meet, AccessOffRefusesEveryMeetCommandFirst) {
    const std::string message = ReadError::accessOff().errorDescription();
    for (const auto& words : std::vector<std::vector<std::string>>{{}, {"list"}, {"bogus", "--x"}, {"show", "zzz"}}) {
        EXPECT_EQ(run(words, false), Result::failure(message, 2));
    }
}

TEST_F(Meet, ListTable) {
    // Newest first. Ana and Ben count as 2 speakers because the third is merged into Ben, and a
    // dash stands for no summaries.
    const std::string table =
        "ID        DATE              LENGTH  SPEAKERS  TITLE        SUMMARIES\n"
        "0F3C9A52  2026-10-01 09:30  45 min  2         Weekly sync  -\n"
        "A1B2C3D4  2026-09-30 16:00  <1 min  0         Test call    -";
    EXPECT_EQ(run({"list"}), (Result{table, 0}));
    // Extra words are ignored and "+1" reads as 1. Cutting the table at its last line break leaves
    // the heading and the weekly row.
    EXPECT_EQ(run({"list", "stray", "--limit", "+1"}), (Result{table.substr(0, table.rfind('\n')), 0}));
    EXPECT_EQ(run({"list", "--since", "1d"}), (Result{table.substr(0, table.rfind('\n')), 0}));
    // Finding nothing is a success, not a failure: a sentence in the text form, an empty array in
    // the JSON form.
    EXPECT_EQ(run({"list", "--since", "2026-10-02"}), (Result{"No finished meetings with a transcript were found.", 0}));
    EXPECT_EQ(run({"list", "--since", "2026-10-02", "--json"}), (Result{"[]", 0}));
}

TEST_F(Meet, ListJson) {
    // 09:30 to 10:15 is 45 minutes, hence 2700. Members stand in alphabetical order, and the
    // comparison covers spacing and indentation too.
    const std::string expected = R"([
  {
    "durationSeconds" : 2700,
    "id" : "0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234",
    "languageCode" : "en",
    "speakers" : [
      "Ana",
      "Ben"
    ],
    "startedAt" : "2026-10-01T09:30:00Z",
    "summaries" : [],
    "title" : "Weekly sync"
  },
  {
    "durationSeconds" : 20,
    "id" : "A1B2C3D4-0000-4000-8000-000000000000",
    "languageCode" : "de",
    "speakers" : [],
    "startedAt" : "2026-09-30T16:00:00Z",
    "summaries" : [],
    "title" : "Test call"
  }
])";
    EXPECT_EQ(run({"list", "--json"}), (Result{expected, 0}));
}

TEST_F(Meet, ShowText) {
    // The turn that starts at -5 prints as [00:00], since a time before the start is shown as
    // zero, and the echo has no line.
    const std::string whole = weeklyHeader +
                              "\n----------\n"
                              "[00:00] Unknown speaker: Before recording\n\n"
                              "[00:00] Ana: Shall we start?\n\n"
                              "[01:00] Ben: Let's move on to the budget.\n\n"
                              "[02:00] Ana: Résumé review next.";
    EXPECT_EQ(run({"show"}), (Result{whole, 0}));
    EXPECT_EQ(run({"show", "latest", "ignored"}), (Result{whole, 0}));
    // An id may be shortened to its beginning, in either letter case.
    EXPECT_EQ(run({"show", "0f3c"}), (Result{whole, 0}));
    // A plain number counts as seconds, and the end of the range is included: the turn that starts
    // at exactly 120 is kept.
    EXPECT_EQ(run({"show", "--from", "1:00", "--to", "120"}),
              (Result{weeklyHeader + "\n----------\n[01:00] Ben: Let's move on to the budget.\n\n[02:00] Ana: Résumé review next.", 0}));
    // "0:60" reads as 60 seconds, the same as "1:00". Equal ends are accepted and leave the turn
    // that starts at that very second.
    EXPECT_EQ(run({"show", "--from", "1:00", "--to", "0:60"}),
              (Result{weeklyHeader + "\n----------\n[01:00] Ben: Let's move on to the budget.", 0}));
    // Three parts are hours, minutes and seconds, so this starts an hour in, after the last turn.
    // The header is still printed and the command succeeds.
    EXPECT_EQ(run({"show", "--from", "1:00:00"}), (Result{weeklyHeader + "\n----------\nNo turns in that time range.", 0}));
}

// A file manager that, right after the first read of one file, puts other bytes there: the
// store changes between a command's pass and its reading of the chosen meeting.
class ReplacedAfterFirstRead final : public TestSupport::ForwardingFileManager {
public:
    ReplacedAfterFirstRead(const OrvaServePlatform::FileManager& inner, std::string path, std::string replacement)
        : ForwardingFileManager(inner), path_(std::move(path)), replacement_(std::move(replacement)) {}

    // The inner read comes first, so the caller gets the old bytes and the new ones are met at the
    // next read. The exchange lets a single matching call do the replacing, even if files are read
    // from several threads.
    bool readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const override {
        const bool read = ForwardingFileManager::readRegularFile(path, into, maxBytes);
        if (path == path_ && !replaced_.exchange(true)) TestSupport::writeFile(path_, replacement_);
        return read;
    }

private:
    std::string path_;
    std::string replacement_;
    // Mutable because the overridden read is const, yet has to remember that the swap is done.
    mutable std::atomic<bool> replaced_{false};
};

// The answer given while the file changes must equal the one a fresh run gives afterwards, so old
// and new contents are never mixed in one answer.
TEST_F(Meet, ShowAndSummaryOfAMeetingThatChangedAfterThePassAnswerForTheStoreAsItIsNow) {
    const std::string weekly = root + "/weekly/session.json";
    const std::string saved = TestSupport::readFile(weekly);
    struct Case {
        std::vector<std::string> words;
        std::string replacement;
    };
    const Case cases[] = {
        // latest now names the other meeting; the weekly one's id names none.
        {{"meet", "show"}, "{}"},
        {{"meet", "show", "latest", "--json"}, "{}"},
        {{"meet", "summary"}, "{}"},
        {{"meet", "show", "0F3C"}, "{}"},
        // Rewritten: the meeting as it is now; moved a day back, it is no longer the latest.
        {{"meet", "show", "0F3C"}, std::string(saved).replace(saved.find("Weekly sync"), 11, "Weekly SYNC")},
        {{"meet", "show"}, std::string(saved).replace(saved.find("2026-10-01T09:30"), 16, "2026-09-29T09:30")},
    };
    for (const Case& c : cases) {
        // The case before left its replacement in place, so the saved bytes go back first.
        TestSupport::writeFile(weekly, saved);
        const ReplacedAfterFirstRead changing(fileManager, weekly, c.replacement);
        const Result during =
            OrvaServeCommand::run(c.words, root, true, "/opt/ov-serve", "", now, cctz::utc_time_zone(), changing);
        // Run with the plain file manager after the swap, so it reads just the replaced file and
        // serves as the expected answer.
        const Result after = OrvaServeCommand::run(c.words, root, true, "/opt/ov-serve", "", now, cctz::utc_time_zone(), fileManager);
        EXPECT_EQ(during, after) << c.words.back();
    }
    // Guards against a test that passes for nothing: had the swap not happened, both runs would
    // agree anyway. The last case must have left its moved date in the file.
    EXPECT_NE(TestSupport::readFile(weekly).find("2026-09-29T09:30"), std::string::npos);
}

TEST_F(Meet, ShowJsonLeavesOutTurnsBeforeZero) {
    // A turn is chosen by its start: Ben's begins at 60, on the limit of 1:00, and is kept whole
    // although it ends at 70.
    const std::string expected = R"({
  "durationSeconds" : 2700,
  "id" : "0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234",
  "languageCode" : "en",
  "speakers" : [
    "Ana",
    "Ben"
  ],
  "startedAt" : "2026-10-01T09:30:00Z",
  "summaries" : [],
  "title" : "Weekly sync",
  "turns" : [
    {
      "endSeconds" : 5,
      "speaker" : "Ana",
      "startSeconds" : 0,
      "text" : "Shall we start?"
    },
    {
      "endSeconds" : 70,
      "speaker" : "Ben",
      "startSeconds" : 60,
      "text" : "Let's move on to the budget."
    }
  ]
})";
    EXPECT_EQ(run({"show", "--json", "--to", "1:00"}), (Result{expected, 0}));
    // The range starts well after this call's end, so the turns are an empty array while the
    // meeting's own members, its full duration included, stay as they are.
    const Result empty = run({"show", "a1b2c3d4-0000", "--json", "--from", "5:00"});
    EXPECT_NE(empty.output.find("\"durationSeconds\" : 20,"), std::string::npos);  // 20.4 rounds to 20
    EXPECT_NE(empty.output.find("\"turns\" : []"), std::string::npos);
}

TEST_F(Meet, Search) {
    // Letter case is ignored, so "budget" finds "BUDGET". Each meeting heads its own hits, with a
    // blank line between meetings.
    const std::string both =
        "0F3C9A52  2026-10-01 09:30  Weekly sync\n"
        "  [01:00] Ben: Let's move on to the budget.\n"
        "\n"
        "A1B2C3D4  2026-09-30 16:00  Test call\n"
        "  [00:00] Unknown speaker: The BUDGET is fine.";
    EXPECT_EQ(run({"search", "budget"}), (Result{both, 0}));
    // Options may stand before the query. One hit is allowed, and it comes from the newest
    // meeting.
    EXPECT_EQ(run({"search", "--limit", "1", "budget"}),
              (Result{"0F3C9A52  2026-10-01 09:30  Weekly sync\n  [01:00] Ben: Let's move on to the budget.", 0}));
    // Several words form one query, and accents are ignored as well as case: "RESUME" finds
    // "Résumé".
    EXPECT_EQ(run({"search", "RESUME", "review"}),
              (Result{"0F3C9A52  2026-10-01 09:30  Weekly sync\n  [02:00] Ana: Résumé review next.", 0}));
    // After "--" the text may begin with a dash; the spaces around it are trimmed, as the message
    // shows.
    EXPECT_EQ(run({"search", "--", "  -nothing  "}), (Result{"No transcript mentions \"-nothing\".", 0}));
    // The word occurs in the weekly meeting, but just in the segment marked as an echo.
    EXPECT_EQ(run({"search", "echo"}), (Result{"No transcript mentions \"echo\".", 0}));
    EXPECT_EQ(run({"search", "budget", "--since", "2026-10-02"}), (Result{"No transcript mentions \"budget\".", 0}));
}

// An answer bound counts what each hit takes in the answer, its line and its object beside
// its text: two hundred hits saying "yes" take far more than their text. The answer, as JSON
// carries it, is refused exactly when it would pass the bound.
TEST_F(Meet, ASearchIsBoundedByWhatItsHitsTakeInTheAnswer) {
    // The quotes in the title and the tab in each text take more room in JSON than in memory, so a
    // size counted from the raw strings would come out too small. It starts on 1 September, so its
    // hits come after those of the other meetings.
    Meeting yes;
    yes.id = uuid("7E500000-0000-4000-8000-000000000000");
    yes.title = "Yes \"meeting\"";
    yes.languageCode = "en";
    yes.startedAt = utc(2026, 9, 1, 9);
    yes.state = "completed";
    yes.speakers = {{ana, "Ana/B", true, std::nullopt}};
    for (int i = 0; i < 200; ++i) yes.transcriptSegments.push_back(segment(i * 1.5, i + 1, "yes\t", ana));
    TestSupport::writeSession(root, "yes", yes);
    OrvaServeCommand::Host host{root, true, "/opt/ov-serve", "", now, cctz::utc_time_zone(), fileManager};
    // Hits of one meeting, of several, and every hit (escapes in titles, speakers and texts).
    for (const char* limit : {"1", "2", "30", "100000"}) {
        const std::vector<std::string> words = {"meet", "search", "--limit", limit, "--", "e"};
        // With no effective bound the full answer is produced, from which the exact size is
        // measured.
        host.answerBound = std::numeric_limits<std::size_t>::max();
        const OrvaServeCommand::Answer whole = OrvaServeCommand::answer(words, host, true);
        ASSERT_TRUE(whole.data);
        // The text is counted as a JSON string, escapes included, and the data in its compact
        // form; the bound applies to their sum.
        const std::size_t size =
            OrvaServeCommand::jsonStringSize(whole.result.output) + OrvaServeCommand::jsonCompactText(*whole.data).size();
        // The exact size must fit and one byte less must not, which catches an estimate that is
        // off by a single byte either way. 8000 is a fixed bound that may fall on either side of
        // the size.
        for (const std::size_t bound : {size, size - 1, std::size_t{8000}}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << ", bound " << bound << ", answer " << size);
            host.answerBound = bound;
            const OrvaServeCommand::Answer bounded = OrvaServeCommand::answer(words, host, true);
            ASSERT_EQ(bounded.tooLarge.has_value(), size > bound);
            if (!bounded.tooLarge) {
                EXPECT_EQ(bounded.result, whole.result);
                EXPECT_EQ(OrvaServeCommand::jsonCompactText(*bounded.data), OrvaServeCommand::jsonCompactText(*whole.data));
                continue;
            }
            // A refused search may stop before it has counted every hit, so the reported size is
            // held to a range: above the bound, but not above the true size. With a bound of size
            // - 1 that range has one value left, the size itself.
            EXPECT_GT(*bounded.tooLarge, bound);
            EXPECT_LE(*bounded.tooLarge, size) << "no more than the answer takes";
            if (bound == size - 1) {
                EXPECT_EQ(*bounded.tooLarge, size);
            }
            // A refusal carries no partial data.
            EXPECT_FALSE(bounded.data);
        }
    }
    host.answerBound = 8000;
    // The texts alone are 200 times four characters, 800 in all, so a bound of 8000 is passed only
    // if each hit's surroundings are counted.
    EXPECT_TRUE(OrvaServeCommand::answer({"meet", "search", "--limit", "100000", "yes"}, host, true).tooLarge);
}

TEST_F(Meet, SummaryWithoutSavedSummaries) {
    // The message names the meeting by the first eight characters of its id, and comes without the
    // usage text because the command line itself was sound.
    EXPECT_EQ(run({"summary", "--style", "brief"}),
              Result::failure("No current saved summary for this meeting. Summaries are written in Orvane; "
                              "`ov-serve meet show 0F3C9A52` prints the transcript."));
}

// Saved summaries of the weekly meeting, fingerprinted in the zone the /etc/localtime link names.
class MeetSummary : public Meet {
protected:
    void SetUp() override {
        // Has to come first: the lookup below reads the store that the base fixture writes, and
        // front() needs an entry to be there.
        Meet::SetUp();
        // The hash below is made in Berlin time, so the link must name that zone for the command
        // to arrive at the same hash. The UTC zone that run() passes does not replace it.
        fileManager.links["/etc/localtime"] = "/usr/share/zoneinfo/Europe/Berlin";
        // Entries come newest first, so the front one is the weekly meeting.
        const Entry weekly = entries(root, std::nullopt, fileManager).front();
        cctz::time_zone berlin;
        ASSERT_TRUE(cctz::load_time_zone("Europe/Berlin", &berlin));
        current = fingerprint(summaryInput(weekly.meeting, berlin));
        directory = weekly.directory;
    }
    // The given members follow the current hash, so a test can write "transcriptHash" a second
    // time; the later value is the one that counts, which is how the stale summary is made.
    void save(const std::string& style, const std::string& members) {
        TestSupport::writeFile(directory + "/manual-summary-" + style + ".json",
                               "{\"transcriptHash\": \"" + current + "\", \"providerID\": \"p\", " + members + "}");
    }
    std::string current, directory;
};

TEST_F(MeetSummary, BlocksInFileNameOrder) {
    // The time counts seconds from the start of 2001 in UTC: 812800000 falls on 2026-10-04 at
    // 09:46:40. It prints as 09:46, in the zone given to run() and not in Berlin's.
    save("brief", R"("text": "Short.\n", "modelName": "model-b", "providerName": "Provider", "generatedAt": 812800000)");
    save("Notes", R"("text": "Upper-case style.")");
    save("empty-model", R"("text": "Nameless.", "modelName": "")");
    save("stale", R"("text": "Old.", "transcriptHash": "0000")");
    const std::string brief = "Style: brief\nWritten by: model-b\nSaved: 2026-10-04 09:46\n\nShort.\n";
    // "Notes" precedes "brief" because capitals sort before small letters. A summary without a
    // model name has no "Written by" line, while an empty name still gets one. The stale summary
    // is left out, and the line break that ends the brief text is kept.
    EXPECT_EQ(run({"summary"}),
              (Result{weeklyHeader + "\n----------\n" + "Style: Notes\n\nUpper-case style." + "\n\n==========\n\n" + brief +
                          "\n\n==========\n\n" + "Style: empty-model\nWritten by: \n\nNameless.",
                      0}));
    // Only the option value is lowered: "Notes" can never be chosen by --style.
    EXPECT_EQ(run({"summary", "0F3C9A52", "--style", "BRIEF"}), (Result{weeklyHeader + "\n----------\n" + brief, 0}));
    const Result none = Result::failure(
        "No current saved summary for this meeting. Summaries are written in Orvane; `ov-serve meet show 0F3C9A52` "
        "prints the transcript.");
    EXPECT_EQ(run({"summary", "--style", "Notes"}), none);
    EXPECT_EQ(run({"summary", "--style", ""}), none);
    // The file exists, but its hash no longer matches the transcript, so it is treated like a
    // style that was never saved.
    EXPECT_EQ(run({"summary", "--style", "stale"}), none);
}

TEST_F(MeetSummary, ListAndJsonShowCurrentStyles) {
    save("brief", R"("text": "Short.")");
    save("custom", R"("text": "For the prompt.", "promptHash": ")" + fingerprint("") + R"(")");
    const Result table = run({"list", "--limit", "1"});
    EXPECT_NE(table.output.find("Weekly sync  brief, custom"), std::string::npos) << table.output;
    // No turn starts this late, which keeps the output short and shows that the summary styles do
    // not depend on the time range.
    const Result json = run({"show", "--json", "--from", "9:00"});
    EXPECT_NE(json.output.find("\"summaries\" : [\n    \"brief\",\n    \"custom\"\n  ],"), std::string::npos) << json.output;
}

TEST_F(Meet, EmptyStore) {
    // This directory is never created, so a missing store has to read as an empty one. Commands
    // that look through many meetings succeed with nothing found; those that need one meeting
    // fail.
    root = home / "empty";
    EXPECT_EQ(run({"list"}), (Result{"No finished meetings with a transcript were found.", 0}));
    for (const char* command : {"show", "summary"}) {
        EXPECT_EQ(run({command, "0f3c"}), Result::failure("No finished meetings with a transcript were found."));
    }
    EXPECT_EQ(run({"search", "x"}), (Result{"No transcript mentions \"x\".", 0}));
}

}  // namespace
