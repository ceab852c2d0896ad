#pragma once
// The text a saved summary was written from, and its fingerprint. The text must equal, byte
// for byte, the one the host application hashed when it saved the summary.

#include "Meetings/Records.h"

#include <cctz/time_zone.h>

#include <string>
#include <string_view>

namespace OrvaServeMeetings {

// The meeting rendered as the summary input: title, long date and short time of the start in
// `timeZone`, whole minutes from start to end (0 without an end or when it lies before the
// start), participants and one line per turn. Never fails; a start too far from any real
// date to render is shown as the nearest renderable instant.
std::string summaryInput(const Meeting& meeting, const cctz::time_zone& timeZone);

// The SHA-256 digest of the bytes of `text`, as 64 lower-case hexadecimal digits. Any bytes
// are hashed as they are, the empty text included; it does not fail.
std::string fingerprint(std::string_view text);

}  // namespace OrvaServeMeetings
