// The MCP server's process: learn where the tool lies and the environment once, then serve
// standard input until it ends, gathering the host for every call (from memory where a watch
// heard no change).

#include "Command/CurrentHost.h"
#include "Command/LiveHost.h"
#include "MCP/Server.h"
#include "MCP/Transport.h"
#include "Meetings/Store.h"
#include "Platform/EventLoop.h"
#include "Platform/Executable.h"
#include "Platform/Host.h"
#include "Platform/StandardStreams.h"
#include "Platform/StoreWatch.h"

#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

const std::string usage =
    "ov-serve-mcp serves Orvane meetings to agents over the Model Context Protocol (stdio).\n"
    "\n"
    "  ov-serve-mcp           serve: JSON-RPC messages on standard input, one per line\n"
    "  ov-serve-mcp --help    print this text\n"
    "\n"
    "An MCP client starts it; its tools are list_meetings, show_meeting, get_meeting_summary,\n"
    "search_meetings and meeting_access_status, and it serves the meetings as resources, the\n"
    "summarize_meeting prompt and the skill of the ov-serve beside it. It is read-only.\n";

}  // namespace

int main(int argc, char** argv) {
    // First of all: a closed standard stream would otherwise be taken by the next descriptor
    // opened (the file watch, a session file), and requests read from it or notes written to it.
    const OrvaServePlatform::ClosedStandardStreams closed = OrvaServePlatform::fillClosedStandardStreams();
    if (argc > 1) {
        const std::string argument = argv[1];
        if (argument == "--help" && argc == 2) return !closed.output && OrvaServeMCP::writeAll(STDOUT_FILENO, usage) ? 0 : 1;
        const std::string refusal = "ov-serve-mcp: unknown argument \"" + (argument == "--help" ? std::string(argv[2]) : argument) +
                                    "\". It takes none; an MCP client starts it.\n\n" + usage;
        OrvaServeMCP::writeAll(STDERR_FILENO, refusal);
        return 2;
    }

    // A client that went away must not kill the server with SIGPIPE; the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Requests come on standard input and replies go to standard output: without either, no
    // client is there to serve.
    const auto refuse = [](std::string_view stream, std::string_view why) {
        OrvaServeMCP::writeAll(STDERR_FILENO, "ov-serve-mcp: standard " + std::string(stream) + " is closed: " + std::string(why) +
                                                  " An MCP client starts the server with requests on standard input and "
                                                  "reads the replies from standard output.\n");
        return 1;
    };
    if (closed.input) return refuse("input", "no request can come.");
    if (closed.output) return refuse("output", "no reply could be written.");

    // The executable, its bundle and the environment do not change while the process lives.
    const std::string executable = OrvaServePlatform::realExecutablePath();
    const std::string bundleIdentifier = enclosingAppBundleIdentifier(executable);
    const auto environment = OrvaServePlatform::HostEnvironment::fromProcess();

    // What the host and the store hold is kept between calls while the watch hears no change.
    const auto say = [](const std::string& text) { OrvaServeMCP::writeAll(STDERR_FILENO, "ov-serve-mcp: " + text + "\n"); };
    std::string why;
    std::unique_ptr<OrvaServePlatform::StoreWatch> watch = OrvaServePlatform::systemStoreWatch(why);
    if (!watch) say("file watches are not available (" + why + "): every call looks at the store's files instead.");
    OrvaServeCommand::LiveHost live(executable, bundleIdentifier, environment, std::move(watch), say);

    OrvaServeMCP::Server server(
        [&](const std::function<void(const OrvaServeCommand::Host&)>& use) { live.gather(use); }, OV_SERVE_VERSION,
        OrvaServePlatform::executableBeside(executable, std::string(OrvaServeMeetings::toolName)), OrvaServeMCP::maxReplyBytes,
        OrvaServeMCP::StoreChanges{live.descriptor(), [&] { return live.takeChanges(); }, [&] { return live.hearsEverything(); },
                                   [&] { return live.changesWaiting(); }});
    // Asked to stop, the server ends in order: each open stream gets its last message first.
    const OrvaServePlatform::StopSignals stop;
    return OrvaServeMCP::serve(STDIN_FILENO, STDOUT_FILENO, server, OrvaServeMCP::maxLineBytes, stop.descriptor());
}
