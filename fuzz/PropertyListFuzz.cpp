// Property lists, as the Info.plist and the preferences are read: any bytes give a dictionary
// or nothing, never a crash, a hang or a leak, in libplist or in our layer over it.

#include "FuzzSupport.h"
#include "Meetings/Store.h"
#include "Platform/PropertyList.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

using FuzzSupport::check;

namespace {

// The preferences of one application, read from the fuzzed bytes.
class BytesPreferences final : public OrvaServePlatform::Preferences {
public:
    explicit BytesPreferences(std::string_view bytes) : bytes_(bytes) {}
    std::optional<OrvaServePlatform::PreferenceValue> copyAppValue(const std::string& key,
                                                                   const std::string&) const override {
        const auto dictionary = OrvaServePlatform::propertyListDictionary(bytes_);
        if (!dictionary) return std::nullopt;
        const auto found = dictionary->find(key);
        if (found == dictionary->end()) return std::nullopt;
        return found->second;
    }

private:
    std::string_view bytes_;
};

// Equal dictionaries, a NaN read twice counting as the same value.
bool same(const std::map<std::string, OrvaServePlatform::PreferenceValue>& a,
          const std::map<std::string, OrvaServePlatform::PreferenceValue>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        const auto* p = std::get_if<double>(&x.second);
        const auto* q = std::get_if<double>(&y.second);
        if (p && q && std::isnan(*p) && std::isnan(*q)) return x.first == y.first;
        return x == y;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto dictionary = OrvaServePlatform::propertyListDictionary(bytes);

    // The two preferences and the bundle identifier, as the entry reads them.
    const BytesPreferences preferences(bytes);
    const std::string identifier(OrvaServeMeetings::releaseBundleIdentifier);
    const bool access = OrvaServeMeetings::isAccessEnabled(identifier, preferences);
    const std::string prompt = OrvaServeMeetings::customSummaryPrompt(identifier, preferences);
    if (!dictionary) {
        check(!access && prompt.empty(), "no dictionary reads as access off and no prompt");
        return 0;
    }
    // Reading the same bytes twice gives the same answer.
    const auto again = OrvaServePlatform::propertyListDictionary(bytes);
    check(again && same(*again, *dictionary), "reading is repeatable");
    return 0;
}
