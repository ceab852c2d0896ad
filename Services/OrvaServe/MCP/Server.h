#pragma once
// The JSON-RPC 2.0 side of the MCP server: one message line in, one reply line out (or none),
// the lifecycle, and a table that binds each method to its handler.

#include "Command/Json.h"
#include "Command/Run.h"
#include "MCP/ReplyBound.h"
#include "MCP/Transport.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaServeMCP {

// Gathers the host as it stands now and calls `use` with it, once per request that reads
// meetings or preferences; the entry builds it afresh each time, tests hand in a fixed one. A
// gatherer that does not call `use` makes the request fail with -32603.
using HostGatherer = std::function<void(const std::function<void(const OrvaServeCommand::Host&)>& use)>;

// The protocol versions served, newest first.
extern const std::vector<std::string_view> supportedProtocolVersions;

// The text given to clients as `instructions` in the initialize result.
extern const std::string_view serverInstructions;

class Server final : public MessageHandler {
public:
    // `version` is what serverInfo gives as this server's version. No reply is longer than
    // `replyBound` bytes: a tool whose answer would be longer fails (isError) saying so, and any
    // other request gets a -32603 error saying so.
    Server(HostGatherer gather, std::string version, std::size_t replyBound = maxReplyBytes);
    ~Server() override;

    // The reply to one line (compact JSON, no line feed), or nothing for a notification or a
    // response. Never throws: a fault inside a handler becomes a -32603 error reply.
    std::optional<std::string> message(std::string_view line) override;

    // The -32600 reply (id null) to a line longer than `bound` bytes.
    std::string overlong(std::size_t bound) override;

    // True once initialize has been answered.
    bool initialized() const { return session_.initialized; }

    // What the method handlers share: the host, this server's version, the lifecycle.
    struct Session {
        HostGatherer gather;
        std::string version;
        bool initialized = false;
        std::size_t replyBound = maxReplyBytes;
    };
    struct Parsing;

private:
    Session session_;
    std::unique_ptr<Parsing> parsing_;
};

}  // namespace OrvaServeMCP
