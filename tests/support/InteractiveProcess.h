#pragma once
// Drives a long-running program the way an MCP client does: writes lines to its standard
// input, reads its standard output line by line, and ends it; every wait is bounded, so a hang
// fails its test instead of stalling the suite. Standard output can also be closed or sent to
// a file or device, to see how the program takes a reader that is gone.

#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace InteractiveProcess {

struct Exit {
    int exitCode = -1;  // -1 when it ended by a signal or was killed
    int signal = 0;
    bool killed = false;  // it outlived the bound and was killed
};

class Process {
public:
    // Starts `program` with exactly `environment`. `stdoutPath`: nothing for a pipe this object
    // reads, "-" for a closed standard output, else a path opened for writing. With
    // `nonBlockingInput` the program's standard input is opened non-blocking.
    Process(const std::string& program, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment,
            const std::optional<std::string>& stdoutPath = std::nullopt, bool nonBlockingInput = false) {
        // Writing to a program that is gone must fail, not end the test binary.
        std::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (nonBlockingInput && fcntl(in[0], F_SETFL, O_NONBLOCK) != 0) throw std::runtime_error("fcntl");
        if (!stdoutPath && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        char errTemplate[] = "/tmp/ov-serve-stderr-XXXXXX";
        errFile_ = mkostemp(errTemplate, O_CLOEXEC);
        if (errFile_ < 0) throw std::runtime_error("mkostemp");
        unlink(errTemplate);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (!stdoutPath) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else if (*stdoutPath == "-") {
            posix_spawn_file_actions_addclose(&actions, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, stdoutPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_adddup2(&actions, errFile_, 2);
        const int spawned = TestSupport::spawnProgram(program, arguments, environment, actions, pid_);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        if (out[1] >= 0) close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (spawned != 0) throw std::runtime_error("cannot start " + program);
    }

    ~Process() {
        closeInput();
        closeOutput();
        if (!waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(errFile_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all of `bytes`, blocking while the program does not read; false once it cannot
    // take them (its input is closed).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = write(input_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // The next line of standard output without its line feed; nothing at its end or when no
    // whole line came within `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const std::size_t feed = buffered_.find('\n'); feed != std::string::npos) {
                std::string line = buffered_.substr(0, feed);
                buffered_.erase(0, feed + 1);
                return line;
            }
            if (output_ < 0) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0) {
                closeOutput();
                continue;
            }
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The next line that is not a notification (one the server sends on its own, which starts
    // with {"jsonrpc":"2.0","method":), as readLine gives it; the notifications passed on the
    // way are kept in `notifications`.
    std::optional<std::string> readReply(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::optional<std::string> line = readLine(std::max(left, std::chrono::milliseconds(0)));
            if (!line || !line->starts_with(R"({"jsonrpc":"2.0","method":)")) return line;
            notifications.push_back(std::move(*line));
        }
    }
    std::vector<std::string> notifications;

    void closeInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    // Stops reading: the program's next write to standard output fails.
    void closeOutput() {
        if (output_ >= 0) close(output_);
        output_ = -1;
    }

    // The peak resident set size of the running program, in KiB (VmHWM), or -1.
    long peakResidentKiB() const { return statusKiB("VmHWM:"); }
    // Its resident set size now, in KiB (VmRSS), or -1.
    long residentKiB() const { return statusKiB("VmRSS:"); }

    // Closes standard input and waits for the end, killing the program after `limit`. Standard
    // output is drained meanwhile, so that a program blocked on it can finish, unless `drain` is
    // false.
    Exit wait(std::chrono::seconds limit = std::chrono::seconds(60), bool drain = true) {
        closeInput();
        Exit result;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (done < 0 && errno != EINTR) return result;
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                result.killed = true;
                break;
            }
            if (drain && output_ >= 0) {
                pollfd ready{output_, POLLIN, 0};
                if (poll(&ready, 1, 5) > 0) {
                    char chunk[65536];
                    const ssize_t n = read(output_, chunk, sizeof chunk);
                    if (n > 0) buffered_.append(chunk, static_cast<std::size_t>(n));
                    else closeOutput();
                }
            } else {
                usleep(2000);
            }
        }
        waited_ = true;
        if (WIFEXITED(status) && !result.killed) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status) && !result.killed) result.signal = WTERMSIG(status);
        return result;
    }

    // Everything written on standard error so far.
    std::string errorText() const {
        std::string text;
        char chunk[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(errFile_, chunk, sizeof chunk, at);
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
            at += n;
        }
        return text;
    }

private:
    // A size the kernel gives in /proc/<pid>/status, like "VmRSS:", in KiB; -1 when absent.
    long statusKiB(std::string_view field) const {
        FILE* status = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
        if (!status) return -1;
        long kib = -1;
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::string_view(line).starts_with(field)) kib = std::strtol(line + field.size(), nullptr, 10);
        }
        std::fclose(status);
        return kib;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errFile_ = -1;
    bool waited_ = false;
    std::string buffered_;
};

}  // namespace InteractiveProcess
