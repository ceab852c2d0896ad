/*
 * Answers a completion request by checking its shape first and reading the store second. The
 * matching ids are collected inside the callback handed to the gatherer, because that is where the
 * Host is available. One pass over the store yields both the ids to return and the full number of
 * matches.
 */
#include "MCP/Completion.h"

#include "MCP/Prompts.h"
#include "MCP/Resources.h"
#include "Meetings/Enumeration.h"
#include "Meetings/Resolution.h"

namespace OrvaServeMCP {

using OrvaServeCommand::JsonArray;
using OrvaServeCommand::JsonObject;

namespace {

// A missing member or one that is not a string reads as empty text, so a malformed ref ends in the
// same refusal as an unknown one.
std::string_view memberText(simdjson::dom::object object, const char* name) {
    std::string_view text;
    if (object[name].get_string().get(text)) return {};
    return text;
}

}  // namespace

Outcome complete(const HostGatherer& gather, const Request& request) {
    simdjson::dom::object ref;
    simdjson::dom::object argument;
    // In simdjson get returns an error code, so a true condition means failure. The params test
    // comes first because the later operands dereference it.
    if (!request.params || (*request.params)["ref"].get_object().get(ref) ||
        (*request.params)["argument"].get_object().get(argument))
        return failure(ErrorCode::invalidParams, "completion/complete needs \"ref\" and \"argument\" objects.");
    const std::string_view type = memberText(ref, "type");
    const bool prompt = type == "ref/prompt" && memberText(ref, "name") == summaryPromptName;
    const bool meetingTemplate = type == "ref/resource" && memberText(ref, "uri") == meetingUriTemplate;
    if (!prompt && !meetingTemplate)
        return failure(ErrorCode::invalidParams, "Nothing to complete for that ref: ids complete for the prompt "
                                                 "summarize_meeting and the template orvane://meetings/{id}.");
    std::string_view name;
    std::string_view value;
    if (argument["name"].get_string().get(name) || argument["value"].get_string().get(value))
        return failure(ErrorCode::invalidParams, "The argument needs \"name\" and \"value\" strings.");
    if (name != "id") return failure(ErrorCode::invalidParams, "Unknown argument \"" + std::string(name) + "\".");

    JsonArray values;
    std::size_t total = 0;
    // Reached only after all checks have passed. The lambda fills values and total by reference,
    // so they are complete once gather returns.
    gather([&](const OrvaServeCommand::Host& host) {
        // Access off is not an error here: the reply is a success with an empty list and a total
        // of 0.
        if (!host.accessEnabled) return;
        OrvaServeMeetings::PassOptions options;
        options.cache = host.cache;
        options.now = host.now;
        // Limits how many meetings are kept, not how many are counted: with 101 matches, kept has
        // 100 entries and wanted is 101.
        options.keep = completionLimit;
        const std::string typed(value);
        options.wanted = [&typed](const OrvaServeMeetings::Meeting& meeting) {
            return OrvaServeMeetings::idBeginsWith(meeting, typed);
        };
        const OrvaServeMeetings::PassResult found = OrvaServeMeetings::pass(host.root, std::nullopt, host.fileManager, options);
        total = found.wanted;
        for (const OrvaServeMeetings::Offered& offered : found.kept) values.emplace_back(offered.meeting.id.text());
    });
    // Worked out before the next statement moves values away.
    const bool more = total > values.size();
    return success(JsonObject{{"completion", JsonObject{{"values", std::move(values)},
                                                        {"total", static_cast<std::int64_t>(total)},
                                                        {"hasMore", more}}}});
}

}  // namespace OrvaServeMCP
