#pragma once
// The meetings as MCP resources, beside the skill file: listed a page at a time, read as the
// CLI's `meet show` prints them, and named by one template.

#include "Meetings/Records.h"
#include "MCP/Protocol.h"
#include "MCP/Skills.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace OrvaServeMCP {

// A meeting's URI is this followed by its id: "latest", or a meeting id or its first characters.
inline constexpr std::string_view meetingUriPrefix = "orvane://meetings/";
inline constexpr std::string_view meetingUriTemplate = "orvane://meetings/{id}";

// The id a meeting URI names, exactly as written: the text after meetingUriPrefix when it is a
// run of ASCII letters, digits and hyphens (what ids, their prefixes and "latest" are made of);
// nothing for any other URI, so that no white space, escape or empty id stands for a meeting.
std::optional<std::string_view> meetingIdOfUri(std::string_view uri);

// The most meetings one resources/list page holds, and the most bytes its meetings take as JSON:
// a page ends at whichever comes first (with at least one meeting), well inside the reply bound
// whatever the titles' length.
inline constexpr std::size_t resourcePageSize = 2000;
inline constexpr std::size_t resourcePageBytes = std::size_t{2} << 20;

// The resources/list result: {"resources": [...], "nextCursor"?}. The first page starts with
// the skill (when there is one); then the offered meetings, newest first, each {"annotations":
// {"lastModified"}?, "description", "mimeType": "text/plain", "name", "title", "uri"}, pages
// ending as resourcePageSize and resourcePageBytes say (here `pageSize` and `pageBytes`); none
// while access is off. lastModified is the session file's modification time (UTC, whole
// seconds) as host.cache last saw it; without a cache there are no annotations. params.cursor
// continues after the place it names, in the store as it is now; -32602 for a cursor that is
// not a string or is not a token of this store (see ListCursor.h).
Outcome listResources(const SkillFile* skill, const OrvaServeCommand::Host& host, const Request& request,
                      std::size_t pageSize = resourcePageSize, std::size_t pageBytes = resourcePageBytes);

// The resources/templates/list result: the one meeting template.
Outcome listResourceTemplates(const Request& request);

// The resources/read result for params.uri: the skill's bytes, or a meeting as `meet show <id>`
// prints it (final line feed included) as one "text/plain" content. Errors: -32602 for a uri
// that is missing or not a string; the era's resource-not-found code with data {"uri"} for any
// other URI (another skill:// path, one meetingIdOfUri refuses, a meeting no id names, an
// ambiguous prefix: then with the CLI's message); -32603 with the CLI's message while access is off.
// `gather` is called only for a meeting.
Outcome readResource(const SkillFile* skill, const HostGatherer& gather, const Request& request);

}  // namespace OrvaServeMCP
