#include "MCP/Transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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

}  // namespace
