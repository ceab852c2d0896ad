#include "Platform/Base64.h"

#include <nettle/base64.h>

#include <cstdint>

namespace OrvaServePlatform {

std::string base64UrlText(std::string_view bytes) {
    base64_encode_ctx context;
    base64url_encode_init(&context);
    std::string text(BASE64_ENCODE_LENGTH(bytes.size()) + BASE64_ENCODE_FINAL_LENGTH, '\0');
    std::size_t length = base64_encode_update(&context, text.data(), bytes.size(),
                                              reinterpret_cast<const std::uint8_t*>(bytes.data()));
    length += base64_encode_final(&context, text.data() + length);
    text.resize(length);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::optional<std::string> bytesOfBase64Url(std::string_view text) {
    // The decoder skips white space and takes padding; a token must be exactly what the
    // encoder wrote, so anything but the alphabet is refused before it is decoded.
    for (const char c : text) {
        const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!inAlphabet) return std::nullopt;
    }
    if (text.size() % 4 == 1) return std::nullopt;
    std::string padded(text);
    padded.append((4 - padded.size() % 4) % 4, '=');
    base64_decode_ctx context;
    base64url_decode_init(&context);
    std::string bytes(BASE64_DECODE_LENGTH(padded.size()), '\0');
    std::size_t length = bytes.size();
    if (!base64_decode_update(&context, &length, reinterpret_cast<std::uint8_t*>(bytes.data()), padded.size(), padded.data()) ||
        !base64_decode_final(&context))
        return std::nullopt;
    bytes.resize(length);
    // Unused low bits in the last character give other texts for the same bytes.
    if (base64UrlText(bytes) != text) return std::nullopt;
    return bytes;
}

}  // namespace OrvaServePlatform
