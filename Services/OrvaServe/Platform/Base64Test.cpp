/*
 * Checks short byte strings in both directions, then texts the decoder must refuse.
 */
#include "Platform/Base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Url, WritesTheUrlAlphabetWithoutPaddingAndReadsOnlyWhatItWrites) {
    struct Case {
        std::string bytes, text;
    };
    // The bits of fb ff split into 62, 63 and 60, hence "-_8".
    const Case cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xfb\xef\xbe", "----"}};
    for (const Case& c : cases) {
        EXPECT_EQ(OrvaServePlatform::base64UrlText(c.bytes), c.text);
        EXPECT_EQ(OrvaServePlatform::bytesOfBase64Url(c.text), c.bytes);
    }
    // "Zh" carries a stray low bit: its byte is "f", which encodes as "Zg".
    for (const char* refused : {"Zg==", "Zm9v\n", "Zm 9v", "+/8", "Zh", "Z", "Zm9v=", "Zm9v%3D"})
        EXPECT_EQ(OrvaServePlatform::bytesOfBase64Url(refused), std::nullopt) << refused;
}

}  // namespace
