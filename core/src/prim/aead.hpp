// XChaCha20-Poly1305 (24-byte nonce) and ChaCha20-Poly1305 (IETF, 12-byte
// nonce), detached 16-byte tags, in place or into a separate buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "bytes.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::prim {

inline constexpr std::size_t xnonce_size = 24;
inline constexpr std::size_t tag_size = 16;
using XNonce = std::array<std::uint8_t, xnonce_size>;
using Tag = std::array<std::uint8_t, tag_size>;

// Encrypts `buf` in place and returns the tag.
Tag xchacha_seal_in_place(const Key& key, ByteView nonce, ByteView aad,
                          std::span<std::uint8_t> buf);
// Decrypts `buf` in place; false on a tag mismatch (then `buf` is wiped).
bool xchacha_open_in_place(const Key& key, ByteView nonce, ByteView aad,
                           std::span<std::uint8_t> buf, ByteView tag);
// The same from `in` into `out`, of equal size and either the same memory or
// apart, which spares long buffers a copy.
Tag xchacha_seal_to(const Key& key, ByteView nonce, ByteView aad, ByteView in,
                    std::span<std::uint8_t> out);
bool xchacha_open_to(const Key& key, ByteView nonce, ByteView aad, ByteView in,
                     std::span<std::uint8_t> out, ByteView tag);

// ciphertext || tag
Bytes xchacha_seal(const Key& key, ByteView nonce, ByteView aad, ByteView plain);
// `sealed` is ciphertext || tag; false on a mismatch or a short input.
bool xchacha_open(const Key& key, ByteView nonce, ByteView aad, ByteView sealed,
                  SecretBytes& plain);

// IETF ChaCha20-Poly1305 with a 12-byte nonce (HPKE's AEAD 0x0003).
Bytes chacha_seal(ByteView key, ByteView nonce12, ByteView aad, ByteView plain);
bool chacha_open(ByteView key, ByteView nonce12, ByteView aad, ByteView sealed, SecretBytes& plain);

}  // namespace kovra_ridez_core::prim
