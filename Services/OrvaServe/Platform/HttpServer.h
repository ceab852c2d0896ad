#pragma once
// HTTP/1.1 on a listening socket, driven from the caller's own loop: libmicrohttpd parses
// requests, keeps connections alive and frames bodies; this layer bounds what a client can make
// the server hold or wait for, and lets a request be answered later (by another thread's work)
// or with a stream that stays open, written to as things happen.

#include "Platform/EventLoop.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace OrvaServePlatform {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpResponse {
    unsigned status = 200;
    std::vector<HttpHeader> headers;
    std::string body;
};

// What one client may make the server hold or wait for.
struct HttpLimits {
    // Connections open at once; more are closed as soon as they are accepted.
    unsigned connections = 256;
    // A connection on which nothing moves this long is closed (a stream waiting for news is not).
    std::chrono::seconds idle{30};
    // A request's line, headers and body must all be in this long after its connection opened or
    // its last answer went; a client that trickles bytes is closed then.
    std::chrono::seconds requestTime{30};
    // Memory of one connection for the request line and headers and for sending (a request whose
    // headers do not fit gets 431 from the library).
    std::size_t connectionMemory = 64 * 1024;
    // The longest body kept; a longer one is read to its end and dropped (HttpRequest::tooLarge).
    std::size_t bodyBytes = std::size_t{1} << 20;
    // What a stream may hold for a client that does not read it before it is ended.
    std::size_t streamBacklog = std::size_t{1} << 20;
};

// One request as received: its method, path (without the query), headers and body.
struct HttpRequest {
    std::uint64_t id = 0;
    std::string method;
    std::string path;
    std::vector<HttpHeader> headers;
    std::string body;
    bool tooLarge = false;  // the body was longer than HttpLimits::bodyBytes and is not kept
    // The first value of the header `name` (compared without case); nothing when absent.
    std::optional<std::string_view> header(std::string_view name) const;
    // How many times the header `name` is given.
    std::size_t headerCount(std::string_view name) const;
};

class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // The line and headers are in: a response refuses the request before its body is read.
    virtual std::optional<HttpResponse> started(const HttpRequest& request) = 0;
    // The whole body is in: a response now, or nothing to answer later with
    // HttpServer::answer(), stream() or drop().
    virtual std::optional<HttpResponse> received(const HttpRequest& request) = 0;
    // The exchange `id` is over: its answer went out whole (`delivered`), or the connection was
    // closed first (by the client, a failure, a bound or drop()). Nothing is called for it later.
    virtual void ended(std::uint64_t id, bool delivered) = 0;
};

class HttpServer {
public:
    // Serves the listening socket `listening` (taken over: closed when the server ends) with
    // `handler`; `valid()` is false, with `why`, when the library refused to start.
    HttpServer(int listening, HttpLimits limits, HttpHandler& handler, std::string& why);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool valid() const { return daemon_ != nullptr; }
    // Readable when run() has something to do.
    int descriptor() const { return events_; }
    // When run() must be called at the latest, even when descriptor() stays quiet.
    std::optional<MonotonicClock::time_point> deadline() const;
    // Handles whatever is ready, calling the handler for each request that came on.
    void run();

    // Answers the exchange `id` that received() left open; false when it is over already.
    bool answer(std::uint64_t id, HttpResponse response);
    // Answers it with a stream of unknown length (chunked) that stays open until finish().
    bool stream(std::uint64_t id, unsigned status, std::vector<HttpHeader> headers);
    // Adds bytes to the stream `id`; false when it is over, or when the client has left more
    // than HttpLimits::streamBacklog unread (the stream is then closed).
    bool push(std::uint64_t id, std::string_view bytes);
    // Ends the stream `id` once what was pushed has gone.
    void finish(std::uint64_t id);
    // Closes the connection of the exchange `id` without an answer.
    void drop(std::uint64_t id);
    // The streams open now.
    std::vector<std::uint64_t> streams() const;

    struct Exchange;
    struct Connection;

private:
    friend struct Callbacks;
    void resume(Exchange& exchange);
    void watchHangUp(Exchange& exchange, bool watch);

    HttpLimits limits_;
    HttpHandler& handler_;
    MHD_Daemon* daemon_ = nullptr;
    int events_ = -1;  // an epoll set: the library's own, and the streams that wait for news
    int libraryEvents_ = -1;
    std::uint64_t nextId_ = 1;
    bool stopping_ = false;
    std::map<std::uint64_t, Exchange*> exchanges_;
    std::map<MHD_Connection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace OrvaServePlatform
