#include "Platform/HttpServer.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OrvaServePlatform {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The tag of the library's own descriptor in the epoll set; streams are tagged with their ids,
// which start at 1.
constexpr std::uint64_t libraryTag = 0;

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const HttpHeader& header : headers) {
        if (sameName(header.name, name)) return std::string_view(header.value);
    }
    return std::nullopt;
}

std::size_t HttpRequest::headerCount(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const HttpHeader& header) { return sameName(header.name, name); }));
}

// One connection as the library accepted it: when it last began to wait for a request, and
// whether a request is under way on it.
struct HttpServer::Connection {
    int descriptor = -1;
    MonotonicClock::time_point since;
    bool inRequest = false;
    bool shut = false;
};

// One request and what answers it.
struct HttpServer::Exchange {
    enum class State { reading, waiting, answered, streaming };
    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    HttpRequest request;
    State state = State::reading;
    MonotonicClock::time_point began;
    bool suspended = false;
    // What to do once resumed, while waiting.
    std::optional<HttpResponse> answer;
    std::optional<HttpResponse> streamHead;
    bool dropped = false;
    // The stream's bytes not yet handed to the library, from `sent` on.
    std::string backlog;
    std::size_t sent = 0;
    bool finished = false;
    bool hungUp = false;
    bool watched = false;
};

struct Callbacks {
    static MHD_Result queue(MHD_Connection* connection, const HttpResponse& answer) {
        MHD_Response* response =
            MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!response) return MHD_NO;
        for (const HttpHeader& header : answer.headers)
            MHD_add_response_header(response, header.name.c_str(), header.value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
        MHD_destroy_response(response);
        return queued;
    }

