/*
 * Checks sealed records whose padding hides the exact length of the content, in a fixed form with
 * a two-byte length and 32-byte blocks and in a form whose prefix width, block size and largest
 * plain size come from a policy. A record is a 24-byte nonce, the encrypted plain form and a
 * 16-byte tag, so it is 40 bytes longer than the plain form. The tests seal and reopen data at the
 * size limits, then try damaged records.
 */
#include "padded.hpp"

#include <gtest/gtest.h>

#include "core/random_sources.hpp"
#include "prim/aead.hpp"

namespace padded_test_unit {

using namespace kovra_ridez_core;

namespace {

const Key key(Bytes(32, 0x42));
const Bytes aad = to_bytes("record context");

// Seals an arbitrary plain form as a padded seal would, to reach the checks
// that only run after a valid tag.
Bytes seal_raw(ByteView plain) {
    prim::XNonce nonce{};
    nonce[0] = 9;
    Bytes out(nonce.begin(), nonce.end());
    append(out, prim::xchacha_seal(key, nonce, aad, plain));
    return out;
}

// The length is big-endian and may claim more than the buffer holds: fixed_plain(40, 32) says 40
// where 30 bytes fit, and the loop stops at the end of the buffer.
Bytes fixed_plain(std::uint16_t n, std::size_t size) {
    Bytes p(size, 0);
    p[0] = static_cast<std::uint8_t>(n >> 8);
    p[1] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n && 2 + i < size; ++i) p[2 + i] = 'a';
    return p;
}

// If the record opens after all, Refused is returned. No caller expects that error, so its
// comparison fails too.
Error open_error(ByteView sealed, std::size_t max) {
    auto r = padded::open(key, sealed, aad, max);
    EXPECT_FALSE(r);
    return r ? Error::Refused : r.error();
}

}  // namespace

TEST(Padded, FixedSizes) {
    struct Case {
        std::size_t n, sealed;
    };
    // The plain form is two length bytes plus the data, rounded up to 32. For 30 bytes that is 32,
    // and 72 with the overhead; 31 bytes need 33, rounded up to 64, which gives 104.
    for (auto c :
         {Case{0, 72}, Case{30, 72}, Case{31, 104}, Case{62, 104}, Case{63, 136}, Case{256, 328}}) {
        Bytes data(c.n, 'x');
        auto s = padded::seal(key, data, aad, 256);
        ASSERT_TRUE(s) << c.n;
        EXPECT_EQ(s->size(), c.sealed) << c.n;
        auto back = padded::open(key, *s, aad, 256);
        ASSERT_TRUE(back) << c.n;
        EXPECT_EQ(Bytes(back->begin(), back->end()), data);
    }
}

TEST(Padded, FixedSealLimits) {
    Bytes data(257, 'x');
    EXPECT_EQ(padded::seal(key, data, aad, 256).error(), Error::Format);
    // Here max would allow the data, but two bytes cannot hold a length above 65535. That longest
    // one makes 65537, rounded up to 65568.
    Bytes huge(65536, 'x');
    EXPECT_EQ(padded::seal(key, huge, aad, 100000).error(), Error::Format);
    Bytes largest(65535, 'x');
    auto s = padded::seal(key, largest, aad, 100000);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 65568u + 40);
    EXPECT_TRUE(padded::open(key, *s, aad, 100000));
}

TEST(Padded, FixedOpenRefusals) {
    // 270 bytes round up to the same 288 as the 256 allowed at most, so the size cannot show the
    // excess and the length inside has to.
    auto s = padded::seal(key, Bytes(270, 'x'), aad, 1000);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 328u);
    // Within the sizes that max 256 allows, but the length is above it.
    EXPECT_EQ(open_error(*s, 256), Error::Format);

    // Sizes for max 256 run from 72 to 328. Format instead of Verify shows that the size is
    // checked before the tag.
    Bytes long_input(329, 0), short_input(71, 0);
    EXPECT_EQ(open_error(long_input, 256), Error::Format);
    EXPECT_EQ(open_error(short_input, 256), Error::Format);

    auto good = padded::seal(key, Bytes(5, 'x'), aad, 256);
    ASSERT_TRUE(good);
    Bytes flipped = *good;
    flipped[30] ^= 1;
    EXPECT_EQ(open_error(flipped, 256), Error::Verify);
    EXPECT_EQ(padded::open(key, *good, to_bytes("other"), 256).error(), Error::Verify);
    EXPECT_EQ(padded::open(Key(Bytes(32, 1)), *good, aad, 256).error(), Error::Verify);

    // Valid tags, bad plain forms.
    Bytes nonzero = fixed_plain(5, 32);
    nonzero[31] = 1;
    struct Case {
        const char* what;
        Bytes plain;
    };
    // Five bytes of data end at byte 6, so byte 31 is padding and must be zero. Length 257 fits
    // its 288 bytes exactly and fails only for being above max.
    const Case bad[] = {
        {"one zero block too many", fixed_plain(5, 64)},
        {"length past the plain form", fixed_plain(40, 32)},
        {"non-zero padding byte", nonzero},
        {"not a whole number of blocks", fixed_plain(5, 33)},
        {"length above max", fixed_plain(257, 288)},
    };
    for (const auto& c : bad)
        EXPECT_EQ(open_error(seal_raw(c.plain), 256), Error::Format) << c.what;
    // A correct plain form built the same way opens, so the refusals above are due to the plain
    // forms.
    auto ok = padded::open(key, seal_raw(fixed_plain(5, 32)), aad, 256);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 5u);
}

