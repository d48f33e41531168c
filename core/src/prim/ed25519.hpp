// Ed25519 (RFC 8032) over 32-byte seeds, with strict verification and the
// strong-key test applied to public keys that come from outside.
#pragma once

#include <array>
#include <cstdint>

#include "bytes.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::prim {

inline constexpr std::size_t ed25519_public_size = 32;
inline constexpr std::size_t ed25519_signature_size = 64;
using Ed25519Public = std::array<std::uint8_t, ed25519_public_size>;
using Ed25519Signature = std::array<std::uint8_t, ed25519_signature_size>;

Ed25519Public ed25519_public(const Key& seed);
Ed25519Signature ed25519_sign(const Key& seed, ByteView msg);

// Refuses wrong lengths, a non-canonical S, non-canonical or small-order
// public keys and small-order R, besides the ordinary equation.
bool ed25519_verify(ByteView pk, ByteView msg, ByteView sig);

// True for the canonical encoding of a curve point, small-order points
// included (strict verification refuses those on its own).
bool ed25519_point(ByteView pk);

// True for the canonical encoding of a curve point that is not of small
// order. Points with a torsion component pass: only the eight small-order
// points themselves are weak, and subgroup membership is not required.
bool strong_key(ByteView pk);

}  // namespace kovra_ridez_core::prim
