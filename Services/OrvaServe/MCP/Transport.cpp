#include "MCP/Transport.h"

#include "Platform/FreedMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

namespace OrvaServeMCP {

namespace {
constexpr std::size_t chunkBytes = 64 * 1024;

// The allocator keeps what a call freed for later use, so a server that once answered a big
// call would hold that much for the rest of its life. Once the process holds a few megabytes
// more than after the last time, what is free goes back to the system; below that it stays,
// since memory given back and mapped again by the next call costs more than a call answered
// from memory takes.
constexpr std::size_t heldAboveBytes = std::size_t{8} << 20;

// The resident set of this process, asked after every reply: the file that tells it stays open,
// so that each time is one read and no path lookup.
class ResidentSize {
public:
    ResidentSize() : status_(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC)) {}
    ~ResidentSize() {
        if (status_ >= 0) ::close(status_);
    }
    ResidentSize(const ResidentSize&) = delete;
    ResidentSize& operator=(const ResidentSize&) = delete;

    // In bytes; 0 when it cannot be had.
    std::size_t bytes() const {
        if (status_ < 0) return 0;
        char text[128];
        const ssize_t n = ::pread(status_, text, sizeof text - 1, 0);
        if (n <= 0) return 0;
        text[n] = '\0';
        // The second field counts resident pages.
        const char* field = std::strchr(text, ' ');
        return field ? std::strtoull(field + 1, nullptr, 10) * pageBytes_ : 0;
    }

private:
    int status_;
    std::size_t pageBytes_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
};

// Gives freed memory back when the process grew past the bound since the last time.
void giveBackWhenGrown(const ResidentSize& resident, std::size_t& residentAfter) {
    if (resident.bytes() <= residentAfter + heldAboveBytes) return;
    OrvaServePlatform::giveBackFreedMemory();
    residentAfter = resident.bytes();
}
}  // namespace

LineReader::LineReader(ByteSource source, std::size_t bound, ReadyCheck ready)
    : source_(std::move(source)), bound_(bound), ready_(std::move(ready)) {}

std::optional<Line> LineReader::next() { return read(true); }

std::optional<Line> LineReader::nextReady() { return read(false); }

std::optional<Line> LineReader::read(bool wait) {
    // A line that ends here: its text, or the overlong mark; nothing for an empty line.
    const auto frame = [this](std::size_t length) -> std::optional<Line> {
        std::string_view text(pending_.data() + start_, length);
        if (text.ends_with('\r')) text.remove_suffix(1);
        const bool overlong = discarding_ || text.size() > bound_;
        discarding_ = false;
        if (overlong) return Line{std::string(), true};
        if (text.empty()) return std::nullopt;
        return Line{std::string(text), false};
    };
    for (;;) {
        const std::size_t feed = pending_.find('\n', start_);
        if (feed != std::string::npos) {
            std::optional<Line> line = frame(feed - start_);
            start_ = feed + 1;
            if (line) return line;
            continue;
        }
        pending_.erase(0, start_);
        start_ = 0;
        // No line feed yet: past the bound the bytes are dropped, keeping only the mark (and a
        // last byte, which may be the "\r" of a "\r\n" split across reads).
        if (pending_.size() > bound_ + 1) {
            discarding_ = true;
            pending_.erase(0, pending_.size() - 1);
        }
        if (ended_) {
            // The stream ended inside a line: it is served as if its line feed had come.
            std::optional<Line> line;
            if (!pending_.empty() || discarding_) line = frame(pending_.size());
            pending_.clear();
            if (line) return line;
            return std::nullopt;
        }
        if (!wait && ready_ && !ready_()) return std::nullopt;
        const std::size_t size = pending_.size();
        pending_.resize(size + chunkBytes);
        ssize_t n;
        do {
            n = source_(pending_.data() + size, chunkBytes);
        } while (n < 0 && errno == EINTR);
        pending_.resize(size + static_cast<std::size_t>(n > 0 ? n : 0));
        // A non-blocking source with nothing yet: not an error, and not the end.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
        if (n == 0) ended_ = true;
        if (n < 0) {
            // Whatever was read before the error is not a message the client finished.
            ended_ = true;
            failed_ = true;
            pending_.clear();
            discarding_ = false;
        }
    }
}

