#include "prim/ed25519.hpp"

#include <sodium.h>

namespace kovra_ridez_core::prim {

namespace {

using SecretKey = SecretArray<crypto_sign_SECRETKEYBYTES>;

void expand(const Key& seed, Ed25519Public& pk, SecretKey& sk) {
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
}

// y < 2^255 - 19, ignoring the sign bit of x.
bool canonical_y(ByteView pk) {
    if ((pk[31] & 0x7f) != 0x7f) return true;
    for (int i = 30; i > 0; --i)
        if (pk[i] != 0xff) return true;
    return pk[0] < 0xed;
}

// The y coordinates of the eight points of small order (orders 1, 2, 4 and 8;
// each but y = +-1 comes with both signs of x).
constexpr std::array<std::array<std::uint8_t, 32>, 5> small_order_ys = {{
    {0x01},  // identity
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // order 2
    {0x00},                                                        // order 4
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},  // order 8
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},  // order 8
}};

// Whether the encoding's y (sign bit of x aside) is `y`.
bool has_y(ByteView pk, const std::array<std::uint8_t, 32>& y) {
    for (std::size_t i = 0; i < 31; ++i)
        if (pk[i] != y[i]) return false;
    return (pk[31] & 0x7f) == y[31];
}

bool small_order(ByteView pk) {
    for (const auto& y : small_order_ys)
        if (has_y(pk, y)) return true;
    return false;
}

// y = 1 and y = -1 are the only points with x = 0, which has no negative, so
// their encodings with the sign bit set decode to no point (RFC 8032).
bool negative_zero_x(ByteView pk) {
    return (pk[31] & 0x80) != 0 && (has_y(pk, small_order_ys[0]) || has_y(pk, small_order_ys[1]));
}

}  // namespace

Ed25519Public ed25519_public(const Key& seed) {
    Ed25519Public pk;
    SecretKey sk;
    expand(seed, pk, sk);
    return pk;
}

Ed25519Signature ed25519_sign(const Key& seed, ByteView msg) {
    Ed25519Public pk;
    SecretKey sk;
    expand(seed, pk, sk);
    Ed25519Signature sig;
    crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data());
    return sig;
}

bool ed25519_verify(ByteView pk, ByteView msg, ByteView sig) {
    if (pk.size() != ed25519_public_size || sig.size() != ed25519_signature_size) return false;
    // libsodium 1.0.18 verifies strictly: canonical S and A, A and R not of
    // small order.
    return crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()) == 0;
}

bool ed25519_point(ByteView pk) {
    if (pk.size() != ed25519_public_size || !canonical_y(pk) || negative_zero_x(pk)) return false;
    // Adding the identity decodes the point and checks the curve equation
    // without the prime-order subgroup test of crypto_core_ed25519_is_valid_point.
    static constexpr std::array<std::uint8_t, 32> identity = {0x01};
    std::array<std::uint8_t, 32> sum;
    return crypto_core_ed25519_add(sum.data(), pk.data(), identity.data()) == 0;
}

bool strong_key(ByteView pk) {
    return ed25519_point(pk) && !small_order(pk);
}

}  // namespace kovra_ridez_core::prim
