/*
 * Finds the running program's real path and, from such a path, an executable file in the same
 * folder.
 */
#include "Platform/Executable.h"

#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace OrvaServePlatform {

std::string realExecutablePath() {
    // The kernel's link to the running image; realpath resolves it and any link on the way.
    const std::unique_ptr<char, void (*)(char*)> resolved(::realpath("/proc/self/exe", nullptr),
                                                          [](char* path) { std::free(path); });
    // The fallback still holds a slash, so executableBeside would then look in the root folder.
    if (!resolved || resolved.get()[0] != '/') return "/";
    return resolved.get();
}

std::optional<std::string> executableBeside(const std::string& executable, const std::string& name) {
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // Keeps the slash, so "/opt/a" with "b" gives "/opt/b".
    const std::string sibling = executable.substr(0, slash + 1) + name;
    const std::unique_ptr<char, void (*)(char*)> resolved(::realpath(sibling.c_str(), nullptr),
                                                          [](char* path) { std::free(path); });
    struct stat status {};
    // The null test must come first, since stat and access need a path; a folder can pass X_OK,
    // hence S_ISREG.
    if (!resolved || ::stat(resolved.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(resolved.get(), X_OK) != 0)
        return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace OrvaServePlatform
