/*
 * Checks how meetings are listed, paged and read as resources, against a small store written to a
 * temporary directory for each test. The fixture's members are the state the calls share: host()
 * is built from them anew for each call, so a test changes `accessEnabled` or `root` and the next
 * call sees it. page() turns one listing into a short line of titles and leaves the cursor in
 * `next`, which after() wraps into the params of the following call; walk() repeats this until no
 * cursor is left. Reads go through gatherer(), and their expected text comes from running the same
 * command directly.
 */
#include "MCP/Resources.h"

#include "Command/Run.h"
#include "Meetings/ReadError.h"
#include "Meetings/StoreCache.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using OrvaServeCommand::jsonCompactText;
using OrvaServeMCP::Era;
using OrvaServeMCP::Outcome;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;

namespace {

// The outcome as one text: the result's compact JSON, or "error <code> <message> <data>".
std::string text(const Outcome& outcome) {
    // The data is appended only when the error has some, so an expected text without a trailing
    // object also checks that none was sent.
    if (outcome.error)
        return "error " + std::to_string(outcome.error->code) + " " + outcome.error->message +
               (outcome.error->data ? " " + jsonCompactText(*outcome.error->data) : "");
    // An outcome without an error must hold a result, since nothing is checked before it is
    // dereferenced.
    return jsonCompactText(*outcome.result);
}

// Five meetings, two of them started at the same moment (listed in folder order).
class McpResources : public ::testing::Test {
protected:
    // Must stay declared before `root`, whose initializer reads it.
    TestSupport::TempDir home;
    std::string root = home / "Meetings";
    TestSupport::TestFileManager fileManager;
    // Mutable because the const host() hands out a pointer through which a listing may fill the
    // cache.
    mutable OrvaServeMeetings::StoreCache cache;
    bool accessEnabled = true;
    simdjson::dom::parser parser;
    OrvaServeMCP::SkillFile skill = OrvaServeMCP::skillFile("/opt/Orvane/ov-serve");
    // The cursor the last page() ended with ("" for none).
    std::string next;

