#include "MCP/HttpTransport.h"

#include "Command/LiveHost.h"
#include "Command/Run.h"
#include "MCP/Era.h"
#include "MCP/HttpSessions.h"
#include "MCP/Server.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace OrvaServeMCP {

using OrvaServePlatform::HttpHeader;
using OrvaServePlatform::HttpRequest;
using OrvaServePlatform::HttpResponse;
using Clock = OrvaServePlatform::MonotonicClock;

// One piece of work for a worker: a message, a look for subscribers, the last messages of the
// streams when serving ends, or taking in what the watch heard.
struct HttpJob {
    enum class Kind { message, tick, closing, take };
    Kind kind = Kind::message;
    std::uint64_t exchange = 0;
    std::string body;
    bool unshared = false;
};

// What serves one session of the handshake era or one subscription stream of the stateless
// one: its own server (its lifecycle, subscriptions) and its requests in the order they came.
// A channel runs one job at a time, so its server is only ever used by one thread at a time.
struct HttpChannel {
    enum class Kind { session, listen };
    Kind kind = Kind::session;
    std::unique_ptr<Server> server;
    // Set when the store may have changed since the server last took it in.
    std::atomic<bool> news{false};
    // Whether the job running may read the store without the shared cache.
    bool unshared = false;
    // Under the pool's lock.
    std::deque<HttpJob> jobs;
    bool running = false;
    // The main thread's.
    std::optional<std::uint64_t> stream;  // the stream its notifications go to (a listen's own)
    std::optional<Clock::time_point> deadline;
    bool tickQueued = false;
    bool closed = false;
};

namespace {

constexpr std::string_view listenMethod = "subscriptions/listen";
constexpr std::string_view searchTool = "search_meetings";
constexpr std::string_view eventStream = "text/event-stream";

// The reply lines of a finished job and what else the worker learnt.
struct HttpDone {
    std::shared_ptr<HttpChannel> channel;  // none for a stateless request or a take
    HttpJob job;
    std::optional<std::string> reply;
    std::vector<std::string> lines;
    bool changed = false;
    std::optional<Clock::time_point> deadline;
};

std::string errorBody(const std::optional<std::string>& id, int code, const std::string& message) {
    return "{\"error\":" +
           OrvaServeCommand::jsonCompactText(OrvaServeCommand::JsonObject{{"code", std::int64_t{code}}, {"message", message}}) +
           ",\"id\":" + id.value_or("null") + ",\"jsonrpc\":\"2.0\"}";
}

std::string event(std::string_view line) { return "event: message\ndata: " + std::string(line) + "\n\n"; }

// True when a reply line is a notification (a stream's acknowledgement) rather than a response.
bool isNotificationLine(std::string_view line) { return line.starts_with("{\"jsonrpc\":\"2.0\",\"method\":"); }

class Transport final : public OrvaServePlatform::HttpHandler {
public:
    Transport(const HttpServing& serving, OrvaServeCommand::LiveHost& live, const OrvaServePlatform::FileManager& unsharedFiles,
              const std::function<void(const std::string&)>& say)
        : serving_(serving), live_(live), unsharedFiles_(unsharedFiles), say_(say),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Transport() override {
        stopWorkers();
        if (wake_ >= 0) ::close(wake_);
    }

    int run(OrvaServePlatform::Listener listener, int stop);

    std::optional<HttpResponse> started(const HttpRequest& request) override;
    std::optional<HttpResponse> received(const HttpRequest& request) override;
    void ended(std::uint64_t id, bool delivered) override;
    // Drops the request of the session whose id (JSON text) is `requestId`, unless answered.
    void cancel(const std::string& sessionId, const std::string& requestId);
    // Takes a job not yet begun out of its channel's queue; false when it has begun.
    bool unqueue(HttpChannel& channel, std::uint64_t exchange);

private:
    // An exchange whose answer a worker is making.
    struct Waiting {
        std::shared_ptr<HttpChannel> channel;
        std::optional<std::string> requestId;
        std::optional<std::string> origin;
        std::optional<std::string> newSession;  // the session an initialize opens
        std::string sessionId;                  // the session it belongs to
        bool modern = false;
        bool gone = false;  // the client left: the answer is dropped
    };

