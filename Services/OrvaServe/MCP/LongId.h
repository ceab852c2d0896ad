#pragma once
// Request ids written as integers too large for 64 bits. JSON-RPC allows any integer as an id
// and wants it back exactly, but the JSON parser refuses a whole message for one such number.

#include <optional>
#include <string>
#include <string_view>

namespace OrvaServeMCP {

// A message whose top-level "id" is an integer no 64-bit integer holds, split in two: the id
// exactly as written, and the message with 0 in its place, for the parser to read. Nothing
// when the line is not such a message (its id fits, is not an integer, or there is none).
struct SetAsideId {
    std::string id;
    std::string line;
};
std::optional<SetAsideId> setAsideLongId(std::string_view line);

}  // namespace OrvaServeMCP
