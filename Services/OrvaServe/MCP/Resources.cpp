#include "MCP/Resources.h"

#include "Command/MeetingJson.h"
#include "MCP/ListCursor.h"
#include "MCP/ReplyBound.h"
#include "MCP/Tools.h"
#include "Meetings/Enumeration.h"
#include "Meetings/StoreCache.h"
#include "Meetings/Listing.h"
#include "Meetings/TimeText.h"

#include <algorithm>
#include <limits>

namespace OrvaServeMCP {

using OrvaServeCommand::JsonArray;
using OrvaServeCommand::JsonObject;
using OrvaServeCommand::JsonValue;
using OrvaServeMeetings::Offered;

namespace {

std::string_view folderName(const std::string& directory) {
    const std::size_t slash = directory.rfind('/');
    return slash == std::string::npos ? std::string_view(directory) : std::string_view(directory).substr(slash + 1);
}

// Appends the resource entry of `offered` as compact JSON, its keys in the writer's order. A
// page is written here rather than built as values: it can hold thousands of meetings, and
// its size in bytes decides where it ends.
void appendMeetingResource(std::string& out, const Offered& offered, const OrvaServeCommand::Host& host) {
    using OrvaServeCommand::appendJsonString;
    const OrvaServeMeetings::Meeting& meeting = offered.meeting;
    out += '{';
    if (host.cache) {
        if (const OrvaServeMeetings::CachedFolder* folder = host.cache->find(offered.directory)) {
            const double seconds = static_cast<double>(folder->identity.modifiedNanoseconds / 1000000000);
            out += "\"annotations\":{\"lastModified\":";
            appendJsonString(out, OrvaServeCommand::internetDateText(OrvaServeMeetings::Date::fromUnix(seconds)));
            out += "},";
        }
    }
    out += "\"description\":";
    appendJsonString(out, OrvaServeMeetings::dateText(meeting.startedAt, host.timeZone) + ", " +
                              OrvaServeMeetings::lengthText(offered.durationSeconds) +
                              ", speakers: " + OrvaServeMeetings::speakerNames(meeting));
    out += ",\"mimeType\":\"text\\/plain\",\"name\":";
    appendJsonString(out, meeting.title);
    out += ",\"title\":";
    appendJsonString(out, meeting.title);
    out += ",\"uri\":";
    appendJsonString(out, std::string(meetingUriPrefix) + meeting.id.text());
    out += '}';
}

bool isAfter(const Offered& offered, const ListPlace& place) {
    const OrvaServeMeetings::Date startedAt = offered.meeting.startedAt;
    return startedAt < place.startedAt || (startedAt == place.startedAt && folderName(offered.directory) > place.folder);
}

// The offered meetings after `place` (all without one), at most `count` of them, in the
// listing's order, from one pass with the host's cache.
std::vector<Offered> meetingsAfter(const std::optional<ListPlace>& place, std::size_t count,
                                   const OrvaServeCommand::Host& host) {
    OrvaServeMeetings::PassOptions options;
    options.cache = host.cache;
    options.now = host.now;
    if (!place) {
        options.keep = count;
        return OrvaServeMeetings::pass(host.root, std::nullopt, host.fileManager, options).kept;
    }
    // A meeting tells the pass only its start, so those that started at the place's own time
    // are kept too and the ones before the place among them dropped here. Such ties are rare: a
    // few spare places hold them, and a second pass keeps them all when they do not.
    const OrvaServeMeetings::Date startedAt = place->startedAt;
    options.wanted = [startedAt](const OrvaServeMeetings::Meeting& meeting) { return meeting.startedAt <= startedAt; };
    constexpr std::size_t spare = 64;
    options.keep = count + spare;
    std::vector<Offered> kept = OrvaServeMeetings::pass(host.root, std::nullopt, host.fileManager, options).kept;
    const auto first = [&] {
        return std::find_if(kept.begin(), kept.end(), [&](const Offered& offered) { return isAfter(offered, *place); });
    };
    if (kept.size() == options.keep && static_cast<std::size_t>(first() - kept.begin()) > spare) {
        options.keep = std::numeric_limits<std::size_t>::max();
        kept = OrvaServeMeetings::pass(host.root, std::nullopt, host.fileManager, options).kept;
    }
    kept.erase(kept.begin(), first());
    if (kept.size() > count) kept.resize(count);
    return kept;
}

Outcome notFound(const Request& request, std::string_view uri, std::string message) {
    return failure(resourceNotFoundCode(request.era), std::move(message), JsonObject{{"uri", std::string(uri)}});
}

}  // namespace

std::optional<std::string_view> meetingIdOfUri(std::string_view uri) {
    if (!uri.starts_with(meetingUriPrefix)) return std::nullopt;
    const std::string_view id = uri.substr(meetingUriPrefix.size());
    const bool idCharacters = std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
    if (id.empty() || !idCharacters) return std::nullopt;
    return id;
}

Outcome listResources(const SkillFile* skill, const OrvaServeCommand::Host& host, const Request& request,
                      std::size_t pageSize, std::size_t pageBytes) {
    std::optional<ListPlace> place;
    simdjson::dom::element cursor;
    if (request.params && !(*request.params)["cursor"].get(cursor)) {
        std::string_view token;
        if (cursor.get_string().get(token)) return failure(ErrorCode::invalidParams, "The cursor must be a string.");
        place = placeOfCursor(token, host.root);
        if (!place) return failure(ErrorCode::invalidParams, "Unknown cursor \"" + std::string(token) + "\".");
    }
    std::string resources = "[";
    if (skill && !place) resources += OrvaServeCommand::jsonCompactText(skillResource(*skill));
    JsonObject result;
    pageSize = std::max<std::size_t>(pageSize, 1);
    if (host.accessEnabled) {
        // One meeting more than the page can show tells whether another page follows.
        const std::vector<Offered> meetings = meetingsAfter(place, pageSize + 1, host);
        std::size_t shown = 0;
        std::size_t meetingBytes = 0;
        for (; shown < meetings.size() && shown < pageSize; ++shown) {
            const std::size_t before = resources.size();
            if (before > 1) resources += ',';
            appendMeetingResource(resources, meetings[shown], host);
            meetingBytes += resources.size() - before;
            // The first meeting of a page is always shown, so that every page moves on.
            if (shown > 0 && meetingBytes > pageBytes) {
                resources.resize(before);
                break;
            }
        }
        if (shown < meetings.size()) {
            const Offered& last = meetings[shown - 1];
            result.emplace("nextCursor",
                           cursorToken({last.meeting.startedAt, std::string(folderName(last.directory))}, host.root));
        }
    }
    resources += ']';
    result.emplace("resources", OrvaServeCommand::JsonText{std::move(resources)});
    return success(std::move(result));
}

Outcome listResourceTemplates(const Request& request) {
    if (std::optional<Outcome> refused = unknownCursor(request)) return std::move(*refused);
    return success(JsonObject{{"resourceTemplates", JsonArray{JsonObject{
        {"uriTemplate", std::string(meetingUriTemplate)},
        {"name", "meeting"},
        {"title", "Meeting transcript"},
        {"description", "One meeting as `meet show` prints it: a header (title, id, date, length, speakers) and its "
                        "transcript. The id is a meeting id (its first characters are enough) or \"latest\"."},
        {"mimeType", "text/plain"},
    }}}});
}

Outcome readResource(const SkillFile* skill, const HostGatherer& gather, const Request& request) {
    const std::optional<std::string_view> uri = textParam(request, "uri");
    if (!uri) return failure(ErrorCode::invalidParams, "resources/read needs a \"uri\" string.");
    // Only these exact texts name anything: no URI is ever turned into a path.
    if (skill && *uri == skill->uri) return success(readSkill(*skill), Caching::personal);
    const std::string unknown = "Resource not found: " + std::string(*uri);
    const std::optional<std::string_view> id = meetingIdOfUri(*uri);
    if (!id) return notFound(request, *uri, unknown);

    std::optional<OrvaServeCommand::Answer> answer;
    std::size_t bound = 0;
    gather([&](const OrvaServeCommand::Host& host) {
        answer = OrvaServeCommand::answer({"meet", "show", "--", std::string(*id)}, host, false);
        bound = host.answerBound;
    });
    if (!answer) return notGathered();
    if (answer->tooLarge)
        return failure(ErrorCode::internalError,
                       tooLargeMessage(*answer->tooLarge, bound, "the show_meeting tool's `from` and `to`, a part at a time"));
    const OrvaServeCommand::Result& shown = answer->result;
    // Access off is the user's setting, not a fault of the request.
    if (shown.exitCode == 2) return failure(ErrorCode::internalError, withoutUsage(shown.output));
    if (shown.exitCode != 0) return notFound(request, *uri, withoutUsage(shown.output));
    return success(JsonObject{{"contents", JsonArray{JsonObject{
                                               {"uri", std::string(*uri)}, {"mimeType", "text/plain"}, {"text", shown.output + "\n"}}}}});
}

}  // namespace OrvaServeMCP
