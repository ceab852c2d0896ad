#include "Command/LiveHost.h"

#include "Command/CurrentHost.h"
#include "Command/Run.h"
#include "Meetings/Store.h"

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
constexpr std::size_t overflowNotice = 4;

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

bool LiveHost::hearsEverything() const {
    return watch_ && cache_.hearsEverything() && preferencesHeard_ && zoneLinkHeard_;
}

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
    heard_ = heard_ || !events_.empty();
    for (const OrvaServePlatform::WatchEvent& event : events_) {
        if (event.lost) {
            preferences_.reset();
            zoneLink_.reset();
            cache_.heard(event);
            if (!said_[overflowNotice] && say_)
                say_("the system dropped file events (its queue overflowed): everything is looked at again.");
            said_[overflowNotice] = 1;
        } else if (event.path == preferencesFile_) {
            preferences_.reset();
        } else if (event.path == OrvaServeMeetings::systemZoneLink) {
            zoneLink_.reset();
        } else {
            cache_.heard(event);
        }
    }
}

void LiveHost::gather(const std::function<void(const Host&)>& use) {
    listen();
    const OrvaServePlatform::RealFileManager fileManager(environment_);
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

    if (!zoneLink_ && watch_) {
        const std::string link(OrvaServeMeetings::systemZoneLink);
        const WatchResult result = watch_->watchPath(link);
        zoneLinkHeard_ = result == WatchResult::watching;
        if (zoneLinkHeard_)
            zoneLink_ = fileManager.destinationOfSymbolicLink(link);
        else
            unheard(link, unheardFor(result));
    }
    if (zoneLink_) {
        const RememberedZoneLink remembered(fileManager, *zoneLink_);
        withHostOf(executable_, preferences.accessEnabled, preferences.customPrompt, remembered, &cache_, use);
    } else {
        withHostOf(executable_, preferences.accessEnabled, preferences.customPrompt, fileManager, &cache_, use);
    }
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
    }
}

}  // namespace OrvaServeCommand
