/*
 * Fills a buffer from the kernel's random source, then spells each byte as two hexadecimal digits.
 */
#include "Platform/Randomness.h"

#include <cerrno>
#include <stdexcept>
#include <sys/random.h>
#include <vector>

namespace OrvaServePlatform {

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t filled = 0;
    while (filled < bytes) {
        // May give fewer bytes than asked for, so each call goes on where the last one stopped.
        const ssize_t n = ::getrandom(raw.data() + filled, bytes - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the system gave no random bytes");
        filled += static_cast<std::size_t>(n);
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (const unsigned char byte : raw) {
        // High half first: 175 gives 10 and 15, "af".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

}  // namespace OrvaServePlatform
