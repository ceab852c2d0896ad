#pragma once
// Hearing that files may have changed without looking at them: the entries of a folder, or
// whether a path still leads where it led. What is heard is only a hint that something may have
// changed, never what it now holds; a caller looks again itself.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace OrvaServePlatform {

// One thing heard. `path` is a folder given to watchFolder (then `name` is the entry in it that
// may have changed, or empty when the folder itself changed: removed, moved, unmounted, its
// attributes) or a path given to watchPath (then `name` is empty). `lost` (with an empty path):
// events were dropped, so anything watched may have changed. `mounts` (with an empty path): a
// file system was mounted or unmounted somewhere, which no watch on a folder hears: a path may
// now lead to another folder than the one watched under it.
struct WatchEvent {
    std::string path;
    std::string name;
    bool lost = false;
    bool mounts = false;
    bool operator==(const WatchEvent&) const = default;
};

// What starting a watch came to.
enum class WatchResult {
    watching,           // a change from now on is heard
    absent,             // nothing is there to watch (a missing path, a file where a folder was asked for)
    limitReached,       // the system's limit on watches is reached
    networkFileSystem,  // it lies where changes made by other machines are never heard
    refused,            // any other reason (no permission, no memory)
};

// Watches folders and paths; events are taken without waiting, whenever the caller likes. Used
// from one thread.
class StoreWatch {
public:
    virtual ~StoreWatch() = default;

    // Starts hearing about the entries of the folder at `folder` (links followed): entries
    // created, removed, renamed in or out, written, their attributes changed, and the folder
    // itself removed or moved. Calling it again for a folder already watched costs nothing; after
    // an event with an empty name for it, it starts watching again.
    virtual WatchResult watchFolder(const std::string& folder) = 0;
    // Stops hearing about `folder` (a folder watched under another name too goes on being heard
    // under that name). Nothing for a folder not watched.
    virtual void forgetFolder(const std::string& folder) = 0;
    // forgetFolder() for every watched folder that is an entry of `parent`: for when the names in
    // `parent` may no longer lead to the folders they led to (`parent` itself was replaced).
    virtual void forgetFoldersIn(const std::string& parent) = 0;

    // Starts hearing whether the absolute `path` still names what it named: every folder from
    // "/" down to the one holding it is watched for the name that leads on, so that the entry
    // created, removed, renamed, replaced, written or its attributes changed, or any folder on
    // the way renamed, removed or created, is heard as an event for `path`. A path whose folders
    // do not all exist yet is watched as far as they do (their creation is heard). A path that
    // is a symbolic link is heard as the link: a change to its target is not. `refused` for a
    // relative path or one with a ".." step.
    virtual WatchResult watchPath(const std::string& path) = 0;

    // Appends what was heard since the last call, without waiting.
    virtual void take(std::vector<WatchEvent>& events) = 0;

    // A descriptor that is readable while events wait to be taken; -1 when there is none.
    virtual int descriptor() const = 0;

    // How many watches the system lets this user hold, over all of its programs; the largest
    // number when it cannot tell. A watcher that shares the machine takes only a part of it.
    virtual std::size_t watchLimit() const { return static_cast<std::size_t>(-1); }
};

// Whether the file system of type `type` (statfs's f_type) is one whose files other machines, or
// another system beside this one, change: there a watch hears only what this machine does.
bool isSharedFileSystem(unsigned long type);

// The system's watch (inotify); nothing when the system offers none, with the reason in `why`.
std::unique_ptr<StoreWatch> systemStoreWatch(std::string& why);

}  // namespace OrvaServePlatform
