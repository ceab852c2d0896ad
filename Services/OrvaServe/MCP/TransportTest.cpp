#include "MCP/Transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <thread>
#include <unistd.h>

using OrvaServeMCP::Line;
using OrvaServeMCP::LineReader;

namespace {

// A source that hands out `chunks` one read at a time (cut further to the reader's buffer),
// then the end, or an error when `failAtEnd`.
OrvaServeMCP::ByteSource chunked(std::vector<std::string> chunks, bool failAtEnd = false) {
    auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(chunks), 0);
    return [state, failAtEnd](char* buffer, std::size_t size) -> ssize_t {
        auto& [pieces, index] = *state;
        while (index < pieces.size() && pieces[index].empty()) ++index;
        if (index == pieces.size()) {
            if (!failAtEnd) return 0;
            errno = EIO;
            return -1;
        }
        const std::size_t n = std::min(size, pieces[index].size());
        std::memcpy(buffer, pieces[index].data(), n);
        pieces[index].erase(0, n);
        return static_cast<ssize_t>(n);
    };
}

std::vector<Line> readAll(LineReader& reader) {
    std::vector<Line> lines;
    while (auto line = reader.next()) lines.push_back(*line);
    return lines;
}

Line text(std::string t) { return Line{std::move(t), false}; }
const Line overlong{"", true};

TEST(LineReader, FramesLinesAndDropsOverlongOnesAsTheyArrive) {
    struct Case {
        const char* label;
        std::vector<std::string> chunks;
        std::vector<Line> expected;
    };
    const std::string eight(8, 'x');
    const Case cases[] = {
        {"plain and CRLF", {"a\nb\r\nc\n"}, {text("a"), text("b"), text("c")}},
        {"split anywhere", {"a", "b\r", "\ncd", "\n"}, {text("ab"), text("cd")}},
        {"empty lines skipped", {"\n\r\n\na\n\n"}, {text("a")}},
        {"a lone CR is kept inside", {"a\rb\n"}, {text("a\rb")}},
        {"end inside a line", {"a\nlast"}, {text("a"), text("last")}},
        {"end after CR", {"a\r"}, {text("a")}},
        {"exactly the bound", {eight + "\n" + eight + "\r\n"}, {text(eight), text(eight)}},
        {"one byte over", {eight + "y\nz\n"}, {overlong, text("z")}},
        {"over across reads", {"12345", "67890", "abcde", "\nnext\n"}, {overlong, text("next")}},
        {"over, CRLF split", {eight, "y\r", "\nok\n"}, {overlong, text("ok")}},
        {"over and then the end", {"1234567890123"}, {overlong}},
        {"two overlong in a row", {eight + "9\n" + eight + "99\n"}, {overlong, overlong}},
    };
    for (const Case& c : cases) {
        LineReader reader(chunked(c.chunks), 8);
        EXPECT_EQ(readAll(reader), c.expected) << c.label;
        EXPECT_FALSE(reader.failed()) << c.label;
    }
}

TEST(LineReader, AReadErrorEndsTheStreamWithoutTheUnfinishedLine) {
    LineReader reader(chunked({"a\npart"}, true), 8);
    EXPECT_EQ(readAll(reader), std::vector<Line>{text("a")});
    EXPECT_TRUE(reader.failed());
}

// A message handler that echoes each line and counts the overlong ones.
struct Echo final : OrvaServeMCP::MessageHandler {
    std::optional<std::string> message(std::string_view line) override {
        if (line == "quiet") return std::nullopt;
        return "<" + std::string(line) + ">";
    }
    std::string overlong(std::size_t bound) override { return "overlong " + std::to_string(bound); }
};

TEST(Serve, WritesOneReplyPerLineAndFailsWhenNobodyReads) {
    struct Case {
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"a\nquiet\n\n0123456789\r\nb", "<a>\noverlong 8\n<b>\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_TRUE(OrvaServeMCP::writeAll(in[1], c.input));
        close(in[1]);
        Echo echo;
        EXPECT_EQ(OrvaServeMCP::serve(in[0], out[1], echo, 8), 0);
        close(out[1]);
        std::string written(4096, '\0');
        const ssize_t n = read(out[0], written.data(), written.size());
        written.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        EXPECT_EQ(written, c.output);
        close(in[0]);
        close(out[0]);
    }

    // The reading end closed: the write fails (SIGPIPE ignored, as the server's entry does).
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_TRUE(OrvaServeMCP::writeAll(in[1], "a\nb\n"));
    close(in[1]);
    close(out[0]);
    Echo echo;
    EXPECT_EQ(OrvaServeMCP::serve(in[0], out[1], echo, 8), 1);
    close(in[0]);
    close(out[1]);
    std::signal(SIGPIPE, previous);

    const int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_FALSE(OrvaServeMCP::writeAll(full, "x\n"));
        close(full);
    }
}

