/*
 * Runs the argument reader over a table of accepted and refused command lines, then checks --help
 * by itself.
 */
#include "MCP/HttpArguments.h"

#include <gtest/gtest.h>

using OrvaServeMCP::serveArgumentsOf;

namespace {

TEST(HttpArguments, WhatTheServerTakes) {
    struct Case {
        std::vector<std::string> arguments;
        bool valid;
        std::optional<std::string> http{};
        std::vector<std::string> hosts{};
        std::vector<std::string> origins{};
    };
    // An accepted row names the values expected after normalising: "Host.Docker.Internal" comes
    // back in lower case, while the --http text stays as given. Fields a row leaves out default to
    // nothing or an empty list and are compared as such.
    const Case cases[] = {
        {{}, true},
        {{"--http", "41380"}, true, "41380"},
        {{"--http=localhost:0", "--allow-host", "Host.Docker.Internal", "--allow-origin=HTTP://Example.com:3000"}, true,
         "localhost:0", {"host.docker.internal"}, {"http://example.com:3000"}},
        {{"--http", "systemd", "--allow-host", "a", "--allow-host", "b"}, true, "systemd", {"a", "b"}},
        {{"--http", "[::1]:8080"}, true, "[::1]:8080"},
        {{"--http"}, false},
        {{"--http", ""}, false},
        {{"--http", "example.com:80"}, false},
        {{"--http", "70000"}, false},
        {{"--http", "1", "--http", "2"}, false},
        {{"--allow-host", "a"}, false},
        {{"--http", "1", "--allow-origin", "null"}, false},
        {{"--http", "1", "--allow-host", "a/b"}, false},
        {{"serve"}, false},
        {{"--help", "x"}, false},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto parsed = serveArgumentsOf(c.arguments, why);
        // ASSERT rather than EXPECT, so that a line wrongly refused ends the test with its reason
        // printed.
        ASSERT_EQ(parsed.has_value(), c.valid) << (c.arguments.empty() ? "" : c.arguments[0]) << ": " << why;
        if (!parsed) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(parsed->http, c.http);
        EXPECT_EQ(parsed->allowedHosts, c.hosts);
        EXPECT_EQ(parsed->allowedOrigins, c.origins);
    }
    // The table has no column for the help flag, so both outcomes of --help are checked here, the
    // refusal with its exact text.
    std::string why;
    EXPECT_TRUE(serveArgumentsOf({"--help"}, why)->help);
    serveArgumentsOf({"--help", "x"}, why);
    EXPECT_EQ(why, "unknown argument \"x\"");
}

}  // namespace