    std::unique_ptr<Server> newServer(HttpChannel* channel, bool* unshared);
    void gather(bool unshared, const std::function<void(const OrvaServeCommand::Host&)>& use);
    bool takeNews(bool wait);

    // The pool.
    void startWorkers();
    void stopWorkers();
    void work();
    void enqueue(const std::shared_ptr<HttpChannel>& channel, HttpJob job);
    void enqueueStateless(HttpJob job);
    void finished(HttpDone done);
    void deliver(HttpDone& done);

    HttpResponse json(unsigned status, std::string body, const std::optional<std::string>& origin) const;
    HttpResponse refusal(unsigned status, const std::string& message, const HttpRequest& request) const;
    std::vector<HttpHeader> common(const std::optional<std::string>& origin) const;
    std::vector<HttpHeader> streamHeaders(const std::optional<std::string>& origin) const;
    std::optional<HttpResponse> post(const HttpRequest& request);
    void openStreams();
    void fanOut();
    void scheduleTicks(Clock::time_point now);
    void closeChannel(const std::shared_ptr<HttpChannel>& channel);
    std::vector<std::shared_ptr<HttpChannel>> listening();

    const HttpServing& serving_;
    OrvaServeCommand::LiveHost& live_;
    const OrvaServePlatform::FileManager& unsharedFiles_;
    const std::function<void(const std::string&)>& say_;
    OrvaServePlatform::HttpServer* http_ = nullptr;

    // The live host, one call at a time, and what it last said of hearing everything.
    std::mutex liveLock_;
    std::atomic<bool> hearsEverything_{false};

    // The pool's queue: channels with a job waiting (not running), and stateless requests.
    std::mutex poolLock_;
    std::condition_variable poolReady_;
    std::deque<std::variant<std::shared_ptr<HttpChannel>, HttpJob>> ready_;
    bool takeWanted_ = false;
    bool stopping_ = false;
    std::vector<HttpDone> done_;
    std::vector<std::thread> workers_;
    int wake_;

