/*
 * Runs completion requests against a temporary store and compares the whole reply as compact JSON,
 * or as the error code and message. The fixture writes one more meeting with a common prefix than
 * a completion may return, so that the limit, the total and hasMore are all exercised. It also
 * counts how often a Host is requested, which shows that refused requests do not reach the store.
 */
#include "MCP/Completion.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using TestSupport::utc;

namespace {

// 103 meetings: ids 0A000000-…, 0A000001-… (newest last) and two others.
class McpCompletion : public ::testing::Test {
protected:
    // Declared before root, whose initializer uses it; members are initialized in declaration
    // order.
    TestSupport::TempDir home;
    std::string root = home / "Meetings";
    TestSupport::TestFileManager fileManager;
    bool accessEnabled = true;
    int gathered = 0;
    // Owns the parsed document, so it must live as long as the object handed to complete; the next
    // parse replaces that document.
    simdjson::dom::parser parser;

    void write(const std::string& id, int minute) {
        OrvaServeMeetings::Meeting m;
        m.id = TestSupport::uuid(id);
        m.title = "M";
        m.startedAt = utc(2026, 10, 1, 8, 0);
        // A larger minute makes a newer meeting; adding seconds lets it run past 59 without any
        // carrying into hours.
        m.startedAt.sinceReferenceDate += minute * 60;
        m.state = "completed";
        m.transcriptSegments = {TestSupport::segment(1, 2, "Hi.")};
        TestSupport::writeSession(root, id, m);
    }
    void SetUp() override {
        // 101 meetings begin with 0A, one above completionLimit.
        for (int i = 0; i < 101; ++i) {
            // 36 characters of id and the terminating null.
            char id[37];
            std::snprintf(id, sizeof id, "0A%06d-0000-0000-0000-000000000000", i);
            write(id, i);
        }
        // Minutes 200 and 300 are later than the loop's last, 100, so ABCDEF00 is the newest
        // meeting and 0B000000 the second newest.
        write("0B000000-0000-0000-0000-000000000000", 200);
        write("ABCDEF00-0000-0000-0000-000000000000", 300);
    }
    std::string complete(const std::string& params) {
        simdjson::dom::object object = parser.parse(simdjson::padded_string(params)).get_object();
        const auto gather = [this](const std::function<void(const OrvaServeCommand::Host&)>& use) {
            // Counts calls to the gatherer, whether or not access is on.
            ++gathered;
            use(OrvaServeCommand::Host{root, accessEnabled, "/usr/bin/ov-serve", "", utc(2026, 10, 9),
                                       cctz::utc_time_zone(), fileManager, nullptr});
        };
        const OrvaServeMCP::Outcome outcome = OrvaServeMCP::complete(gather, {&object, OrvaServeMCP::Era::modern});
        return outcome.error ? std::to_string(outcome.error->code) + " " + outcome.error->message
                             : OrvaServeCommand::jsonCompactText(*outcome.result);
    }
};

std::string prompt(const std::string& value) {
    // Writing the value as JSON adds its quotes and escapes, so a test can pass plain text.
    return R"({"ref":{"type":"ref/prompt","name":"summarize_meeting"},"argument":{"name":"id","value":)" +
           OrvaServeCommand::jsonCompactText(value) + "}}";
}
// Takes just the first eight characters of each id and adds the tail they share. hasMore follows
// from the numbers: 100 ids with a total of 101 gives true, one id with a total of 1 gives false.
// The keys are written in alphabetical order because the reply is compared as text.
std::string values(const std::vector<std::string>& ids, std::int64_t total) {
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "-0000-0000-0000-000000000000\"";
    return R"({"completion":{"hasMore":)" + std::string(total > static_cast<std::int64_t>(ids.size()) ? "true" : "false") +
           R"(,"total":)" + std::to_string(total) + R"(,"values":[)" + list + "]}}";
}

TEST_F(McpCompletion, IdsOfOfferedMeetingsStartingWithTheTextNewestFirst) {
    std::vector<std::string> newest100;
    // Runs from 100 down to 1, newest first; 0A000000, the oldest, is the one that falls past the
    // limit.
    for (int i = 100; i > 0; --i) {
        char id[9];
        std::snprintf(id, sizeof id, "0A%06d", i);
        newest100.emplace_back(id);
    }
    struct Case {
        std::string params;
        std::string reply;
    };
    const Case cases[] = {
        {prompt("abc"), values({"ABCDEF00"}, 1)},
        {prompt("0b000000-0000"), values({"0B000000"}, 1)},
        {prompt("0a00010"), values({"0A000100"}, 1)},
        {prompt("0a"), values(newest100, 101)},
        {prompt(""), values([&] {
             std::vector<std::string> all{"ABCDEF00", "0B000000"};
             // The two newer meetings take two of the 100 places, so the two oldest entries,
             // 0A000002 and 0A000001, drop out. That leaves 2 + 98 ids out of 103 matches.
             all.insert(all.end(), newest100.begin(), newest100.end() - 2);
             return all;
         }(), 103)},
        {prompt("latest"), values({}, 0)},
        {prompt("zz"), values({}, 0)},
        {R"({"ref":{"type":"ref/resource","uri":"orvane://meetings/{id}"},"argument":{"name":"id","value":"AB"}})",
         values({"ABCDEF00"}, 1)},
        // What there is nothing to complete for.
        {R"({"ref":{"type":"ref/resource","uri":"orvane://meetings/ABCDEF00"},"argument":{"name":"id","value":"AB"}})",
         "-32602 Nothing to complete for that ref: ids complete for the prompt summarize_meeting and the template orvane://meetings/{id}."},
        {R"({"ref":{"type":"ref/prompt","name":"other"},"argument":{"name":"id","value":""}})",
         "-32602 Nothing to complete for that ref: ids complete for the prompt summarize_meeting and the template orvane://meetings/{id}."},
        {R"({"ref":{"type":"ref/prompt","name":"summarize_meeting"},"argument":{"name":"style","value":""}})",
         "-32602 Unknown argument \"style\"."},
        {R"({"ref":{"type":"ref/prompt","name":"summarize_meeting"},"argument":{"name":"id"}})",
         "-32602 The argument needs \"name\" and \"value\" strings."},
        {R"({"ref":{"type":"ref/prompt","name":"summarize_meeting"}})",
         "-32602 completion/complete needs \"ref\" and \"argument\" objects."},
        {R"({"ref":"summarize_meeting","argument":{"name":"id","value":""}})",
         "-32602 completion/complete needs \"ref\" and \"argument\" objects."},
    };
    for (const Case& c : cases) EXPECT_EQ(complete(c.params), c.reply) << c.params;
    // The first eight rows are answered and gather once each; the six refused ones must not
    // gather.
    EXPECT_EQ(gathered, 8);
    accessEnabled = false;
    // "ab" matches a meeting while access is on, so the empty reply comes from the access setting
    // alone.
    EXPECT_EQ(complete(prompt("ab")), values({}, 0));
}

}  // namespace
