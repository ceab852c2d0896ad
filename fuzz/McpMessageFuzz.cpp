// The MCP server's message handler: any line, given to a server that has been initialized and
// to one that has not, on a small fixed store held in memory, gives no reply or one reply that
// is a single line of JSON: a JSON-RPC 2.0 object with a result or an error. Never a crash,
// a hang or an exception that escapes. Covers the JSON-RPC checks, the lifecycle of both eras
// and the stateless _meta, the tools' argument mapping, the prompt, resources and their cursors,
// completion, the skill, and the look-ahead at cancellations.

#include "Command/Run.h"
#include "FuzzSupport.h"
#include "MCP/LongId.h"
#include "MCP/Server.h"
#include "TestSupport.h"

#include <simdjson.h>

#include <cstdint>
#include <string>

using FuzzSupport::check;
using namespace OrvaServeMeetings;

namespace {

const std::string root = "/home/fuzz/.local/share/Orvane/Meetings";

FuzzSupport::MemoryFileManager makeStore() {
    FuzzSupport::MemoryFileManager files;
    const auto ana = TestSupport::uuid("AAAAAAAA-0000-4000-8000-000000000001");
    for (int k = 1; k <= 2; ++k) {
        Meeting m;
        m.id = TestSupport::uuid("0F3C9A5" + std::to_string(k) + "-7B1D-4E8A-9C2B-5D6E7F801234");
        m.title = k == 1 ? "Weekly sync" : "Ünïcode \"budget\" / review";
        m.languageCode = "en";
        m.startedAt = TestSupport::utc(2026, 12, 10 + k, 9, 30);
        m.endedAt = TestSupport::utc(2026, 12, 10 + k, 10, 15);
        m.state = "completed";
        m.speakers = {{ana, "Ana", true, std::nullopt}};
        m.transcriptSegments = {TestSupport::segment(1, 4, "Budget first.", ana),
                                TestSupport::segment(65, 70, "Then the roadmap, budget again.")};
        files.files[root + "/m" + std::to_string(k) + "/session.json"] = TestSupport::sessionJson(m);
    }
    return files;
}

void use(const std::function<void(const OrvaServeCommand::Host&)>& call) {
    static const FuzzSupport::MemoryFileManager files = makeStore();
    static const cctz::time_zone zone = *OrvaServePlatform::timeZoneNamed("America/Santiago");
    call(OrvaServeCommand::Host{root, true, "/usr/bin/ov-serve", "Owners first.", TestSupport::utc(2026, 12, 16, 12, 0),
                                zone, files, nullptr});
}

void checkReply(const std::optional<std::string>& reply) {
    if (!reply) return;
    check(reply->find('\n') == std::string::npos, "a reply is one line");
    static simdjson::dom::parser parser;
    // An id past 64 bits comes back as written, which the parser cannot hold: it is read with 0
    // in its place.
    const std::optional<OrvaServeMCP::SetAsideId> longId = OrvaServeMCP::setAsideLongId(*reply);
    simdjson::dom::object object;
    check(!parser.parse(simdjson::padded_string(longId ? longId->line : *reply)).get_object().get(object),
          "a reply is a JSON object");
    std::string_view version;
    check(!object["jsonrpc"].get_string().get(version) && version == "2.0", "a reply says jsonrpc 2.0");
    check(!object["id"].error(), "a reply has an id");
    check(object["result"].error() != object["error"].error(), "a reply has a result or an error, not both");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static OrvaServeMCP::Server initialized(use, "0.0.0", "/usr/bin/ov-serve");
    static const bool ready = initialized
        .message(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})")
        .has_value();
    check(ready, "initialize is answered");
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    initialized.preview(line);
    checkReply(initialized.message(line));
    check(initialized.initialized(), "the server stays initialized");

    OrvaServeMCP::Server fresh(use, "0.0.0");
    checkReply(fresh.message(line));
    return 0;
}
