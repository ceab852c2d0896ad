#pragma once
// Runs the built tool the way a caller that cannot trust it would: standard output captured,
// closed, sent to a file or device, or read only in part; and killed, with the run marked,
// if it has not ended within a bound, so that a hang fails its test instead of stalling the
// suite.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace WatchedProcess {

// Where standard output goes.
struct Output {
    enum class Kind { capture, closed, path, partialReader };
    Kind kind = Kind::capture;
    std::string path;            // for `path`: opened for writing
    std::size_t readBytes = 0;   // for `partialReader`: bytes read before the pipe is closed

    static Output capture() { return {}; }
    static Output closed() { return {Kind::closed, {}, 0}; }
    static Output file(std::string path) { return {Kind::path, std::move(path), 0}; }
    static Output readerThatStopsAfter(std::size_t bytes) { return {Kind::partialReader, {}, bytes}; }
};

struct Result {
    std::string out;  // what was read of standard output
    std::string err;
    int exitCode = -1;  // -1 when it ended by a signal
    int signal = 0;     // the signal that ended it, or 0
    bool killed = false;  // true when it outlived `limit` and was killed
};

// Runs `program` with `arguments` and exactly `environment`, standard input from /dev/null.
inline Result run(const std::string& program, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment, const Output& output = Output::capture(),
                  std::chrono::seconds limit = std::chrono::seconds(120)) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const bool piped = output.kind == Output::Kind::capture || output.kind == Output::Kind::partialReader;
    if (piped && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (piped) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    } else if (output.kind == Output::Kind::closed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The child starts with default signal handling whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argvStorage{program};
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStorage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStorage;
    for (const auto& [key, value] : environment) envStorage.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(errPipe[1]);
    if (piped) close(outPipe[1]);
    if (spawned != 0) {
        close(errPipe[0]);
        if (piped) close(outPipe[0]);
        throw std::runtime_error("cannot start " + program);
    }

    Result result;
    pollfd fds[2] = {{piped ? outPipe[0] : -1, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    const auto stillOpen = [&] { return fds[0].fd >= 0 || fds[1].fd >= 0; };
    while (stillOpen()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::size_t want = sizeof buffer;
            if (i == 0 && output.kind == Output::Kind::partialReader) want = std::min(want, output.readBytes - result.out.size());
            const ssize_t n = want == 0 ? 0 : read(fds[i].fd, buffer, want);
            if (n > 0) sinks[i]->append(buffer, static_cast<std::size_t>(n));
            // The partial reader goes away once it has its bytes, with the writer still writing.
            const bool readerDone = i == 0 && output.kind == Output::Kind::partialReader &&
                                    result.out.size() >= output.readBytes;
            if (n <= 0 || readerDone) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    // Once both streams are closed the child can still hang; wait for it within the bound too.
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, result.killed ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            result.killed = true;
        } else {
            usleep(1000);
        }
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace WatchedProcess
