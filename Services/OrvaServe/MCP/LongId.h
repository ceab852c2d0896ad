#pragma once
// Request ids written as integers too large for 64 bits. JSON-RPC allows any integer as an id
// and wants it back exactly, but the JSON parser refuses a whole message for one such number.

#include <optional>
#include <string>
#include <string_view>

namespace OrvaServeMCP {

// A message whose top-level "id", or whose params' "requestId" (the id a cancellation names),
// is an integer no 64-bit integer holds, with each such id set aside: exactly as written, and
// the message with 0 in its place, for the parser to read. The first member of each name
// counts, as for the parser. Nothing when the line is not such a message (the ids fit, are
// not integers, or there are none).
struct SetAsideId {
    std::optional<std::string> id;
    std::optional<std::string> requestId;
    std::string line;
};
std::optional<SetAsideId> setAsideLongId(std::string_view line);

}  // namespace OrvaServeMCP
