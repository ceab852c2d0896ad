// The MCP server's process: learn where the tool lies and the environment once, then serve
// standard input until it ends, gathering the host afresh for every call.

#include "MCP/Server.h"
#include "MCP/Transport.h"
#include "Meetings/StoreCache.h"
#include "OVServe/HostContext.h"
#include "Platform/Executable.h"
#include "Platform/Host.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string usage =
    "ov-serve-mcp serves Orvane meetings to agents over the Model Context Protocol (stdio).\n"
    "\n"
    "  ov-serve-mcp           serve: JSON-RPC messages on standard input, one per line\n"
    "  ov-serve-mcp --help    print this text\n"
    "\n"
    "An MCP client starts it; its tools are list_meetings, show_meeting, get_meeting_summary,\n"
    "search_meetings and meeting_access_status. It is read-only.\n";

// The CLI installed beside this executable, as that CLI names itself (every link resolved);
// nothing when there is no executable regular file there.
std::optional<std::string> cliBeside(const std::string& executable) {
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string sibling = executable.substr(0, slash + 1) + "ov-serve";
    char resolved[PATH_MAX];
    struct stat status;
    if (!::realpath(sibling.c_str(), resolved) || ::stat(resolved, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(resolved, X_OK) != 0)
        return std::nullopt;
    return std::string(resolved);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string argument = argv[1];
        if (argument == "--help" && argc == 2) return OrvaServeMCP::writeAll(STDOUT_FILENO, usage) ? 0 : 1;
        const std::string refusal = "ov-serve-mcp: unknown argument \"" + (argument == "--help" ? std::string(argv[2]) : argument) +
                                    "\". It takes none; an MCP client starts it.\n\n" + usage;
        OrvaServeMCP::writeAll(STDERR_FILENO, refusal);
        return 2;
    }

    // A client that went away must not kill the server with SIGPIPE; the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);

    // The executable, its bundle and the environment do not change while the process lives.
    const std::string executable = OrvaServePlatform::realExecutablePath();
    const std::string bundleIdentifier = enclosingAppBundleIdentifier(executable);
    const auto environment = OrvaServePlatform::HostEnvironment::fromProcess();
    OrvaServeMeetings::StoreCache cache;

    OrvaServeMCP::Server server(
        [&](const std::function<void(const OrvaServeCommand::Host&)>& use) {
            withCurrentHost(executable, bundleIdentifier, environment, &cache, use);
        },
        OV_SERVE_VERSION, cliBeside(executable));
    return OrvaServeMCP::serve(STDIN_FILENO, STDOUT_FILENO, server);
}
