#pragma once
// Speaker labels: who said a segment, as every view shows it.

#include "Meetings/Records.h"

#include <string>
#include <string_view>

namespace OrvaServeMeetings {

inline constexpr std::string_view unknownSpeaker = "Unknown speaker";

// The display name of the active speaker that said `segment`, following merges; "Unknown
// speaker" when the attribution is not "assigned", the speaker is absent or unknown, or the
// merge chain does not end at an active speaker.
std::string speakerLabel(const Segment& segment, const Meeting& meeting);

}  // namespace OrvaServeMeetings
