/*
 * Round-trips places through cursorToken and placeOfCursor, comparing the start time bit for bit.
 * One test varies the place and the store root, the other damages a single good token. Both lean
 * on the digest that ends a token, since it covers the payload as well as the root.
 */
#include "MCP/ListCursor.h"

#include "Platform/Base64.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using OrvaServeMCP::cursorToken;
using OrvaServeMCP::ListPlace;
using OrvaServeMCP::placeOfCursor;
using OrvaServeMeetings::Date;

namespace {

TEST(ListCursor, APlaceComesBackExactlyFromItsTokenInTheSameStore) {
    const ListPlace places[] = {
        {TestSupport::utc(2026, 12, 14, 9, 30), "2026-12-14 Weekly product sync"},
        {Date{812345678.123456789}, "é/no"},  // not a folder name: refused below
        {Date{-1e9}, "a"},
        {Date{std::numeric_limits<double>::denorm_min()}, std::string(255, 'z')},
        {Date{0.1}, "naïve ☕ notes"},
    };
    for (const ListPlace& place : places) {
        const std::string token = cursorToken(place, "/home/a/.local/share/Orvane/Meetings");
        EXPECT_EQ(token, cursorToken(place, "/home/a/.local/share/Orvane/Meetings"));
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
        const std::optional<ListPlace> back = placeOfCursor(token, "/home/a/.local/share/Orvane/Meetings");
        // cursorToken writes a folder name without checking it, so this token passes the digest
        // comparison and is refused only by placeOfCursor's later test for a slash.
        if (place.folder.find('/') != std::string::npos) {
            EXPECT_EQ(back, std::nullopt) << token;
            continue;
        }
        ASSERT_TRUE(back) << place.folder;
        EXPECT_EQ(back->folder, place.folder);
        // The very same double, not one that prints alike.
        EXPECT_EQ(std::memcmp(&back->startedAt.sinceReferenceDate, &place.startedAt.sinceReferenceDate, sizeof(double)), 0);
        // Another store's root: the same place there is another token, and this one is refused.
        EXPECT_EQ(placeOfCursor(token, "/home/b/.local/share/Orvane/Meetings"), std::nullopt);
        EXPECT_NE(cursorToken(place, "/home/b/.local/share/Orvane/Meetings"), token);
    }
}

TEST(ListCursor, EveryDamagedOrMadeUpTokenIsRefused) {
    const std::string root = "/m";
    const std::string token = cursorToken({TestSupport::utc(2026, 1, 2), "folder"}, root);
    // Unless the intact token is accepted, the refusals below would also pass with a placeOfCursor
    // that refuses everything.
    ASSERT_TRUE(placeOfCursor(token, root));
    // Each single character changed, and each shorter cut.
    for (std::size_t i = 0; i < token.size(); ++i) {
        std::string changed = token;
        // A character that is already Q becomes R, so each pass really alters the token.
        changed[i] = changed[i] == 'Q' ? 'R' : 'Q';
        EXPECT_EQ(placeOfCursor(changed, root), std::nullopt) << changed;
        EXPECT_EQ(placeOfCursor(token.substr(0, i), root), std::nullopt) << i;
    }
    // Forty bytes of 1 carry the right format number and are long enough, so the digest is what
    // refuses them; the single byte x falls short of the 18-byte minimum.
    const std::string others[] = {token + "=", token + "==", " " + token, token + "\n", "page-1", "",
                                  OrvaServePlatform::base64UrlText("x"), OrvaServePlatform::base64UrlText(std::string(40, '\1'))};
    for (const std::string& other : others) EXPECT_EQ(placeOfCursor(other, root), std::nullopt) << other;
}

}  // namespace
