#pragma once
// Host preferences: property-list values looked up by application id and key.

#include <optional>
#include <string>
#include <variant>

namespace OrvaServePlatform {

// A preference value as the tool distinguishes it: a Boolean, a number (integer or real),
// a text, or anything else (date, data, array, dictionary).
struct OtherValue {
    bool operator==(const OtherValue&) const = default;
};
using PreferenceValue = std::variant<bool, double, std::string, OtherValue>;

class Preferences {
public:
    virtual ~Preferences() = default;
    // The value stored for `key` in the preferences of `applicationID`; nothing when the
    // application has no readable preferences or the key is absent.
    virtual std::optional<PreferenceValue> copyAppValue(const std::string& key,
                                                        const std::string& applicationID) const = 0;
};

}  // namespace OrvaServePlatform
