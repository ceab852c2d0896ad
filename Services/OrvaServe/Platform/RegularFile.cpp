#include "Platform/RegularFile.h"

#include "Platform/FileManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvaServePlatform {

namespace {

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// read() copies out of the page cache several times slower when the destination lies a few
// bytes past a page boundary (measured on these machines: 1 to 31 bytes past, 3.4x slower over
// 500 MB of session files), and glibc puts every large allocation exactly 16 bytes past one.
// Such a buffer is filled `copyShift` bytes further on and the content moved back, which costs
// a small fraction of that.
constexpr std::size_t copyShift = 64;

std::size_t slowCopyShift(const char* destination) {
    const auto offset = reinterpret_cast<std::uintptr_t>(destination) % 4096;
    return offset > 0 && offset < copyShift ? copyShift : 0;
}

bool refuse(std::string& into) {
    into.clear();
    return false;
}

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool read(const std::string& path, std::string& into, std::size_t maxBytes);

}  // namespace

bool readWholeRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) {
    try {
        return read(path, into, maxBytes);
    } catch (const std::bad_alloc&) {
        // A file this process cannot hold is one it cannot read; the rest of the store can
        // still be served, so the buffer's memory is given back rather than kept.
        std::string().swap(into);
        return false;
    }
}

namespace {

bool read(const std::string& path, std::string& into, std::size_t maxBytes) {
    if (holdsNul(path)) return refuse(into);
    // O_NONBLOCK: opening a FIFO must not wait for a writer. The type is checked on the
    // opened descriptor, so a file swapped in after a path check cannot slip through.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return refuse(into);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return refuse(into);

    constexpr std::size_t largest =
        std::numeric_limits<std::size_t>::max() - FileManager::readPadding - copyShift - 1;
    maxBytes = std::min(maxBytes, largest);
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > maxBytes) return refuse(into);
    const auto expected = static_cast<std::size_t>(status.st_size);

    // One byte more than fstat reported: a file of that size then ends on the next read, and
    // one that grew meanwhile is noticed. The buffer keeps its size between calls, so reading
    // many files of similar sizes writes each byte once instead of clearing it first.
    const std::size_t room = copyShift + expected + 1;
    if (into.capacity() < room + FileManager::readPadding) into.reserve(room + FileManager::readPadding);
    if (into.size() < room) into.resize(room);
    std::size_t shift = slowCopyShift(into.data());
    std::size_t length = 0;
    for (;;) {
        if (shift + length == into.size()) {
            if (length > maxBytes) return refuse(into);
            // The file grew since fstat: what was read goes into place, and reading goes on
            // into a buffer that may move.
            if (shift > 0) std::memmove(into.data(), into.data() + shift, length);
            shift = 0;
            const std::size_t more = std::min(maxBytes + 1 - length, std::max<std::size_t>(length, 4096));
            into.resize(length + more);
        }
        const ssize_t count = ::read(file.get(), into.data() + shift + length, into.size() - shift - length);
        if (count < 0) {
            if (errno == EINTR) continue;
            return refuse(into);
        }
        if (count == 0) break;
        length += static_cast<std::size_t>(count);
    }
    if (length > maxBytes) return refuse(into);
    if (shift > 0) std::memmove(into.data(), into.data() + shift, length);
    into.resize(length);
    if (into.capacity() - into.size() < FileManager::readPadding) into.reserve(length + FileManager::readPadding);
    return true;
}

}  // namespace

}  // namespace OrvaServePlatform
