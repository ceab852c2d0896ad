#pragma once
// What a long-lived server waits on: descriptors that become readable, a time on a clock that
// only goes forward, and the signals that ask it to stop.

#include <chrono>
#include <optional>
#include <vector>

namespace OrvaServePlatform {

using MonotonicClock = std::chrono::steady_clock;

// Waits until one of `descriptors` is readable (or at its end, or failed), until `deadline`
// passes (none: no limit), or until a caught signal interrupts the wait; negative descriptors
// are left out. Says, for each descriptor, whether it is ready now.
std::vector<bool> waitForReadable(const std::vector<int>& descriptors,
                                  std::optional<MonotonicClock::time_point> deadline);

// True when `descriptor` is readable now, without waiting; false for a negative one.
bool readableNow(int descriptor);

// SIGTERM and SIGINT, caught while the object lives: instead of ending the process, each makes
// descriptor() readable and interrupts a system call that is waiting in this thread (a write to
// a reader that does not read, for one), so that the caller can end in order. One object at a
// time; the signals' earlier handling comes back when it is destroyed.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable once a stop signal came; -1 when the signals could not be caught.
    int descriptor() const;
};

}  // namespace OrvaServePlatform
