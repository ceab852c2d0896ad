#pragma once
// The sessions of the handshake revisions over HTTP: the id each client got from initialize,
// what serves it, and when it was last used; bounded in number and in idle time.

#include "Platform/EventLoop.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OrvaServeMCP {

using OrvaServePlatform::MonotonicClock;

// What serves one client (its own server state and queue); the transport defines it.
struct HttpChannel;

class HttpSessions {
public:
    // At most this many sessions at once; one not used for `idleLimit` (no request under way
    // and no stream open) is ended.
    static constexpr std::size_t maxSessions = 256;
    static constexpr auto idleLimit = std::chrono::minutes(30);

    struct Session {
        std::shared_ptr<HttpChannel> channel;
        MonotonicClock::time_point lastUsed;
        std::optional<std::uint64_t> stream;  // the GET stream open for it
        std::size_t busy = 0;                  // its requests under way
    };

    // `newId` makes each session's id; by default 128 random bits as hexadecimal.
    explicit HttpSessions(std::function<std::string()> newId = {});

    // Opens a session for `channel` and gives its id. When maxSessions are open, the one idle
    // longest (no request under way, no stream) is ended first; nothing when none is.
    std::optional<std::string> open(std::shared_ptr<HttpChannel> channel, MonotonicClock::time_point now);
    // The session with this id; null when there is none (never opened, ended or expired).
    Session* find(const std::string& id);
    // Ends the session; what it held, or nothing when there was none.
    std::optional<Session> end(const std::string& id);
    // Ends every session idle for idleLimit at `now`.
    void expire(MonotonicClock::time_point now);

    std::size_t size() const { return sessions_.size(); }
    std::vector<std::pair<std::string, Session*>> all();

private:
    static bool idle(const Session& session) { return !session.stream && session.busy == 0; }
    std::function<std::string()> newId_;
    std::map<std::string, Session> sessions_;
};

}  // namespace OrvaServeMCP