    static ssize_t read(void* context, std::uint64_t, char* buffer, std::size_t max) {
        auto& exchange = *static_cast<HttpServer::Exchange*>(context);
        if (exchange.hungUp || exchange.dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
        const std::size_t waiting = exchange.backlog.size() - exchange.sent;
        if (waiting > 0) {
            const std::size_t n = std::min(waiting, max);
            std::memcpy(buffer, exchange.backlog.data() + exchange.sent, n);
            exchange.sent += n;
            // What went is let go once it is most of what is held, so that a long stream holds
            // only its unsent bytes and copying stays linear.
            if (exchange.sent == exchange.backlog.size()) {
                exchange.backlog.clear();
                exchange.sent = 0;
            } else if (exchange.sent > exchange.backlog.size() / 2) {
                exchange.backlog.erase(0, exchange.sent);
                exchange.sent = 0;
            }
            return static_cast<ssize_t>(n);
        }
        if (exchange.finished) return MHD_CONTENT_READER_END_OF_STREAM;
        // Nothing to send: the connection waits, off the library's loop, until news is pushed;
        // meanwhile its socket is watched for the client hanging up, which the library cannot
        // see while it is suspended.
        MHD_suspend_connection(exchange.connection);
        exchange.suspended = true;
        exchange.server->watchHangUp(exchange, true);
        return 0;
    }

    static MHD_Result access(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                             const char* uploadData, std::size_t* uploadSize, void** state) {
        auto& server = *static_cast<HttpServer*>(context);
        auto* exchange = static_cast<HttpServer::Exchange*>(*state);
        const MonotonicClock::time_point now = MonotonicClock::now();
        if (!exchange) {
            exchange = new HttpServer::Exchange();
            *state = exchange;
            exchange->server = &server;
            exchange->connection = connection;
            exchange->began = now;
            if (const auto found = server.connections_.find(connection); found != server.connections_.end()) {
                found->second->inRequest = true;
                exchange->began = found->second->since;
            }
            HttpRequest& request = exchange->request;
            request.id = server.nextId_++;
            request.method = method;
            request.path = url;
            MHD_get_connection_values_n(
                connection, MHD_HEADER_KIND,
                [](void* cls, MHD_ValueKind, const char* key, std::size_t keySize, const char* value, std::size_t valueSize) {
                    static_cast<HttpRequest*>(cls)->headers.push_back(
                        {std::string(key, keySize), value ? std::string(value, valueSize) : std::string()});
                    return MHD_YES;
                },
                &request);
            server.exchanges_.emplace(request.id, exchange);
            if (std::optional<HttpResponse> refusal = server.handler_.started(request)) {
                exchange->state = HttpServer::Exchange::State::answered;
                return queue(connection, *refusal);
            }
            return MHD_YES;
        }
        if (exchange->state == HttpServer::Exchange::State::reading && *uploadSize > 0) {
            // A request that trickles in past its time is cut off.
            if (now - exchange->began > server.limits_.requestTime) return MHD_NO;
            if (!exchange->request.tooLarge) {
                if (exchange->request.body.size() + *uploadSize > server.limits_.bodyBytes) {
                    exchange->request.tooLarge = true;
                    std::string().swap(exchange->request.body);
                } else {
                    exchange->request.body.append(uploadData, *uploadSize);
                }
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        if (exchange->state == HttpServer::Exchange::State::reading) {
            if (std::optional<HttpResponse> response = server.handler_.received(exchange->request)) {
                exchange->state = HttpServer::Exchange::State::answered;
                return queue(connection, *response);
            }
            exchange->state = HttpServer::Exchange::State::waiting;
            MHD_suspend_connection(connection);
            exchange->suspended = true;
            // A client that leaves while its answer is made is seen at once, so that work not
            // yet begun for it is given up.
            server.watchHangUp(*exchange, true);
            return MHD_YES;
        }
        if (exchange->state == HttpServer::Exchange::State::waiting) {
            if (exchange->dropped || exchange->hungUp) return MHD_NO;
            if (exchange->answer) {
                exchange->state = HttpServer::Exchange::State::answered;
                const MHD_Result queued = queue(connection, *exchange->answer);
                exchange->answer.reset();
                return queued;
            }
            if (exchange->streamHead) {
                exchange->state = HttpServer::Exchange::State::streaming;
                MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &read, exchange, nullptr);
                if (!response) return MHD_NO;
                for (const HttpHeader& header : exchange->streamHead->headers)
                    MHD_add_response_header(response, header.name.c_str(), header.value.c_str());
                const MHD_Result queued = MHD_queue_response(connection, exchange->streamHead->status, response);
                MHD_destroy_response(response);
                exchange->streamHead.reset();
                return queued;
            }
            // Resumed with nothing to say yet: wait again.
            MHD_suspend_connection(connection);
            exchange->suspended = true;
            server.watchHangUp(*exchange, true);
            return MHD_YES;
        }
        return MHD_YES;
    }

    static void completed(void* context, MHD_Connection* connection, void** state, MHD_RequestTerminationCode code) {
        auto& server = *static_cast<HttpServer*>(context);
        if (const auto found = server.connections_.find(connection); found != server.connections_.end()) {
            found->second->inRequest = false;
            found->second->since = MonotonicClock::now();
        }
        auto* exchange = static_cast<HttpServer::Exchange*>(*state);
        if (!exchange) return;
        *state = nullptr;
        server.watchHangUp(*exchange, false);
        server.exchanges_.erase(exchange->request.id);
        const std::uint64_t id = exchange->request.id;
        delete exchange;
        if (!server.stopping_) server.handler_.ended(id, code == MHD_REQUEST_TERMINATED_COMPLETED_OK);
    }

    static void connected(void* context, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
        auto& server = *static_cast<HttpServer*>(context);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            server.connections_.erase(connection);
            return;
        }
        auto record = std::make_unique<HttpServer::Connection>();
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
            record->descriptor = info->connect_fd;
        record->since = MonotonicClock::now();
        server.connections_[connection] = std::move(record);
    }
};

HttpServer::HttpServer(int listening, HttpLimits limits, HttpHandler& handler, std::string& why)
    : limits_(limits), handler_(handler) {
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Callbacks::access, this, MHD_OPTION_LISTEN_SOCKET,
        static_cast<MHD_socket>(listening), MHD_OPTION_CONNECTION_LIMIT, limits.connections, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits.idle.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory,
        MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this, MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connected, this,
        MHD_OPTION_END);
    if (!daemon_) {
        why = "the HTTP library could not start on the socket";
        ::close(listening);
        return;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    libraryEvents_ = info ? info->epoll_fd : -1;
    events_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = libraryTag;
    if (libraryEvents_ < 0 || events_ < 0 || ::epoll_ctl(events_, EPOLL_CTL_ADD, libraryEvents_, &event) != 0) {
        why = "the HTTP library gave no event descriptor";
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

HttpServer::~HttpServer() {
    if (daemon_) {
        // The library must not be stopped with a connection suspended: each is resumed and
        // closed first, and its end is not told to a handler that may be gone.
        stopping_ = true;
        for (auto& [id, exchange] : exchanges_) {
            exchange->dropped = true;
            if (exchange->suspended) resume(*exchange);
        }
        // A resumed connection leaves the library's suspended list only when the loop runs, and
        // a dropped exchange ends only once its connection is handled: the loop runs until every
        // exchange has ended (each is dropped, so none waits again), within a bound.
        for (int round = 0; round < 200 && !exchanges_.empty(); ++round) {
            MHD_run(daemon_);
            if (!exchanges_.empty()) ::usleep(1000);
        }
        MHD_stop_daemon(daemon_);
    }
    if (events_ >= 0) ::close(events_);
}

void HttpServer::resume(Exchange& exchange) {
    if (!exchange.suspended) return;
    watchHangUp(exchange, false);
    exchange.suspended = false;
    MHD_resume_connection(exchange.connection);
}

void HttpServer::watchHangUp(Exchange& exchange, bool watch) {
    if (exchange.watched == watch) return;
    const auto found = connections_.find(exchange.connection);
    if (found == connections_.end() || found->second->descriptor < 0) return;
    epoll_event event{};
    event.events = EPOLLRDHUP;
    event.data.u64 = exchange.request.id;
    ::epoll_ctl(events_, watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, found->second->descriptor, &event);
    exchange.watched = watch;
}

std::optional<MonotonicClock::time_point> HttpServer::deadline() const {
    const MonotonicClock::time_point now = MonotonicClock::now();
    std::optional<MonotonicClock::time_point> when;
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    if (daemon_ && MHD_get_timeout(daemon_, &timeout) == MHD_YES)
        when = now + std::chrono::milliseconds(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, 3600000));
    for (const auto& [connection, record] : connections_) {
        if (record->inRequest || record->shut) continue;
        const MonotonicClock::time_point due = record->since + limits_.requestTime;
        if (!when || due < *when) when = due;
    }
    return when;
}

void HttpServer::run() {
    if (!daemon_) return;
    epoll_event events[32];
    for (;;) {
        const int n = ::epoll_wait(events_, events, 32, 0);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == libraryTag) continue;
            // A client hung up while its answer was made or its stream waited for news: the
            // connection is closed once resumed.
            const auto found = exchanges_.find(events[i].data.u64);
            if (found == exchanges_.end()) continue;
            found->second->hungUp = true;
            resume(*found->second);
        }
        if (n < 32) break;
    }
    // Connections that took too long to send a whole request are shut down; the library then
    // reads their end and closes them as it closes any other.
    const MonotonicClock::time_point now = MonotonicClock::now();
    for (auto& [connection, record] : connections_) {
        if (record->inRequest || record->shut || now - record->since <= limits_.requestTime) continue;
        record->shut = true;
        if (record->descriptor >= 0) ::shutdown(record->descriptor, SHUT_RDWR);
    }
    MHD_run(daemon_);
}

