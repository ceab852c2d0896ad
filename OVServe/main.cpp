// The whole life of one run: gather the host context once, dispatch, write one text, exit.

#include "Command/Run.h"
#include "Command/CurrentHost.h"
#include "Platform/Executable.h"
#include "Platform/Host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

// Writes all of `bytes`, retrying short writes; false when the stream refused them.
bool writeAll(int descriptor, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string executable = OrvaServePlatform::realExecutablePath();
    const std::string bundleIdentifier = enclosingAppBundleIdentifier(executable);

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    const auto environment = OrvaServePlatform::HostEnvironment::fromProcess();
    OrvaServeCommand::Result result;
    withCurrentHost(executable, bundleIdentifier, environment, nullptr, [&](const OrvaServeCommand::Host& host) {
        result = OrvaServeCommand::answer(arguments, host, false).result;
    });

    // A reader that went away must not kill the tool with SIGPIPE; the write just fails.
    std::signal(SIGPIPE, SIG_IGN);
    const int stream = result.exitCode == 0 ? STDOUT_FILENO : STDERR_FILENO;
    // Output that could not be written (a full disk, a closed stream) is not a success.
    if (!writeAll(stream, result.output + "\n") && result.exitCode == 0) return 1;
    return result.exitCode;
}
