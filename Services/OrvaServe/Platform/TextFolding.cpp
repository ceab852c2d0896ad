#include "Platform/TextFolding.h"

#include <utf8proc.h>

namespace OrvaServePlatform {

namespace {

constexpr auto foldOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);

void appendCodePoint(utf8proc_int32_t codePoint, std::string& out) {
    utf8proc_uint8_t bytes[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(codePoint, bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

}  // namespace

void foldForSearch(std::string_view text, std::string& out) {
    out.clear();
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t at = 0; at < size;) {
        const utf8proc_uint8_t byte = bytes[at];
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte));
            ++at;
            continue;
        }
        utf8proc_int32_t codePoint = -1;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &codePoint);
        if (length <= 0) {
            appendCodePoint(0xFFFD, out);
            ++at;
            continue;
        }
        at += length;
        // Character by character gives the same result as decomposing the whole text: canonical
        // reordering only moves characters of a non-zero combining class, and every one of
        // those is a mark, which folding removes. A decomposition is at most three long.
        utf8proc_int32_t decomposed[16];
        const utf8proc_ssize_t count = utf8proc_decompose_char(codePoint, decomposed, 16, foldOptions, nullptr);
        if (count < 0 || count > 16) {
            appendCodePoint(codePoint, out);
            continue;
        }
        for (utf8proc_ssize_t i = 0; i < count; ++i) appendCodePoint(decomposed[i], out);
    }
}

std::string foldedForSearch(std::string_view text) {
    std::string out;
    foldForSearch(text, out);
    return out;
}

bool containsFolded(std::string_view haystackFolded, std::string_view needleFolded) {
    return !needleFolded.empty() && haystackFolded.find(needleFolded) != std::string_view::npos;
}

}  // namespace OrvaServePlatform
