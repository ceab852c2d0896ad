#pragma once
// The agent skill document, the instruction text that has an agent install it, and the markers
// by which the host application recognises a copy it installed. Pure text: nothing is read or written.

#include <array>
#include <string>
#include <string_view>

namespace OrvaServeSkill {

// The skill's name, as the document's front matter and the instruction text give it.
inline constexpr std::string_view name = "parlane";

// The HTML comment every installed document carries on the line after its front matter.
inline constexpr std::string_view marker =
    "<!-- Installed by Orvane. Remove it in Orvane: Parlane settings > Integrations. -->";

// Markers written by earlier releases; copies carrying them are still recognised.
inline constexpr std::array<std::string_view, 1> earlierMarkers = {
    "<!-- Installed by Orvane. Remove it in Orvane: Settings > Experimental > Orva Server. -->",
};

// `text` as one POSIX shell word: between single quotes, each "'" written as '\''.
// Any text is accepted; the empty text gives ''.
std::string shellQuoted(std::string_view text);

// The text a user gives an agent so that it runs `toolPath` skill and saves the output.
// Any path is accepted; it appears once, shell-quoted. No line feed at the end.
std::string agentInstructions(std::string_view toolPath);

// The skill document (front matter, marker, usage guide) for the tool at `toolPath`.
// Any path is accepted; it appears once, shell-quoted. Ends with exactly one line feed.
std::string document(std::string_view toolPath);

// True when `text` contains `marker` or one of `earlierMarkers` anywhere, exactly as written.
bool isOurs(std::string_view text);

}  // namespace OrvaServeSkill