TEST(Padded, FreshNonceEachSeal) {
    Bytes data = to_bytes("label");
    auto a = padded::seal(key, data, aad, 256), b = padded::seal(key, data, aad, 256);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), b->size());
    EXPECT_NE(*a, *b);
}

TEST(Padded, FailingRandom) {
    test_support::FailingSource failing;
    random::ScopedSource guard(failing);
    EXPECT_EQ(padded::seal(key, Bytes(3, 1), aad, 256).error(), Error::Random);
    EXPECT_EQ(padded::seal_blocks({2, 256, 4096}, key, Bytes(3, 1), aad).error(), Error::Random);
}

TEST(Padded, PolicySizes) {
    const padded::BlockPolicy card{2, 256, 4096}, book{4, 4096, 258048};
    struct Case {
        padded::BlockPolicy policy;
        std::size_t n, sealed;  // 0 for Format
    };
    // The longest content is the policy's last number less the prefix: 4096 - 2 = 4094 for card,
    // 258048 - 4 = 258044 for book. One byte more would need a block beyond that limit.
    const Case cases[] = {
        {card, 0, 296},  {card, 254, 296}, {card, 255, 552},       {card, 4094, 4136},
        {card, 4095, 0}, {book, 0, 4136},  {book, 258044, 258088}, {book, 258045, 0},
    };
    for (const auto& c : cases) {
        Bytes data(c.n, 'd');
        auto s = padded::seal_blocks(c.policy, key, data, aad);
        if (c.sealed == 0) {
            ASSERT_FALSE(s) << c.n;
            EXPECT_EQ(s.error(), Error::Format);
            continue;
        }
        ASSERT_TRUE(s) << c.n;
        EXPECT_EQ(s->size(), c.sealed) << c.n;
        auto back = padded::open_blocks(c.policy, key, *s, aad);
        ASSERT_TRUE(back) << c.n;
        EXPECT_EQ(Bytes(back->begin(), back->end()), data);
    }
}

TEST(Padded, PolicyOpenRefusals) {
    const padded::BlockPolicy card{2, 256, 4096};
    auto error_of = [&](ByteView sealed) {
        auto r = padded::open_blocks(card, key, sealed, aad);
        EXPECT_FALSE(r);
        return r ? Error::Refused : r.error();
    };
    EXPECT_EQ(error_of(Bytes(295, 0)), Error::Format);
    EXPECT_EQ(error_of(Bytes(4137, 0)), Error::Format);
    // 296 is the smallest size card allows, so these zeros pass the size check and fail at the
    // tag.
    EXPECT_EQ(error_of(Bytes(296, 0)), Error::Verify);

    auto plain = [](std::uint16_t n, std::size_t size) {
        Bytes p(size, 0);
        p[0] = static_cast<std::uint8_t>(n >> 8);
        p[1] = static_cast<std::uint8_t>(n);
        return p;
    };
    Bytes nonzero = plain(3, 256);
    nonzero[200] = 7;
    struct Case {
        const char* what;
        Bytes plain;
    };
    const Case bad[] = {
        {"extra block", plain(3, 512)},
        {"length past the plain form", plain(300, 256)},
        {"non-zero padding", nonzero},
        {"not a whole number of blocks", plain(3, 300)},
    };
    for (const auto& c : bad) EXPECT_EQ(error_of(seal_raw(c.plain)), Error::Format) << c.what;
    EXPECT_TRUE(padded::open_blocks(card, key, seal_raw(plain(3, 256)), aad));
}

// A length that the prefix cannot carry would be cut and the record would
// never open again; sealing refuses it instead.
TEST(Padded, PolicyLengthMustFitPrefix) {
    // 256 bytes and the prefix round up to 320, well below 1024, so only the width of the prefix
    // can refuse them.
    const padded::BlockPolicy narrow{1, 64, 1024};
    EXPECT_TRUE(padded::seal_blocks(narrow, key, Bytes(255, 1), aad));
    auto s = padded::seal_blocks(narrow, key, Bytes(256, 1), aad);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), Error::Format);
}

}  // namespace padded_test_unit
