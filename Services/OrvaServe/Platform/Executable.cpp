#include "Platform/Executable.h"

#include <cstdlib>
#include <memory>

namespace OrvaServePlatform {

std::string realExecutablePath() {
    // The kernel's link to the running image; realpath resolves it and any link on the way.
    const std::unique_ptr<char, void (*)(char*)> resolved(::realpath("/proc/self/exe", nullptr),
                                                          [](char* path) { std::free(path); });
    if (!resolved || resolved.get()[0] != '/') return "/";
    return resolved.get();
}

}  // namespace OrvaServePlatform
