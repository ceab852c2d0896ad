#pragma once
// How much one reply of the MCP server may carry, and what a client is told when an answer
// would take more.

#include "Command/Run.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace OrvaServeMCP {

// The longest reply line written, its line feed not counted. A client cannot use more in one
// reply (common clients' stdio readers refuse lines past 10 MiB, and no model reads that much),
// and a server that built such answers whole would hold gigabytes for one call.
inline constexpr std::size_t maxReplyBytes = std::size_t{8} << 20;

// The message for an answer refused because it would take at least `bytes` (more than
// `bound`): both sizes, and `narrowing` (like "`limit` or `since`") as the way to ask for less
// when not empty.
std::string tooLargeMessage(std::size_t bytes, std::size_t bound, std::string_view narrowing);

// `host` for a command whose answer becomes one reply: its answerBound set to `bound`.
OrvaServeCommand::Host boundedHost(const OrvaServeCommand::Host& host, std::size_t bound);

}  // namespace OrvaServeMCP
