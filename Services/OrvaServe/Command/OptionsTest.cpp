/*
 * Table-driven tests for splitting a sub-command's words and for reading the --limit and --since
 * values. A row pairs an input with the expected value or the exact text of the expected
 * UsageError, and small wrappers turn a thrown error into plain data so that both kinds of row go
 * through the same comparison. The two readers are fed Options built by hand, so their tests do
 * not depend on how parse behaves.
 */
#include "Command/Options.h"

#include "Command/Run.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace OrvaServeCommand;
using TestSupport::utc;

namespace {

// The sets differ between cases because parse knows no option by itself: --json is accepted with
// listFlags and refused as unknown with an empty flag set.
const std::set<std::string> listValued = {"--since", "--limit"};
const std::set<std::string> listFlags = {"--json"};
const std::set<std::string> summaryValued = {"--style"};
// A named object, because Case holds references to its sets rather than copies.
const std::set<std::string> none = {};

std::string unknown(const std::string& word) {
    return "Unknown option " + word + ". Put -- before text that begins with a dash.";
}

// What parse gives: the options, or the message of the UsageError it throws.
struct Outcome {
    // Stays empty when parse throws, so words read before the fault leave no trace in the
    // comparison.
    Options options;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

// Only UsageError is turned into data; another exception type would escape and fail the test.
Outcome outcome(const std::vector<std::string>& words, const std::set<std::string>& valued,
                const std::set<std::string>& flags) {
    try {
        return Outcome{parse(words, valued, flags), ""};
    } catch (const UsageError& error) {
        return Outcome{{}, error.message()};
    }
}

// GoogleTest finds this overload through argument-dependent lookup, so it has to stay in the
// namespace of Outcome. Without it a failed comparison would show the raw bytes of the object.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "error \"" << o.error << "\" positional [";
    // The quotes make an empty word or a space at either end visible in a failure message.
    for (const auto& word : o.options.positional) *os << '"' << word << "\" ";
    *os << "] values {";
    for (const auto& [name, value] : o.options.values) *os << name << '=' << '"' << value << "\" ";
    *os << "} flags {";
    for (const auto& flag : o.options.flags) *os << flag << ' ';
    *os << '}';
}

Outcome refused(const std::string& message) { return Outcome{{}, message}; }

TEST(Parse, Cases) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const std::set<std::string>& valued;
        const std::set<std::string>& flags;
        Outcome expected;
    };
    // The inner braces of an expected outcome are positional, values and flags in that order,
    // followed by the error text; a bare {} means no words and no error. So "a --limit 5 b --json"
    // expects positional a and b, the value 5 for --limit, and the flag --json. The combining-mark
    // row starts with a '-' byte and is still positional, so a check of the first byte alone would
    // not satisfy the table.
    const Case cases[] = {
        {"no words", {}, listValued, listFlags, {}},
        {"a lone dash is a word", {"-"}, listValued, listFlags, {{{"-"}, {}, {}}, ""}},
        {"only the end of options", {"--"}, listValued, listFlags, {}},
        {"words after -- are not examined",
         {"--", "-x", "--json", "--"},
         listValued,
         listFlags,
         {{{"-x", "--json", "--"}, {}, {}}, ""}},
        {"words, a value and a flag in any order",
         {"a", "--limit", "5", "b", "--json"},
         listValued,
         listFlags,
         {{{"a", "b"}, {{"--limit", "5"}}, {"--json"}}, ""}},
        {"a valued option takes a flag as its value",
         {"--limit", "--json"},
         listValued,
         listFlags,
         {{{}, {{"--limit", "--json"}}, {}}, ""}},
        {"a valued option takes -- as its value",
         {"--since", "--", "x"},
         listValued,
         listFlags,
         {{{"x"}, {{"--since", "--"}}, {}}, ""}},
        {"the last value wins",
         {"--limit", "1", "--limit", "2"},
         listValued,
         listFlags,
         {{{}, {{"--limit", "2"}}, {}}, ""}},
        {"a repeated flag counts once", {"--json", "--json"}, listValued, listFlags, {{{}, {}, {"--json"}}, ""}},
        {"a dash with a combining mark is one character",
         {"-\xcc\x81"},
         listValued,
         listFlags,
         {{{"-\xcc\x81"}, {}, {}}, ""}},
        {"an em dash is not a dash", {"\xe2\x80\x94x"}, listValued, listFlags, {{{"\xe2\x80\x94x"}, {}, {}}, ""}},
        {"a valued option as the last word", {"x", "--limit"}, listValued, listFlags, refused("--limit needs a value.")},
        {"missing value of another option", {"--style"}, summaryValued, none, refused("--style needs a value.")},
        {"joined with an equals sign", {"--limit=5"}, listValued, listFlags, refused(unknown("--limit=5"))},
        {"a negative number", {"-5"}, listValued, listFlags, refused(unknown("-5"))},
        {"a flag the sub-command does not take", {"--json"}, summaryValued, none, refused(unknown("--json"))},
        {"capitals", {"--JSON"}, listValued, listFlags, refused(unknown("--JSON"))},
        {"a single-letter option", {"-h"}, listValued, listFlags, refused(unknown("-h"))},
        {"the first fault from the left", {"--bogus", "--limit"}, listValued, listFlags, refused(unknown("--bogus"))},
        {"an unknown option before the end of options",
         {"-x", "--", "--since"},
         listValued,
         listFlags,
         refused(unknown("-x"))},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports all failing rows, and the trace
    // says which row each belongs to.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.words, c.valued, c.flags), c.expected);
    }
}

