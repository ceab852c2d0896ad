/*
 * Checks the skill file against the CLI's own output, then the replies of the list and get
 * handlers as compact JSON or error text. The expected values mix literals with fields of the
 * skill under test, so the second test relies on the first for the description, digest and size
 * being right.
 */
#include "MCP/Skills.h"

#include "Command/Run.h"
#include "Meetings/SummaryInput.h"
#include "Skill/Skill.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using OrvaServeCommand::jsonCompactText;

namespace {

TEST(McpSkill, TheFileIsWhatTheCliPrintsWithItsEntryDescribingItsBytes) {
    TestSupport::TestFileManager fileManager;
    // The second path holds a space and an apostrophe, so the served document and the CLI's have
    // to agree for such a path too.
    for (const std::string path : {"/Applications/Orvane.app/Contents/MacOS/ov-serve", "/opt/it's here/ov-serve"}) {
        const OrvaServeMCP::SkillFile skill = OrvaServeMCP::skillFile(path);
        const OrvaServeCommand::Host host{"/m", false, path, "", {}, cctz::utc_time_zone(), fileManager, nullptr};
        // The CLI's entry writes the command's output and one line feed.
        EXPECT_EQ(skill.bytes, OrvaServeCommand::answer({"skill"}, host, false).result.output + "\n");
        // Exactly one final line feed: skillFile adds one, so the command's output must not end
        // with its own.
        EXPECT_TRUE(skill.bytes.ends_with("\n") && !skill.bytes.ends_with("\n\n"));
        EXPECT_EQ(skill.uri, "skill://parlane/SKILL.md");
        // The URI is built from this constant but skill.name is parsed from the document, so this
        // catches the two drifting apart.
        EXPECT_EQ(skill.name, OrvaServeSkill::name);
        // The description as the front matter writes it, quotes taken off.
        EXPECT_NE(skill.bytes.find("\ndescription: \"" + skill.description + "\"\n---\n"), std::string::npos);
        EXPECT_TRUE(skill.description.starts_with("Read the user's Orvane meetings - list recent meetings"));
        EXPECT_EQ(skill.digest, "sha256:" + OrvaServeMeetings::fingerprint(skill.bytes));
        EXPECT_EQ(skill.digest.size(), 7u + 64u);
    }
}

TEST(McpSkill, ListAndGetGiveTheEntryForTheExactUriOnly) {
    const OrvaServeMCP::SkillFile skill = OrvaServeMCP::skillFile("/usr/bin/ov-serve");
    // Written out as the JSON writer gives it: keys in alphabetical order and each slash of the
    // URI escaped.
    const std::string entry =
        R"({"frontmatter":{"description":)" + jsonCompactText(skill.description) +
        R"(,"name":"parlane"},"resources":[{"digest":")" + skill.digest + R"(","size":)" + std::to_string(skill.bytes.size()) +
        R"(,"uri":"skill:\/\/parlane\/SKILL.md"}],"uri":"skill:\/\/parlane\/SKILL.md"})";
    // Shared by the calls below: each parse replaces the previous document, so a parsed object is
    // used only within its own call.
    simdjson::dom::parser parser;
    const auto call = [&](auto handler, const OrvaServeMCP::SkillFile* served, const std::string& params) {
        simdjson::dom::object object = parser.parse(simdjson::padded_string(params)).get_object();
        const OrvaServeMCP::Outcome outcome = handler(served, OrvaServeMCP::Request{&object, OrvaServeMCP::Era::modern});
        // An error becomes its code and message, such as "-32602 No skill at ...". The result is
        // dereferenced only when there is no error.
        return outcome.error ? std::to_string(outcome.error->code) + " " + outcome.error->message
                             : jsonCompactText(*outcome.result);
    };
    EXPECT_EQ(call(OrvaServeMCP::listSkills, &skill, "{}"), R"({"skills":[)" + entry + "]}");
    EXPECT_EQ(call(OrvaServeMCP::listSkills, nullptr, "{}"), R"({"skills":[]})");
    struct Case {
        std::string params;
        std::string reply;
    };
    // Only the first URI matches exactly. The others are an equivalent path, a prefix, another
    // case, an array around the right URI and no URI at all.
    const Case cases[] = {
        {R"({"uri":"skill://parlane/SKILL.md"})", R"({"skill":)" + entry + "}"},
        {R"({"uri":"skill://parlane/../parlane/SKILL.md"})", R"(-32602 No skill at "skill://parlane/../parlane/SKILL.md".)"},
        {R"({"uri":"skill://parlane"})", R"(-32602 No skill at "skill://parlane".)"},
        {R"({"uri":"skill://PARLANE/SKILL.md"})", R"(-32602 No skill at "skill://PARLANE/SKILL.md".)"},
        {R"({"uri":["skill://parlane/SKILL.md"]})", R"(-32602 skills/get needs a "uri" string.)"},
        {"{}", R"(-32602 skills/get needs a "uri" string.)"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(OrvaServeMCP::getSkill, &skill, c.params), c.reply) << c.params;
    // Without a skill, even the right URI gets the reply of an unknown one.
    EXPECT_EQ(call(OrvaServeMCP::getSkill, nullptr, R"({"uri":"skill://parlane/SKILL.md"})"),
              R"(-32602 No skill at "skill://parlane/SKILL.md".)");
}

}  // namespace
