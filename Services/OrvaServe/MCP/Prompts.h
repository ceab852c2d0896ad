#pragma once
// The MCP prompts: summarize_meeting, the messages a client puts before its model so that it
// writes a summary the user's way.

#include "Command/Json.h"
#include "Command/Run.h"
#include "MCP/Protocol.h"

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace OrvaServeMCP {

// The one prompt's name.
inline constexpr std::string_view summaryPromptName = "summarize_meeting";

// The prompt written when the user has set no custom summary prompt.
extern const std::string_view defaultSummaryPrompt;

// The prompts/list result: {"prompts": [...]}.
OrvaServeCommand::JsonValue promptListing();

// The prompt's text for an id that names no meeting: `id` exactly as given, where to read that
// meeting with the tools, then `instructions`. Any id is accepted.
std::string unreadMeetingPrompt(const std::string& id, const std::string& instructions);

// A prompts/get that cannot be answered: the JSON-RPC error code and message.
struct PromptError {
    int code;
    std::string message;
};

// The prompts/get result for `name` with `arguments` (null: none) on `host`: {"description",
// "messages"}, the instructions followed by the meeting `id` names (default latest). An id that
// names no meeting (a host's placeholder such as "$1", a typo) gives instead a prompt that holds
// the id exactly as given and tells the model to read that meeting with the tools first.
// Arguments other than `id` are ignored. A PromptError for an unknown prompt, an id that is not a
// string (-32602), an ambiguous id, an empty store without an id or a store error (-32602 with
// the CLI's message), meeting access off (-32603 with the CLI's message), or a transcript past
// host.answerBound (-32603 with tooLargeMessage).
struct PromptAnswer {
    std::optional<OrvaServeCommand::JsonValue> result;
    std::optional<PromptError> error;
};
PromptAnswer getPrompt(std::string_view name, const simdjson::dom::object* arguments, const OrvaServeCommand::Host& host);

// The prompts/get result for params {"name", "arguments"?} on the host `gather` gives: -32602
// when the name is missing or not a string or the arguments are not an object; otherwise
// getPrompt()'s answer. `gather` is called only when the name is a string.
Outcome getPromptRequest(const HostGatherer& gather, const Request& request);

}  // namespace OrvaServeMCP
