#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "bytes.hpp"
#include "prim/hash.hpp"
#include "random.hpp"
#include "secret.hpp"

namespace foundation_test_unit {

using namespace kovra_ridez_core;

namespace {

Bytes hex(std::string_view s) {
    return *from_hex(s);
}

class FailingSource final : public random::Source {
  public:
    bool fill(std::span<std::uint8_t>) override { return false; }
};

}  // namespace

TEST(Random, FailingSourceIsRandomError) {
    FailingSource failing;
    random::ScopedSource guard(failing);
    std::array<std::uint8_t, 8> buf{};
    auto r = random::fill(buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Random);
}

TEST(Random, SystemSourceFills) {
    std::array<std::uint8_t, 64> buf{};
    ASSERT_TRUE(random::fill(buf));
    EXPECT_FALSE(is_zero(buf));
}

// RFC 5869 appendix A, test cases 1 and 3 (no salt, no info).
TEST(Hkdf, Rfc5869Vectors) {
    struct Case {
        const char *ikm, *salt, *info, *okm;
    };
    const Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
         "f0f1f2f3f4f5f6f7f8f9",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        Bytes ikm = hex(c.ikm), salt = hex(c.salt), info = hex(c.info), want = hex(c.okm);
        Bytes out(want.size());
        ASSERT_TRUE(prim::hkdf(ByteView(salt), ikm, info, out));
        EXPECT_EQ(to_hex(out), c.okm);
    }
}

TEST(Hkdf, NoSaltEqualsZeroSalt) {
    Bytes ikm(32, 7), zero(32, 0), a(32), b(32);
    ASSERT_TRUE(prim::hkdf(std::nullopt, ikm, view("label"), a));
    ASSERT_TRUE(prim::hkdf(ByteView(zero), ikm, view("label"), b));
    EXPECT_EQ(a, b);
}

// 255 blocks is the most the one-byte block counter can number; one byte more
// is refused and leaves the output as it was.
TEST(Hkdf, RefusesMoreThan255Blocks) {
    const Bytes ikm(32, 7);
    Bytes most(prim::hkdf_max_output), more(prim::hkdf_max_output + 1, 0x5a);
    ASSERT_TRUE(prim::hkdf(std::nullopt, ikm, view("label"), most));
    EXPECT_FALSE(prim::hkdf(std::nullopt, ikm, view("label"), more));
    EXPECT_EQ(more, Bytes(prim::hkdf_max_output + 1, 0x5a));
    const Key prk = prim::hkdf_extract(std::nullopt, ikm);
    EXPECT_FALSE(prim::hkdf_expand(prk, view("label"), more));
    EXPECT_EQ(more, Bytes(prim::hkdf_max_output + 1, 0x5a));
}

TEST(Bytes, HexRoundTripAndRejects) {
    EXPECT_EQ(to_hex(hex("00ff10")), "00ff10");
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("zz"));
}

// Made-up ids often differ in one byte only, at either end: every byte must
// reach the hash, or a map of them degrades into one long chain.
TEST(Bytes, IdHashSeesEveryByte) {
    const IdHash hash;
    const Id base{};
    std::set<std::size_t> seen{hash(base)};
    for (std::size_t at = 0; at < base.size(); ++at) {
        for (const std::uint8_t value : {std::uint8_t{1}, std::uint8_t{0x80}}) {
            Id id = base;
            id[at] = value;
            EXPECT_TRUE(seen.insert(hash(id)).second) << "byte " << at << " value " << int{value};
        }
    }
    Id same{};
    same[3] = 7;
    Id copy = same;
    EXPECT_EQ(hash(same), hash(copy));
}

}  // namespace foundation_test_unit
