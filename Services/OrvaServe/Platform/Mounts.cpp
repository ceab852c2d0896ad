/*
 * Picks out of the mount table the lines whose mount point lies above, at or below a path. The
 * one-argument mountsAround reads the live table and passes its text to the other, which walks it
 * line by line, decodes the fifth field and compares it with the path in both directions. Matching
 * lines are copied unchanged, so callers can compare two results as plain text.
 */
#include "Platform/Mounts.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace OrvaServePlatform {

namespace {

// A mount point as the table writes it: space, tab, line feed and backslash as three octal
// digits after a backslash.
std::string unescaped(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound makes sure three characters follow the backslash; a shorter or non-octal
        // sequence is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                // For example, \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space.
                text.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        text.push_back(field[i]);
    }
    return text;
}

// True when `inner` is `outer` or lies under it.
bool within(std::string_view inner, std::string_view outer) {
    // The root needs its own case: the separator test below would look at the character after "/",
    // which in "/home" is 'h'.
    if (outer == "/") return true;
    return inner.starts_with(outer) && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

std::string readTable() {
    std::string table;
    const int descriptor = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return table;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(descriptor, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        table.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(descriptor);
    return table;
}

}  // namespace

std::string mountsAround(const std::string& path, const std::string& table) {
    std::string around;
    for (std::size_t start = 0; start < table.size();) {
        std::size_t end = table.find('\n', start);
        if (end == std::string::npos) end = table.size();
        const std::string_view line(table.data() + start, end - start);
        start = end + 1;
        // The mount point is the fifth field.
        std::size_t field = 0;
        // Each round moves past one space, so four rounds end at the fifth field. The inner check
        // keeps npos from being incremented, which would wrap it to 0 and restart at the line's
        // beginning.
        for (int skipped = 0; skipped < 4 && field != std::string_view::npos; ++skipped) {
            field = line.find(' ', field);
            if (field != std::string_view::npos) ++field;
        }
        if (field == std::string_view::npos) continue;
        const std::size_t fieldEnd = std::min(line.find(' ', field), line.size());
        const std::string point = unescaped(line.substr(field, fieldEnd - field));
        if (within(path, point) || within(point, path)) {
            around.append(line);
            around.push_back('\n');
        }
    }
    return around;
}

std::string mountsAround(const std::string& path) { return mountsAround(path, readTable()); }

}  // namespace OrvaServePlatform
