/*
 * Gives a command its byte limit by way of a changed copy of the host, and words the refusal for
 * an answer that would pass such a limit.
 */
#include "MCP/ReplyBound.h"

namespace OrvaServeMCP {

std::string tooLargeMessage(std::size_t bytes, std::size_t bound, std::string_view narrowing) {
    std::string message = "The answer would take at least " + std::to_string(bytes) + " bytes, more than the " +
                          std::to_string(bound) + " one reply can carry.";
    if (!narrowing.empty()) message += " Ask for less with " + std::string(narrowing) + ".";
    return message;
}

OrvaServeCommand::Host boundedHost(const OrvaServeCommand::Host& host, std::size_t bound) {
    // The bound is set on a copy, so the caller's host keeps its own.
    OrvaServeCommand::Host bounded = host;
    bounded.answerBound = bound;
    return bounded;
}

}  // namespace OrvaServeMCP