// A handler that notes what it is shown, in order.
struct Recorder final : OrvaServeMCP::MessageHandler {
    std::vector<std::string> events;
    void preview(std::string_view line) override { events.push_back("preview " + std::string(line)); }
    std::optional<std::string> message(std::string_view line) override {
        events.push_back("message " + std::string(line));
        return std::string(line);
    }
    std::string overlong(std::size_t) override {
        events.push_back("overlong");
        return "overlong";
    }
};

TEST(Serve, LinesWaitingOnTheInputArePreviewedBeforeTheFirstIsAnswered) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    // Written together: a request and its cancellation, an overlong line, and a last one.
    ASSERT_TRUE(OrvaServeMCP::writeAll(in[1], "request\ncancel\n0123456789\nlast"));
    close(in[1]);
    Recorder recorder;
    EXPECT_EQ(OrvaServeMCP::serve(in[0], out[1], recorder, 8), 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"preview request", "preview cancel", "preview last", "message request",
                                                         "message cancel", "overlong", "message last"}));
    close(in[0]);
    close(out[0]);
    close(out[1]);
}

TEST(LineReader, ReadyLinesComeWithoutWaitingAndNothingWhenTheSourceWouldBlock) {
    bool ready = false;
    LineReader reader(chunked({"a\nb", "\nc\n"}), 8, [&ready] { return ready; });
    EXPECT_EQ(reader.nextReady(), std::nullopt);  // nothing read yet, and reading would block
    EXPECT_EQ(reader.next(), text("a"));           // waiting reads
    EXPECT_EQ(reader.nextReady(), std::nullopt);  // "b" is not complete
    ready = true;
    EXPECT_EQ(reader.nextReady(), text("b"));
    EXPECT_EQ(reader.nextReady(), text("c"));
    EXPECT_EQ(reader.nextReady(), std::nullopt);
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_FALSE(reader.failed());
}

OrvaServePlatform::MonotonicClock::time_point longAgo() { return OrvaServePlatform::MonotonicClock::time_point{}; }

TEST(LineReader, ASourceWithNothingYetIsNeitherAnErrorNorTheEnd) {
    // Between its two chunks the source has nothing yet, as a non-blocking one says.
    auto chunks = chunked({"a\nb", "\nc\n"});
    int reads = 0;
    LineReader reader(
        [&](char* buffer, std::size_t size) -> ssize_t {
            if (++reads == 2) {
                errno = EAGAIN;
                return -1;
            }
            return chunks(buffer, size);
        },
        8);
    EXPECT_EQ(reader.nextReady(), text("a"));
    EXPECT_EQ(reader.nextReady(), std::nullopt);  // "b" waits for its line feed; nothing more yet
    EXPECT_FALSE(reader.failed());
    EXPECT_FALSE(reader.ended());
    EXPECT_EQ(reader.nextReady(), text("b"));
    EXPECT_EQ(reader.nextReady(), text("c"));
    EXPECT_EQ(reader.nextReady(), std::nullopt);
    EXPECT_TRUE(reader.ended());
    EXPECT_FALSE(reader.failed());
}

// Echoes lines like Echo; between replies it has notes to write once its pipe holds a byte or
// its time came, and last words when serving ends.
struct Noting final : OrvaServeMCP::MessageHandler {
    int wake = -1;  // a pipe's reading end
    std::optional<OrvaServePlatform::MonotonicClock::time_point> deadline;
    int ticks = 0;
    std::optional<std::string> message(std::string_view line) override { return "<" + std::string(line) + ">"; }
    std::string overlong(std::size_t) override { return "overlong"; }
    OrvaServeMCP::Waiting waiting() override { return {wake, deadline}; }
    std::vector<std::string> tick(OrvaServePlatform::MonotonicClock::time_point now) override {
        char byte;
        bool woken = deadline && now >= *deadline;
        while (wake >= 0 && read(wake, &byte, 1) == 1) woken = true;
        if (!woken) return {};
        deadline.reset();
        return {"note " + std::to_string(++ticks)};
    }
    std::vector<std::string> closing() override { return {"bye"}; }
};

// What `descriptor` holds now, without waiting for more.
void everythingReadNow(int descriptor) {
    char chunk[4096];
    pollfd ready{descriptor, POLLIN, 0};
    while (poll(&ready, 1, 0) > 0 && read(descriptor, chunk, sizeof chunk) > 0) {
    }
}

