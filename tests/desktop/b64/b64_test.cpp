/*
 * Checks an unpadded URL-safe base64 codec, its fixed-length readers for ids and byte arrays, and
 * the hyphenated text form of account ids. The base64 readers take only the text that the encoder
 * itself would write, so bytes and texts match one to one. Ids refuse the all-zero value on top of
 * that, while plain arrays accept it. A refusal shows as an empty result.
 */
#include "b64/b64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace b64_test_unit {

using namespace ridez_desktop;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;

namespace {

Id counting_id() {
    Id id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i);
    return id;
}

}  // namespace

TEST(B64, EmptyAndLengths) {
    EXPECT_EQ(b64::encode({}), "");
    ASSERT_TRUE(b64::decode(""));
    EXPECT_TRUE(b64::decode("")->empty());
    EXPECT_FALSE(b64::id(""));
    EXPECT_FALSE(b64::array<32>(""));

    Bytes sixteen(16, 0xff), thirty_two(32, 0xfb);
    std::string a = b64::encode(sixteen), b = b64::encode(thirty_two);
    // Without padding, 16 bytes are 128 bits, which need 22 characters of 6 bits, and 32 bytes are
    // 256 bits, which need 43.
    EXPECT_EQ(a.size(), 22u);
    EXPECT_EQ(b.size(), 43u);
    EXPECT_EQ(a.find('='), std::string::npos);
    EXPECT_EQ(b.find('='), std::string::npos);
    EXPECT_EQ(b64::decode(b), thirty_two);
}

TEST(B64, DecodeRefusesEveryNonCanonicalText) {
    std::string id_text = b64::encode(counting_id());  // "AAECAwQFBgcICQoLDA0ODw"
    // For an id, 21 characters carry 126 bits, so the last one holds 2 bits of data and 4 that
    // must be zero. The counting id ends in "w" (48, binary 110000); "x" is 49 and sets a spare
    // bit.
    const std::string refused[] = {
        id_text + "==",
        "Zm9v+g",
        "Zm9v/g",
        "Zm9v\nYmFy",
        "Zm9v Ym",
        " Zm9v",
        "Zm9vY",                      // a remainder of 1
        id_text.substr(0, 21) + "x",  // low bits of the last character set
        std::string(21, 'A') + "B",
        std::string(42, 'A') + "B",  // 32 bytes: the last character must be a multiple of 4
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(b64::decode(text)) << text;
        EXPECT_FALSE(b64::id(text)) << text;
    }
    // "E" is 4, whose two spare bits are zero, so it passes where "B", which is 1, is refused.
    EXPECT_TRUE(b64::array<32>(std::string(42, 'A') + "E"));
}

TEST(B64, IdAndArrayCheckLengthAndZero) {
    Id id = counting_id();
    EXPECT_EQ(b64::id(b64::encode(id)), id);
    EXPECT_FALSE(b64::id(std::string(22, 'A')));  // all zero
    auto zero_key = b64::array<32>(std::string(43, 'A'));
    ASSERT_TRUE(zero_key);
    EXPECT_EQ(*zero_key, (std::array<std::uint8_t, 32>{}));

    EXPECT_FALSE(b64::id(b64::encode(Bytes(15, 1))));  // 20 characters
    EXPECT_FALSE(b64::id(b64::encode(Bytes(17, 1))));  // 23 characters
    EXPECT_FALSE(b64::decode(std::string(21, 'A')));   // a remainder of 1
    EXPECT_FALSE(b64::array<32>(b64::encode(Bytes(31, 1))));
    EXPECT_FALSE(b64::array<32>(b64::encode(Bytes(33, 1))));
}

TEST(B64, AccountIds) {
    const std::string text = "00010203-0405-0607-0809-0a0b0c0d0e0f";
    EXPECT_EQ(b64::uuid(counting_id()), text);
    EXPECT_EQ(b64::account_id(text), counting_id());
    EXPECT_EQ(b64::account_id("00010203-0405-0607-0809-0A0B0C0D0E0F"), counting_id());
    EXPECT_EQ(b64::account_id("00010203-0405-0607-0809-0a0B0c0D0e0F"), counting_id());

    // Several of these keep the right length of 36 and have only a hyphen moved or a sign in place
    // of a digit, so checking the length alone would let them through.
    const std::string refused[] = {
        "00000000-0000-0000-0000-000000000000",   "000102030405060708090a0b0c0d0e0f",
        "0001020-30405-0607-0809-0a0b0c0d0e0f",   "00010203-0405-0607-0809-0a0b0c0d0e0g",
        "{00010203-0405-0607-0809-0a0b0c0d0e0f}", "urn:uuid:00010203-0405-0607-0809-0a0b0c0d0e0f",
        " 00010203-0405-0607-0809-0a0b0c0d0e0f",  "00010203-0405-0607-0809-0a0b0c0d0e0f ",
        "-00010203-0405-0607-0809-0a0b0c0d0e0f",  "00010203-0405-0607-0809-0a0b0c0d0e0f-",
        "00010203--0405-0607-0809-0a0b0c0d0e0",   "00010203-0405-0607-0809-0a0b0c-0d0e0",
        "00010203-0405-0607-0809-+a0b0c0d0e0f",   "",
    };
    for (const auto& t : refused) EXPECT_FALSE(b64::account_id(t)) << t;

    // Version and variant bits mean nothing: any non-zero bytes round-trip.
    Id odd{};
    odd[15] = 1;
    EXPECT_EQ(b64::account_id(b64::uuid(odd)), odd);
}

TEST(B64, Hex) {
    EXPECT_EQ(b64::hex(Bytes{0, 255}), "00ff");
    EXPECT_EQ(b64::hex(Bytes{10}), "0a");
    EXPECT_EQ(b64::hex({}), "");
}

}  // namespace b64_test_unit
