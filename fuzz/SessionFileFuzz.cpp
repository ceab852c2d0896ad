// Session-file decoding: any bytes give a meeting or a rejection, never a crash, and a
// meeting that decodes renders in every view the commands use.

#include "Command/Json.h"
#include "Command/MeetingJson.h"
#include "FuzzSupport.h"
#include "Meetings/Listing.h"
#include "Meetings/SessionFile.h"
#include "Meetings/SummaryInput.h"
#include "Meetings/Transcript.h"
#include "Platform/FileManager.h"
#include "Platform/TextFolding.h"
#include "Platform/Unicode.h"

#include <simdjson.h>

#include <cstdint>
#include <string>

using FuzzSupport::check;
using namespace OrvaServeMeetings;

namespace {

bool parsesAsJson(const std::string& text) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    return !parser.parse(simdjson::padded_string(text)).get(root);
}

// Everything a command prints about a meeting, built as the commands build it.
void render(const Meeting& meeting) {
    const FuzzSupport::MemoryFileManager noFiles;
    const Entry entry{meeting, "/store/meeting"};
    const cctz::time_zone zone = cctz::utc_time_zone();

    // Text the store held is UTF-8 (the decoder refuses anything else), so every view is too.
    check(OrvaServePlatform::isValidUTF8(header(entry, zone)), "header is UTF-8");
    check(OrvaServePlatform::isValidUTF8(transcript(meeting, std::nullopt, std::nullopt)), "transcript is UTF-8");
    check(OrvaServePlatform::isValidUTF8(listing(std::vector<Entry>{entry}, "", zone, noFiles)), "listing is UTF-8");
    check(fingerprint(summaryInput(meeting, zone)).size() == 64, "fingerprint has 64 digits");

    OrvaServeCommand::JsonObject object = OrvaServeCommand::summaryObject(entry, "", noFiles);
    OrvaServeCommand::JsonArray turns;
    for (const Segment& turn : meeting.turns()) turns.emplace_back(OrvaServeCommand::turnObject(turn, meeting));
    object.emplace("turns", std::move(turns));
    check(parsesAsJson(OrvaServeCommand::jsonText(object)), "meeting JSON parses");

    // A turn's own text, searched for, finds that turn.
    for (const Segment& turn : meeting.turns()) {
        const std::string_view query = OrvaServePlatform::trimmedWhitespaceAndNewlines(turn.text);
        if (OrvaServePlatform::foldedForSearch(query).empty()) continue;
        const std::vector<SearchHit> hits = search(query, std::vector<Entry>{entry}, 1000000);
        bool found = false;
        for (const SearchHit& hit : hits) found = found || hit.line == line(turn, meeting);
        check(found, "a turn's text finds the turn");
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    SessionReader reader;

    // Parsed in place, as the store reader hands over its padded buffer...
    std::string padded;
    padded.reserve(size + OrvaServePlatform::FileManager::readPadding);
    padded.assign(input);
    SegmentFacts facts;
    const std::optional<Meeting> whole = reader.decode(padded, true, &facts);

    // ...and from a copy, as for a buffer without spare room; the same reader, reused.
    std::string tight(input);
    tight.shrink_to_fit();
    const std::optional<Meeting> copied =
        tight.capacity() - tight.size() >= OrvaServePlatform::FileManager::readPadding ? whole : reader.decode(tight);
    check(whole == copied, "in-place and copied decoding agree");

    SegmentFacts skimmedFacts;
    std::optional<Meeting> skimmed = reader.decode(padded, false, &skimmedFacts);
    check(whole.has_value() == skimmed.has_value(), "decoding without segments accepts the same files");
    if (!whole) return 0;

    // A number no double holds, added under a key no decoder reads, changes nothing.
    std::string_view body = input;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    if (const std::size_t open = body.find_first_not_of(" \t\n\r"); open != std::string_view::npos && body[open] == '{') {
        std::string odd(body);
        odd.insert(open + 1, "\"\\u0001\": [-1e999, 18446744073709551616], ");
        check(reader.decode(odd) == whole, "a huge number under an unknown key changes nothing");
    }

    check(skimmed->transcriptSegments.empty(), "decoding without segments keeps none");
    skimmed->transcriptSegments = whole->transcriptSegments;
    check(*skimmed == *whole, "decoding without segments keeps every other field");
    check(facts.hasTurns == skimmedFacts.hasTurns && facts.latestTurnEnd == skimmedFacts.latestTurnEnd,
          "segment facts do not depend on keeping segments");
    check(facts.hasTurns == !whole->turns().empty(), "facts know whether there are turns");
    if (facts.hasTurns && !whole->endedAt) check(facts.latestTurnEnd == whole->durationSeconds(), "facts give the length");

    // A selection, as a search pass makes one, keeps exactly the turns it accepts, in stored order.
    SegmentSelection oddTurns;
    oddTurns.accept = [](const Meeting&) { return true; };
    oddTurns.keepTurn = [](std::string_view text) { return text.size() % 2 == 1; };
    SegmentFacts selectedFacts;
    std::optional<Meeting> selected = reader.decode(padded, oddTurns, &selectedFacts);
    check(selected.has_value(), "a selection that accepts the meeting decodes it");
    std::vector<Segment> expected;
    for (const Segment& segment : whole->transcriptSegments) {
        if (segment.isLikelyEcho != true && segment.text.size() % 2 == 1) expected.push_back(segment);
    }
    check(selected->transcriptSegments == expected, "a selection keeps the turns it accepts, in order");
    selected->transcriptSegments = whole->transcriptSegments;
    check(*selected == *whole && selectedFacts.hasTurns == facts.hasTurns &&
              selectedFacts.latestTurnEnd == facts.latestTurnEnd,
          "a selection changes nothing but the segments");
    SegmentSelection refuseAll;
    refuseAll.accept = [](const Meeting&) { return false; };
    check(!reader.decode(padded, refuseAll), "a selection that refuses the meeting ends decoding");

    render(*whole);
    return 0;
}
