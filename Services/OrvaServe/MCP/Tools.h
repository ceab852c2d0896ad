#pragma once
// The MCP tools: each one row (name, texts, input schema, the CLI command it runs and how its
// arguments become that command's words), answered by the same functions as the CLI.

#include "Command/Json.h"
#include "Command/Run.h"
#include "MCP/Protocol.h"

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMCP {

// One tool argument and where it goes on the command line: after its option name, or, when
// `option` is empty, as the free word after "--" (so no value can be read as an option). A
// `flag` is a boolean whose option is given alone when it is true.
struct ToolArgument {
    enum class Kind { text, integer, flag };
    std::string_view name;
    Kind kind;
    std::string_view option;
    std::string_view description;
    bool required = false;
};

struct Tool {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    std::vector<std::string> command;  // the CLI words before the arguments
    std::vector<ToolArgument> arguments;
    // With the flag "--json" set, the structured answer beside the text is the command's data,
    // or, when this is not empty, an object holding the data under this key (MCP wants an
    // object).
    std::string_view wrapKey;
};

// Every tool, in the order tools/list gives them.
const std::vector<Tool>& tools();

// The tools/list result: {"tools": [...]}, each with its input schema and annotations.
OrvaServeCommand::JsonValue toolListing();

// The CLI words for `tool` called with `arguments` (null: none given), or the message of a tool
// error naming the argument that is missing or of the wrong JSON type. Arguments the tool does
// not define are ignored: hosts add their own to every call. `json` tells whether the words ask
// for the --json form.
struct Words {
    std::vector<std::string> words;
    std::string error;  // not empty: the words are not to be run
    bool json = false;
};
Words commandWords(const Tool& tool, const simdjson::dom::object* arguments);

// The tool named `name`, or null when there is none.
const Tool* findTool(std::string_view name);

// The tools/call result of `tool` with `arguments` (null: none) on `host`: its text content,
// which is what the CLI prints; with `json` true that is the --json form, and the same data is
// the structured content. isError on failure (the CLI's message without the usage block, the
// message naming a faulty argument, or, when the answer would pass host.answerBound,
// tooLargeMessage with the tool's narrowing()).
OrvaServeCommand::JsonValue callTool(const Tool& tool, const simdjson::dom::object* arguments,
                                     const OrvaServeCommand::Host& host);

// The tools/call result for params {"name", "arguments"?} on the host `gather` gives: -32602
// when the name is missing, not a string or no tool's, or the arguments are not an object;
// otherwise callTool()'s result. `gather` is called only for a known tool.
Outcome callToolRequest(const HostGatherer& gather, const Request& request);

// A tools/call result that reports `message` as the tool's failure (isError).
OrvaServeCommand::JsonValue toolError(std::string message);

// The arguments that make `tool`'s answer smaller, as a reader is told to use them ("`since` or
// `limit`"); empty when it has none.
std::string narrowing(const Tool& tool);

// The CLI's error text as a tool or prompt reports it: the usage block that follows a refused
// command line removed, anything else unchanged.
std::string withoutUsage(const std::string& output);

}  // namespace OrvaServeMCP