std::string everythingRead(int descriptor) {
    std::string written;
    char chunk[4096];
    for (ssize_t n; (n = read(descriptor, chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<std::size_t>(n));
    return written;
}

TEST(Serve, NotesGoBetweenRepliesWhenTheirDescriptorOrTimeSaysAndLastWordsEndTheOutput) {
    struct Case {
        const char* label;
        bool byte;    // the handler's pipe holds a byte from the start
        bool due;     // the handler's time has come from the start
        std::string output;
    };
    const Case cases[] = {
        {"descriptor", true, false, "note 1\n<a>\n<b>\nbye\n"},
        {"time", false, true, "note 1\n<a>\n<b>\nbye\n"},
        {"neither", false, false, "<a>\n<b>\nbye\n"},
    };
    for (const Case& c : cases) {
        int in[2], out[2], wake[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe2(wake, O_NONBLOCK), 0);
        ASSERT_TRUE(OrvaServeMCP::writeAll(in[1], "a\nb\n"));
        close(in[1]);
        if (c.byte) {
            ASSERT_TRUE(OrvaServeMCP::writeAll(wake[1], "x"));
        }
        Noting noting;
        noting.wake = wake[0];
        if (c.due) noting.deadline = longAgo();
        EXPECT_EQ(OrvaServeMCP::serve(in[0], out[1], noting, 8), 0) << c.label;
        close(out[1]);
        EXPECT_EQ(everythingRead(out[0]), c.output) << c.label;
        for (const int descriptor : {in[0], out[0], wake[0], wake[1]}) close(descriptor);
    }
}

TEST(Serve, AStopEndsServingWithTheLastWordsAndLeavesTheRestUnanswered) {
    int in[2], out[2], stop[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(stop), 0);
    // The input stays open: without the stop, serving would wait for more.
    ASSERT_TRUE(OrvaServeMCP::writeAll(in[1], "a\nb\n"));
    ASSERT_TRUE(OrvaServeMCP::writeAll(stop[1], "x"));
    Noting noting;
    EXPECT_EQ(OrvaServeMCP::serve(in[0], out[1], noting, 8, stop[0]), 0);
    close(out[1]);
    EXPECT_EQ(everythingRead(out[0]), "bye\n");

    // A write waiting on a reader that does not read is given up once a stop comes (waiting in
    // a poll here; a blocking write is interrupted by the stop signal itself).
    const int full = out[0];
    int quiet[2];
    ASSERT_EQ(pipe2(quiet, O_NONBLOCK), 0);
    const std::string large(1 << 20, 'x');
    const OrvaServeMCP::Written written = OrvaServeMCP::writeUntilStopped(quiet[1], large, stop[0]);
    EXPECT_EQ(written.end, OrvaServeMCP::Written::End::stopped);
    EXPECT_GT(written.bytes, 0u);  // what the pipe took before it was full
    EXPECT_LT(written.bytes, large.size());
    EXPECT_FALSE(OrvaServeMCP::writeAll(quiet[1], large, stop[0]));
    for (const int descriptor : {in[0], in[1], full, stop[0], stop[1], quiet[0], quiet[1]}) close(descriptor);
}

TEST(Serve, AfterAStopTheLastWordsWaitForAReaderThatDoesNotReadNoLongerThanTheGrace) {
    int in[2], out[2], stop[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(stop), 0);
    // The output is full, and as blocking as a real standard output: a write would wait for a
    // reader, and the stop that might have interrupted it came already.
    ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    std::size_t filled = 0;
    for (const std::string chunk(4096, 'x'); write(out[1], chunk.data(), chunk.size()) > 0;) filled += chunk.size();
    ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);
    ASSERT_TRUE(OrvaServeMCP::writeAll(stop[1], "x"));
    Noting noting;
    std::promise<int> served;
    std::future<int> result = served.get_future();
    std::thread server([&] { served.set_value(OrvaServeMCP::serve(in[0], out[1], noting, 8, stop[0])); });
    const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // A server that waits for ever is let go by reading its output, so the test can end.
    if (!ended) everythingReadNow(out[0]);
    server.join();
    EXPECT_TRUE(ended) << "the last words waited on a reader that does not read";
    EXPECT_EQ(result.get(), 0);
    // The reader never read: it finds what filled the pipe, and no part of the last words.
    close(out[1]);
    EXPECT_EQ(everythingRead(out[0]), std::string(filled, 'x'));
    for (const int descriptor : {in[0], in[1], out[0], stop[0], stop[1]}) close(descriptor);
}

TEST(Serve, LinesReadPastTheReadAheadAreAnsweredWithoutWaitingForMore) {
    int in[2], out[2], stop[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(stop), 0);
    // More than the read-ahead holds, in one go, and then nothing: the input stays open, and
    // the last lines may well sit read but not yet taken in when it falls silent.
    const std::string line(1000, 'x');
    const long count = static_cast<long>(OrvaServeMCP::readAheadBytes / line.size()) + 500;
    std::thread client([&] {
        std::string lines;
        for (long i = 0; i < count; ++i) lines += line + "\n";
        OrvaServeMCP::writeAll(in[1], lines);
    });
    int served = -1;
    Echo echo;
    std::thread server([&] { served = OrvaServeMCP::serve(in[0], out[1], echo, 2000, stop[0]); });
    // Every reply, then the stop; a server that waits for more input never gives the last ones.
    long replies = 0;
    char chunk[65536];
    while (replies < count) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) break;
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        replies += std::count(chunk, chunk + n, '\n');
    }
    EXPECT_EQ(replies, count);
    ASSERT_TRUE(OrvaServeMCP::writeAll(stop[1], "x"));
    server.join();
    client.join();
    EXPECT_EQ(served, 0);
    for (const int descriptor : {in[0], in[1], out[0], out[1], stop[0], stop[1]}) close(descriptor);
}

}  // namespace
