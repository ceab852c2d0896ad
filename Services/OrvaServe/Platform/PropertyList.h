#pragma once
// Reading property lists, XML or binary.

#include "Platform/Preferences.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace OrvaServePlatform {

// The top-level dictionary of a property list held in `bytes`, XML or binary, with each value
// classified as the tool needs it; nothing when the bytes are not a property list or the top
// level is not a dictionary.
std::optional<std::map<std::string, PreferenceValue>> propertyListDictionary(std::string_view bytes);

// The same for the regular file at `path` (nothing when it cannot be read).
std::optional<std::map<std::string, PreferenceValue>> propertyListDictionaryAtPath(const std::string& path);

}  // namespace OrvaServePlatform