    // The date and the time zone are fixed, so the listed texts do not depend on the machine or
    // the day the tests run.
    OrvaServeCommand::Host host() const {
        return OrvaServeCommand::Host{root, accessEnabled, "/usr/bin/ov-serve", "", utc(2026, 10, 9),
                                      cctz::utc_time_zone(), fileManager, &cache};
    }
    // Captures the fixture and calls host() only when the handler asks for it, so a read sees
    // `accessEnabled` as it is at that moment. The gatherer must not outlive the test.
    OrvaServeMCP::HostGatherer gatherer() {
        return [this](const std::function<void(const OrvaServeCommand::Host&)>& use) { use(host()); };
    }
    void write(const std::string& folder, const std::string& id, const std::string& title, int day) {
        write(folder, id, title, day, root);
    }
    // Writes a completed meeting from 09:00 to 09:30 UTC on `day` October 2026. The start depends
    // on `day` alone, so two folders written with the same day are a tie, which only their folder
    // names can order.
    void write(const std::string& folder, const std::string& id, const std::string& title, int day,
               const std::string& into) {
        OrvaServeMeetings::Meeting m;
        m.id = uuid(id);
        m.title = title;
        m.languageCode = "en";
        m.startedAt = utc(2026, 10, day, 9, 0);
        m.endedAt = utc(2026, 10, day, 9, 30);
        m.state = "completed";
        m.speakers = {{uuid("00000000-0000-0000-0000-00000000000A"), "Ana", false, std::nullopt},
                      {uuid("00000000-0000-0000-0000-00000000000B"), "Ben", false, std::nullopt}};
        m.transcriptSegments = {segment(1, 4, "Hello there.")};
        TestSupport::writeSession(into, folder, m);
        // A fixed modification time, the last second of the meeting's day, for the listing to show.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(utc(2026, 10, day, 23, 59, 59).unixSeconds()), 250000000}};
        // Has to come after writeSession, because writing the file would set the time anew.
        // UTIME_OMIT leaves the access time alone. The extra quarter second checks that listings
        // show whole seconds: 23:59:59.25 is listed as 23:59:59Z.
        utimensat(AT_FDCWD, (into + "/" + folder + "/session.json").c_str(), times, 0);
    }
    void SetUp() override {
        write("one", "11111111-0000-0000-0000-000000000000", "One", 1);
        write("two", "22222222-0000-0000-0000-000000000000", "Two", 2);
        // Of the two ties, "b-tie" is written first and has the lower id, yet Tie A is expected
        // first. Only the order of the folder names gives that result.
        write("b-tie", "33333333-0000-0000-0000-000000000000", "Tie B", 3);
        write("a-tie", "44444444-0000-0000-0000-000000000000", "Tie A", 3);
        write("five", "55555555-0000-0000-0000-000000000000", "Five", 5);
    }
    // The request holds a pointer to `object`, which is static so that it outlives this call, and
    // the parsed text belongs to `parser`. The next call overwrites both, so only the latest
    // request may be used. Params that are not a JSON object throw here and fail the test.
    OrvaServeMCP::Request request(const std::string& params, Era era = Era::modern) {
        static simdjson::dom::object object;
        object = parser.parse(simdjson::padded_string(params)).get_object();
        return OrvaServeMCP::Request{&object, era};
    }
    // The titles a page lists ("skill" for the skill), or the error; its cursor goes to `next`.
    std::string page(const std::string& params, const OrvaServeMCP::SkillFile* withSkill, std::size_t pageSize = 2,
                     std::size_t pageBytes = OrvaServeMCP::resourcePageBytes) {
        // Cleared before the call, so that an error or a last page leaves it empty, which is also
        // what ends walk().
        next.clear();
        const Outcome outcome = OrvaServeMCP::listResources(withSkill, host(), request(params), pageSize, pageBytes);
        if (outcome.error) return text(outcome);
        const auto& result = std::get<OrvaServeCommand::JsonObject>(outcome.result->value);
        // The page's resources are written as compact JSON text; read them back.
        simdjson::dom::parser reader;
        // `resources` points into the document `reader` owns, so `reader` has to live until the
        // loop below is done.
        simdjson::dom::array resources =
            reader.parse(simdjson::padded_string(jsonCompactText(result.at("resources")))).get_array();
        std::string titles;
        for (simdjson::dom::element resource : resources) {
            std::string_view title;
            // The skill's entry has no title member, so the failed lookup is what tells it from a
            // meeting.
            if (resource["title"].get_string().get(title)) title = "skill";
            titles += std::string(title) + ";";
        }
        const auto cursor = result.find("nextCursor");
        if (cursor != result.end()) next = std::get<std::string>(cursor->second.value);
        return titles;
    }
    // Writing the cursor as a JSON string keeps the params valid whatever it contains, so damaged
    // cursors reach the handler unchanged.
    static std::string after(const std::string& cursor) { return R"({"cursor":)" + jsonCompactText(cursor) + "}"; }
    // Every title a walk from the first page lists, page by page.
    std::string walk(std::size_t pageSize, std::size_t pageBytes = OrvaServeMCP::resourcePageBytes) {
        std::string walked = page("{}", nullptr, pageSize, pageBytes);
        // after(next) has built its text before page() clears `next`. The limit of 200 pages ends
        // the walk if cursors ever stopped moving on; the titles repeated by then would fail the
        // comparison.
        for (int pages = 0; pages < 200 && !next.empty(); ++pages) walked += "|" + page(after(next), nullptr, pageSize, pageBytes);
        return walked;
    }
};

// The page size is 2 and counts meetings only, so the first page shows the skill beside two of
// them. It ends between the two ties: the cursor holds their common start and the folder "a-tie",
// and the next page begins with "b-tie", which sorts after it.
TEST_F(McpResources, PagesWalkTheMeetingsNewestFirstAndACursorOutlivesChangesToTheStore) {
    EXPECT_EQ(page("{}", &skill), "skill;Five;Tie A;");
    const std::string first = next;
    EXPECT_EQ(page(after(first), &skill), "Tie B;Two;");
    const std::string second = next;
    EXPECT_EQ(page(after(second), &skill), "One;");
    // Each call asks for one meeting more than it shows. Here only One was left, so nothing
    // follows and no cursor is given.
    EXPECT_EQ(next, "");
    // The cursor holds its place itself: the same place always gets the same token, and a token
    // needs no earlier call to be honoured (another process of the same store continues from it).
    EXPECT_EQ(page(after(first), &skill), "Tie B;Two;");
    EXPECT_EQ(next, second);
    EXPECT_EQ(page("{}", nullptr), "Five;Tie A;");
    // The cursor names the last meeting shown, so listing without the skill does not change it.
    EXPECT_EQ(next, first);

    // The meeting a cursor stopped at is gone and a newer one came: the cursor still continues
    // after its place, in the store as it is now.
    std::remove((root + "/a-tie/session.json").c_str());
    write("six", "66666666-0000-0000-0000-000000000000", "Six", 6);
    // Tie B still sorts after the place the cursor holds, although Tie A is gone. Six started
    // later than that place, so only a new first page lists it.
    EXPECT_EQ(page(after(first), &skill), "Tie B;Two;");
    EXPECT_EQ(page("{}", &skill), "skill;Six;Five;");

    // With access off no meeting is looked up, so there is neither an entry nor a cursor, while
    // the skill stays listed.
    accessEnabled = false;
    EXPECT_EQ(page("{}", &skill), "skill;");
    EXPECT_EQ(next, "");
    EXPECT_EQ(page("{}", nullptr), "");
}

TEST_F(McpResources, ACursorThatThisStoreNeverIssuedIsRefused) {
    page("{}", nullptr);
    const std::string token = next;
    ASSERT_FALSE(token.empty());
    std::string flipped = token;
    // Picks a character that surely differs from the one there, so the token keeps its length and
    // changes in one place.
    flipped[token.size() / 2] = flipped[token.size() / 2] == 'A' ? 'B' : 'A';
    // The same place in another store (another home) has another token, and this store refuses it.
    TestSupport::TempDir otherHome;
    std::string otherRoot = otherHome / "Meetings";
    write("a-tie", "44444444-0000-0000-0000-000000000000", "Tie A", 3, otherRoot);
    write("one", "11111111-0000-0000-0000-000000000000", "One", 1, otherRoot);
    // host() reads `root`, so the swap makes the next page come from the other store. One of its
    // two meetings fits the page, which gives a cursor at Tie A, the very place `token` names. The
    // swap back must come before the refusals, which are meant for the first store.
    std::swap(root, otherRoot);
    EXPECT_EQ(page("{}", nullptr, 1), "Tie A;");
    std::swap(root, otherRoot);
    const std::string otherStore = next;
    ASSERT_FALSE(otherStore.empty());
    ASSERT_NE(otherStore, token);

    const std::string refusals[] = {
        "page-1", "", " " + token, token + " ", token + "=", token.substr(0, token.size() - 1), token + "A", flipped,
        otherStore, "AQ",
    };
    for (const std::string& cursor : refusals)
        EXPECT_EQ(page(after(cursor), nullptr), "error -32602 Unknown cursor " + jsonCompactText(cursor) + ".") << cursor;
    EXPECT_EQ(page(R"({"cursor":1})", nullptr), "error -32602 The cursor must be a string.");
    // A null cursor counts as present: it is refused like the number above and does not mean the
    // first page.
    EXPECT_EQ(page(R"({"cursor":null})", nullptr), "error -32602 The cursor must be a string.");
    // The untouched token still works, so the refusals above were about the tokens and not about
    // the store.
    EXPECT_EQ(page(after(token), nullptr), "Tie B;Two;");
}

TEST_F(McpResources, APageAlsoEndsAtItsByteBudgetAndAlwaysMovesOn) {
    // Titles of 3,000 bytes, written twice in each entry: about 6,200 bytes a meeting.
    const std::string longTitle(3000, 'x');
    for (int i = 0; i < 5; ++i) {
        // Room for the 24 characters of the fixed part, 12 digits and the terminating null.
        char id[37];
        std::snprintf(id, sizeof id, "BBBBBBBB-0000-0000-0000-%012d", i);
        // Days 20 to 24 make these newer than the fixture's meetings, with the highest number
        // listed first.
        write("long" + std::to_string(i), id, longTitle + std::to_string(i), 20 + i);
    }
    // The walk with each long title written as L and its number.
    const auto walked = [&](std::size_t pageSize, std::size_t pageBytes) {
        std::string text = walk(pageSize, pageBytes);
        // Each replacement removes one long title and adds none, so the loop ends. The number
        // behind the title stays, which gives "L4".
        for (std::size_t at; (at = text.find(longTitle)) != std::string::npos;) text.replace(at, longTitle.size(), "L");
        return text;
    };
    // Three long entries take about 18,600 bytes, and a fourth would pass 20,000, so it is taken
    // back and opens the next page. That page has room for the two long ones left and all the
    // short ones.
    EXPECT_EQ(walked(2000, 20000), "L4;L3;L2;|L1;L0;Five;Tie A;Tie B;Two;One;");
    // Two long entries take about 12,400 bytes and a third would pass 13,000. The last page holds
    // a single long one, so the short ones fit behind it.
    EXPECT_EQ(walked(2000, 13000), "L4;L3;|L2;L1;|L0;Five;Tie A;Tie B;Two;One;");
    // A meeting larger than the whole budget still gets a page of its own, so every page moves on.
    EXPECT_EQ(walked(2000, 100), "L4;|L3;|L2;|L1;|L0;|Five;|Tie A;|Tie B;|Two;|One;");
    // Here the byte budget is far off and the count ends the pages: ten meetings in pages of three
    // leave one for the last.
    EXPECT_EQ(walked(3, OrvaServeMCP::resourcePageBytes), "L4;L3;L2;|L1;L0;Five;|Tie A;Tie B;Two;|One;");
}

TEST_F(McpResources, ManyTiesAtACursorsPlaceAreAllSkippedOrListed) {
    // More meetings at one start than the pass keeps spare places for.
    for (int i = 0; i < 70; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "AAAAAAAA-0000-0000-0000-%012d", i);
        char folder[8];
        // Three digits keep the order of the names the same as that of the numbers; without the
        // zeros "t10" would sort before "t2".
        std::snprintf(folder, sizeof folder, "t%03d", i);
        write(folder, id, "T" + std::to_string(i), 4);
    }
    // A page of 3 asks for 4 meetings, so with 64 spare places the pass keeps 68, T0 to T67. The
    // first page ends at T1 and later ones at T4, T7 and so on. After T64 only three of those kept
    // remain, one fewer than asked for, which brings on the second pass that keeps everything.
    std::string walked = walk(3);
    // Only order and completeness matter here, so the page borders are dropped. A tie that was
    // skipped or listed twice would still show.
    walked.erase(std::remove(walked.begin(), walked.end(), '|'), walked.end());
    std::string expected = "Five;";
    for (int i = 0; i < 70; ++i) expected += "T" + std::to_string(i) + ";";
    EXPECT_EQ(walked, expected + "Tie A;Tie B;Two;One;");
}

