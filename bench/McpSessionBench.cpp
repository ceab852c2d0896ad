// Times an MCP server the way an agent host uses it: started once, initialised, then called
// many times, in the handshake era and with stateless requests that carry their revision. Prints one line per measure, "name milliseconds" or "name MiB", for
// scripts/bench.sh to put next to the command-line tool's times.
//
//   ov-serve-mcp-bench SERVER [--starts N] [--repeats N] [--calls N]
//
// The server inherits this program's environment (HOME and the like choose the store).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

class Server {
public:
    explicit Server(const std::string& path) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start " + path);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Server() {
        ::close(to_);
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    // Sends one message and, for a request, returns the reply line.
    std::string call(const std::string& line, bool reply = true) {
        const std::string message = line + "\n";
        std::size_t sent = 0;
        while (sent < message.size()) {
            const ssize_t n = ::write(to_, message.data() + sent, message.size() - sent);
            if (n <= 0) throw std::runtime_error("the server stopped reading");
            sent += static_cast<std::size_t>(n);
        }
        if (!reply) return {};
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string answer = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return answer;
            }
            char buffer[65536];
            const ssize_t n = ::read(from_, buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("the server stopped answering");
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // The resident set now and at its peak, MiB.
    std::pair<double, double> memory() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        double rss = 0, peak = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) rss = std::strtod(line.c_str() + 6, nullptr) / 1024;
            if (line.rfind("VmHWM:", 0) == 0) peak = std::strtod(line.c_str() + 6, nullptr) / 1024;
        }
        return {rss, peak};
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVER [--starts N] [--repeats N] [--calls N]\n", argv[0]);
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
