/*
 * Makes the server's one skill document and shapes it into replies for the skills and resources
 * methods. skillFile comes first: it produces the bytes and derives the other fields, which the
 * functions after it only read. The list and get handlers accept a null skill, while the JSON
 * builders take a reference and need a real one.
 */
#include "MCP/Skills.h"

#include "Meetings/SummaryInput.h"
#include "Skill/Skill.h"

namespace OrvaServeMCP {

using OrvaServeCommand::JsonArray;
using OrvaServeCommand::JsonObject;
using OrvaServeCommand::JsonValue;

namespace {

// The value of `key` in the front matter that opens `document`: a double-quoted scalar with its
// escapes undone, or a plain one trimmed; empty when the key is not there. The document is our
// own, so only the forms it writes need reading.
std::string frontMatterValue(std::string_view document, std::string_view key) {
    if (!document.starts_with("---\n")) return {};
    // Searching from 3, the opening fence's own line feed, also finds an empty front matter: end
    // is then 3 and the block has length 0. Otherwise the block runs from 4 through the line feed
    // at end. With no closing fence it is empty, so no key is found.
    const std::size_t end = document.find("\n---\n", 3);
    std::string_view block = document.substr(4, end == std::string_view::npos ? 0 : end - 3);
    while (!block.empty()) {
        const std::size_t feed = block.find('\n');
        std::string_view line = block.substr(0, feed);
        block.remove_prefix(feed == std::string_view::npos ? block.size() : feed + 1);
        // The ": " must follow the key at once, so "name" passes over a line like "names: x". The
        // first match wins.
        if (!line.starts_with(key) || line.substr(key.size(), 2) != ": ") continue;
        std::string_view value = line.substr(key.size() + 2);
        // The length test keeps a lone quote from counting as both opening and closing.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return std::string(value);
        }
        value = value.substr(1, value.size() - 2);
        std::string text;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // The character after a backslash is taken as it stands: a\"b gives a"b.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            text += value[i];
        }
        return text;
    }
    return {};
}

}  // namespace

SkillFile skillFile(const std::string& toolPath) {
    SkillFile skill;
    // Set first: the front matter fields and the digest are taken from these bytes, final line
    // feed included.
    skill.bytes = OrvaServeCommand::skill(toolPath).output + "\n";
    skill.uri = "skill://" + std::string(OrvaServeSkill::name) + "/SKILL.md";
    skill.name = frontMatterValue(skill.bytes, "name");
    skill.description = frontMatterValue(skill.bytes, "description");
    skill.digest = "sha256:" + OrvaServeMeetings::fingerprint(skill.bytes);
    return skill;
}

JsonValue skillEntry(const SkillFile& skill) {
    return JsonObject{
        {"uri", skill.uri},
        {"frontmatter", JsonObject{{"name", skill.name}, {"description", skill.description}}},
        {"resources", JsonArray{JsonObject{{"uri", skill.uri},
                                           {"digest", skill.digest},
                                           {"size", static_cast<std::int64_t>(skill.bytes.size())}}}},
    };
}

JsonValue skillResource(const SkillFile& skill) {
    return JsonObject{{"uri", skill.uri},
                      {"name", skill.name},
                      {"description", skill.description},
                      {"mimeType", "text/markdown"},
                      {"size", static_cast<std::int64_t>(skill.bytes.size())}};
}

Outcome listSkills(const SkillFile* skill, const Request& request) {
    if (std::optional<Outcome> refused = unknownCursor(request)) return std::move(*refused);
    JsonArray skills;
    if (skill) skills.push_back(skillEntry(*skill));
    return success(JsonObject{{"skills", std::move(skills)}});
}

Outcome getSkill(const SkillFile* skill, const Request& request) {
    const std::optional<std::string_view> uri = textParam(request, "uri");
    if (!uri) return failure(ErrorCode::invalidParams, "skills/get needs a \"uri\" string.");
    // Null is tested before the dereference. The match is byte for byte, without normalising case
    // or path.
    if (!skill || *uri != skill->uri)
        return failure(ErrorCode::invalidParams, "No skill at \"" + std::string(*uri) + "\".",
                       JsonObject{{"uri", std::string(*uri)}});
    return success(JsonObject{{"skill", skillEntry(*skill)}});
}

// Checks no URI, so the caller must have matched it already.
JsonValue readSkill(const SkillFile& skill) {
    return JsonObject{{"contents", JsonArray{JsonObject{
                                       {"uri", skill.uri}, {"mimeType", "text/markdown"}, {"text", skill.bytes}}}}};
}

}  // namespace OrvaServeMCP
