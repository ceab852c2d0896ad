#pragma once
// An MCP server started over its standard streams, as an agent host starts one, for the
// benchmark drivers: lines written to its input, lines read from its output.

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

// The resident set of a process now and at its peak, MiB.
inline std::pair<double, double> memoryOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    double rss = 0, peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::strtod(line.c_str() + 6, nullptr) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::strtod(line.c_str() + 6, nullptr) / 1024;
    }
    return {rss, peak};
}

class StdioServer {
public:
    // `path` started with this program's environment (HOME and the like choose the store).
    explicit StdioServer(const std::string& path) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        const int started = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (started != 0) {
            ::close(to_);
            ::close(from_);
            throw std::runtime_error("cannot start " + path);
        }
    }
    ~StdioServer() {
        // The end of its input, then whatever it still writes (a stream's last message), read
        // to the end so that it ends in order.
        ::close(to_);
        char buffer[65536];
        while (::read(from_, buffer, sizeof buffer) > 0) {
        }
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    StdioServer(const StdioServer&) = delete;
    StdioServer& operator=(const StdioServer&) = delete;

    pid_t pid() const { return pid_; }

    // Sends one message and, for a request (`reply`), returns the next line.
    std::string call(const std::string& line, bool reply = true) {
        const std::string message = line + "\n";
        for (std::size_t sent = 0; sent < message.size();) {
            const ssize_t n = ::write(to_, message.data() + sent, message.size() - sent);
            if (n <= 0) throw std::runtime_error("the server stopped reading");
            sent += static_cast<std::size_t>(n);
        }
        return reply ? next() : std::string();
    }

    // Sends one request and returns the next line that is not a notification.
    std::string answer(const std::string& line) {
        call(line, false);
        for (;;) {
            std::string reply = next();
            if (!reply.starts_with(R"({"jsonrpc":"2.0","method":)")) return reply;
        }
    }

    // The next line the server writes.
    std::string next() {
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            char buffer[65536];
            const ssize_t n = ::read(from_, buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("the server stopped answering");
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Its resident set now and at its peak, MiB.
    std::pair<double, double> memory() const { return memoryOf(pid_); }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string pending_;
};

}  // namespace bench
