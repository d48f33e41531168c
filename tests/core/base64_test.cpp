#include "prim/base64.hpp"

#include <gtest/gtest.h>

using namespace kovra_ridez_core;

// RFC 4648 section 10 vectors without padding, plus the two characters that
// differ from standard base64.
TEST(Base64url, Vectors) {
    struct Case {
        std::string_view plain, text;
    };
    const Case cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}};
    for (const auto& c : cases) {
        EXPECT_EQ(prim::base64url(view(c.plain)), c.text);
        auto back = prim::from_base64url(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, to_bytes(c.plain));
    }
}

TEST(Base64url, DecodeRefuses) {
    for (std::string_view bad : {"Zg==", "Zm9v+g", "Zm9v/g", "Z", "Zh", "Zm 9v", "Zm9v\n", "Zm9v!"})
        EXPECT_FALSE(prim::from_base64url(bad)) << bad;
}
