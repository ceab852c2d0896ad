/*
 * Keeps a table from session id to channel, last use, open stream and requests under way. Callers
 * change those fields through the pointer find gives, and open and expire read them to choose what
 * may be removed. Nothing here locks, so calls must not overlap between threads.
 */
#include "MCP/HttpSessions.h"

#include "Platform/Randomness.h"

namespace OrvaServeMCP {

HttpSessions::HttpSessions(std::function<std::string()> newId) : newId_(std::move(newId)) {
    // An id is all a client shows to be that client (the token, when set, is one for all): it
    // must not be guessable from the ones handed out before it.
    if (!newId_) newId_ = [] { return OrvaServePlatform::randomHex(16); };
}

std::optional<std::string> HttpSessions::open(std::shared_ptr<HttpChannel> channel, MonotonicClock::time_point now) {
    if (sessions_.size() >= maxSessions) {
        auto oldest = sessions_.end();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            // The strict comparison leaves a tie with the entry met first, the smallest id in map
            // order.
            if (idle(it->second) && (oldest == sessions_.end() || it->second.lastUsed < oldest->second.lastUsed)) oldest = it;
        }
        if (oldest == sessions_.end()) return std::nullopt;
        sessions_.erase(oldest);
    }
    // A generator that repeats an id is asked again, so it must in time give an unused one or the
    // loop never ends.
    std::string id = newId_();
    while (sessions_.contains(id)) id = newId_();
    sessions_.emplace(id, Session{std::move(channel), now, std::nullopt, 0});
    return id;
}

HttpSessions::Session* HttpSessions::find(const std::string& id) {
    const auto found = sessions_.find(id);
    // Map entries do not move, so the pointer outlives changes to other sessions but dangles once
    // this one is erased.
    return found == sessions_.end() ? nullptr : &found->second;
}

std::optional<HttpSessions::Session> HttpSessions::end(const std::string& id) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return std::nullopt;
    Session session = std::move(found->second);
    sessions_.erase(found);
    return session;
}

void HttpSessions::expire(MonotonicClock::time_point now) {
    // The limit itself counts as expired: exactly 30 minutes idle is enough.
    std::erase_if(sessions_, [now](const auto& entry) { return idle(entry.second) && now - entry.second.lastUsed >= idleLimit; });
}

std::vector<std::pair<std::string, HttpSessions::Session*>> HttpSessions::all() {
    std::vector<std::pair<std::string, Session*>> every;
    for (auto& [id, session] : sessions_) every.emplace_back(id, &session);
    return every;
}

}  // namespace OrvaServeMCP
