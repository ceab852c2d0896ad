#include "Platform/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace OrvaServePlatform {

namespace {

// A signal handler reaches nothing but globals; these are the stop signals' pipe ends.
int stopRead = -1;
int stopWrite = -1;

extern "C" void onStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // The pipe is non-blocking: once a byte waits, more say nothing new.
    [[maybe_unused]] const ssize_t n = ::write(stopWrite, &byte, 1);
    errno = saved;
}

struct sigaction previousTerm {};
struct sigaction previousInt {};

}  // namespace

std::vector<bool> waitForReadable(const std::vector<int>& descriptors,
                                  std::optional<MonotonicClock::time_point> deadline) {
    std::vector<pollfd> polled;
    polled.reserve(descriptors.size());
    for (const int descriptor : descriptors) polled.push_back(pollfd{descriptor, POLLIN, 0});
    int timeout = -1;
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - MonotonicClock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
    }
    std::vector<bool> ready(descriptors.size(), false);
    // An interruption by a signal ends the wait with nothing ready: the caller looks again.
    if (::poll(polled.data(), polled.size(), timeout) <= 0) return ready;
    for (std::size_t i = 0; i < polled.size(); ++i) ready[i] = polled[i].fd >= 0 && polled[i].revents != 0;
    return ready;
}

bool readableNow(int descriptor) {
    if (descriptor < 0) return false;
    pollfd polled{descriptor, POLLIN, 0};
    return ::poll(&polled, 1, 0) > 0;
}

StopSignals::StopSignals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    stopRead = ends[0];
    stopWrite = ends[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write blocked on a reader that went quiet returns, so the stop is seen.
    action.sa_flags = 0;
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGINT, &action, &previousInt);
}

StopSignals::~StopSignals() {
    if (stopRead < 0) return;
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::close(stopRead);
    ::close(stopWrite);
    stopRead = stopWrite = -1;
}

int StopSignals::descriptor() const { return stopRead; }

}  // namespace OrvaServePlatform
