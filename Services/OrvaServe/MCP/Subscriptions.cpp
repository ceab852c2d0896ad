#include "MCP/Subscriptions.h"

#include "Command/Json.h"
#include "Command/Run.h"
#include "MCP/Era.h"
#include "MCP/Resources.h"
#include "Meetings/Enumeration.h"
#include "Meetings/Listing.h"
#include "Meetings/ReadError.h"
#include "Meetings/Resolution.h"
#include "Meetings/StoreCache.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>

namespace OrvaServeMCP {

using OrvaServeCommand::JsonArray;
using OrvaServeCommand::JsonObject;
using OrvaServeCommand::JsonValue;

namespace {

constexpr std::string_view subscriptionIdKey = "io.modelcontextprotocol/subscriptionId";

// Keys of what resources/read gives beside a meeting's version ("meeting ...") or an error
// ("error " and its message). A version the cache does not hold (it changed while it was read)
// is one no later look can be sure to match: each look at it counts as a change.
const std::string accessOffRead = "off";
const std::string skillRead = "skill";
const std::string unknownRead = "unknown";
const std::string unsettledRead = "unsettled";
// What a subscriber knows of the list when that may be newer than its last telling: no digest
// of a list is this text, so the next look tells it.
const std::string unknownList = "unknown";
constexpr std::string_view errorRead = "error ";

// The _meta that names the stream `stream` (the JSON text of a listen request's id).
JsonObject streamMeta(const std::string& stream) {
    return JsonObject{{std::string(subscriptionIdKey), OrvaServeCommand::JsonText{stream}}};
}

// A notification line; with `stream`, its params carry that id under _meta.
std::string notification(std::string_view method, const std::optional<std::string>& stream, JsonObject params = {}) {
    // The method goes in as written: the writer would escape its slashes.
    std::string text = "{\"jsonrpc\":\"2.0\",\"method\":\"" + std::string(method) + "\"";
    if (stream) params.emplace("_meta", streamMeta(*stream));
    if (!params.empty()) text += ",\"params\":" + OrvaServeCommand::jsonCompactText(JsonValue(std::move(params)));
    return text + "}";
}

// A 64-bit digest of bytes added piece by piece: each block of them hashed as it fills, the
// blocks' hashes chained.
class ListDigest {
public:
    template <typename Value>
    void add(const Value& value) {
        static_assert(std::is_trivially_copyable_v<Value>);
        addBytes(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
    }
    void add(std::string_view text) { addBytes(text); }
    // The text after its length, so that where one ends and the next begins is part of it.
    void addText(std::string_view text) {
        add(text.size());
        addBytes(text);
    }
    std::size_t value() {
        flush();
        return value_;
    }

private:
    void addBytes(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t taken = std::min(bytes.size(), sizeof block_ - used_);
            std::memcpy(block_ + used_, bytes.data(), taken);
            used_ += taken;
            bytes.remove_prefix(taken);
            if (used_ == sizeof block_) flush();
        }
    }
    void flush() {
        const std::size_t hash = std::hash<std::string_view>{}(std::string_view(block_, used_));
        value_ = (value_ ^ hash) * 0x9E3779B97F4A7C15ull + (value_ >> 29);
        used_ = 0;
    }

