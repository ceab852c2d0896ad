/*
 * Checks eviction, expiry and id making on a session table without sleeping: time points are
 * passed in, and stream, busy and lastUsed are set directly through find. Channels are null
 * because the table never looks inside them. The first two tests use counted ids so that sessions
 * can be named in advance; the last uses the default generator.
 */
#include "MCP/HttpSessions.h"

#include <gtest/gtest.h>

using OrvaServeMCP::HttpSessions;
using Clock = OrvaServeMCP::MonotonicClock;

namespace {

HttpSessions numbered() {
    // The counter is shared, so copies of the function go on with one sequence.
    auto next = std::make_shared<int>(0);
    return HttpSessions([next] { return "s" + std::to_string(++*next); });
}

TEST(HttpSessions, FullTheOneIdleLongestMakesRoomAndOneInUseNever) {
    HttpSessions sessions = numbered();
    const Clock::time_point start{};
    // The first pass opens s1 at start, the last s256 at 255 seconds, so age follows the number.
    for (std::size_t i = 0; i < HttpSessions::maxSessions; ++i)
        ASSERT_TRUE(sessions.open(nullptr, start + std::chrono::seconds(i)).has_value());
    // s1 is the oldest, but has a stream open; s2 is busy; s3 is the one to go.
    sessions.find("s1")->stream = 7;
    sessions.find("s2")->busy = 1;
    // By now the idle sessions are past idleLimit, yet open removes just one, so the size stays at
    // 256.
    const auto opened = sessions.open(nullptr, start + std::chrono::hours(1));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(sessions.size(), HttpSessions::maxSessions);
    EXPECT_NE(sessions.find("s1"), nullptr);
    EXPECT_NE(sessions.find("s2"), nullptr);
    EXPECT_EQ(sessions.find("s3"), nullptr);
    // Every session in use: a new one is refused rather than one in use ended.
    for (auto& [id, session] : sessions.all()) session->busy = 1;
    EXPECT_EQ(sessions.open(nullptr, start + std::chrono::hours(2)), std::nullopt);
}

TEST(HttpSessions, IdleOnesExpireAndEndedOnesAreGone) {
    HttpSessions sessions = numbered();
    const Clock::time_point start{};
    const std::string a = *sessions.open(nullptr, start);
    const std::string b = *sessions.open(nullptr, start);
    const std::string c = *sessions.open(nullptr, start);
    sessions.find(b)->stream = 1;
    sessions.find(c)->lastUsed = start + std::chrono::minutes(10);
    // One second short of the limit, even a, untouched since start, stays.
    sessions.expire(start + HttpSessions::idleLimit - std::chrono::seconds(1));
    EXPECT_EQ(sessions.size(), 3u);
    // Now a has been idle 30 minutes and goes; b is kept by its stream, and c has been idle only
    // 20.
    sessions.expire(start + HttpSessions::idleLimit);
    EXPECT_EQ(sessions.find(a), nullptr);
    EXPECT_NE(sessions.find(b), nullptr);
    EXPECT_NE(sessions.find(c), nullptr);
    EXPECT_TRUE(sessions.end(c).has_value());
    EXPECT_EQ(sessions.find(c), nullptr);
    EXPECT_FALSE(sessions.end(c).has_value());
}

TEST(HttpSessions, RealIdsAreLongRandomAndDistinct) {
    HttpSessions sessions;
    const std::string a = *sessions.open(nullptr, {});
    const std::string b = *sessions.open(nullptr, {});
    // 16 random bytes at two hexadecimal digits each make 32 characters.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
