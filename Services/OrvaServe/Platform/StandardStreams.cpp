#include "Platform/StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace OrvaServePlatform {

namespace {

bool isClosed(int descriptor) { return ::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF; }

// Opens /dev/null as `descriptor`, the lowest closed one; left closed when it cannot be had.
void fill(int descriptor, int flags) {
    const int opened = ::open("/dev/null", flags);
    // Lower descriptors are all open by now, so the one opened is this one; anything else would
    // be a descriptor no one asked for.
    if (opened >= 0 && opened != descriptor) ::close(opened);
}

}  // namespace

ClosedStandardStreams fillClosedStandardStreams() {
    // Standard streams are inherited as they are, so none of these is closed on exec.
    ClosedStandardStreams closed;
    closed.input = isClosed(STDIN_FILENO);
    if (closed.input) fill(STDIN_FILENO, O_RDONLY);
    closed.output = isClosed(STDOUT_FILENO);
    if (closed.output) fill(STDOUT_FILENO, O_WRONLY);
    closed.error = isClosed(STDERR_FILENO);
    if (closed.error) fill(STDERR_FILENO, O_WRONLY);
    return closed;
}

}  // namespace OrvaServePlatform
