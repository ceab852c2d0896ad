#pragma once
// MCP's stdio framing: one JSON-RPC message per line, read in bounded chunks, replies written
// whole. Nothing here knows JSON; the handler does.

#include "Platform/EventLoop.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace OrvaServeMCP {

// The longest line read as a message, line feed and a final carriage return not counted.
// Real requests are a few kilobytes; the bound keeps one line, and the JSON parser's buffers
// sized from it, to a few tens of megabytes whatever a client sends.
inline constexpr std::size_t maxLineBytes = std::size_t{1} << 20;

// One framed line: its text without "\n" or "\r\n", or only the mark that it was longer than
// the bound (its bytes were dropped as they arrived).
struct Line {
    std::string text;
    bool overlong = false;
    bool operator==(const Line&) const = default;
};

// Reads bytes as read(2) does: the count, 0 at the end, -1 with errno on an error.
using ByteSource = std::function<ssize_t(char* buffer, std::size_t size)>;

// True when a read from the source would not block (bytes, the end or an error are waiting).
using ReadyCheck = std::function<bool()>;

// How many bytes of complete lines the transport reads ahead of the message it is answering,
// each line counted with `readAheadLineCost` more for its bookkeeping: enough for a request and
// its cancellation written together, few enough that a flood of lines cannot grow memory.
inline constexpr std::size_t readAheadBytes = std::size_t{4} << 20;
inline constexpr std::size_t readAheadLineCost = 64;

// Splits a byte stream into lines without holding more than `bound` bytes of one line (plus one
// chunk). Empty lines are skipped; a last line without a line feed still counts as a line.
class LineReader {
public:
    // Without `ready`, every read is taken to be ready.
    explicit LineReader(ByteSource source, std::size_t bound = maxLineBytes, ReadyCheck ready = {});

    // The next line; nothing at the end of the stream, after a read error (see failed()), or
    // while a non-blocking source has nothing to read (see ended()).
    std::optional<Line> next();
    // The next line when it is complete without waiting for more bytes; nothing otherwise
    // (next() then waits for it, or tells the end).
    std::optional<Line> nextReady();
    // True once the stream ended (its end, or a read error) and every line of it was given.
    bool ended() const { return ended_ && start_ >= pending_.size() && !discarding_; }
    // True when the stream ended by a read error rather than its end.
    bool failed() const { return failed_; }

private:
    std::optional<Line> read(bool wait);

    ByteSource source_;
    std::size_t bound_;
    ReadyCheck ready_;
    std::string pending_;     // bytes read; those from start_ on are not yet framed
    std::size_t start_ = 0;
    bool discarding_ = false;  // inside an overlong line, dropping bytes until its line feed
    bool ended_ = false;
    bool failed_ = false;
};

// How a write ended, and how many of the bytes went before it did.
struct Written {
    enum class End { all, refused, stopped };
    End end = End::all;
    std::size_t bytes = 0;
};

// Writes all of `bytes` to `descriptor`, retrying short writes and interruptions and waiting
// while a non-blocking descriptor is full. It ends `refused` when the stream refused them
// (closed, full device, any other error; errno says why), and `stopped` when `stop` (unless
// negative) became readable while the write waited on a reader that does not read.
Written writeUntilStopped(int descriptor, std::string_view bytes, int stop = -1);
// writeUntilStopped() that says only whether every byte went.
bool writeAll(int descriptor, std::string_view bytes, int stop = -1);

// Writes `bytes` as far as `descriptor` takes them by `deadline`, waiting for room no later
// than that and never blocking in a write of a pipe (at most PIPE_BUF bytes go at once, each
// once the descriptor is writable); true when every byte went.
bool writeBefore(int descriptor, std::string_view bytes, OrvaServePlatform::MonotonicClock::time_point deadline);

// What the handler waits for between messages beside the input: a descriptor that becomes
// readable when something happened, and a time; either may be absent.
struct Waiting {
    int descriptor = -1;
    std::optional<OrvaServePlatform::MonotonicClock::time_point> deadline;
};

// What the transport hands each line to: the reply line (without its line feed) or nothing.
class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    // Shown each line once, in order, as soon as it has been read, before message() is called
    // for it and possibly before earlier lines are answered: a line that cancels an earlier
    // request takes effect here, so that request gets no reply.
    virtual void preview(std::string_view) {}
    // The reply to one message line; nothing for a notification or a response.
    virtual std::optional<std::string> message(std::string_view line) = 0;
    // The reply to a line that was longer than the bound.
    virtual std::string overlong(std::size_t bound) = 0;
    // True when the request message() last answered was cancelled by a line previewed since it
    // was handed over: its reply is then not written.
    virtual bool withdrawn() { return false; }
    // What to wait for beside the input, asked before each wait.
    virtual Waiting waiting() { return {}; }
    // Called between replies, after every wait (the descriptor readable, the time come, or
    // anything else), with the time now: the lines to write now (notifications), in order.
    virtual std::vector<std::string> tick(OrvaServePlatform::MonotonicClock::time_point) { return {}; }
    // The lines to write when serving ends in order (the input's end, or a stop), after the last
    // reply.
    virtual std::vector<std::string> closing() { return {}; }
};

// How long the last lines may take to be written once a stop came.
inline constexpr auto stopGrace = std::chrono::milliseconds(500);

// Serves `input` line by line until its end, writing each reply and a line feed to `output`,
// in the order of the requests. It waits on the input, the handler's descriptor and time, and
// `stop` (unless negative) together, and never blocks on reading the input, which may be
// non-blocking. Before answering a line, and again after answering it and before writing the
// reply, it reads every complete line already waiting on `input` (up to readAheadBytes) and
// previews it. Between replies it writes what tick() gives. At the end of the input, or once
// `stop` is readable (the lines read but not answered then get no reply), it writes what
// closing() gives. A stop ends serving the same way while a line waits to be written to a
// reader that does not read: that line is given up, and nothing is written after it. After a
// stop the last lines are written only as far as the output takes them within stopGrace. Memory freed while answering goes back to the system
// once enough of it is held. Returns 0 at the end or a stop, 1 when the input could not be read
// or a line could not be written (serving stops at once then: nobody is listening).
int serve(int input, int output, MessageHandler& handler, std::size_t bound = maxLineBytes, int stop = -1);

}  // namespace OrvaServeMCP
