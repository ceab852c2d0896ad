/*
 * Turns an address text into a numeric host and port, and produces a listening, non-blocking TCP
 * socket either by binding one or by adopting one inherited from a service manager. Both routes
 * end by asking the kernel what the socket is bound to, so the resulting Listener reports the real
 * address rather than the requested one. Failures come back as an empty optional; the two socket
 * functions also put a reason in `why`.
 */
#include "Platform/Listening.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OrvaServePlatform {

namespace {

// The first descriptor a service manager passes (SD_LISTEN_FDS_START).
constexpr int firstPassedDescriptor = 3;

// The whole text must be decimal digits: from_chars takes no sign or space for an unsigned value,
// and the `end` check refuses leftovers such as "80x". Five characters at most keep the value
// within 99999, so only the 65535 bound is left to test. "0" is accepted.
std::optional<std::uint16_t> portOf(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool isIPv4(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool isIPv6(const std::string& host) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// The numeric host and port of a bound socket's address.
std::optional<ListenAddress> addressOf(const sockaddr_storage& storage) {
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto& address = reinterpret_cast<const sockaddr_in&>(storage);
        if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return std::nullopt;
        return ListenAddress{text, ntohs(address.sin_port)};
    }
    if (storage.ss_family == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6&>(storage);
        if (!::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text)) return std::nullopt;
        return ListenAddress{text, ntohs(address.sin6_port)};
    }
    // Any other family, such as a Unix socket, has no host and port. This is what makes
    // inheritedListener() refuse a listening Unix stream socket, which passes its other two
    // checks.
    return std::nullopt;
}

std::optional<ListenAddress> boundAddress(int descriptor) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return std::nullopt;
    return addressOf(storage);
}

// The existing status flags are read first because F_SETFL replaces the whole set. Close-on-exec
// is a descriptor flag, so it needs its own F_SETFD call.
bool makeNonBlocking(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(descriptor, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

std::optional<ListenAddress> listenAddressOf(std::string_view text) {
    std::string host = "127.0.0.1";
    std::string_view port = text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        // For "[::1]:8080", `close` is 4, the colon must be at 5 and the port starts at 6. The
        // size test comes before the read of `text[close + 1]`.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        if (!isIPv6(host)) return std::nullopt;
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (host == "localhost") host = "127.0.0.1";
        // An IPv6 address without brackets ends here too: "::1:80" splits at its last colon into
        // "::1" and "80", and "::1" is not IPv4.
        if (!isIPv4(host)) return std::nullopt;
    }
    const std::optional<std::uint16_t> number = portOf(port);
    if (!number) return std::nullopt;
    return ListenAddress{host, *number};
}

bool isLoopbackAddress(const std::string& numericHost) {
    in_addr v4{};
    if (::inet_pton(AF_INET, numericHost.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, numericHost.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string Listener::origin() const {
    // Only IPv6 text contains a colon, and a URL needs brackets around it to tell the host from
    // the port.
    const bool v6 = address.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::optional<Listener> listenOn(const ListenAddress& address, std::string& why) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    int family = AF_INET;
    if (isIPv4(address.host)) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(address.port);
        ::inet_pton(AF_INET, address.host.c_str(), &v4.sin_addr);
        size = sizeof v4;
    } else if (isIPv6(address.host)) {
        family = AF_INET6;
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(address.port);
        ::inet_pton(AF_INET6, address.host.c_str(), &v6.sin6_addr);
        size = sizeof v6;
    } else {
        why = "\"" + address.host + "\" is not a numeric address";
        return std::nullopt;
    }
    const int descriptor = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    const int on = 1;
    // A restarted server takes its port back at once, while connections of the last one linger.
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An IPv6 address means that address only, not every IPv4 one beside it.
    if (family == AF_INET6) ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    // `why` is set before close(), which could overwrite errno.
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(descriptor, SOMAXCONN) != 0) {
        why = std::strerror(errno);
        ::close(descriptor);
        return std::nullopt;
    }
    // With port 0 the kernel picks a free port at bind, so the real number has to be read back.
    const std::optional<ListenAddress> bound = boundAddress(descriptor);
    if (!bound) {
        why = std::strerror(errno);
        ::close(descriptor);
        return std::nullopt;
    }
    return Listener{descriptor, *bound};
}

std::optional<Listener> inheritedListener(const std::optional<std::string>& listenPid,
                                          const std::optional<std::string>& listenFds, long pid, std::string& why) {
    if (!listenPid || !listenFds) {
        why = "no socket was passed (LISTEN_PID and LISTEN_FDS are not set); start it from a .socket unit";
        return std::nullopt;
    }
    // The variables can be inherited by a child process they were not meant for; the pid shows
    // whether descriptor 3 really is the passed socket.
    if (*listenPid != std::to_string(pid)) {
        why = "the passed sockets are for another process (LISTEN_PID is " + *listenPid + ")";
        return std::nullopt;
    }
    if (*listenFds != "1") {
        why = "exactly one socket must be passed (LISTEN_FDS is " + *listenFds + ")";
        return std::nullopt;
    }
    const int descriptor = firstPassedDescriptor;
    int type = 0;
    int accepting = 0;
    socklen_t size = sizeof type;
    const bool stream = ::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
    // getsockopt writes the length it used back into `size`, so it is set again before the second
    // call.
    size = sizeof accepting;
    const bool listening = ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting;
    const std::optional<ListenAddress> bound = boundAddress(descriptor);
    if (!stream || !listening || !bound) {
        why = "the passed socket is not a listening TCP socket (use ListenStream= with Accept=no)";
        return std::nullopt;
    }
    // Unlike listenOn(), which asks for both flags when creating the socket, this one arrives with
    // whatever flags the service manager left. On failure the descriptor stays open.
    if (!makeNonBlocking(descriptor)) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    return Listener{descriptor, *bound};
}

}  // namespace OrvaServePlatform