// The value read by a reader, or the message of the UsageError it throws.
template <typename Value>
struct Read {
    // Empty means the reader threw. For --since the Value is itself an optional, so an empty outer
    // value is an error while an outer value holding an empty inner one means the option was not
    // given.
    std::optional<Value> value;
    std::string error;
    bool operator==(const Read&) const = default;
};

// An absent value leaves the key out of the map, which is how the reader sees an option that was
// not given. An empty string is stored and counts as given, so it is expected to be refused rather
// than replaced by the default.
Options withValue(const std::string& name, const std::optional<std::string>& value) {
    Options options;
    if (value) options.values[name] = *value;
    return options;
}

TEST(Limit, Cases) {
    const std::string message = "--limit takes a number above zero.";
    struct Case {
        std::optional<std::string> value;
        Read<std::int64_t> expected;
    };
    // The absent option expects 20, the default passed below. 9223372036854775807 is the largest
    // std::int64_t and is accepted; one more must be refused, not wrapped or clamped. A leading
    // plus is allowed, a leading space is not.
    const Case cases[] = {
        {std::nullopt, {20, ""}},
        {"3", {3, ""}},
        {"+3", {3, ""}},
        {"1", {1, ""}},
        {"9223372036854775807", {9223372036854775807, ""}},
        {"0", {std::nullopt, message}},
        {"-0", {std::nullopt, message}},
        {"-1", {std::nullopt, message}},
        {"1.5", {std::nullopt, message}},
        {"3.0", {std::nullopt, message}},
        {"ten", {std::nullopt, message}},
        {" 3", {std::nullopt, message}},
        {"", {std::nullopt, message}},
        {"--json", {std::nullopt, message}},
        {"9223372036854775808", {std::nullopt, message}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(absent)"));
        Read<std::int64_t> read;
        try {
            // When limit throws, the assignment does not happen and the value stays empty, as the
            // refused rows expect.
            read.value = limit(withValue("--limit", c.value), 20);
        } catch (const UsageError& error) {
            read.error = error.message();
        }
        EXPECT_EQ(read.value, c.expected.value);
        EXPECT_EQ(read.error, c.expected.error);
    }
}

TEST(Since, Cases) {
    const std::string message = "--since takes 7d, 24h or a date like 2026-10-01.";
    // Noon tells the two forms apart: 24h keeps the time of day and gives 9 October 12:00, while a
    // date expects 1 October with no hour given.
    const OrvaServeMeetings::Date now = utc(2026, 10, 10, 12);
    struct Case {
        std::optional<std::string> value;
        Read<std::optional<OrvaServeMeetings::Date>> expected;
    };
    // The first row spells out the inner optional because a bare std::nullopt would leave the
    // outer value empty, which stands for an error.
    const Case cases[] = {
        {std::nullopt, {std::optional<OrvaServeMeetings::Date>{}, ""}},
        {"24h", {utc(2026, 10, 9, 12), ""}},
        {"2026-10-01", {utc(2026, 10, 1), ""}},
        {"7m", {std::nullopt, message}},
        {"", {std::nullopt, message}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(absent)"));
        Read<std::optional<OrvaServeMeetings::Date>> read;
        try {
            read.value = since(withValue("--since", c.value), now, cctz::utc_time_zone());
        } catch (const UsageError& error) {
            read.error = error.message();
        }
        EXPECT_EQ(read.value, c.expected.value);
        EXPECT_EQ(read.error, c.expected.error);
    }
}

}  // namespace
