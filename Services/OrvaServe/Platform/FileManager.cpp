#include "Platform/FileManager.h"

namespace OrvaServePlatform {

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
