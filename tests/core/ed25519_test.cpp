/*
 * The Ed25519 wrappers are held against known vectors and then against input that looser verifiers
 * accept. Signing and verification run over cases read from JSON; later tests take those cases by
 * index and alter them, or use libsodium to build signatures that satisfy the verification
 * equation but must still be refused. Two tables then separate the two key checks: ed25519_point
 * asks whether the bytes are a canonical point, while strong_key also refuses points of small
 * order.
 */
#include "prim/ed25519.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "bytes.hpp"
#include "secret.hpp"

namespace ed25519_test_unit {

using namespace kovra_ridez_core;

namespace {

Bytes hex(std::string_view s) {
    return *from_hex(s);
}

struct Rfc8032Case {
    std::string name;
    Bytes secret, pk, msg, sig;
};

// Cases keep the file's order, which later tests rely on when they pick index 0, 1 or 2. An
// unreadable file makes parse throw.
std::vector<Rfc8032Case> rfc8032_cases() {
    std::ifstream in(KOVRA_VECTORS_DIR "/rfc8032-ed25519.json");
    auto doc = nlohmann::json::parse(in);
    std::vector<Rfc8032Case> out;
    for (const auto& c : doc)
        out.push_back({c["name"], hex(c["secret"].get<std::string>()),
                       hex(c["public"].get<std::string>()), hex(c["message"].get<std::string>()),
                       hex(c["signature"].get<std::string>())});
    return out;
}

// Order-8 point, for making points with a torsion component.
const Bytes torsion8 = hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");

// The sum of a prime-order key and an order-8 point has eight times the prime order. It is a valid
// curve point outside the prime-order subgroup, yet not of small order.
Bytes mixed_order_point() {
    Key seed;
    seed[0] = 7;
    auto pk = prim::ed25519_public(seed);
    Bytes sum(32);
    EXPECT_EQ(crypto_core_ed25519_add(sum.data(), pk.data(), torsion8.data()), 0);
    return sum;
}

}  // namespace

TEST(Ed25519, Rfc8032Vectors) {
    auto cases = rfc8032_cases();
    ASSERT_EQ(cases.size(), 3u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Key seed(c.secret);
        auto pk = prim::ed25519_public(seed);
        EXPECT_EQ(to_hex(pk), to_hex(c.pk));
        // Ed25519 signing is deterministic, so the signature can be compared byte for byte.
        auto sig = prim::ed25519_sign(seed, c.msg);
        EXPECT_EQ(to_hex(sig), to_hex(c.sig));
        EXPECT_TRUE(prim::ed25519_verify(c.pk, c.msg, c.sig));
        EXPECT_TRUE(prim::strong_key(c.pk));
    }
}

TEST(Ed25519, VerifyRefusesAlteredInputs) {
    auto c = rfc8032_cases()[2];
    Bytes msg = c.msg;
    // Needs a case whose message is not empty.
    msg[0] ^= 1;
    Bytes sig = c.sig;
    sig[10] ^= 0x20;
    Bytes other_pk = rfc8032_cases()[1].pk;
    EXPECT_FALSE(prim::ed25519_verify(c.pk, msg, c.sig));
    EXPECT_FALSE(prim::ed25519_verify(c.pk, c.msg, sig));
    EXPECT_FALSE(prim::ed25519_verify(other_pk, c.msg, c.sig));
    EXPECT_FALSE(prim::ed25519_verify(ByteView(c.pk).first(31), c.msg, c.sig));
    EXPECT_FALSE(prim::ed25519_verify(c.pk, c.msg, ByteView(c.sig).first(63)));
    Bytes long_sig = c.sig;
    long_sig.push_back(0);
    EXPECT_FALSE(prim::ed25519_verify(c.pk, c.msg, long_sig));
}

// S + L satisfies the verification equation just like S; strict
// verification still refuses it.
TEST(Ed25519, VerifyRefusesNonCanonicalS) {
    auto c = rfc8032_cases()[0];
    // The group order L, little-endian like S.
    static constexpr std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                               0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    Bytes sig = c.sig;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // Adds from the lowest byte up: 0xff + 0xed = 0x1ec stores 0xec and carries 1. A canonical
        // S is below L, and L is just over 2^252, so the sum fits in 32 bytes and the last carry
        // is 0.
        unsigned s = sig[32 + i] + order[i] + carry;
        sig[32 + i] = static_cast<std::uint8_t>(s);
        carry = s >> 8;
    }
    ASSERT_EQ(carry, 0u);
    EXPECT_FALSE(prim::ed25519_verify(c.pk, c.msg, sig));
}

