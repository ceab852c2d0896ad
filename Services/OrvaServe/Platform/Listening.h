#pragma once
// Where a network server listens: the address a user writes as [HOST:]PORT, a listening TCP
// socket opened on it, or the one a service manager opened and handed over (socket activation).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OrvaServePlatform {

// An address to listen on: a numeric IPv4 or IPv6 address (without brackets) and a port; 0 lets
// the system choose one.
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const ListenAddress&) const = default;
};

// Reads "PORT", "HOST:PORT" or "[V6]:PORT". HOST is a numeric IPv4 address, "localhost" (read
// as 127.0.0.1), or a numeric IPv6 address in brackets; without one it is 127.0.0.1. Nothing for
// anything else: a name to look up, a port past 65535, signs, spaces, an empty part.
std::optional<ListenAddress> listenAddressOf(std::string_view text);

// True for an address only this machine reaches: 127.0.0.0/8, ::1, and ::ffff:127.0.0.0/104.
bool isLoopbackAddress(const std::string& numericHost);

// A listening socket (non-blocking, close-on-exec) and where it listens.
struct Listener {
    int descriptor = -1;
    ListenAddress address;  // with the port the system chose
    // "http://HOST:PORT" with an IPv6 host in brackets.
    std::string origin() const;
};

// Binds and listens on `address`; nothing, with `why` saying what failed (the address in use,
// no permission...), when it cannot.
std::optional<Listener> listenOn(const ListenAddress& address, std::string& why);

// The one listening socket a service manager passed to this process (descriptor 3), as the
// socket activation protocol says: `listenPid` (LISTEN_PID) names `pid`, and `listenFds`
// (LISTEN_FDS) is "1". Nothing, with `why`, when the variables do not say so, or descriptor 3 is
// not a listening TCP socket. The socket is made non-blocking and close-on-exec.
std::optional<Listener> inheritedListener(const std::optional<std::string>& listenPid,
                                          const std::optional<std::string>& listenFds, long pid, std::string& why);

}  // namespace OrvaServePlatform
