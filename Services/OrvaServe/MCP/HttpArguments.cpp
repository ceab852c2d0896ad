/*
 * Turns the command-line words into one settings value, or into nothing with a reason in `why`.
 * Words are read left to right, and each option is parted from its value and checked before it is
 * stored. Host names and origins are stored as hostNameOf and originText return them, so request
 * headers can later be compared with them by plain equality. The first bad word ends the reading.
 */
#include "MCP/HttpArguments.h"

#include "MCP/HttpChecks.h"
#include "Platform/Listening.h"

#include <string_view>

namespace OrvaServeMCP {

std::optional<ServeArguments> serveArgumentsOf(const std::vector<std::string>& arguments, std::string& why) {
    ServeArguments parsed;
    if (arguments.size() == 1 && arguments[0] == "--help") {
        parsed.help = true;
        return parsed;
    }
    // The list is neither empty nor a single word here, so arguments[1] exists.
    if (!arguments.empty() && arguments[0] == "--help") {
        why = "unknown argument \"" + arguments[1] + "\"";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        std::optional<std::string> value;
        // Only the first '=' splits: "--allow-host=a" gives "--allow-host" and "a", and a later
        // '=' stays in the value.
        if (const std::size_t equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        }
        if (option != "--http" && option != "--allow-host" && option != "--allow-origin") {
            why = "unknown argument \"" + arguments[i] + "\"";
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                why = option + " needs a value";
                return std::nullopt;
            }
            // The next word is the value even when it starts with "--"; the increment keeps the
            // loop from reading it again as an option.
            value = arguments[++i];
        }
        if (value->empty()) {
            why = option + " needs a value";
            return std::nullopt;
        }
        if (option == "--http") {
            if (parsed.http) {
                why = "--http is given twice";
                return std::nullopt;
            }
            if (*value != "systemd" && !OrvaServePlatform::listenAddressOf(*value)) {
                why = "--http takes [HOST:]PORT with a numeric HOST (or localhost, or [IPv6]) and a PORT up to 65535, or "
                      "\"systemd\"; not \"" + *value + "\"";
                return std::nullopt;
            }
            parsed.http = *value;
        } else if (option == "--allow-host") {
            const std::optional<std::string> name = hostNameOf(*value);
            if (!name) {
                why = "--allow-host takes a host name, not \"" + *value + "\"";
                return std::nullopt;
            }
            parsed.allowedHosts.push_back(*name);
        } else {
            const std::optional<std::string> origin = originText(*value);
            if (!origin) {
                why = "--allow-origin takes scheme://host[:port], not \"" + *value + "\"";
                return std::nullopt;
            }
            parsed.allowedOrigins.push_back(*origin);
        }
    }
    // This waits until the loop is done because --http may come after the --allow-* options.
    if (!parsed.http && (!parsed.allowedHosts.empty() || !parsed.allowedOrigins.empty())) {
        why = "--allow-host and --allow-origin go with --http";
        return std::nullopt;
    }
    return parsed;
}

}  // namespace OrvaServeMCP
