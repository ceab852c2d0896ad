#include "MCP/ListCursor.h"

#include "Meetings/SummaryInput.h"
#include "Platform/Base64.h"

#include <bit>
#include <cstdint>

namespace OrvaServeMCP {

namespace {

// Layout of a token's bytes: a format number, the start time's double as 8 big-endian bytes,
// the folder name, then checkBytes of a digest over everything before and the store root.
constexpr char format = 1;
constexpr std::size_t timeBytes = 8;
constexpr std::size_t checkBytes = 8;

// The check of `payload` for the store at `root`. It is no secret: it tells a token this
// server wrote for this store from one mistyped, cut short, or carried over from another store.
std::string check(std::string_view payload, std::string_view root) {
    std::string text = "ov-serve-mcp resources/list cursor";
    text += '\0';
    text.append(root);
    text += '\0';
    text.append(payload);
    const std::string digest = OrvaServeMeetings::fingerprint(text);  // 64 hexadecimal digits
    std::string bytes(checkBytes, '\0');
    for (std::size_t i = 0; i < checkBytes; ++i)
        bytes[i] = static_cast<char>(std::stoi(digest.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

std::string cursorToken(const ListPlace& place, std::string_view root) {
    std::string payload(1, format);
    const auto bits = std::bit_cast<std::uint64_t>(place.startedAt.sinceReferenceDate);
    for (int shift = 56; shift >= 0; shift -= 8) payload += static_cast<char>((bits >> shift) & 0xff);
    payload += place.folder;
    return OrvaServePlatform::base64UrlText(payload + check(payload, root));
}

std::optional<ListPlace> placeOfCursor(std::string_view token, std::string_view root) {
    const std::optional<std::string> bytes = OrvaServePlatform::bytesOfBase64Url(token);
    if (!bytes || bytes->size() <= 1 + timeBytes + checkBytes || (*bytes)[0] != format) return std::nullopt;
    const std::string_view payload = std::string_view(*bytes).substr(0, bytes->size() - checkBytes);
    if (check(payload, root) != std::string_view(*bytes).substr(payload.size())) return std::nullopt;
    std::uint64_t bits = 0;
    for (std::size_t i = 1; i <= timeBytes; ++i) bits = (bits << 8) | static_cast<unsigned char>(payload[i]);
    ListPlace place{OrvaServeMeetings::Date{std::bit_cast<double>(bits)}, std::string(payload.substr(1 + timeBytes))};
    // A name no folder can have could only come from a token made elsewhere.
    if (place.folder.find_first_of(std::string_view("/\0", 2)) != std::string::npos || place.folder == "." ||
        place.folder == "..")
        return std::nullopt;
    return place;
}

}  // namespace OrvaServeMCP
