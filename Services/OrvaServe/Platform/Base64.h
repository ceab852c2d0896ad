#pragma once
// The URL-safe base64 alphabet (RFC 4648 section 5), without padding: opaque tokens that a
// client passes back unchanged and that need no escaping in JSON or a URI.

#include <optional>
#include <string>
#include <string_view>

namespace OrvaServePlatform {

// `bytes` as URL-safe base64, no "=" padding.
std::string base64UrlText(std::string_view bytes);

// The bytes that base64UrlText turned into exactly `text`; nothing for any other text
// (another alphabet, padding, white space, or a form base64UrlText never writes).
std::optional<std::string> bytesOfBase64Url(std::string_view text);

}  // namespace OrvaServePlatform