    // The main thread's.
    HttpSessions sessions_;
    std::map<std::uint64_t, std::shared_ptr<HttpChannel>> listens_;  // by their stream's exchange
    std::map<std::uint64_t, Waiting> waiting_;
    std::vector<std::pair<std::uint64_t, std::optional<std::string>>> streamsToOpen_;  // GET streams
    std::map<std::uint64_t, std::string> sessionStreams_;  // GET stream exchange -> session id
    bool taking_ = false;
};

std::unique_ptr<Server> Transport::newServer(HttpChannel* channel, bool* unshared) {
    StoreChanges changes;
    if (channel) {
        changes.take = [channel] { return channel->news.exchange(false); };
        changes.hearsEverything = [this] { return hearsEverything_.load(); };
        changes.waiting = [this, channel] {
            if (channel->news.load()) return true;
            const std::lock_guard lock(liveLock_);
            return live_.changesWaiting();
        };
    }
    return std::make_unique<Server>(
        [this, unshared](const std::function<void(const OrvaServeCommand::Host&)>& use) { gather(*unshared, use); },
        serving_.version, serving_.skillToolPath, serving_.replyBound, std::move(changes));
}

void Transport::gather(bool unshared, const std::function<void(const OrvaServeCommand::Host&)>& use) {
    if (!unshared) {
        const std::lock_guard lock(liveLock_);
        live_.gather(use);
        hearsEverything_ = live_.hearsEverything();
        return;
    }
    // A search reads every file of the store itself and never the cache: it takes from the live
    // host only what the call is (access, the custom prompt, the zone, the root), and runs beside
    // the other clients' calls.
    std::optional<OrvaServeCommand::Host> own;
    {
        const std::lock_guard lock(liveLock_);
        live_.gather([&](const OrvaServeCommand::Host& host) {
            own.emplace(OrvaServeCommand::Host{host.root, host.accessEnabled, host.toolPath, host.customPrompt, host.now,
                                               host.timeZone, unsharedFiles_, nullptr, host.answerBound});
        });
        hearsEverything_ = live_.hearsEverything();
    }
    if (own) use(*own);
}

bool Transport::takeNews(bool wait) {
    std::unique_lock lock(liveLock_, std::defer_lock);
    // After a job the news is taken only when nobody holds the host: a slow call of another
    // client must not hold this one's answer; that call takes it when it ends.
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return false;
    const bool changed = live_.takeChanges();
    hearsEverything_ = live_.hearsEverything();
    return changed;
}

void Transport::startWorkers() {
    for (unsigned i = 0; i < std::max(1u, serving_.workers); ++i) workers_.emplace_back([this] { work(); });
}

void Transport::stopWorkers() {
    {
        const std::lock_guard lock(poolLock_);
        stopping_ = true;
    }
    poolReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void Transport::work() {
    // Each worker answers stateless requests with a server of its own: they share nothing.
    bool statelessUnshared = false;
    const std::unique_ptr<Server> stateless = newServer(nullptr, &statelessUnshared);
    for (;;) {
        std::shared_ptr<HttpChannel> channel;
        HttpJob job;
        {
            std::unique_lock lock(poolLock_);
            poolReady_.wait(lock, [this] { return stopping_ || !ready_.empty() || takeWanted_; });
            if (stopping_) return;
            if (!ready_.empty()) {
                auto next = std::move(ready_.front());
                ready_.pop_front();
                if (auto* waiting = std::get_if<std::shared_ptr<HttpChannel>>(&next)) {
                    // Its jobs may all have been given up (their clients left) since it was queued,
                    // and then it was queued again for a new one: a channel that has nothing, or is
                    // running on another worker (which queues it again when it ends), is passed by.
                    if ((*waiting)->jobs.empty() || (*waiting)->running) continue;
                    channel = std::move(*waiting);
                    job = std::move(channel->jobs.front());
                    channel->jobs.pop_front();
                    channel->running = true;
                } else {
                    job = std::move(std::get<HttpJob>(next));
                }
            } else {
                takeWanted_ = false;
                job.kind = HttpJob::Kind::take;
            }
        }
        HttpDone done;
        done.channel = channel;
        try {
            Server& server = channel ? *channel->server : *stateless;
            bool& unshared = channel ? channel->unshared : statelessUnshared;
            switch (job.kind) {
                case HttpJob::Kind::message:
                    unshared = job.unshared;
                    done.reply = server.message(job.body);
                    unshared = false;
                    break;
                case HttpJob::Kind::tick:
                    done.lines = server.tick(Clock::now());
                    break;
                case HttpJob::Kind::closing:
                    done.lines = server.closing();
                    break;
                case HttpJob::Kind::take:
                    break;
            }
            if (channel) done.deadline = server.waiting().deadline;
            done.changed = takeNews(job.kind == HttpJob::Kind::take);
        } catch (const std::exception&) {
            // Memory ran out outside a handler: the request goes unanswered, the server on.
        }
        done.job = std::move(job);
        {
            const std::lock_guard lock(poolLock_);
            if (channel) {
                channel->running = false;
                if (!channel->jobs.empty()) ready_.emplace_back(channel);
            }
            done_.push_back(std::move(done));
        }
        if (channel) poolReady_.notify_one();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

void Transport::enqueue(const std::shared_ptr<HttpChannel>& channel, HttpJob job) {
    {
        const std::lock_guard lock(poolLock_);
        channel->jobs.push_back(std::move(job));
        if (!channel->running && channel->jobs.size() == 1) ready_.emplace_back(channel);
    }
    poolReady_.notify_one();
}

void Transport::enqueueStateless(HttpJob job) {
    {
        const std::lock_guard lock(poolLock_);
        ready_.emplace_back(std::move(job));
    }
    poolReady_.notify_one();
}

std::vector<HttpHeader> Transport::common(const std::optional<std::string>& origin) const {
    std::vector<HttpHeader> headers;
    // A page of an allowed origin (the checks already refused any other) may read the answer
    // and the session id.
    if (origin) {
        headers.push_back({"Access-Control-Allow-Origin", *origin});
        headers.push_back({"Access-Control-Expose-Headers", "Mcp-Session-Id"});
        headers.push_back({"Vary", "Origin"});
    }
    return headers;
}

HttpResponse Transport::json(unsigned status, std::string body, const std::optional<std::string>& origin) const {
    HttpResponse response{status, common(origin), std::move(body)};
    if (!response.body.empty()) response.headers.push_back({"Content-Type", "application/json"});
    return response;
}

std::vector<HttpHeader> Transport::streamHeaders(const std::optional<std::string>& origin) const {
    std::vector<HttpHeader> headers = common(origin);
    headers.push_back({"Content-Type", std::string(eventStream)});
    headers.push_back({"Cache-Control", "no-cache"});
    // A proxy in front must pass each event on at once rather than gather them.
    headers.push_back({"X-Accel-Buffering", "no"});
    return headers;
}

HttpResponse Transport::refusal(unsigned status, const std::string& message, const HttpRequest& request) const {
    std::optional<std::string> origin;
    if (const auto given = request.header("Origin"); given && originAllowed(serving_.access, given)) origin = std::string(*given);
    return json(status, errorBody(std::nullopt, ErrorCode::invalidRequest, message), origin);
}

std::optional<HttpResponse> Transport::started(const HttpRequest& request) {
    const HttpAccess& access = serving_.access;
    if (request.headerCount("Host") > 1 || !hostAllowed(access, request.header("Host")))
        return refusal(403, "Forbidden: the Host header does not name this machine (see --allow-host).", request);
    if (request.headerCount("Origin") > 1 || !originAllowed(access, request.header("Origin")))
        return refusal(403, "Forbidden: requests from this Origin are not allowed (see --allow-origin).", request);
    if (access.token && (request.headerCount("Authorization") != 1 || !bearerMatches(request.header("Authorization"), *access.token))) {
        HttpResponse response = refusal(401, "Unauthorized: send Authorization: Bearer with the server's token.", request);
        response.headers.push_back({"WWW-Authenticate", "Bearer"});
        return response;
    }
    if (request.path != mcpPath) return refusal(404, "Not found: MCP is served at " + std::string(mcpPath) + ".", request);
    if (request.method == "OPTIONS") {
        // A browser asking whether a page may call: it may, when its origin passed the check.
        HttpResponse response = json(204, {}, request.header("Origin") ? std::optional<std::string>(*request.header("Origin")) : std::nullopt);
        response.headers.push_back({"Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"});
        response.headers.push_back({"Access-Control-Allow-Headers",
                                    "Content-Type, Accept, Authorization, Mcp-Session-Id, MCP-Protocol-Version, Mcp-Method, "
                                    "Mcp-Name, Last-Event-ID"});
        response.headers.push_back({"Access-Control-Max-Age", "600"});
        return response;
    }
    if (request.method == "POST") {
        if (!isJsonContentType(request.header("Content-Type")))
            return refusal(415, "Unsupported Media Type: the body must be application/json.", request);
        if (const auto length = request.header("Content-Length")) {
            try {
                if (std::stoull(std::string(*length)) > serving_.limits.bodyBytes)
                    return refusal(413, "Payload Too Large: a message holds at most " + std::to_string(serving_.limits.bodyBytes) +
                                            " bytes.",
                                   request);
            } catch (const std::exception&) {
                // The library refuses a malformed length itself.
            }
        }
        return std::nullopt;
    }
    if (request.method == "GET" || request.method == "DELETE") return std::nullopt;
    HttpResponse response = refusal(405, "Method Not Allowed: use POST, GET or DELETE.", request);
    response.headers.push_back({"Allow", "GET, POST, DELETE, OPTIONS"});
    return response;
}

std::optional<HttpResponse> Transport::received(const HttpRequest& request) {
    std::optional<std::string> origin;
    if (const auto given = request.header("Origin")) origin = std::string(*given);
    const std::optional<std::string_view> sessionHeader = request.header("Mcp-Session-Id");
    const std::string sessionId(sessionHeader.value_or(""));
    const Clock::time_point now = Clock::now();

    if (request.method == "GET") {
        if (!sessionHeader) {
            HttpResponse response = refusal(405, "Method Not Allowed: a GET stream belongs to a session (Mcp-Session-Id).", request);
            response.headers.push_back({"Allow", "POST"});
            return response;
        }
        HttpSessions::Session* session = sessions_.find(sessionId);
        if (!session) return refusal(404, "Not found: no such session; send initialize again.", request);
        if (session->stream) return refusal(409, "Conflict: this session's stream is open already.", request);
        session->lastUsed = now;
        // The stream opens once this call returns (the exchange is waiting then).
        session->stream = request.id;
        sessionStreams_[request.id] = sessionId;
        streamsToOpen_.emplace_back(request.id, origin);
        return std::nullopt;
    }
    if (request.method == "DELETE") {
        if (!sessionHeader) return refusal(400, "Bad Request: DELETE needs the Mcp-Session-Id header.", request);
        std::optional<HttpSessions::Session> session = sessions_.end(sessionId);
        if (!session) return refusal(404, "Not found: no such session.", request);
        if (session->stream) {
            sessionStreams_.erase(*session->stream);
            http_->finish(*session->stream);
        }
        session->channel->stream.reset();
        return json(204, {}, origin);
    }
    if (request.tooLarge)
        return refusal(413, "Payload Too Large: a message holds at most " + std::to_string(serving_.limits.bodyBytes) + " bytes.",
                       request);
    return post(request);
}

std::optional<HttpResponse> Transport::post(const HttpRequest& request) {
    std::optional<std::string> origin;
    if (const auto given = request.header("Origin")) origin = std::string(*given);
    const MessageFacts facts = factsOf(request.body);
    const std::optional<std::string_view> versionHeader = request.header("MCP-Protocol-Version");
    const Clock::time_point now = Clock::now();
    const bool acknowledgeOnly = facts.object && (facts.notification() || facts.response);

    if (facts.object && facts.hasMeta) {
        // The stateless revision: one request, no session (an Mcp-Session-Id is ignored).
        if (const std::optional<std::string> mismatch =
                headerMismatch(facts, {versionHeader, request.header("Mcp-Method"), request.header("Mcp-Name")}))
            return json(400, errorBody(facts.id, headerMismatchCode, *mismatch), origin);
        if (acknowledgeOnly) return json(202, {}, origin);
        if (facts.method == listenMethod) {
            if (listens_.size() >= serving_.maxListenStreams)
                return json(503, errorBody(facts.id, ErrorCode::internalError,
                                           "The server holds " + std::to_string(serving_.maxListenStreams) +
                                               " subscription streams already; close one first."),
                            origin);
            auto channel = std::make_shared<HttpChannel>();
            channel->kind = HttpChannel::Kind::listen;
            channel->server = newServer(channel.get(), &channel->unshared);
            channel->stream = request.id;
            listens_.emplace(request.id, channel);
            waiting_.emplace(request.id, Waiting{channel, facts.id, origin, std::nullopt, {}, true, false});
            enqueue(channel, HttpJob{HttpJob::Kind::message, request.id, request.body, false});
            return std::nullopt;
        }
        waiting_.emplace(request.id, Waiting{nullptr, facts.id, origin, std::nullopt, {}, true, false});
        enqueueStateless(HttpJob{HttpJob::Kind::message, request.id, request.body,
                                 facts.method == "tools/call" && facts.name == searchTool});
        return std::nullopt;
    }

    if (!facts.object) {
        // Not JSON, or not an object: a server says why, in the words it uses on stdio.
        waiting_.emplace(request.id, Waiting{nullptr, facts.id, origin, std::nullopt, {}, false, false});
        enqueueStateless(HttpJob{HttpJob::Kind::message, request.id, request.body, false});
        return std::nullopt;
    }

    // The handshake revisions: any of them may be named by the header, whichever was negotiated.
    if (versionHeader) {
        const std::string version(*versionHeader);
        if (version == modernVersion)
            return json(400,
                        errorBody(facts.id, headerMismatchCode,
                                  "Header mismatch: MCP-Protocol-Version is " + version + " but the body's params._meta names no version."),
                        origin);
        if (std::find(handshakeVersions.begin(), handshakeVersions.end(), version) == handshakeVersions.end())
            return json(400, errorBody(facts.id, ErrorCode::invalidRequest, "Unsupported MCP-Protocol-Version: " + version + "."),
                        origin);
    }
    const std::optional<std::string_view> sessionHeader = request.header("Mcp-Session-Id");
    if (!sessionHeader) {
        if (acknowledgeOnly) return json(202, {}, origin);
        if (facts.method != "initialize")
            return json(400, errorBody(facts.id, ErrorCode::invalidRequest,
                                       "Bad Request: send initialize first, then its Mcp-Session-Id with every request."),
                        origin);
        auto channel = std::make_shared<HttpChannel>();
        channel->server = newServer(channel.get(), &channel->unshared);
        const std::optional<std::string> id = sessions_.open(channel, now);
        if (!id)
            return json(503, errorBody(facts.id, ErrorCode::internalError,
                                       "The server holds " + std::to_string(HttpSessions::maxSessions) +
                                           " sessions in use; end one (DELETE) first."),
                        origin);
        sessions_.find(*id)->busy++;
        waiting_.emplace(request.id, Waiting{channel, facts.id, origin, *id, *id, false, false});
        enqueue(channel, HttpJob{HttpJob::Kind::message, request.id, request.body, false});
        return std::nullopt;
    }
    const std::string sessionId(*sessionHeader);
    HttpSessions::Session* session = sessions_.find(sessionId);
    if (!session) return json(404, errorBody(facts.id, ErrorCode::invalidRequest, "Not found: no such session; send initialize again."), origin);
    session->lastUsed = now;
    if (acknowledgeOnly) {
        // A cancellation drops the request it names, if it has not been answered: a request still
        // waiting its turn is never worked on; one being worked on gets no answer.
        if (facts.cancels) cancel(sessionId, *facts.cancels);
        return json(202, {}, origin);
    }
    session->busy++;
    waiting_.emplace(request.id, Waiting{session->channel, facts.id, origin, std::nullopt, sessionId, false, false});
    enqueue(session->channel, HttpJob{HttpJob::Kind::message, request.id, request.body,
                                      facts.method == "tools/call" && facts.name == searchTool});
    return std::nullopt;
}

bool Transport::unqueue(HttpChannel& channel, std::uint64_t exchange) {
    const std::lock_guard lock(poolLock_);
    const auto before = channel.jobs.size();
    std::erase_if(channel.jobs, [exchange](const HttpJob& job) { return job.kind == HttpJob::Kind::message && job.exchange == exchange; });
    return channel.jobs.size() != before;
}

void Transport::cancel(const std::string& sessionId, const std::string& requestId) {
    std::vector<std::uint64_t> named;
    for (const auto& [exchange, waiting] : waiting_) {
        if (!waiting.gone && waiting.sessionId == sessionId && waiting.requestId == requestId) named.push_back(exchange);
    }
    for (const std::uint64_t exchange : named) {
        ended(exchange, false);
        http_->drop(exchange);
    }
}

void Transport::ended(std::uint64_t id, bool) {
    if (const auto found = waiting_.find(id); found != waiting_.end()) {
        found->second.gone = true;
        // A request the client gave up before its turn is never worked on; one being worked on
        // is dropped when its answer comes.
        if (found->second.channel && unqueue(*found->second.channel, id)) {
            if (HttpSessions::Session* session = sessions_.find(found->second.sessionId); session && session->busy > 0)
                session->busy--;
            if (found->second.channel->kind == HttpChannel::Kind::listen) closeChannel(found->second.channel);
            waiting_.erase(found);
        }
    }
    if (const auto stream = sessionStreams_.find(id); stream != sessionStreams_.end()) {
        if (HttpSessions::Session* session = sessions_.find(stream->second); session && session->stream == id) {
            session->stream.reset();
            session->channel->stream.reset();
            session->lastUsed = Clock::now();
        }
        sessionStreams_.erase(stream);
    }
    // Closing a subscription's stream ends the subscription.
    if (const auto listen = listens_.find(id); listen != listens_.end()) {
        const std::shared_ptr<HttpChannel> channel = listen->second;
        closeChannel(channel);
    }
}

void Transport::finished(HttpDone done) {
    const std::shared_ptr<HttpChannel>& channel = done.channel;
    if (channel) {
        channel->deadline = done.deadline;
        if (done.job.kind == HttpJob::Kind::tick) channel->tickQueued = false;
    }
    if (done.job.kind == HttpJob::Kind::take) taking_ = false;
    deliver(done);
    if (done.changed) fanOut();
}

void Transport::deliver(HttpDone& done) {
    const std::shared_ptr<HttpChannel>& channel = done.channel;
    if (done.job.kind == HttpJob::Kind::tick || done.job.kind == HttpJob::Kind::closing) {
        if (channel && channel->stream) {
            for (const std::string& line : done.lines) http_->push(*channel->stream, event(line));
            if (done.job.kind == HttpJob::Kind::closing && channel->kind == HttpChannel::Kind::listen) http_->finish(*channel->stream);
        }
        return;
    }
    if (done.job.kind != HttpJob::Kind::message) return;
    const auto found = waiting_.find(done.job.exchange);
    if (found == waiting_.end()) return;
    Waiting waiting = std::move(found->second);
    waiting_.erase(found);
    HttpSessions::Session* session = waiting.sessionId.empty() ? nullptr : sessions_.find(waiting.sessionId);
    if (session && session->busy > 0) session->busy--;
    const std::uint64_t exchange = done.job.exchange;
    const bool listen = channel && channel->kind == HttpChannel::Kind::listen;
    if (waiting.gone) {
        if (listen) closeChannel(channel);
        http_->drop(exchange);
        return;
    }
    if (!done.reply) {
        // A request that got no answer: a server fault that left nothing to say.
        if (listen) closeChannel(channel);
        http_->answer(exchange, json(202, {}, waiting.origin));
        return;
    }
    if (listen && isNotificationLine(*done.reply)) {
        // The acknowledgement opens the stream; its notifications follow it there.
        http_->stream(exchange, 200, streamHeaders(waiting.origin));
        http_->push(exchange, event(*done.reply));
        return;
    }
    if (listen) closeChannel(channel);
    const unsigned status = statusOfReply(*done.reply, waiting.modern);
    HttpResponse response = json(status, std::move(*done.reply), waiting.origin);
    if (waiting.newSession) {
        if (response.body.starts_with("{\"error\"")) {
            sessions_.end(*waiting.newSession);
        } else {
            response.headers.push_back({"Mcp-Session-Id", *waiting.newSession});
        }
    }
    http_->answer(exchange, std::move(response));
}

void Transport::closeChannel(const std::shared_ptr<HttpChannel>& channel) {
    channel->closed = true;
    if (channel->stream) {
        listens_.erase(*channel->stream);
        channel->stream.reset();
    }
}

std::vector<std::shared_ptr<HttpChannel>> Transport::listening() {
    std::vector<std::shared_ptr<HttpChannel>> channels;
    for (auto& [exchange, channel] : listens_) {
        if (!channel->closed) channels.push_back(channel);
    }
    for (auto& [id, session] : sessions_.all()) {
        if (session->stream) channels.push_back(session->channel);
    }
    return channels;
}

void Transport::fanOut() {
    // The news was taken once, here; every subscriber's server hears it and looks in its turn.
    for (const std::shared_ptr<HttpChannel>& channel : listening()) {
        channel->news = true;
        if (!channel->tickQueued) {
            channel->tickQueued = true;
            enqueue(channel, HttpJob{HttpJob::Kind::tick, 0, {}, false});
        }
    }
}

void Transport::scheduleTicks(Clock::time_point now) {
    for (const std::shared_ptr<HttpChannel>& channel : listening()) {
        if (channel->tickQueued || !channel->deadline || now < *channel->deadline) continue;
        channel->tickQueued = true;
        enqueue(channel, HttpJob{HttpJob::Kind::tick, 0, {}, false});
    }
}

void Transport::openStreams() {
    for (auto& [exchange, origin] : streamsToOpen_) {
        if (!http_->stream(exchange, 200, streamHeaders(origin))) continue;
        // A comment first, so that the client sees the stream open before any news.
        http_->push(exchange, ": stream open\n\n");
        // The session's server now has somewhere to say what it hears.
        const auto owner = sessionStreams_.find(exchange);
        if (owner == sessionStreams_.end()) continue;
        if (HttpSessions::Session* session = sessions_.find(owner->second)) session->channel->stream = exchange;
    }
    streamsToOpen_.clear();
}

int Transport::run(OrvaServePlatform::Listener listener, int stop) {
    std::string why;
    OrvaServePlatform::HttpServer http(listener.descriptor, serving_.limits, *this, why);
    if (!http.valid()) {
        say_("cannot serve over HTTP: " + why);
        return 1;
    }
    http_ = &http;
    startWorkers();
    say_("serving MCP at " + listener.origin() + std::string(mcpPath));
    Clock::time_point nextKeepAlive = Clock::now() + serving_.keepAlive;
    Clock::time_point nextExpiry = Clock::now() + std::chrono::minutes(1);
    std::optional<Clock::time_point> stopBy;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (stopBy && (http.streams().empty() || now >= *stopBy)) break;
        std::optional<Clock::time_point> deadline = http.deadline();
        const auto sooner = [&deadline](Clock::time_point when) {
            if (!deadline || when < *deadline) deadline = when;
        };
        sooner(nextKeepAlive);
        sooner(nextExpiry);
        if (stopBy) sooner(*stopBy);
        for (const std::shared_ptr<HttpChannel>& channel : listening()) {
            if (channel->deadline && !channel->tickQueued) sooner(*channel->deadline);
        }
        const int watch = live_.descriptor();
        const std::vector<bool> ready =
            OrvaServePlatform::waitForReadable({http.descriptor(), wake_, taking_ || stopBy ? -1 : watch, stopBy ? -1 : stop}, deadline);
        if (ready[1]) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            std::vector<HttpDone> done;
            {
                const std::lock_guard lock(poolLock_);
                done.swap(done_);
            }
            for (HttpDone& item : done) finished(std::move(item));
        }
        if (ready[2] && !taking_) {
            // What the watch heard is taken once, by a worker (the host may be busy), and told to
            // every subscriber.
            taking_ = true;
            {
                const std::lock_guard lock(poolLock_);
                takeWanted_ = true;
            }
            poolReady_.notify_one();
        }
        if (ready[3] && !stopBy) {
            // Each subscription stream gets its last message, each session stream ends, and the
            // server waits a little for them to go.
            stopBy = Clock::now() + std::chrono::seconds(2);
            for (auto& [exchange, channel] : listens_) {
                if (!channel->closed) enqueue(channel, HttpJob{HttpJob::Kind::closing, 0, {}, false});
            }
            for (auto& [id, session] : sessions_.all()) {
                if (session->stream) http.finish(*session->stream);
            }
        }
        const Clock::time_point after = Clock::now();
        scheduleTicks(after);
        if (after >= nextKeepAlive) {
            for (const std::uint64_t stream : http.streams()) http.push(stream, ": keep-alive\n\n");
            nextKeepAlive = after + serving_.keepAlive;
        }
        if (after >= nextExpiry) {
            sessions_.expire(after);
            nextExpiry = after + std::chrono::minutes(1);
        }
        http.run();
        openStreams();
    }
    stopWorkers();
    // What was asked and not answered when serving ended gets no answer; the library closes it.
    http_ = nullptr;
    return 0;
}

}  // namespace

int serveHttp(OrvaServePlatform::Listener listener, const HttpServing& serving, OrvaServeCommand::LiveHost& live,
              const OrvaServePlatform::FileManager& unsharedFiles, int stop, const std::function<void(const std::string&)>& say) {
    Transport transport(serving, live, unsharedFiles, say);
    return transport.run(std::move(listener), stop);
}

}  // namespace OrvaServeMCP