TEST_F(McpResources, EntriesAndTheTemplateSayWhatAMeetingIs) {
    // Text that JSON must escape, written the way the values' own writer writes it.
    write("odd", "77777777-0000-0000-0000-000000000000", "Plan \"A\"/B\\C\n\x01 é", 8);
    // A page of 2 out of six meetings has a cursor, so the result's outer form is checked with
    // both members present.
    const Outcome first = OrvaServeMCP::listResources(&skill, host(), request("{}"), 2);
    ASSERT_FALSE(first.error);
    std::string listed = text(first);
    const std::size_t cursorEnd = listed.find("\",\"resources\"");
    ASSERT_TRUE(listed.starts_with(R"({"nextCursor":")")) << listed;
    // The token depends on the store's path, which is a temporary directory, so it is cut out
    // before comparing. The text up to its first character, checked just above, is 15 characters
    // long.
    listed.erase(15, cursorEnd - 15);
    EXPECT_EQ(listed,
              R"({"nextCursor":"","resources":[{"description":)" + jsonCompactText(skill.description) +
                  R"(,"mimeType":"text\/markdown","name":"parlane","size":)" + std::to_string(skill.bytes.size()) +
                  R"(,"uri":"skill:\/\/parlane\/SKILL.md"},)"
                  R"({"annotations":{"lastModified":"2026-10-08T23:59:59Z"},"description":"2026-10-08 09:00, 30 min, speakers: Ana, Ben",)"
                  R"("mimeType":"text\/plain","name":"Plan \"A\"\/B\\C\n\u0001 é","title":"Plan \"A\"\/B\\C\n\u0001 é",)"
                  R"("uri":"orvane:\/\/meetings\/77777777-0000-0000-0000-000000000000"},)"
                  R"({"annotations":{"lastModified":"2026-10-05T23:59:59Z"},"description":"2026-10-05 09:00, 30 min, speakers: Ana, Ben",)"
                  R"("mimeType":"text\/plain","name":"Five","title":"Five","uri":"orvane:\/\/meetings\/55555555-0000-0000-0000-000000000000"}]})");
    // Without a cache the server has not seen the files' times: no annotations.
    OrvaServeCommand::Host uncached = host();
    // host() returned a new value, so the fixture's own cache stays in use for other calls.
    uncached.cache = nullptr;
    EXPECT_EQ(text(OrvaServeMCP::listResources(nullptr, uncached, request("{}"), 1)).find("annotations"), std::string::npos);

    EXPECT_EQ(text(OrvaServeMCP::listResourceTemplates(request("{}"))),
              R"({"resourceTemplates":[{"description":"One meeting as `meet show` prints it: a header (title, id, date, length, )"
              R"(speakers) and its transcript. The id is a meeting id (its first characters are enough) or \"latest\".",)"
              R"("mimeType":"text\/plain","name":"meeting","title":"Meeting transcript","uriTemplate":"orvane:\/\/meetings\/{id}"}]})");
    // The templates always fit one page, so even a well-formed cursor string is refused.
    EXPECT_EQ(text(OrvaServeMCP::listResourceTemplates(request(R"({"cursor":"x"})"))), "error -32602 Unknown cursor \"x\".");
}