// Signatures that satisfy the equation S·B = R + h·A but use a small-order
// key or a small-order R.
TEST(Ed25519, VerifyRefusesSmallOrderValues) {
    // The neutral point has y = 1, written little-endian.
    Bytes identity(32, 0);
    identity[0] = 1;
    Bytes msg = to_bytes("weak");

    // A = R = identity, S = 0 holds for every message.
    Bytes sig = identity;
    sig.resize(64, 0);
    EXPECT_FALSE(prim::ed25519_verify(identity, msg, sig));

    // R = identity with a real key: S = h·a.
    Key seed;
    seed[0] = 42;
    auto pk = prim::ed25519_public(seed);
    std::uint8_t sk[64], a[32], h64[64], h[32], s[32];
    crypto_sign_seed_keypair(pk.data(), sk, seed.data());
    // Yields the clamped secret scalar a that Ed25519 itself signs with.
    crypto_sign_ed25519_sk_to_curve25519(a, sk);
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, identity.data(), 32);
    crypto_hash_sha512_update(&st, pk.data(), 32);
    crypto_hash_sha512_update(&st, msg.data(), msg.size());
    crypto_hash_sha512_final(&st, h64);
    // h is SHA-512 over R, A and the message, as a verifier computes it, reduced modulo the group
    // order. The product s is reduced too, so S is canonical and cannot be the cause of the
    // refusal.
    crypto_core_ed25519_scalar_reduce(h, h64);
    crypto_core_ed25519_scalar_mul(s, h, a);
    // The equation holds: S·B = h·A.
    std::uint8_t sb[32], ha[32];
    // The noclamp variants are needed because clamping would change the scalars and break the
    // equality.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb, s), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ha, h, pk.data()), 0);
    ASSERT_EQ(to_hex(sb), to_hex(ha));
    Bytes weak_r = identity;
    weak_r.insert(weak_r.end(), s, s + 32);
    EXPECT_FALSE(prim::ed25519_verify(pk, msg, weak_r));
}

TEST(Ed25519, StrongKey) {
    Key seed;
    auto prime_order = prim::ed25519_public(seed);
    Bytes mixed = mixed_order_point();
    // It really lies outside the prime-order subgroup.
    ASSERT_EQ(crypto_core_ed25519_is_valid_point(mixed.data()), 0);

    struct Case {
        const char* what;
        Bytes pk;
        bool strong;
    };
    // Encodings hold y little-endian, with the sign of x in the top bit of the last byte: 7a
    // becomes fa for the other sign. The field prime p = 2^255 - 19 starts with byte ed, so ec is
    // y = -1, ee is p + 1 and f0 is p + 3. The row for y = 3 shows that p + 3 fails for its
    // encoding and not for its point.
    const Case cases[] = {
        {"prime-order point", Bytes(prime_order.begin(), prime_order.end()), true},
        {"prime-order point plus torsion", mixed, true},
        {"y = 3, a point of large order", hex("03" + std::string(62, '0')), true},
        {"identity", hex("01" + std::string(62, '0')), false},
        {"identity with x sign set", hex("01" + std::string(60, '0') + "80"), false},
        {"order 2", hex("ec" + std::string(60, 'f') + "7f"), false},
        {"order 4", hex(std::string(64, '0')), false},
        {"order 4, other sign", hex(std::string(62, '0') + "80"), false},
        {"order 8", torsion8, false},
        {"order 8, other sign",
         hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"), false},
        {"order 8", hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"), false},
        {"order 8, other sign",
         hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"), false},
        {"non-canonical y = p + 3", hex("f0" + std::string(60, 'f') + "7f"), false},
        {"non-canonical identity y = p + 1", hex("ee" + std::string(60, 'f') + "7f"), false},
        {"y = 2 is not on the curve", hex("02" + std::string(62, '0')), false},
        {"31 bytes", Bytes(prime_order.begin(), prime_order.end() - 1), false},
        {"33 bytes",
         [&] {
             Bytes b(prime_order.begin(), prime_order.end());
             b.push_back(0);
             return b;
         }(),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(prim::strong_key(c.pk), c.strong) << c.what;
}

// Decoding alone: small-order points are points; what is off the curve or not
// canonical is not.
TEST(Ed25519, PointEncoding) {
    Key seed;
    seed[0] = 5;
    auto pk = prim::ed25519_public(seed);
    struct Case {
        const char* what;
        Bytes pk;
        bool point;
    };
    // The identity and the order-2 point have x = 0, so a set sign bit has no meaning there and is
    // refused. Without that bit they count as points here, like the order-8 one, though strong_key
    // refuses all three.
    const Case cases[] = {
        {"prime-order point", Bytes(pk.begin(), pk.end()), true},
        {"prime-order point plus torsion", mixed_order_point(), true},
        {"identity", hex("01" + std::string(62, '0')), true},
        {"order 2", hex("ec" + std::string(60, 'f') + "7f"), true},
        {"order 8", torsion8, true},
        {"identity with x sign set", hex("01" + std::string(60, '0') + "80"), false},
        {"order 2 with x sign set", hex("ec" + std::string(62, 'f')), false},
        {"non-canonical identity y = p + 1", hex("ee" + std::string(60, 'f') + "7f"), false},
        {"y = 2 is not on the curve", hex("02" + std::string(62, '0')), false},
        {"31 bytes", Bytes(pk.begin(), pk.end() - 1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(prim::ed25519_point(c.pk), c.point) << c.what;
}

}  // namespace ed25519_test_unit