bool HttpServer::answer(std::uint64_t id, HttpResponse response) {
    const auto found = exchanges_.find(id);
    if (found == exchanges_.end() || found->second->state != Exchange::State::waiting) return false;
    found->second->answer = std::move(response);
    resume(*found->second);
    return true;
}

bool HttpServer::stream(std::uint64_t id, unsigned status, std::vector<HttpHeader> headers) {
    const auto found = exchanges_.find(id);
    if (found == exchanges_.end() || found->second->state != Exchange::State::waiting) return false;
    found->second->streamHead = HttpResponse{status, std::move(headers), {}};
    resume(*found->second);
    return true;
}

bool HttpServer::push(std::uint64_t id, std::string_view bytes) {
    const auto found = exchanges_.find(id);
    if (found == exchanges_.end()) return false;
    Exchange& exchange = *found->second;
    if (exchange.finished || exchange.dropped || exchange.hungUp) return false;
    if (exchange.backlog.size() - exchange.sent + bytes.size() > limits_.streamBacklog) {
        // The client reads less than is written to it: the stream ends rather than grow.
        exchange.dropped = true;
        resume(exchange);
        return false;
    }
    exchange.backlog.append(bytes);
    if (exchange.state == Exchange::State::streaming) resume(exchange);
    return true;
}

void HttpServer::finish(std::uint64_t id) {
    const auto found = exchanges_.find(id);
    if (found == exchanges_.end()) return;
    found->second->finished = true;
    if (found->second->state == Exchange::State::streaming) resume(*found->second);
}

void HttpServer::drop(std::uint64_t id) {
    const auto found = exchanges_.find(id);
    if (found == exchanges_.end()) return;
    found->second->dropped = true;
    resume(*found->second);
}

std::vector<std::uint64_t> HttpServer::streams() const {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, exchange] : exchanges_) {
        if (exchange->state == Exchange::State::streaming || exchange->streamHead) ids.push_back(id);
    }
    return ids;
}

}  // namespace OrvaServePlatform
