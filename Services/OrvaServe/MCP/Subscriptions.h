#pragma once
// Who wants to be told when the meetings change, and telling them: resources/subscribe in the
// handshake era, subscriptions/listen streams in the stateless one, each subscriber compared
// with what it last knew whenever the store may have changed, and bursts settled first.

#include "MCP/Protocol.h"
#include "MCP/Skills.h"
#include "Platform/EventLoop.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMCP {

using OrvaServePlatform::MonotonicClock;

// How many subscription streams may be open at once, and how many resources one connection may
// be subscribed to over all of them: a client cannot make the server hold more.
inline constexpr std::size_t maxStreams = 64;
inline constexpr std::size_t maxSubscribedUris = 1024;

// What the resources are at one moment, as far as telling subscribers goes: a digest of what
// resources/list shows, and for each URI asked for, a key that differs whenever what
// resources/read gives for it may differ.
struct ResourceView {
    std::string list;
    std::map<std::string, std::string> reads;
};

// The view of `host` for the URIs `uris`, with the list's digest when `withList` (empty
// otherwise): one pass over the store (from the cache, when the host has one). A URI that names
// no resource reads as the error it gets.
ResourceView viewOf(const OrvaServeCommand::Host& host, const SkillFile* skill, const std::set<std::string>& uris,
                    bool withList = true);

// The subscribers of one connection, what each last knew, and when to look again.
class Subscriptions {
public:
    // How long a burst of changes must be quiet before subscribers are told, the shortest time
    // between two rounds of telling, the longest a heard change waits while changes go on, and
    // how often the store is looked at while a part of it cannot be watched.
    static constexpr auto quiet = std::chrono::milliseconds(100);
    static constexpr auto spacing = std::chrono::milliseconds(250);
    static constexpr auto longest = std::chrono::milliseconds(750);
    static constexpr auto polling = std::chrono::milliseconds(500);

    // The handshake client, once initialized, is told when the list changes from the first list
    // it saw on (knowHandshakeList gives that), and about the URIs it subscribed to.
    void initialized() { handshake_.active = true; }
    bool handshakeListKnown() const { return handshake_.list.has_value(); }
    void knowHandshakeList(std::string list) { handshake_.list = std::move(list); }
    // False when the connection holds maxSubscribedUris already.
    bool subscribe(const std::string& uri, std::string read);
    bool unsubscribe(const std::string& uri);

    // A stream opened by the subscriptions/listen request with id `id` (its JSON text), told of
    // list changes when `listChanged`, and of `reads`' URIs. False when maxStreams are open,
    // the URIs would pass maxSubscribedUris, or a stream with that id is open.
    bool listen(const std::string& id, std::optional<std::string> list, std::map<std::string, std::string> reads);
    bool isStream(const std::string& id) const { return streams_.contains(id); }
    // Ends the stream `id` without a last message (cancelled); false when none is open.
    bool endStream(const std::string& id);
    // True when a stream with this id may open: none is open with it, and there is room.
    bool mayListen(const std::string& id, std::size_t uris) const;

    // The URIs some subscriber wants to hear about.
    std::set<std::string> uris() const;
    // True when some subscriber wants to hear of list changes.
    bool wantsList() const;

    // Something may have changed at `now` (nothing when nobody listens).
    void heard(MonotonicClock::time_point now);
    // When to look again: after a burst settles (or while one goes on, at the longest), never
    // sooner than `spacing` after the last look; and, when `hearsEverything` is false, every
    // `polling` while anyone listens. Nothing when there is nothing to look for.
    std::optional<MonotonicClock::time_point> deadline(bool hearsEverything) const;

    // Compares `view` with what each subscriber last knew and gives the notifications to write,
    // in order: at most one list change and one update per URI for each subscriber. Each
    // subscriber then knows `view`.
    std::vector<std::string> tell(const ResourceView& view, MonotonicClock::time_point now);

    // True when a change was heard that no look has taken in yet.
    bool changeUnlooked() const { return firstHeard_.has_value(); }
    // The connection was just answered with what the list, or what a resources/read, gives now,
    // while a change not yet looked at was heard: it may know a newer state than its subscribers
    // were last told of, so the next look tells them whatever it finds (of the list, or of every
    // URI: one meeting has several). Without this a store that changed and changed back between
    // two looks would leave the client with what it read.
    void forgetList();
    void forgetReads();

    // Records a look at `now` that could not be made, so that the next comes `spacing` later.
    void looked(MonotonicClock::time_point now);

    // The last message of each open stream, its empty subscriptions/listen result (with
    // `serverInfo` in its _meta), when serving ends; the streams are closed then.
    std::vector<std::string> closing(const OrvaServeCommand::JsonValue& serverInfo);

private:
    struct Handshake {
        bool active = false;
        std::optional<std::string> list;
        std::map<std::string, std::string> reads;  // by URI
    };
    struct Stream {
        std::optional<std::string> list;  // nothing: not told of list changes
        std::map<std::string, std::string> reads;
    };
    std::size_t subscribed() const;
    bool anyone() const;

    Handshake handshake_;
    std::map<std::string, Stream> streams_;  // by the JSON text of the listen request's id
    std::optional<MonotonicClock::time_point> firstHeard_;
    std::optional<MonotonicClock::time_point> lastHeard_;
    std::optional<MonotonicClock::time_point> lastLook_;
};

// What tells the server between calls that the store may have changed: a descriptor that is
// readable then, a function that takes what was heard (true when something may have changed
// since the last time), and one that says whether every change is heard at all. Without them,
// while anyone listens, the store is looked at every Subscriptions::polling.
struct StoreChanges {
    int descriptor = -1;
    std::function<bool()> take;
    std::function<bool()> hearsEverything;
    // True when `take` would say true now, without taking anything.
    std::function<bool()> waiting;
};

// The resources/subscribe result, {}, for params.uri, the handshake client then being told when
// what resources/read gives for it changes. Errors: -32602 for a uri that is missing or not a
// string, or when the connection is subscribed to too much; the era's resource-not-found code
// (with the CLI's message) for a URI that names no resource now; -32603 while access is off.
Outcome subscribeResource(Subscriptions& subscriptions, const SkillFile* skill, const HostGatherer& gather,
                          const Request& request);
// The resources/unsubscribe result, {}. Errors: -32602 for a missing uri, the era's
// resource-not-found code for one that is neither subscribed to nor a resource's URI.
Outcome unsubscribeResource(Subscriptions& subscriptions, const SkillFile* skill, const Request& request);
// Opens a subscriptions/listen stream for params.notifications; the outcome's `instead` is its
// acknowledgement, with the honoured filter: resourcesListChanged when asked for, and those of
// resourceSubscriptions that name a resource now. -32602 for a filter that is not an object or
// has a field of the wrong type, or an id whose stream is open; -32603 past maxStreams or
// maxSubscribedUris.
Outcome listenRequest(Subscriptions& subscriptions, const SkillFile* skill, const HostGatherer& gather,
                      const Request& request);

// The notifications/subscriptions/acknowledged line of the stream `id` (its JSON text), with the
// honoured filter `notifications`.
std::string acknowledgement(const std::string& id, const OrvaServeCommand::JsonObject& notifications);

}  // namespace OrvaServeMCP
