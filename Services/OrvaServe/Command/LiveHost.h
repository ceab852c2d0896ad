#pragma once
// The host as a long-lived server gathers it for each call: what withCurrentHost reads, kept in
// memory while a watch hears no change to it, beside the store's cache under the same watch.

#include "Meetings/StoreCache.h"
#include "Platform/Host.h"
#include "Platform/StoreWatch.h"

#include <cctz/time_zone.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OrvaServeCommand {

struct Host;

class LiveHost {
public:
    // Without a watch (`watch` null) every call reads what withCurrentHost reads, and the cache
    // checks each session file's identity. `say` is given one line of text (no line feed) the
    // first time each kind of thing cannot be heard: what is then looked at on every call, and why.
    LiveHost(std::string executable, std::string bundleIdentifier, OrvaServePlatform::HostEnvironment environment,
             std::unique_ptr<OrvaServePlatform::StoreWatch> watch, std::function<void(const std::string&)> say);
    LiveHost(const LiveHost&) = delete;
    LiveHost& operator=(const LiveHost&) = delete;

    // Calls `use` once with the host as it stands now, as withCurrentHost gathers it, after
    // taking in what the watch heard: the preferences (access and custom prompt) and the system
    // zone's link come from memory while no change to them was heard, and the store's cache
    // stands for what no change was heard of.
    void gather(const std::function<void(const Host&)>& use);

    // A descriptor that is readable while the watch holds events; -1 without a watch.
    int descriptor() const;
    // Takes in what the watch heard, without waiting; true when anything a call reads may have
    // changed since the last time this was asked (calls in between take in what they hear too).
    bool takeChanges();
    // Takes in what the watch heard, without waiting, and says whether takeChanges() would say
    // true now; nothing is marked as told.
    bool changesWaiting();
    // True when the last call found everything it reads watched, so that any change to it is
    // heard (and takeChanges() says so) without looking.
    bool hearsEverything() const;

private:
    // Takes in what the watch holds, as every call does first.
    void listen();
    void unheard(const std::string& path, OrvaServeMeetings::StoreCache::Unheard why);
    // Reads the system zone's link and the current zone afresh, watching them first.
    void readZone();

    struct Preferences {
        bool accessEnabled = false;
        std::string customPrompt;
    };

    std::string executable_;
    std::string bundleIdentifier_;
    OrvaServePlatform::HostEnvironment environment_;
    std::string preferencesFile_;
    std::unique_ptr<OrvaServePlatform::StoreWatch> watch_;
    std::function<void(const std::string&)> say_;
    OrvaServeMeetings::StoreCache cache_;
    std::vector<OrvaServePlatform::WatchEvent> events_;
    bool heard_ = false;  // events were taken in since takeChanges() last said so
    std::optional<Preferences> preferences_;  // while heard unchanged
    bool preferencesHeard_ = false;
    // The system zone's link as last read and the current zone then, while heard unchanged
    // (nothing inside the link: no link). Every file the zone is read from is watched: the link
    // and the file it leads to.
    struct Zone {
        std::optional<std::string> link;
        cctz::time_zone current;
    };
    std::optional<Zone> zone_;
    std::vector<std::string> zoneFiles_;  // the link and what it leads through to, each watched
    bool zoneHeard_ = false;
    std::vector<char> said_;  // by kind of notice: given already
};

}  // namespace OrvaServeCommand
