#pragma once
// The server's command line: nothing (standard input and output), or --http with where to
// listen and who besides this machine's own pages may call.

#include <optional>
#include <string>
#include <vector>

namespace OrvaServeMCP {

struct ServeArguments {
    bool help = false;
    // "[HOST:]PORT" or "systemd", as given; nothing: serve standard input and output.
    std::optional<std::string> http;
    std::vector<std::string> allowedHosts;    // lower case, without a port
    std::vector<std::string> allowedOrigins;  // as originText gives them
};

// Reads the arguments after the program's name: --help alone; or --http WHERE with any number
// of --allow-host NAME and --allow-origin ORIGIN (each also as --option=VALUE). Nothing, with
// `why`, for anything else: an unknown argument, a missing or empty value, --allow-* without
// --http, --http twice, a malformed name or origin, a WHERE that is neither "systemd" nor
// [HOST:]PORT.
std::optional<ServeArguments> serveArgumentsOf(const std::vector<std::string>& arguments, std::string& why);

}  // namespace OrvaServeMCP
