#pragma once
// MCP's stdio framing: one JSON-RPC message per line, read in bounded chunks, replies written
// whole. Nothing here knows JSON; the handler does.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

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

    // The next line; nothing at the end of the stream or after a read error (see failed()).
    std::optional<Line> next();
    // The next line when it is complete without waiting for more bytes; nothing otherwise
    // (next() then waits for it, or tells the end).
    std::optional<Line> nextReady();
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

// Writes all of `bytes` to `descriptor`, retrying short writes and interruptions and waiting
// while a non-blocking descriptor is full; false when the stream refused them (closed, full
// device, any other error).
bool writeAll(int descriptor, std::string_view bytes);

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
};

// Serves `input` line by line until its end, writing each reply and a line feed to `output`,
// and giving the memory freed while answering back to the system after each reply. Before
// answering a line, it reads every complete line already waiting on `input` without blocking
// (up to readAheadBytes) and previews it. Returns 0 at the end of the input, 1 when the input
// could not be read or a reply could not be written (serving stops at once then: nobody is
// listening).
int serve(int input, int output, MessageHandler& handler, std::size_t bound = maxLineBytes);

}  // namespace OrvaServeMCP
