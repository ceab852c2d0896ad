// Times an MCP server the way an agent host uses it: started once, initialised, then called
// many times, in the handshake era and with stateless requests that carry their revision. Prints one line per measure, "name milliseconds" or "name MiB", for
// scripts/bench.sh to put next to the command-line tool's times.
//
//   ov-serve-mcp-bench SERVER [--starts N] [--repeats N] [--calls N]
//   ov-serve-mcp-bench SERVER --listen N
//
// With --listen it measures only a subscriber of N meetings (the latest and N - 1 by their
// ids): how long its subscriptions/listen waits for the acknowledgement, and the longest a
// cheap request then waits while the server looks at the store for it, after the preferences
// are written again (nothing in the store changed) and after a folder comes and goes in the
// store. It writes to the store and the preferences, and leaves them as they were.
//
// The same server over HTTP (`--http 127.0.0.1:0`) is timed on one keep-alive connection next to
// stdio in the same run, and one shared server's memory serving 8 clients is set against 8 stdio
// servers' (each client on a connection of its own, the same calls).
//
// The server inherits this program's environment (HOME and the like choose the store).

#include "StdioServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <iterator>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Server = bench::StdioServer;
using bench::memoryOf;

// `SERVER --http 127.0.0.1:0`, and the port it says it serves at.
class HttpServerProcess {
public:
    explicit HttpServerProcess(const std::string& path) {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--http"), const_cast<char*>("127.0.0.1:0"), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("cannot start " + path);
        posix_spawn_file_actions_destroy(&actions);
        ::close(err[1]);
        std::string said;
        const std::string mark = "http://127.0.0.1:";
        while (said.find("/mcp") == std::string::npos) {
            char buffer[512];
            const ssize_t n = ::read(err[0], buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("the HTTP server said no URL: " + said);
            said.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(err[0]);
        port_ = std::atoi(said.c_str() + said.find(mark) + mark.size());
    }
    ~HttpServerProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// One keep-alive connection, posting each message as a request of its own, the way an MCP
// client's HTTP library does; only what the benchmark needs of HTTP/1.1 (replies with a
// Content-Length, which the server gives every JSON answer).
class HttpConnection {
public:
    explicit HttpConnection(int port) : port_(port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
        const int on = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~HttpConnection() { ::close(socket_); }

    std::string call(const std::string& body, const std::string& headers = {}) {
        const std::string message = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                    "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n" +
                                    (session_.empty() ? "" : "Mcp-Session-Id: " + session_ + "\r\n") + headers +
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (std::size_t sent = 0; sent < message.size();) {
            const ssize_t n = ::send(socket_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("the HTTP server stopped reading");
            sent += static_cast<std::size_t>(n);
        }
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) fill();
        const std::string head = pending_.substr(0, end);
        pending_.erase(0, end + 4);
        const auto value = [&head](const std::string& name) {
            std::string lower = head;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::size_t at = lower.find("\r\n" + name + ":");
            if (at == std::string::npos) return std::string();
            const std::size_t start = head.find_first_not_of(' ', at + name.size() + 3);
            return head.substr(start, head.find("\r\n", start) - start);
        };
        if (session_.empty()) session_ = value("mcp-session-id");
        const std::size_t length = static_cast<std::size_t>(std::atoll(value("content-length").c_str()));
        while (pending_.size() < length) fill();
        std::string reply = pending_.substr(0, length);
        pending_.erase(0, length);
        return reply;
    }

private:
    void fill() {
        char buffer[65536];
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) throw std::runtime_error("the HTTP server closed the connection");
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    int port_;
    int socket_ = -1;
    std::string session_;
    std::string pending_;
};

int nextId = 1;

std::string request(const std::string& method, const std::string& params) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(nextId++) + ",\"method\":\"" + method +
           "\",\"params\":" + params + "}";
}

std::string tool(const std::string& name, const std::string& arguments = "{}") {
    return request("tools/call", "{\"name\":\"" + name + "\",\"arguments\":" + arguments + "}");
}

// The same request in the stateless era: the revision and the client named in params._meta.
std::string modern(const std::string& method, const std::string& params) {
    const std::string meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                             R"("io.modelcontextprotocol/clientInfo":{"name":"bench","version":"1"},)"
                             R"("io.modelcontextprotocol/clientCapabilities":{}})";
    return request(method, params == "{}" ? "{" + meta + "}" : "{" + meta + "," + params.substr(1));
}

std::string modernTool(const std::string& name, const std::string& arguments = "{}") {
    return modern("tools/call", "{\"name\":\"" + name + "\",\"arguments\":" + arguments + "}");
}

void initialise(Server& server) {
    server.call(request("initialize", R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                                      R"("clientInfo":{"name":"bench","version":"1"}})"));
    server.call(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false);
}

// Milliseconds one call takes; a reply that is not a result is a failed benchmark.
double timed(Server& server, const std::string& line) {
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = server.call(line);
    const auto end = std::chrono::steady_clock::now();
    if (reply.find("\"result\"") == std::string::npos) throw std::runtime_error("not a result: " + reply.substr(0, 200));
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The cursor of the next page in a resources/list reply, or nothing on the last page. The
// server's cursors are opaque tokens without quotes or escapes.
std::string nextCursor(const std::string& reply) {
    const std::string key = "\"nextCursor\":\"";
    const std::size_t at = reply.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    return reply.substr(start, reply.find('"', start) - start);
}

// Milliseconds to list every resource, page after page, in the era `page` builds requests for.
double timedWalk(Server& server, const std::function<std::string(const std::string&)>& page) {
    const auto start = std::chrono::steady_clock::now();
    std::string cursor;
    do {
        const std::string reply = server.call(page(cursor.empty() ? "{}" : "{\"cursor\":\"" + cursor + "\"}"));
        if (reply.find("\"result\"") == std::string::npos) throw std::runtime_error("not a result: " + reply.substr(0, 200));
        cursor = nextCursor(reply);
    } while (!cursor.empty());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The reply to the request with the id `id` (a number), the notifications before it skipped.
std::string replyTo(Server& server, int id) {
    const std::string start = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
        std::string line = server.next();
        if (line.starts_with(start)) return line;
    }
}

// The subscriber's measures: see the top of this file.
void listenBench(const std::string& path, int uris) {
    const char* home = std::getenv("HOME");
    if (!home) throw std::runtime_error("HOME is not set");
    const std::string root = std::string(home) + "/.local/share/Orvane/Meetings";
    const std::string preferences = std::string(home) + "/.config/com.OrvaApp.app.plist";
    Server server(path);
    // The meetings' URIs, newest first, from the resources' first page.
    const std::string listed = server.call(modern("resources/list", "{}"));
    std::vector<std::string> subscribed{"orvane://meetings/latest"};
    const std::string key = "\"uri\":\"orvane:\\/\\/meetings\\/";
    for (std::size_t at = listed.find(key); at != std::string::npos && subscribed.size() < static_cast<std::size_t>(uris);
         at = listed.find(key, at + 1)) {
        const std::size_t id = at + key.size();
        subscribed.push_back("orvane://meetings/" + listed.substr(id, listed.find('"', id) - id));
    }
    std::string filter;
    for (const std::string& uri : subscribed) filter += (filter.empty() ? "\"" : ",\"") + uri + "\"";
    const auto start = std::chrono::steady_clock::now();
    const std::string acknowledged =
        server.call(modern("subscriptions/listen", "{\"notifications\":{\"resourcesListChanged\":true,\"resourceSubscriptions\":[" +
                                                       filter + "]}}"));
    const double ackMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (acknowledged.find("acknowledged") == std::string::npos) throw std::runtime_error("not acknowledged: " + acknowledged.substr(0, 200));
    std::printf("listen-uris %zu\nlisten-ack %.1f\n", subscribed.size(), ackMs);

    const std::string settings = [&] {
        std::ifstream in(preferences, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"listen-wait-preferences", [&] { std::ofstream(preferences, std::ios::binary | std::ios::trunc) << settings; }},
        {"listen-wait-folder", [&] {
             const std::string folder = root + "/zz-ov-serve-mcp-bench";
             ::mkdir(folder.c_str(), 0755);
             ::rmdir(folder.c_str());
         }},
    };
    for (const auto& change : changes) {
        double worst = 0;
        for (int round = 0; round < 3; ++round) {
            change.change();
            // Cheap requests one after another until well after the look.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            while (std::chrono::steady_clock::now() < until) {
                const int id = nextId;
                const auto sent = std::chrono::steady_clock::now();
                server.call(modern("server/discover", "{}"), false);
                replyTo(server, id);
                worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        std::printf("%s %.1f\n", change.name, worst);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVER [--starts N] [--repeats N] [--calls N] | --listen N\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    int starts = 10, repeats = 20, calls = 1000;
    for (int i = 2; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--starts") == 0) starts = value;
        else if (std::strcmp(argv[i], "--repeats") == 0) repeats = value;
        else if (std::strcmp(argv[i], "--calls") == 0) calls = value;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        for (int i = 2; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--listen") == 0) {
                listenBench(path, std::atoi(argv[i + 1]));
                return 0;
            }
        }
        // The first call of a fresh server reads the whole store, as the command-line tool does.
        std::vector<double> first;
        for (int i = 0; i < starts; ++i) {
            Server server(path);
            initialise(server);
            first.push_back(timed(server, tool("list_meetings")));
        }
        std::printf("first-list %.1f\n", median(first));

        Server server(path);
        initialise(server);
        timed(server, tool("list_meetings"));
        const struct {
            const char* name;
            std::string line;
        } repeated[] = {
            {"repeat-list", tool("list_meetings")},
            {"repeat-status", tool("meeting_access_status")},
            {"repeat-show", tool("show_meeting", R"({"id":"latest"})")},
            {"search", tool("search_meetings", R"({"query":"budget"})")},
            {"repeat-resource-read", request("resources/read", R"({"uri":"orvane://meetings/latest"})")},
            {"modern-repeat-list", modernTool("list_meetings")},
            {"modern-repeat-status", modernTool("meeting_access_status")},
            {"modern-repeat-show", modernTool("show_meeting", R"({"id":"latest"})")},
            {"modern-resource-read", modern("resources/read", R"({"uri":"orvane://meetings/latest"})")},
        };
        for (const auto& measure : repeated) {
            std::vector<double> times;
            for (int i = 0; i < repeats; ++i) times.push_back(timed(server, measure.line));
            std::printf("%s %.2f\n", measure.name, median(times));
        }
        // Every meeting as a resource: all pages of resources/list, in each era.
        const struct {
            const char* name;
            std::function<std::string(const std::string&)> page;
        } walks[] = {
            {"repeat-resource-list", [](const std::string& params) { return request("resources/list", params); }},
            {"modern-resource-list", [](const std::string& params) { return modern("resources/list", params); }},
        };
        for (const auto& walk : walks) {
            std::vector<double> times;
            for (int i = 0; i < repeats; ++i) times.push_back(timedWalk(server, walk.page));
            std::printf("%s %.2f\n", walk.name, median(times));
        }

        // Over HTTP, on one keep-alive connection, next to stdio in the same run: each call timed
        // in turn on both, so that the two medians see the same machine.
        {
            HttpServerProcess httpServer(path);
            HttpConnection connection(httpServer.port());
            connection.call(request("initialize", R"({"protocolVersion":"2025-11-25","capabilities":{},)"
                                                  R"("clientInfo":{"name":"bench","version":"1"}})"));
            connection.call(tool("list_meetings"));
            const auto httpTimed = [&connection](const std::string& line) {
                const auto start = std::chrono::steady_clock::now();
                const std::string reply = connection.call(line);
                if (reply.find("\"result\"") == std::string::npos) throw std::runtime_error("not a result: " + reply.substr(0, 200));
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            };
            const struct {
                const char* name;
                std::string line;
            } compared[] = {
                {"repeat-status", tool("meeting_access_status")},
                {"repeat-show", tool("show_meeting", R"({"id":"latest"})")},
                {"repeat-list", tool("list_meetings")},
            };
            for (const auto& measure : compared) {
                std::vector<double> overHttp, overStdio;
                for (int i = 0; i < repeats * 5; ++i) {
                    overHttp.push_back(httpTimed(measure.line));
                    overStdio.push_back(timed(server, measure.line));
                }
                std::printf("http-%s %.3f\nstdio-%s %.3f\n", measure.name, median(overHttp), measure.name, median(overStdio));
            }
        }

        // One shared HTTP server serving 8 clients against 8 stdio servers, the same calls each:
        // the shared server's peak against the sum of the eight peaks.
        {
            const std::string each[] = {
                tool("list_meetings"), tool("meeting_access_status"), tool("show_meeting", R"({"id":"latest"})"),
                tool("search_meetings", R"({"query":"friday","limit":5})"), request("resources/list", "{}"),
            };
            HttpServerProcess shared(path);
            std::vector<std::unique_ptr<HttpConnection>> clients;
            for (int c = 0; c < 8; ++c) {
                clients.push_back(std::make_unique<HttpConnection>(shared.port()));
                clients.back()->call(request("initialize", R"({"protocolVersion":"2025-11-25","capabilities":{},)"
                                                           R"("clientInfo":{"name":"bench","version":"1"}})"));
            }
            for (int round = 0; round < 20; ++round) {
                for (auto& client : clients) client->call(each[static_cast<std::size_t>(round) % std::size(each)]);
            }
            std::printf("http-shared-peak-rss %.1f\n", memoryOf(shared.pid()).second);
            double eight = 0;
            std::vector<std::unique_ptr<Server>> servers;
            for (int c = 0; c < 8; ++c) {
                servers.push_back(std::make_unique<Server>(path));
                initialise(*servers.back());
            }
            for (int round = 0; round < 20; ++round) {
                for (auto& one : servers) one->call(each[static_cast<std::size_t>(round) % std::size(each)]);
            }
            for (auto& one : servers) eight += one->memory().second;
            std::printf("stdio-eight-peak-rss %.1f\n", eight);
        }

        // A long session of mixed calls: memory after the first hundred and at the end.
        Server session(path);
        initialise(session);
        const std::string mixed[] = {
            tool("list_meetings"), tool("meeting_access_status"), tool("show_meeting", R"({"id":"latest"})"),
            tool("list_meetings", R"({"since":"2026-10-01","limit":50})"), tool("search_meetings", R"({"query":"friday","limit":5})"),
            tool("get_meeting_summary"), request("prompts/get", R"({"name":"summarize_meeting","arguments":{}})"),
            request("resources/list", "{}"), request("resources/read", R"({"uri":"orvane://meetings/latest"})"),
            modernTool("list_meetings"), modernTool("show_meeting", R"({"id":"latest"})"),
            modern("resources/list", "{}"), modern("resources/read", R"({"uri":"orvane://meetings/latest"})"),
        };
        double rssAt100 = 0;
        for (int i = 1; i <= calls; ++i) {
            session.call(mixed[static_cast<std::size_t>(i) % std::size(mixed)]);
            if (i == 100) rssAt100 = session.memory().first;
        }
        const auto [rss, peak] = session.memory();
        std::printf("rss-at-100 %.1f\nrss-at-end %.1f\npeak-rss %.1f\n", rssAt100, rss, peak);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ov-serve-mcp-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
