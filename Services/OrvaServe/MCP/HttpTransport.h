#pragma once
// MCP's Streamable HTTP transport: one process serving any number of clients at /mcp, both
// eras on the one endpoint. The handshake revisions get sessions (Mcp-Session-Id) with a GET
// stream of their notifications; the stateless revision gets one request per POST and a
// response stream for each subscriptions/listen. Every client shares one live host, and so one
// cache and one watch of the store.

#include "MCP/HttpChecks.h"
#include "MCP/ReplyBound.h"
#include "Platform/FileManager.h"
#include "Platform/HttpServer.h"
#include "Platform/Listening.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace OrvaServeCommand {
class LiveHost;
}

namespace OrvaServeMCP {

// The one path the server answers at.
inline constexpr std::string_view mcpPath = "/mcp";

struct HttpServing {
    std::string version;                       // serverInfo's version
    std::optional<std::string> skillToolPath;  // the CLI whose skill is served
    std::size_t replyBound = maxReplyBytes;
    HttpAccess access;
    OrvaServePlatform::HttpLimits limits{};
    // Threads that answer requests: a slow call holds one of them, and the others go on.
    unsigned workers = 4;
    // Subscription streams of the stateless revision open at once, over all clients.
    std::size_t maxListenStreams = 256;
    // How often an open stream gets a comment when nothing else is written on it.
    std::chrono::seconds keepAlive{15};
};

// Serves MCP on `listener` until `stop` (unless negative) is readable, with the host of `live`
// for every call. The live host is used by one call at a time; a search runs beside other calls
// on `unsharedFiles` without the store's cache (the lock is held only while its host is
// gathered). `say` gets one line (no line feed) once the server accepts connections, holding its
// URL, and any line about a failure. When stopped, each open subscription stream gets its last
// message and each GET stream ends before the server does. Returns 0, or 1 when the HTTP library
// could not start.
int serveHttp(OrvaServePlatform::Listener listener, const HttpServing& serving, OrvaServeCommand::LiveHost& live,
              const OrvaServePlatform::FileManager& unsharedFiles, int stop,
              const std::function<void(const std::string&)>& say);

}  // namespace OrvaServeMCP
