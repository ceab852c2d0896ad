#pragma once
// The JSON-RPC 2.0 side of the MCP server: one message line in, one reply line out (or none),
// the lifecycle of both eras, and a table that binds each method to its handler.

#include "Command/Json.h"
#include "Command/Run.h"
#include "MCP/Protocol.h"
#include "MCP/Resources.h"
#include "MCP/Skills.h"
#include "MCP/ReplyBound.h"
#include "MCP/Subscriptions.h"
#include "MCP/Transport.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace OrvaServeMCP {

// The text given to clients as `instructions` by initialize and server/discover.
extern const std::string_view serverInstructions;

class Server final : public MessageHandler {
public:
    // `version` is what serverInfo gives as this server's version; `skillToolPath` is the CLI
    // whose skill is served (nothing: no skill is served). No reply is longer than `replyBound`
    // bytes: a tool whose answer would be longer fails (isError) saying so, and any other
    // request gets an error saying so. `changes` tells, between calls, that the store may have
    // changed, so that subscribers are told.
    Server(HostGatherer gather, std::string version, std::optional<std::string> skillToolPath = std::nullopt,
           std::size_t replyBound = maxReplyBytes, StoreChanges changes = {});
    ~Server() override;

    // The reply to one line (compact JSON, no line feed), or nothing for a notification, a
    // response or a request cancelled by a line already previewed. Never throws: a fault
    // inside a handler becomes a -32603 error reply.
    std::optional<std::string> message(std::string_view line) override;

    // Notes a notifications/cancelled line, so that the request it names, if it comes before
    // it and is not yet answered, gets no reply. Any other line is ignored, a malformed
    // cancellation (no "jsonrpc": "2.0", no requestId string or integer) too.
    void preview(std::string_view line) override;

    // True when a cancellation naming the request message() last answered was previewed since
    // (a subscription it opened is then closed without a word).
    bool withdrawn() override;

    // The store's changes and the time subscribers are to be told next.
    Waiting waiting() override;
    // Takes in what was heard of the store; once a burst of changes settled (see
    // Subscriptions), the notifications each subscriber is owed.
    std::vector<std::string> tick(MonotonicClock::time_point now) override;
    // Each open subscriptions/listen stream's empty result.
    std::vector<std::string> closing() override;

    // The -32600 reply (id null) to a line longer than `bound` bytes.
    std::string overlong(std::size_t bound) override;

    // True once a handshake initialize has been answered.
    bool initialized() const { return session_.initialized; }

    // What the method handlers share: the host, this server's identity, the skill, the
    // handshake lifecycle, the subscribers.
    struct Session {
        HostGatherer gather;
        OrvaServeCommand::JsonValue serverInfo;
        std::optional<SkillFile> skill;
        bool initialized = false;
        std::size_t replyBound = maxReplyBytes;
        Subscriptions subscriptions{};
        StoreChanges changes{};
    };
    struct Parsing;

private:
    Session session_;
    std::unique_ptr<Parsing> parsing_;
    // Request ids (as JSON text) named by cancellations previewed but not yet reached, each
    // with how many such cancellations wait. Every line previewed is reached in its turn and
    // takes back what it added, so this holds no more than the lines read ahead, which are
    // bounded.
    std::map<std::string, std::size_t> cancelled_;
    // The id of the request message() last answered, while its reply may still be withdrawn.
    std::optional<std::string> answered_;
};

}  // namespace OrvaServeMCP
