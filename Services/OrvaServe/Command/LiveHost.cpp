#include "Command/LiveHost.h"

#include "Command/CurrentHost.h"
#include "Command/Run.h"
#include "Meetings/Store.h"

#include <algorithm>
#include <filesystem>

namespace OrvaServeCommand {

namespace {

using OrvaServeMeetings::StoreCache;
using OrvaServePlatform::WatchResult;

// The host's file manager with the system zone's link as remembered.
class RememberedZoneLink final : public OrvaServePlatform::ForwardingFileManager {
public:
    RememberedZoneLink(const OrvaServePlatform::FileManager& inner, std::optional<std::string> link)
        : ForwardingFileManager(inner), link_(std::move(link)) {}

    std::optional<std::string> destinationOfSymbolicLink(const std::string& path) const override {
        return path == OrvaServeMeetings::systemZoneLink ? link_ : ForwardingFileManager::destinationOfSymbolicLink(path);
    }

private:
    const std::optional<std::string> link_;
};

// The kinds of notices, each given once: StoreCache::Unheard's, then a queue that overflowed.
constexpr std::size_t overflowNotice = 5;

StoreCache::Unheard unheardFor(WatchResult result) {
    switch (result) {
        case WatchResult::limitReached:
            return StoreCache::Unheard::limitReached;
        case WatchResult::networkFileSystem:
            return StoreCache::Unheard::networkFileSystem;
        default:
            return StoreCache::Unheard::refused;
    }
}

}  // namespace

LiveHost::LiveHost(std::string executable, std::string bundleIdentifier, OrvaServePlatform::HostEnvironment environment,
                   std::unique_ptr<OrvaServePlatform::StoreWatch> watch, std::function<void(const std::string&)> say)
    : executable_(std::move(executable)),
      bundleIdentifier_(std::move(bundleIdentifier)),
      environment_(std::move(environment)),
      preferencesFile_(OrvaServePlatform::PropertyListPreferences::forEnvironment(environment_).fileOf(bundleIdentifier_)),
      watch_(std::move(watch)),
      say_(std::move(say)),
      said_(overflowNotice + 1, 0) {
    if (watch_) {
        cache_.watchWith(
            *watch_, [this](const std::string& path, StoreCache::Unheard why) { unheard(path, why); },
            [this] { listen(); });
    }
}

int LiveHost::descriptor() const { return watch_ ? watch_->descriptor() : -1; }

bool LiveHost::hearsEverything() const { return watch_ && cache_.hearsEverything() && preferencesHeard_ && zoneHeard_; }

bool LiveHost::takeChanges() {
    listen();
    const bool heard = heard_;
    heard_ = false;
    return heard;
}

bool LiveHost::changesWaiting() {
    listen();
    return heard_;
}

void LiveHost::listen() {
    if (!watch_) return;
    events_.clear();
    watch_->take(events_);
    for (const OrvaServePlatform::WatchEvent& event : events_) {
        if (event.lost || event.mounts) {
            // Anything may differ: a mount may also have covered the preferences or the zone.
            preferences_.reset();
            zone_.reset();
            heard_ = cache_.heard(event) || heard_ || event.lost;
            if (event.lost && !said_[overflowNotice] && say_)
                say_("the system dropped file events (its queue overflowed): everything is looked at again.");
            if (event.lost) said_[overflowNotice] = 1;
        } else if (event.path == preferencesFile_) {
            preferences_.reset();
            heard_ = true;
        } else if (std::find(zoneFiles_.begin(), zoneFiles_.end(), event.path) != zoneFiles_.end()) {
            zone_.reset();
            heard_ = true;
        } else if (cache_.heard(event)) {
            // Only what may change an answer is told: a recording writing its audio is not.
            heard_ = true;
        }
    }
}

void LiveHost::gather(const std::function<void(const Host&)>& use) {
    listen();
    if (!zone_) readZone();
    const Zone zone = *zone_;
    if (!zoneHeard_) zone_.reset();
    const OrvaServePlatform::RealFileManager fileManager(environment_, zone.current);
    if (!preferences_) {
        // Watched before it is read, so that a change after the read is heard. A bundle
        // identifier that names no file has no preferences, now or later.
        preferencesHeard_ = preferencesFile_.empty();
        if (watch_ && !preferencesFile_.empty()) {
            const WatchResult result = watch_->watchPath(preferencesFile_);
            if (result != WatchResult::watching)
                unheard(preferencesFile_, unheardFor(result));
            else if (fileManager.destinationOfSymbolicLink(preferencesFile_))
                unheard(preferencesFile_, StoreCache::Unheard::link);  // a write to its target goes unheard
            else
                preferencesHeard_ = true;
        }
        const auto preferences = OrvaServePlatform::PropertyListPreferences::forEnvironment(environment_);
        preferences_ = Preferences{OrvaServeMeetings::isAccessEnabled(bundleIdentifier_, preferences),
                                   OrvaServeMeetings::customSummaryPrompt(bundleIdentifier_, preferences)};
    }
    const Preferences preferences = *preferences_;
    if (!preferencesHeard_) preferences_.reset();

    const RememberedZoneLink remembered(fileManager, zone.link);
    withHostOf(executable_, preferences.accessEnabled, preferences.customPrompt, remembered, &cache_, use);
}

void LiveHost::readZone() {
    const std::string link(OrvaServeMeetings::systemZoneLink);
    const OrvaServePlatform::RealFileManager files(environment_, cctz::utc_time_zone());
    // Watched before they are read, so that a change after the read is heard: the link (or the
    // file standing in its place), each link it leads through (the database links some zones to
    // others) and the file it ends at, which a new release of the zone database replaces. When a
    // folder on that way is itself a link, the zone is read on every call instead.
    zoneHeard_ = false;
    zoneFiles_.clear();
    if (watch_) {
        constexpr int mostLinks = 8;
        std::string path = link;
        zoneHeard_ = true;
        for (int step = 0; zoneHeard_; ++step) {
            const WatchResult result = watch_->watchPath(path);
            if (result != WatchResult::watching) {
                unheard(path, unheardFor(result));
                zoneHeard_ = false;
                break;
            }
            zoneFiles_.push_back(path);
            const std::optional<std::string> target = files.destinationOfSymbolicLink(path);
            if (!target) break;
            if (step == mostLinks) {
                unheard(link, StoreCache::Unheard::link);
                zoneHeard_ = false;
                break;
            }
            path = (std::filesystem::path(path).parent_path() / *target).lexically_normal().string();
        }
        const std::optional<std::string> resolved = OrvaServePlatform::resolvedPath(link);
        if (zoneHeard_ && resolved && *resolved != path) {
            unheard(link, StoreCache::Unheard::link);
            zoneHeard_ = false;
        }
    }
    // Read afresh from the files as they are now: the zone library would give back what a path
    // held when it was first loaded.
    zone_ = Zone{files.destinationOfSymbolicLink(link), OrvaServePlatform::currentTimeZone(environment_)};
}

void LiveHost::unheard(const std::string& path, StoreCache::Unheard why) {
    const auto kind = static_cast<std::size_t>(why);
    if (said_[kind]) return;
    said_[kind] = 1;
    if (!say_) return;
    switch (why) {
        case StoreCache::Unheard::limitReached:
            say_("the system's limit on file watches (fs.inotify.max_user_watches) is reached at " + path +
                 ": what cannot be watched is looked at on every call instead. A higher limit lets everything be "
                 "watched.");
            break;
        case StoreCache::Unheard::networkFileSystem:
            say_(path + " lies on a network file system, where changes made on other machines are not heard: it is "
                        "looked at on every call instead.");
            break;
        case StoreCache::Unheard::refused:
            say_(path + " cannot be watched: it is looked at on every call instead.");
            break;
        case StoreCache::Unheard::link:
            say_(path + " is a symbolic link, and changes to what it leads to are not heard: it is looked at on every "
                        "call instead.");
            break;
        case StoreCache::Unheard::share:
            say_("the folders of the " + std::to_string(cache_.watchShare()) + " most recent meetings in " + path +
                 " are watched, an eighth of the system's limit on file watches (fs.inotify.max_user_watches), which "
                 "other programs share: the others are looked at on every call instead. A higher limit lets every "
                 "folder be watched.");
            break;
    }
}

}  // namespace OrvaServeCommand
