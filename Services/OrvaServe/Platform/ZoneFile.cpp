#include "Platform/ZoneFile.h"

#include "Platform/RegularFile.h"

#include <cctz/zone_info_source.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace OrvaServePlatform {

namespace {

// Names of zones loaded from bytes: the marker, then the bytes themselves. The zone library
// keys what it loaded by name, so the name must be the content for a changed file to load
// afresh and an unchanged one to be found again. The marker begins with a NUL character, which
// no name from the environment or the tz database holds, so nothing else reaches these names.
constexpr std::string_view bytesMarker{"\0zone-bytes:", 12};

// The largest zone file of the tz database is a few kilobytes; anything far larger is not one.
constexpr std::size_t largestZoneFile = std::size_t{1} << 20;

class BytesSource final : public cctz::ZoneInfoSource {
public:
    explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}

    std::size_t Read(void* into, std::size_t size) override {
        size = std::min(size, bytes_.size() - at_);
        std::memcpy(into, bytes_.data() + at_, size);
        at_ += size;
        return size;
    }
    int Skip(std::size_t offset) override {
        if (offset > bytes_.size() - at_) return -1;
        at_ += offset;
        return 0;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

std::unique_ptr<cctz::ZoneInfoSource> zoneSource(
    const std::string& name, const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& fallback) {
    if (std::string_view(name).starts_with(bytesMarker)) return std::make_unique<BytesSource>(name.substr(bytesMarker.size()));
    return fallback(name);
}

}  // namespace

std::optional<cctz::time_zone> timeZoneFromBytes(std::string_view bytes) {
    std::string name(bytesMarker);
    name.append(bytes);
    cctz::time_zone zone;
    if (!cctz::load_time_zone(name, &zone)) return std::nullopt;
    return zone;
}

std::optional<cctz::time_zone> timeZoneFromFile(const std::string& path) {
    std::string bytes;
    if (!readWholeRegularFile(path, bytes, largestZoneFile)) return std::nullopt;
    return timeZoneFromBytes(bytes);
}

}  // namespace OrvaServePlatform

// The zone library asks this for the data of every zone it loads by name for the first time:
// names made by timeZoneFromBytes are served from themselves, every other name as the library
// would serve it (from the tz database's files).
namespace cctz_extension {
ZoneInfoSourceFactory zone_info_source_factory = OrvaServePlatform::zoneSource;
}  // namespace cctz_extension