TEST_F(McpResources, ReadingGivesTheCliBytesOrNotFoundAndNothingElse) {
    // The expected text is taken from the command itself, so the test holds reading to the CLI's
    // output plus a final line feed, whatever that output is.
    const auto shown = [&](const std::string& id) {
        return OrvaServeCommand::answer({"meet", "show", "--", id}, host(), false).result.output + "\n";
    };
    const auto content = [](const std::string& uri, const std::string& mimeType, const std::string& body) {
        return R"({"contents":[{"mimeType":)" + jsonCompactText(mimeType) + R"(,"text":)" + jsonCompactText(body) +
               R"(,"uri":)" + jsonCompactText(uri) + "}]}";
    };
    // Without a message the handler's fixed text is expected, for a URI that names no id. An id
    // that was looked up and not found, like "9", has the command's own message instead.
    const auto notFound = [](const std::string& uri, int code, const std::string& message = "") {
        return "error " + std::to_string(code) + " " + (message.empty() ? "Resource not found: " + uri : message) +
               " {\"uri\":" + jsonCompactText(uri) + "}";
    };
    struct Case {
        std::string uri;
        std::string modern;  // the handshake era differs only in the not-found code, -32002
    };
    const Case cases[] = {
        {"skill://parlane/SKILL.md", content("skill://parlane/SKILL.md", "text/markdown", skill.bytes)},
        {"orvane://meetings/55555555-0000-0000-0000-000000000000",
         content("orvane://meetings/55555555-0000-0000-0000-000000000000", "text/plain", shown("55555555"))},
        {"orvane://meetings/5555", content("orvane://meetings/5555", "text/plain", shown("5555"))},
        {"orvane://meetings/latest", content("orvane://meetings/latest", "text/plain", shown("latest"))},
        {"orvane://meetings/9", notFound("orvane://meetings/9", -32602, OrvaServeCommand::answer({"meet", "show", "--", "9"}, host(), false).result.output)},
        {"orvane://meetings/", notFound("orvane://meetings/", -32602)},
        // A URI names an id exactly as written: no white space or escape stands for one.
        {"orvane://meetings/%20", notFound("orvane://meetings/%20", -32602)},
        {"orvane://meetings/ ", notFound("orvane://meetings/ ", -32602)},
        {"orvane://meetings/\nlatest", notFound("orvane://meetings/\nlatest", -32602)},
        {"orvane://meetings/latest\n", notFound("orvane://meetings/latest\n", -32602)},
        {"orvane://meetings/ 5555", notFound("orvane://meetings/ 5555", -32602)},
        {"orvane://meetings/5555\t", notFound("orvane://meetings/5555\t", -32602)},
        {"orvane://meetings/%35555", notFound("orvane://meetings/%35555", -32602)},
        {"orvane://meetings/5555?x=1", notFound("orvane://meetings/5555?x=1", -32602)},
        {"orvane://meetings/5555#top", notFound("orvane://meetings/5555#top", -32602)},
        {"orvane://meetings/5555/../1111", notFound("orvane://meetings/5555/../1111", -32602)},
        {"skill://parlane/../parlane/SKILL.md", notFound("skill://parlane/../parlane/SKILL.md", -32602)},
        {"skill://parlane/./SKILL.md", notFound("skill://parlane/./SKILL.md", -32602)},
        {"skill://Parlane/SKILL.md", notFound("skill://Parlane/SKILL.md", -32602)},
        {"SKILL://parlane/SKILL.md", notFound("SKILL://parlane/SKILL.md", -32602)},
        {"skill://parlane/skill.md", notFound("skill://parlane/skill.md", -32602)},
        {"skill://parlane/SKILL.md?raw", notFound("skill://parlane/SKILL.md?raw", -32602)},
        {"skill://parlane/SKILL.md#x", notFound("skill://parlane/SKILL.md#x", -32602)},
        {"skill://parlane/", notFound("skill://parlane/", -32602)},
        {"skill://other/SKILL.md", notFound("skill://other/SKILL.md", -32602)},
        {"file:///etc/passwd", notFound("file:///etc/passwd", -32602)},
        {"", notFound("", -32602)},
    };
    for (const Case& c : cases) {
        // White space such as the line feed is escaped here and restored by the parser, so the
        // handler sees the URI exactly as the case writes it.
        const std::string params = R"({"uri":)" + jsonCompactText(c.uri) + "}";
        EXPECT_EQ(text(OrvaServeMCP::readResource(&skill, gatherer(), request(params))), c.modern) << c.uri;
        std::string handshake = c.modern;
        // "error " is six characters and "-32602" the next six, so only the code changes. Cases
        // with contents stay the same in both eras.
        if (handshake.starts_with("error -32602")) handshake.replace(6, 6, "-32002");
        EXPECT_EQ(text(OrvaServeMCP::readResource(&skill, gatherer(), request(params, Era::handshake))), handshake) << c.uri;
    }
    // An ambiguous prefix: two meetings' ids start with it once one more is added.
    write("more", "5AAAAAAA-0000-0000-0000-000000000000", "More", 7);
    EXPECT_EQ(text(OrvaServeMCP::readResource(&skill, gatherer(), request(R"({"uri":"orvane://meetings/5"})"))),
              notFound("orvane://meetings/5", -32602, OrvaServeCommand::answer({"meet", "show", "--", "5"}, host(), false).result.output));

    // Without a skill its URI is no longer matched, and as it is not a meeting URI either, it ends
    // as not found.
    EXPECT_EQ(text(OrvaServeMCP::readResource(nullptr, gatherer(), request(R"({"uri":"skill://parlane/SKILL.md"})"))),
              notFound("skill://parlane/SKILL.md", -32602));
    EXPECT_EQ(text(OrvaServeMCP::readResource(&skill, gatherer(), request(R"({"uri":7})"))),
              "error -32602 resources/read needs a \"uri\" string.");
    // Access off is answered as an internal error with the CLI's message, not as a missing
    // meeting. The skill is matched before any host is gathered, so it can still be read.
    accessEnabled = false;
    EXPECT_EQ(text(OrvaServeMCP::readResource(&skill, gatherer(), request(R"({"uri":"orvane://meetings/latest"})"))),
              "error -32603 " + OrvaServeMeetings::ReadError::accessOff().errorDescription());
    EXPECT_EQ(text(OrvaServeMCP::readResource(&skill, gatherer(), request(R"({"uri":"skill://parlane/SKILL.md"})"))),
              content("skill://parlane/SKILL.md", "text/markdown", skill.bytes));
}

}  // namespace
