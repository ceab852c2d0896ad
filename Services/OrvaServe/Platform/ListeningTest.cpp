#include "Platform/Listening.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace OrvaServePlatform;

namespace {

TEST(Listening, AddressesAUserWrites) {
    struct Case {
        std::string_view text;
        std::optional<ListenAddress> address;
    };
    const Case cases[] = {
        {"41380", ListenAddress{"127.0.0.1", 41380}},
        {"0", ListenAddress{"127.0.0.1", 0}},
        {"localhost:8080", ListenAddress{"127.0.0.1", 8080}},
        {"0.0.0.0:1", ListenAddress{"0.0.0.0", 1}},
        {"[::1]:65535", ListenAddress{"::1", 65535}},
        {"65536", std::nullopt}, {"", std::nullopt}, {":80", std::nullopt}, {"example.com:80", std::nullopt},
        {"::1:80", std::nullopt}, {"[::1]", std::nullopt}, {"[localhost]:80", std::nullopt}, {"+80", std::nullopt},
        {"80 ", std::nullopt}, {"1.2.3:80", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(listenAddressOf(c.text), c.address) << c.text;
}

TEST(Listening, LoopbackAddresses) {
    for (const char* host : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(isLoopbackAddress(host)) << host;
    for (const char* host : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "::2", "localhost", ""}) EXPECT_FALSE(isLoopbackAddress(host)) << host;
}

TEST(Listening, PortZeroGetsAPortOfItsOwn) {
    std::string why;
    const std::optional<Listener> listener = listenOn(ListenAddress{"127.0.0.1", 0}, why);
    ASSERT_TRUE(listener) << why;
    EXPECT_NE(listener->address.port, 0);
    EXPECT_EQ(listener->origin(), "http://127.0.0.1:" + std::to_string(listener->address.port));
    // The first socket is still open and holds the chosen port, so binding the same address again
    // has to fail and give a reason.
    const std::optional<Listener> again = listenOn(listener->address, why);
    EXPECT_FALSE(again);
    EXPECT_FALSE(why.empty());
    ::close(listener->descriptor);
}

TEST(Listening, APassedSocketIsTakenOnlyWhenItIsThisProcesssListeningOne) {
    std::string why;
    EXPECT_FALSE(inheritedListener(std::nullopt, std::nullopt, 42, why));
    EXPECT_FALSE(inheritedListener("41", "1", 42, why));
    EXPECT_NE(why.find("another process"), std::string::npos);
    EXPECT_FALSE(inheritedListener("42", "2", 42, why));
    // Descriptor 3 as a listening socket, as a service manager passes it.
    const std::optional<Listener> listener = listenOn(ListenAddress{"127.0.0.1", 0}, why);
    ASSERT_TRUE(listener) << why;
    // A result of -1 means descriptor 3 was not open, and the end of the test then closes 3
    // instead of restoring it. If listenOn itself was given 3, the dup2 below changes nothing, and
    // this copy keeps the listener alive while the plain socket takes its place.
    const int saved = ::dup(3);
    ASSERT_EQ(::dup2(listener->descriptor, 3), 3);
    const std::optional<Listener> passed = inheritedListener("42", "1", 42, why);
    ASSERT_TRUE(passed) << why;
    EXPECT_EQ(passed->address, listener->address);
    // A socket that does not listen is refused.
    const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::dup2(plain, 3), 3);
    EXPECT_FALSE(inheritedListener("42", "1", 42, why));
    if (saved >= 0) {
        ::dup2(saved, 3);
        ::close(saved);
    } else {
        ::close(3);
    }
    ::close(plain);
    ::close(listener->descriptor);
}

}  // namespace
