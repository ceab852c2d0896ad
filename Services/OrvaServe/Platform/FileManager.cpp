/*
 * Default answers for file managers that implement only the required calls, and the joining of
 * paths.
 */
#include "Platform/FileManager.h"

namespace OrvaServePlatform {

bool FileManager::forEachEntry(const std::string& directory, bool includeHidden,
                               const std::function<void(std::string_view name)>& each) const {
    // This default does hold the whole list, so on failure `each` has seen no names.
    const std::optional<std::vector<std::string>> names = contentsOfDirectory(directory, includeHidden);
    if (!names) return false;
    for (const std::string& name : *names) each(name);
    return true;
}

// Giving nothing makes callers read the file rather than rely on a kept copy.
std::optional<FileIdentity> FileManager::identityOfRegularFile(const std::string&) const { return std::nullopt; }

std::optional<FileIdentity> FileManager::identityOf(const std::string&) const { return std::nullopt; }

// "a//" and "/b" give "a/b"; a directory of "/" or "" is trimmed to nothing, so "b" becomes "/b".
std::string joinPath(const std::string& directory, const std::string& name) {
    std::size_t directoryEnd = directory.size();
    while (directoryEnd > 0 && directory[directoryEnd - 1] == '/') --directoryEnd;
    std::size_t nameStart = 0;
    while (nameStart < name.size() && name[nameStart] == '/') ++nameStart;

    std::string joined;
    joined.reserve(directoryEnd + 1 + (name.size() - nameStart));
    joined.append(directory, 0, directoryEnd);
    joined.push_back('/');
    joined.append(name, nameStart, std::string::npos);
    return joined;
}

}  // namespace OrvaServePlatform
