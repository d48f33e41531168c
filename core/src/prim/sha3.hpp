// SHA3-256, SHA3-512, SHAKE128 and SHAKE256 (FIPS 202) over libcrypto, taking
// their input in several pieces so callers need not concatenate secrets.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "bytes.hpp"

namespace kovra_ridez_core::prim {

// Outputs go to the caller's buffer, so secret digests leave no stray copy.
void sha3_256(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out);
void sha3_512(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 64> out);
// Fills all of `out` with the XOF's output stream.
void shake128(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out);
void shake256(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out);

}  // namespace kovra_ridez_core::prim
