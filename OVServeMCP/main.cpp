// The MCP server's process: learn where the tool lies and the environment once, then serve
// standard input until it ends (or, with --http, clients over HTTP until stopped), gathering the
// host for every call (from memory where a watch heard no change).

#include "Command/CurrentHost.h"
#include "Command/LiveHost.h"
#include "MCP/HttpArguments.h"
#include "MCP/HttpTransport.h"
#include "MCP/Server.h"
#include "MCP/Transport.h"
#include "Meetings/Store.h"
#include "Platform/EventLoop.h"
#include "Platform/Executable.h"
#include "Platform/Host.h"
#include "Platform/Listening.h"
#include "Platform/StandardStreams.h"
#include "Platform/StoreWatch.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

const std::string usage =
    "ov-serve-mcp serves Orvane meetings to agents over the Model Context Protocol.\n"
    "\n"
    "  ov-serve-mcp                        serve: JSON-RPC messages on standard input, one per line\n"
    "  ov-serve-mcp --http [HOST:]PORT     serve every client over HTTP at http://HOST:PORT/mcp\n"
    "               [--allow-host NAME]... [--allow-origin ORIGIN]...\n"
    "  ov-serve-mcp --http systemd         serve the socket systemd passes (socket activation)\n"
    "  ov-serve-mcp --help                 print this text\n"
    "\n"
    "An MCP client starts it, or connects to the one HTTP server; its tools are list_meetings,\n"
    "show_meeting, get_meeting_summary, search_meetings and meeting_access_status, and it serves the\n"
    "meetings as resources, the summarize_meeting prompt and the skill of the ov-serve beside it. It\n"
    "is read-only. HOST is 127.0.0.1 unless given; any other than a loopback address needs a token\n"
    "in OV_SERVE_MCP_TOKEN, which every request then sends as Authorization: Bearer.\n";

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a closed standard stream would otherwise be taken by the next descriptor
    // opened (the file watch, a session file, a socket), and requests read from it or notes
    // written to it.
    const OrvaServePlatform::ClosedStandardStreams closed = OrvaServePlatform::fillClosedStandardStreams();
    const auto say = [](const std::string& text) { OrvaServeMCP::writeAll(STDERR_FILENO, "ov-serve-mcp: " + text + "\n"); };
    std::string why;
    const std::optional<OrvaServeMCP::ServeArguments> arguments =
        OrvaServeMCP::serveArgumentsOf(std::vector<std::string>(argv + 1, argv + argc), why);
    if (!arguments) {
        OrvaServeMCP::writeAll(STDERR_FILENO, "ov-serve-mcp: " + why + ".\n\n" + usage);
        return 2;
    }
    if (arguments->help) return !closed.output && OrvaServeMCP::writeAll(STDOUT_FILENO, usage) ? 0 : 1;

    // A client that went away must not kill the server with SIGPIPE; the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Over standard streams, requests come on standard input and replies go to standard output:
    // without either, no client is there to serve. Over HTTP neither is used.
    const auto refuse = [](std::string_view stream, std::string_view reason) {
        OrvaServeMCP::writeAll(STDERR_FILENO, "ov-serve-mcp: standard " + std::string(stream) + " is closed: " + std::string(reason) +
                                                  " An MCP client starts the server with requests on standard input and "
                                                  "reads the replies from standard output.\n");
        return 1;
    };
    if (!arguments->http && closed.input) return refuse("input", "no request can come.");
    if (!arguments->http && closed.output) return refuse("output", "no reply could be written.");

    // Where to listen is settled, and refused, before anything is read: a server that may not
    // listen opens nothing.
    std::optional<OrvaServePlatform::Listener> listener;
    OrvaServeMCP::HttpServing serving;
    if (arguments->http) {
        std::optional<std::string> token = environmentValue("OV_SERVE_MCP_TOKEN");
        if (token && token->empty()) token.reset();
        std::optional<OrvaServePlatform::ListenAddress> address;
        if (*arguments->http == "systemd") {
            listener = OrvaServePlatform::inheritedListener(environmentValue("LISTEN_PID"), environmentValue("LISTEN_FDS"),
                                                            static_cast<long>(::getpid()), why);
            // What was passed is for this process only, not for anything it might start.
            ::unsetenv("LISTEN_PID");
            ::unsetenv("LISTEN_FDS");
            ::unsetenv("LISTEN_FDNAMES");
            if (!listener) {
                say("--http systemd: " + why + ".");
                return 1;
            }
            address = listener->address;
        } else {
            address = OrvaServePlatform::listenAddressOf(*arguments->http);
        }
        if (!OrvaServePlatform::isLoopbackAddress(address->host) && !token) {
            say("refusing to serve on " + address->host +
                ", which other machines can reach, without a token: set OV_SERVE_MCP_TOKEN to a secret every client "
                "sends as \"Authorization: Bearer <token>\" (see ov-serve-mcp(1)).");
            return 1;
        }
        if (!listener) {
            listener = OrvaServePlatform::listenOn(*address, why);
            if (!listener) {
                say("cannot listen on " + *arguments->http + ": " + why + ".");
                return 1;
            }
        }
        serving.version = OV_SERVE_VERSION;
        serving.access = {OrvaServePlatform::isLoopbackAddress(listener->address.host), arguments->allowedHosts,
                          arguments->allowedOrigins, token};
    }

    // The executable, its bundle and the environment do not change while the process lives.
    const std::string executable = OrvaServePlatform::realExecutablePath();
    const std::string bundleIdentifier = enclosingAppBundleIdentifier(executable);
    const auto environment = OrvaServePlatform::HostEnvironment::fromProcess();

    // What the host and the store hold is kept between calls while the watch hears no change.
    std::unique_ptr<OrvaServePlatform::StoreWatch> watch = OrvaServePlatform::systemStoreWatch(why);
    if (!watch) say("file watches are not available (" + why + "): every call looks at the store's files instead.");
    OrvaServeCommand::LiveHost live(executable, bundleIdentifier, environment, std::move(watch), say);
    const std::optional<std::string> skillToolPath =
        OrvaServePlatform::executableBeside(executable, std::string(OrvaServeMeetings::toolName));
    // Asked to stop, the server ends in order: each open stream gets its last message first.
    const OrvaServePlatform::StopSignals stop;

    if (listener) {
        serving.skillToolPath = skillToolPath;
        const OrvaServePlatform::RealFileManager files(environment);
        return OrvaServeMCP::serveHttp(std::move(*listener), serving, live, files, stop.descriptor(), say);
    }

    OrvaServeMCP::Server server(
        [&](const std::function<void(const OrvaServeCommand::Host&)>& use) { live.gather(use); }, OV_SERVE_VERSION, skillToolPath,
        OrvaServeMCP::maxReplyBytes,
        OrvaServeMCP::StoreChanges{live.descriptor(), [&] { return live.takeChanges(); }, [&] { return live.hearsEverything(); },
                                   [&] { return live.changesWaiting(); }});
    return OrvaServeMCP::serve(STDIN_FILENO, STDOUT_FILENO, server, OrvaServeMCP::maxLineBytes, stop.descriptor());
}