    char block_[16384];
    std::size_t used_ = 0;
    std::size_t value_ = 0xCBF29CE484222325ull;
};

}  // namespace

std::string acknowledgement(const std::string& id, const JsonObject& notifications) {
    return notification("notifications/subscriptions/acknowledged", id, JsonObject{{"notifications", notifications}});
}

ResourceView viewOf(const OrvaServeCommand::Host& host, const SkillFile* skill, const std::set<std::string>& uris,
                    bool withList) {
    ResourceView view;
    // Every date shown is in the current zone: a new zone is a new text of the list and of each
    // meeting.
    const std::string zone = std::to_string(std::hash<std::string>{}(host.timeZone.name()));
    const auto look = [&](const std::vector<const OrvaServeMeetings::Offered*>& offered) {
        if (withList) {
            ListDigest digest;
            digest.add(std::string_view(host.accessEnabled ? "on" : "off"));
            digest.addText(zone);
            if (host.cache) {
                // What the cache offers changes only with its generation: no need to go over every
                // meeting on every look.
                digest.add(host.cache->generation());
            } else {
                // What resources/list shows of each meeting, in its order, or more: the id's
                // bytes, the title, the start and the duration as stored, and the name of each
                // speaker shown, each text after its length so that no two lists read alike,
                // digested a block at a time without a text per field or one for the whole list.
                for (const OrvaServeMeetings::Offered* item : offered) {
                    const OrvaServeMeetings::Meeting& meeting = item->meeting;
                    digest.add(meeting.id.bytes);
                    digest.addText(meeting.title);
                    digest.add(meeting.startedAt.sinceReferenceDate);
                    digest.add(item->durationSeconds);
                    for (const OrvaServeMeetings::Speaker& speaker : meeting.speakers) {
                        if (!speaker.mergedIntoSpeakerID) digest.addText(speaker.displayName);
                    }
                    digest.add('\n');
                }
            }
            view.list = std::to_string(digest.value());
        }

        // Up to maxSubscribedUris ids resolved in a store of any size: each in the order of ids
        // built once for this look, not by a pass over the meetings.
        std::optional<OrvaServeMeetings::IdIndex> index;
        for (const std::string& uri : uris) {
            std::string& read = view.reads[uri];
            if (skill && uri == skill->uri) {
                read = skillRead;
                continue;
            }
            const std::optional<std::string_view> id = meetingIdOfUri(uri);
            if (!id) {
                read = unknownRead;
            } else if (!host.accessEnabled) {
                read = accessOffRead;
            } else {
                try {
                    if (!index) {
                        std::vector<OrvaServeMeetings::Uuid> ids;
                        ids.reserve(offered.size());
                        for (const OrvaServeMeetings::Offered* item : offered) ids.push_back(item->meeting.id);
                        index.emplace(std::move(ids));
                    }
                    const OrvaServeMeetings::Offered& chosen = *offered[index->resolve(std::string(*id))];
                    const OrvaServeMeetings::CachedFolder* version =
                        host.cache ? host.cache->find(chosen.directory) : nullptr;
                    read = version ? "meeting " + chosen.directory + '\n' + std::to_string(version->edition) + '\n' + zone
                                   : unsettledRead;
                } catch (const OrvaServeMeetings::ReadError& error) {
                    read = std::string(errorRead) + error.errorDescription();
                }
            }
        }
    };
    if (!host.accessEnabled) {
        look({});
        return view;
    }
    OrvaServeMeetings::PassOptions options;
    options.cache = host.cache;
    options.now = host.now;
    OrvaServeMeetings::visitOffered(host.root, host.fileManager, options, look);
    return view;
}

std::size_t Subscriptions::subscribed() const {
    std::size_t count = handshake_.reads.size();
    for (const auto& [id, stream] : streams_) count += stream.reads.size();
    return count;
}

bool Subscriptions::subscribe(const std::string& uri, std::string read) {
    if (!handshake_.reads.contains(uri) && subscribed() >= maxSubscribedUris) return false;
    handshake_.reads.insert_or_assign(uri, std::move(read));
    return true;
}

bool Subscriptions::unsubscribe(const std::string& uri) { return handshake_.reads.erase(uri) > 0; }

bool Subscriptions::mayListen(const std::string& id, std::size_t uris) const {
    return !streams_.contains(id) && streams_.size() < maxStreams && subscribed() + uris <= maxSubscribedUris;
}

bool Subscriptions::listen(const std::string& id, std::optional<std::string> list, std::map<std::string, std::string> reads) {
    if (!mayListen(id, reads.size())) return false;
    streams_.emplace(id, Stream{std::move(list), std::move(reads)});
    return true;
}

bool Subscriptions::endStream(const std::string& id) { return streams_.erase(id) > 0; }

std::set<std::string> Subscriptions::uris() const {
    std::set<std::string> all;
    for (const auto& [uri, read] : handshake_.reads) all.insert(uri);
    for (const auto& [id, stream] : streams_) {
        for (const auto& [uri, read] : stream.reads) all.insert(uri);
    }
    return all;
}

bool Subscriptions::wantsList() const {
    return (handshake_.active && handshake_.list) ||
           std::any_of(streams_.begin(), streams_.end(), [](const auto& entry) { return entry.second.list.has_value(); });
}

bool Subscriptions::anyone() const {
    return wantsList() || !handshake_.reads.empty() ||
           std::any_of(streams_.begin(), streams_.end(), [](const auto& entry) { return !entry.second.reads.empty(); });
}

void Subscriptions::heard(MonotonicClock::time_point now) {
    // Whoever comes later starts from what is there then.
    if (!anyone()) return;
    if (!firstHeard_) firstHeard_ = now;
    lastHeard_ = now;
}

std::optional<MonotonicClock::time_point> Subscriptions::deadline(bool hearsEverything) const {
    if (!anyone()) return std::nullopt;
    std::optional<MonotonicClock::time_point> when;
    if (firstHeard_) when = std::min(*lastHeard_ + quiet, *firstHeard_ + longest);
    if (!hearsEverything) {
        const MonotonicClock::time_point poll = lastLook_ ? *lastLook_ + polling : MonotonicClock::time_point{};
        when = when ? std::min(*when, poll) : poll;
    }
    if (when && lastLook_) when = std::max(*when, *lastLook_ + spacing);
    return when;
}

std::vector<std::string> Subscriptions::tell(const ResourceView& view, MonotonicClock::time_point now) {
    firstHeard_.reset();
    lastHeard_.reset();
    lastLook_ = now;
    std::vector<std::string> lines;
    const auto changedReads = [&view](std::map<std::string, std::string>& reads, const std::optional<std::string>& stream,
                                      std::vector<std::string>& out) {
        for (auto& [uri, read] : reads) {
            const auto found = view.reads.find(uri);
            if (found == view.reads.end() || (found->second == read && read != unsettledRead)) continue;
            read = found->second;
            out.push_back(notification("notifications/resources/updated", stream, JsonObject{{"uri", uri}}));
        }
    };
    if (handshake_.active && handshake_.list && *handshake_.list != view.list) {
        lines.push_back(notification("notifications/resources/list_changed", std::nullopt));
        handshake_.list = view.list;
    }
    changedReads(handshake_.reads, std::nullopt, lines);
    for (auto& [id, stream] : streams_) {
        if (stream.list && *stream.list != view.list) {
            lines.push_back(notification("notifications/resources/list_changed", id));
            stream.list = view.list;
        }
        changedReads(stream.reads, id, lines);
    }
    return lines;
}

void Subscriptions::looked(MonotonicClock::time_point now) { lastLook_ = now; }

void Subscriptions::forgetList() {
    if (handshake_.list) handshake_.list = unknownList;
    for (auto& [id, stream] : streams_) {
        if (stream.list) stream.list = unknownList;
    }
}

void Subscriptions::forgetReads() {
    for (auto& [uri, read] : handshake_.reads) read = unsettledRead;
    for (auto& [id, stream] : streams_) {
        for (auto& [uri, read] : stream.reads) read = unsettledRead;
    }
}

std::vector<std::string> Subscriptions::closing(const JsonValue& serverInfo) {
    std::vector<std::string> lines;
    for (const auto& [id, stream] : streams_)
        lines.push_back(replyText(id, wrapped(Era::modern, JsonObject{{"_meta", streamMeta(id)}}, Caching::none, serverInfo)));
    streams_.clear();
    return lines;
}

namespace {

Outcome notFound(const Request& request, std::string_view uri, std::string message) {
    return failure(resourceNotFoundCode(request.era), std::move(message), JsonObject{{"uri", std::string(uri)}});
}

// What a request about `uri` gets when the resource is not there to subscribe to; nothing when
// it is.
std::optional<Outcome> refusalOf(const std::string& read, const Request& request, std::string_view uri) {
    if (read == unknownRead) return notFound(request, uri, "Resource not found: " + std::string(uri));
    if (read.starts_with(errorRead)) return notFound(request, uri, read.substr(errorRead.size()));
    // Access off is the user's setting, not a fault of the request.
    if (read == accessOffRead) return failure(ErrorCode::internalError, OrvaServeMeetings::ReadError::accessOff().errorDescription());
    return std::nullopt;
}

std::optional<ResourceView> gatheredView(const HostGatherer& gather, const SkillFile* skill, const std::set<std::string>& uris,
                                         bool withList) {
    std::optional<ResourceView> view;
    gather([&](const OrvaServeCommand::Host& host) { view = viewOf(host, skill, uris, withList); });
    return view;
}

const std::string tooMany = "This connection is subscribed to " + std::to_string(maxSubscribedUris) +
                            " resources in " + std::to_string(maxStreams) + " streams at most; end one first.";

}  // namespace

Outcome subscribeResource(Subscriptions& subscriptions, const SkillFile* skill, const HostGatherer& gather,
                          const Request& request) {
    const std::optional<std::string_view> uri = textParam(request, "uri");
    if (!uri) return failure(ErrorCode::invalidParams, "resources/subscribe needs a \"uri\" string.");
    const std::string name(*uri);
    std::string read = unknownRead;
    if ((skill && name == skill->uri) || meetingIdOfUri(name)) {
        const std::optional<ResourceView> view = gatheredView(gather, skill, {name}, false);
        if (!view) return notGathered();
        read = view->reads.at(name);
    }
    if (std::optional<Outcome> refusal = refusalOf(read, request, name)) return std::move(*refusal);
    if (!subscriptions.subscribe(name, std::move(read))) return failure(ErrorCode::invalidParams, tooMany);
    return success(JsonObject{});
}

Outcome unsubscribeResource(Subscriptions& subscriptions, const SkillFile* skill, const Request& request) {
    const std::optional<std::string_view> uri = textParam(request, "uri");
    if (!uri) return failure(ErrorCode::invalidParams, "resources/unsubscribe needs a \"uri\" string.");
    const std::string name(*uri);
    if (!subscriptions.unsubscribe(name) && !(skill && name == skill->uri) && !meetingIdOfUri(name))
        return notFound(request, name, "Resource not found: " + name);
    return success(JsonObject{});
}

Outcome listenRequest(Subscriptions& subscriptions, const SkillFile* skill, const HostGatherer& gather,
                      const Request& request) {
    simdjson::dom::object filter;
    if (!request.params || (*request.params)["notifications"].get_object().get(filter))
        return failure(ErrorCode::invalidParams, "subscriptions/listen needs a \"notifications\" object.");
    bool listChanged = false;
    for (const std::string_view field : {"toolsListChanged", "promptsListChanged", "resourcesListChanged"}) {
        simdjson::dom::element value;
        if (filter[field].get(value)) continue;
        bool wanted = false;
        if (value.get_bool().get(wanted))
            return failure(ErrorCode::invalidParams, "notifications." + std::string(field) + " must be a boolean.");
        if (field == "resourcesListChanged") listChanged = wanted;
    }
    std::optional<std::set<std::string>> asked;
    simdjson::dom::element element;
    if (!filter["resourceSubscriptions"].get(element)) {
        const std::string malformed = "notifications.resourceSubscriptions must be an array of strings.";
        simdjson::dom::array list;
        if (element.get_array().get(list)) return failure(ErrorCode::invalidParams, malformed);
        asked.emplace();
        for (const simdjson::dom::element item : list) {
            std::string_view uri;
            if (item.get_string().get(uri)) return failure(ErrorCode::invalidParams, malformed);
            asked->emplace(uri);
        }
    }
    const std::string id(request.id);
    if (subscriptions.isStream(id))
        return failure(ErrorCode::invalidParams, "A subscription with the id " + id + " is open already.");
    if (!subscriptions.mayListen(id, asked ? asked->size() : 0)) return failure(ErrorCode::internalError, tooMany);

    // Only what names a resource now is honoured; tools and prompts never change, so their list
    // changes are not (the acknowledgement leaves them out).
    std::optional<std::string> list;
    std::map<std::string, std::string> reads;
    if (listChanged || (asked && !asked->empty())) {
        const std::optional<ResourceView> view = gatheredView(gather, skill, asked.value_or(std::set<std::string>{}), listChanged);
        if (!view) return notGathered();
        if (listChanged) list = view->list;
        for (const auto& [uri, read] : view->reads) {
            if (!refusalOf(read, request, uri)) reads.emplace(uri, read);
        }
    }
    JsonObject honoured;
    if (listChanged) honoured.emplace("resourcesListChanged", true);
    if (asked) {
        JsonArray uris;
        for (const auto& [uri, read] : reads) uris.emplace_back(uri);
        honoured.emplace("resourceSubscriptions", std::move(uris));
    }
    subscriptions.listen(id, std::move(list), std::move(reads));
    Outcome outcome = success(JsonObject{});
    outcome.instead = acknowledgement(id, honoured);
    return outcome;
}

}  // namespace OrvaServeMCP