Written writeUntilStopped(int descriptor, std::string_view bytes, int stop) {
    std::size_t written = 0;
    const auto ended = [&written](Written::End end) { return Written{end, written}; };
    while (written < bytes.size()) {
        const ssize_t n = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        // A stop interrupts a write that waits on a reader that does not read: it is given up.
        if (n < 0 && errno == EINTR) {
            if (OrvaServePlatform::readableNow(stop)) return ended(Written::End::stopped);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready[2] = {{descriptor, POLLOUT, 0}, {stop, POLLIN, 0}};
            if (::poll(ready, stop >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return ended(Written::End::refused);
            if (ready[1].revents != 0) return ended(Written::End::stopped);
            continue;
        }
        if (n <= 0) return ended(Written::End::refused);
        written += static_cast<std::size_t>(n);
        // A signal that came after some bytes went makes the write return short, not fail.
        if (written < bytes.size() && OrvaServePlatform::readableNow(stop)) return ended(Written::End::stopped);
    }
    return ended(Written::End::all);
}

bool writeAll(int descriptor, std::string_view bytes, int stop) {
    return writeUntilStopped(descriptor, bytes, stop).end == Written::End::all;
}

bool writeBefore(int descriptor, std::string_view bytes, OrvaServePlatform::MonotonicClock::time_point deadline) {
    while (!bytes.empty()) {
        // A pipe with room takes up to PIPE_BUF bytes at once without blocking; a larger write
        // to a blocking one waits for all of them, which a reader that does not read never lets end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - OrvaServePlatform::MonotonicClock::now());
        pollfd ready{descriptor, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0 || (ready.revents & POLLOUT) == 0) return false;
        const ssize_t n = ::write(descriptor, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int serve(int input, int output, MessageHandler& handler, std::size_t bound, int stop) {
    LineReader reader([input](char* buffer, std::size_t size) { return ::read(input, buffer, size); }, bound,
                      [input] { return OrvaServePlatform::readableNow(input); });
    std::deque<Line> waiting;
    std::size_t waitingBytes = 0;
    const ResidentSize resident;
    std::size_t residentAfterTrim = 0;
    // Every complete line already there, previewed as it is read, up to the read-ahead bound.
    const auto readAhead = [&] {
        while (waitingBytes < readAheadBytes) {
            std::optional<Line> line = reader.nextReady();
            if (!line) return;
            if (!line->overlong) handler.preview(line->text);
            waitingBytes += line->text.size() + readAheadLineCost;
            waiting.push_back(std::move(*line));
        }
    };
    // Once a stop came, lines have until graceEnds to go, and none goes after one that could not
    // (it may be half-written, and the next would join it) or after a write the stop interrupted.
    bool stopped = false;
    std::optional<OrvaServePlatform::MonotonicClock::time_point> graceEnds;
    bool outputDone = false;
    const auto stopping = [&] {
        stopped = true;
        if (!graceEnds) graceEnds = OrvaServePlatform::MonotonicClock::now() + stopGrace;
    };
    bool refused = false;
    // True when the line went whole. Otherwise the output refused it (said on stderr, and
    // `refused` set), or a stop came while the reader did not take it.
    const auto write = [&](std::string& text) {
        text.push_back('\n');
        // The stop signal came while a line was worked on: it interrupts no write any more.
        if (!stopped && OrvaServePlatform::readableNow(stop)) stopping();
        if (stopped) {
            if (!outputDone && writeBefore(output, text, *graceEnds)) return true;
            outputDone = true;
            return false;
        }
        const Written written = writeUntilStopped(output, text, stop);
        if (written.end == Written::End::all) return true;
        if (written.end == Written::End::stopped) {
            // Asked to stop while the reader does not read: serving ends as any stop ends it,
            // without waiting any longer for that reader.
            stopping();
            outputDone = true;
            return false;
        }
        const std::string note = std::string("ov-serve-mcp: cannot write a reply: ") + std::strerror(errno) + "\n";
        writeAll(STDERR_FILENO, note);
        refused = true;
        return false;
    };
    while (!stopped) {
        // Lines read earlier but not yet taken in (the read-ahead was full) come first.
        readAhead();
        const Waiting background = handler.waiting();
        const bool reading = !reader.ended() && waitingBytes < readAheadBytes;
        if (!reading && waiting.empty()) break;
        // With lines to answer nothing is waited for: what is ready is only looked at.
        const std::vector<bool> ready = OrvaServePlatform::waitForReadable(
            {reading ? input : -1, background.descriptor, stop},
            waiting.empty() ? background.deadline : std::optional(OrvaServePlatform::MonotonicClock::now()));
        if (ready[2]) {
            stopping();
            break;
        }
        if (ready[0]) readAhead();
        // The handler decides whether its time came: what it waits for may also have been taken
        // in while a message was answered.
        for (std::string& line : handler.tick(OrvaServePlatform::MonotonicClock::now())) {
            if (!write(line) && refused) return 1;
        }
        if (stopped || waiting.empty()) continue;

        const Line line = std::move(waiting.front());
        waiting.pop_front();
        waitingBytes -= line.text.size() + readAheadLineCost;
        std::optional<std::string> reply = line.overlong ? handler.overlong(bound) : handler.message(line.text);
        // A cancellation that came while the request was worked on is seen before its reply goes.
        readAhead();
        if (reply && !handler.withdrawn() && !write(*reply) && refused) return 1;
        reply.reset();
        giveBackWhenGrown(resident, residentAfterTrim);
    }
    for (std::string& line : handler.closing()) {
        if (!write(line) && refused) return 1;
    }
    return !stopped && reader.failed() ? 1 : 0;
}

}  // namespace OrvaServeMCP
