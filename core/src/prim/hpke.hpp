// HPKE (RFC 9180) single-shot seal and open with the suite KEM X-Wing
// (0x647A), KDF HKDF-SHA256 (0x0001) and AEAD ChaCha20-Poly1305 (0x0003), in
// base mode or, given a pre-shared key, in PSK mode.
#pragma once

#include <cstddef>
#include <optional>

#include "bytes.hpp"
#include "error.hpp"
#include "prim/xwing.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::prim {

inline constexpr std::size_t hpke_enc_size = xwing_ct_size;       // 1120
inline constexpr std::size_t hpke_overhead = hpke_enc_size + 16;  // enc and tag: 1136

// PSK mode input: the key must have at least 32 bytes and the id must not be
// empty, else Format.
struct HpkePsk {
    ByteView psk;
    ByteView psk_id;
};

// DeriveKeyPair(ikm) of the X-Wing KEM: the X-Wing seed is SHAKE256(ikm, 32).
XWingKeyPair hpke_derive_key_pair(ByteView ikm);

// Seals `plain` as the single message (sequence number 0) of a fresh context.
// The result is enc (1120 bytes), then the ciphertext and the 16-byte tag.
// Errors: Format (unusable public key or PSK input), Random.
Result<Bytes> hpke_seal(ByteView pk, ByteView info, ByteView aad, ByteView plain,
                        std::optional<HpkePsk> psk = std::nullopt);
// The same with the encapsulation's 64 bytes of randomness given, for tests.
Result<Bytes> hpke_seal_derand(ByteView pk, ByteView eseed, ByteView info, ByteView aad,
                               ByteView plain, std::optional<HpkePsk> psk = std::nullopt);

// Opens what hpke_seal made. Errors: Format (shorter than enc and tag, bad PSK
// input), Verify (decapsulation or tag fails). Nothing is returned on failure.
Result<SecretBytes> hpke_open(const XWingKeyPair& recipient, ByteView sealed, ByteView info,
                              ByteView aad, std::optional<HpkePsk> psk = std::nullopt);

}  // namespace kovra_ridez_core::prim
