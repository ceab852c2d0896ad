#pragma once
// The MCP prompts: summarize_meeting, the messages a client puts before its model so that it
// writes a summary the user's way.

#include "Command/Json.h"
#include "Command/Run.h"

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace OrvaServeMCP {

// The prompt written when the user has set no custom summary prompt.
extern const std::string_view defaultSummaryPrompt;

// The prompts/list result: {"prompts": [...]}.
OrvaServeCommand::JsonValue promptListing();

// A prompts/get that cannot be answered: the JSON-RPC error code and message.
struct PromptError {
    int code;
    std::string message;
};

// The prompts/get result for `name` with `arguments` (null: none) on `host`: {"description", "messages"}.
// A PromptError for an unknown prompt or argument, an argument that is not a string (-32602),
// a meeting the id does not name (-32602 with the CLI's message), meeting access off (-32603
// with the CLI's message), or a transcript past host.answerBound (-32603 with tooLargeMessage).
struct PromptAnswer {
    std::optional<OrvaServeCommand::JsonValue> result;
    std::optional<PromptError> error;
};
PromptAnswer getPrompt(std::string_view name, const simdjson::dom::object* arguments, const OrvaServeCommand::Host& host);

}  // namespace OrvaServeMCP
