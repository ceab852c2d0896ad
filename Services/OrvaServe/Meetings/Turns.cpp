#include "Meetings/Turns.h"

namespace OrvaServeMeetings {

std::string speakerLabel(const Segment& segment, const Meeting& meeting) {
    if (segment.attributionState && *segment.attributionState != "assigned") return std::string(unknownSpeaker);
    if (!segment.speakerID) return std::string(unknownSpeaker);

    const auto& speakers = meeting.speakers;
    const auto findFirst = [&](const Uuid& id) -> const Speaker* {
        for (const Speaker& speaker : speakers) {
            if (speaker.id == id) return &speaker;
        }
        return nullptr;
    };

    // A merge cycle must end: give up after as many hops as there are speakers.
    Uuid current = *segment.speakerID;
    for (std::size_t hops = 0;;) {
        const Speaker* speaker = findFirst(current);
        if (!speaker || !speaker->mergedIntoSpeakerID) break;
        if (hops >= speakers.size()) break;
        current = *speaker->mergedIntoSpeakerID;
        ++hops;
    }

    // The first active speaker with that id; a merged one with the same id does not count.
    for (const Speaker& speaker : speakers) {
        if (!speaker.mergedIntoSpeakerID && speaker.id == current) return speaker.displayName;
    }
    return std::string(unknownSpeaker);
}

}  // namespace OrvaServeMeetings
