#include "Platform/StandardStreams.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// True when `descriptor` is /dev/null; nothing here allocates, since it runs in a child forked
// from a process that may have other threads.
bool isDevNull(int descriptor) {
    char link[] = "/proc/self/fd/0";
    link[sizeof link - 2] = static_cast<char>('0' + descriptor);
    char path[PATH_MAX];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return std::strcmp(path, "/dev/null") == 0;
}

TEST(StandardStreams, EachClosedOneGetsDevNullAndTheNextDescriptorOpenedIsNoneOfThem) {
    struct Case {
        bool input, output, error;  // closed at the start
    };
    const Case cases[] = {{true, false, false}, {false, true, false}, {false, false, true}, {true, false, true}, {true, true, true},
                          {false, false, false}};
    for (const Case& c : cases) {
        // In a child of its own: the test runner keeps its streams.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each check that fails is one bit of the exit status.
            int failed = 0;
            if (c.input) close(STDIN_FILENO);
            if (c.output) close(STDOUT_FILENO);
            if (c.error) close(STDERR_FILENO);
            const OrvaServePlatform::ClosedStandardStreams closed = OrvaServePlatform::fillClosedStandardStreams();
            if (closed.input != c.input || closed.output != c.output || closed.error != c.error) failed |= 1;
            const bool wasClosed[] = {c.input, c.output, c.error};
            for (int descriptor = 0; descriptor < 3; ++descriptor) {
                if (wasClosed[descriptor] && !isDevNull(descriptor)) failed |= 2;
            }
            if (c.input && (fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) != O_RDONLY) failed |= 4;
            if (c.output && (fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) != O_WRONLY) failed |= 4;
            // What is opened next takes a number above the standard streams.
            const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (next <= STDERR_FILENO) failed |= 8;
            _exit(failed);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "closed: " << c.input << c.output << c.error;
    }
}

}  // namespace
