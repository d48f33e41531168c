#include "prim/base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace base64_test_unit {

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

// libsodium's decoder takes some of these for alphabet characters.
TEST(Base64url, DecodeRefusesBytesAboveAscii) {
    for (int b = 0x80; b <= 0xff; ++b) {
        std::string text = "Zm9v";
        text[1] = static_cast<char>(b);
        EXPECT_FALSE(prim::from_base64url(text)) << b;
    }
}

TEST(Base64url, DecodeRefuses) {
    for (std::string_view bad : {"Zg==", "Zm9v+g", "Zm9v/g", "Z", "Zh", "Zm 9v", "Zm9v\n", "Zm9v!"})
        EXPECT_FALSE(prim::from_base64url(bad)) << bad;
}

// The decoder reads every text whole; libsodium's own decoder, which stops at
// the first bad character, must still agree with it on every ASCII text.
TEST(Base64url, AgreesWithLibsodiumOnRandomTexts) {
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=+/ \n.";
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        std::size_t len = next() % 30;
        // Mostly valid characters, so that accepted texts are common too.
        for (std::size_t i = 0; i < len; ++i)
            text.push_back(alphabet[next() % (next() % 8 == 0 ? alphabet.size() : 64)]);
        Bytes want(text.size() + 1);  // never empty: libsodium takes no null buffer
        std::size_t want_len = 0;
        const char* end = nullptr;
        bool sodium_ok =
            sodium_base642bin(want.data(), want.size(), text.data(), text.size(), nullptr,
                              &want_len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) == 0 &&
            end == text.data() + text.size();
        want.resize(want_len);
        auto got = prim::from_base64url(text);
        ASSERT_EQ(got.has_value(), sodium_ok) << text;
        if (got) {
            EXPECT_EQ(*got, want) << text;
        }
    }
}

}  // namespace base64_test_unit
