#pragma once
// The skill this server serves over MCP: the document `ov-serve skill` prints, as one file of
// one skill, listed and fetched by the skills methods and read as a resource.

#include "MCP/Protocol.h"

#include <string>
#include <string_view>

namespace OrvaServeMCP {

// The one skill file: its URI, its bytes and what its entry says of them.
struct SkillFile {
    std::string uri;
    std::string bytes;
    std::string name;         // the front matter's fields, as the document writes them
    std::string description;
    std::string digest;       // "sha256:" and 64 lower-case hexadecimal digits of `bytes`
};

// The skill of the CLI at `toolPath`: exactly what `toolPath skill` prints, final line feed
// included, at skill://<skill name>/SKILL.md. Any path is accepted; it never fails.
SkillFile skillFile(const std::string& toolPath);

// The Skills extension's entry of `skill`: {"frontmatter", "resources": [{"digest", "size",
// "uri"}], "uri"}.
OrvaServeCommand::JsonValue skillEntry(const SkillFile& skill);

// The resources/list entry of `skill`: {"description", "mimeType": "text/markdown", "name",
// "size", "uri"}.
OrvaServeCommand::JsonValue skillResource(const SkillFile& skill);

// The skills/list result: {"skills": [...]}, empty without a skill (null).
Outcome listSkills(const SkillFile* skill, const Request& request);

// The skills/get result {"skill": entry} for params.uri; -32602 when uri is missing, not a
// string, or not exactly the skill's URI (or there is no skill).
Outcome getSkill(const SkillFile* skill, const Request& request);

// The resources/read result of the skill's URI: one text content, "text/markdown", the bytes.
OrvaServeCommand::JsonValue readSkill(const SkillFile& skill);

}  // namespace OrvaServeMCP
