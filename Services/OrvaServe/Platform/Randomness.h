#pragma once
// Unpredictable bytes from the operating system, for names a client must not be able to guess.

#include <cstddef>
#include <string>

namespace OrvaServePlatform {

// `bytes` random bytes from the system's secure source, as lower-case hexadecimal text (twice as
// many characters). Throws std::runtime_error when the system gives none.
std::string randomHex(std::size_t bytes);

}  // namespace OrvaServePlatform
