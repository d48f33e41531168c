/*
 * Checks the thumbhash encoder, decoder, average colour and cosine on generated pictures. The
 * round-trip cases pass the output of picture() to encode, then the hash to decode or
 * average_rgba, and compare lengths, sizes and alpha with fixed numbers. Refusals must come back
 * as Error::Format. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "thumbhash.hpp"

namespace thumbhash_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::thumbhash;

namespace {

// A gradient picture; `alpha` is given to every other pixel, the rest opaque.
Bytes picture(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
    Bytes px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::size_t i = (std::size_t{y} * w + x) * 4;
            px[i] = static_cast<std::uint8_t>(x * 255 / w);
            px[i + 1] = static_cast<std::uint8_t>(y * 255 / h);
            px[i + 2] = static_cast<std::uint8_t>((x + y) & 255);
            px[i + 3] = (x + y) % 2 ? alpha : 255;
        }
    return px;
}

TEST(Thumbhash, EncodeRefusesSizesAndBuffersOutsideItsLimits) {
    // At four bytes a pixel, 10 by 10 needs exactly 400 bytes, so 399 and 401 fail on length
    // alone. The 101-pixel cases bring a buffer of the right length, so only the side limit can
    // refuse them.
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::size_t len;
    } cases[] = {
        {"too wide", 101, 1, 101 * 4},  {"no width", 0, 5, 0},
        {"too tall", 1, 101, 101 * 4},  {"one byte short", 10, 10, 399},
        {"one byte long", 10, 10, 401},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.w, c.h, Bytes(c.len, 0x80)).error(), Error::Format) << c.what;
}

TEST(Thumbhash, HashLengthsAndDecodedSizesFollowTheShape) {
    // Alpha 0 makes half the pixels of the second case transparent, which adds one byte to the
    // hash: 25 against 24. The longer decoded side is 32 in each case.
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::uint8_t alpha;
        std::size_t hash_len;
        std::uint32_t out_w, out_h;
    } cases[] = {
        {"opaque square", 100, 100, 255, 24, 32, 32},
        {"square with transparency", 100, 100, 0, 25, 32, 32},
        {"opaque 2:1", 100, 50, 255, 19, 32, 18},
        {"opaque 1:2", 50, 100, 255, 19, 18, 32},
        {"one pixel", 1, 1, 255, 24, 32, 32},
        {"a line", 100, 1, 255, 17, 32, 5},
    };
    for (const auto& c : cases) {
        auto hash = encode(c.w, c.h, picture(c.w, c.h, c.alpha));
        ASSERT_TRUE(hash) << c.what;
        EXPECT_EQ(hash->size(), c.hash_len) << c.what;
        auto pic = decode(*hash);
        ASSERT_TRUE(pic) << c.what;
        EXPECT_EQ(pic->width, c.out_w) << c.what;
        EXPECT_EQ(pic->height, c.out_h) << c.what;
        EXPECT_EQ(pic->rgba.size(), std::size_t{c.out_w} * c.out_h * 4) << c.what;
    }
}

TEST(Thumbhash, OpaquePicturesDecodeOpaqueAndAverageToFullAlpha) {
    auto hash = encode(40, 30, picture(40, 30));
    ASSERT_TRUE(hash);
    auto pic = decode(*hash);
    ASSERT_TRUE(pic);
    // Alpha is the fourth byte of a pixel, so the walk starts at 3 and steps by 4.
    for (std::size_t i = 3; i < pic->rgba.size(); i += 4) ASSERT_EQ(pic->rgba[i], 255);
    auto avg = average_rgba(*hash);
    ASSERT_TRUE(avg);
    EXPECT_EQ(avg->a, 1.0);
    for (double v : {avg->r, avg->g, avg->b}) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
}

TEST(Thumbhash, HashesOfTheWrongLengthOrShapeAreRefused) {
    auto good = encode(100, 50, picture(100, 50));
    ASSERT_TRUE(good);
    Bytes longer = *good, shorter = *good, no_count = *good;
    longer.push_back(0);
    shorter.pop_back();
    // Clears the low three bits of the fourth byte and keeps the rest of the hash as encoded.
    no_count[3] &= 0xf8;
    struct Case {
        const char* what;
        Bytes hash;
    } cases[] = {
        {"one byte long", longer},   {"one byte short", shorter},   {"count field zero", no_count},
        {"4 bytes", Bytes(4, 0x07)}, {"26 bytes", Bytes(26, 0x07)}, {"empty", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.hash).error(), Error::Format) << c.what;
        EXPECT_EQ(average_rgba(c.hash).error(), Error::Format) << c.what;
    }
}

TEST(Thumbhash, CosineMatchesKnownValuesAndLimits) {
    using std::numbers::pi;
    EXPECT_EQ(cos::cos(0.0), 1.0);
    // The true value is about 1 - 5e-19, which rounds to 1.0 as a double, so exact equality holds.
    EXPECT_EQ(cos::cos(1e-9), 1.0);
    EXPECT_EQ(cos::cos(pi), -1.0);
    EXPECT_EQ(cos::cos(-2.5), cos::cos(2.5));
    EXPECT_TRUE(std::isnan(cos::cos(INFINITY)));
    EXPECT_TRUE(std::isnan(cos::cos(NAN)));
    // Doubles between 0.5 and 1 lie about 1.1e-16 apart, so there the bound allows a difference of
    // one step but not two.
    for (double x = 0; x < 7 * pi; x += 0.01) ASSERT_NEAR(cos::cos(x), std::cos(x), 2e-16) << x;
}

}  // namespace

}  // namespace thumbhash_test_unit
