// X-Wing: the hybrid of ML-KEM-768 and X25519 with a SHA3-256 combiner
// (draft-connolly-cfrg-xwing-kem-06).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bytes.hpp"
#include "error.hpp"
#include "prim/mlkem.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::prim {

inline constexpr std::size_t xwing_public_size = 1216;
inline constexpr std::size_t xwing_ct_size = 1120;
inline constexpr std::size_t xwing_eseed_size = 64;

using XWingPublic = std::array<std::uint8_t, xwing_public_size>;
using XWingCiphertext = std::array<std::uint8_t, xwing_ct_size>;

struct XWingEncapsulation {
    XWingCiphertext ct;
    Key ss;
};

// A decapsulation key expanded from its 32-byte seed; the secret halves are
// wiped when it is dropped.
class XWingKeyPair {
  public:
    // GenerateKeyPairDerand(seed). Never fails.
    static XWingKeyPair from_seed(const Key& seed);

    XWingPublic public_key() const;
    // A ciphertext of the wrong length is Format; an X25519 share of small
    // order is Verify (no shared secret comes from it).
    Result<Key> decaps(ByteView ct) const;

  private:
    XWingKeyPair() = default;
    MlKemDecapsKey dk_m_;
    Key sk_x_;
    std::array<std::uint8_t, 32> pk_x_{};
};

// A usable X-Wing public key: 1216 bytes, an ML-KEM key that passes the
// modulus check, and an X25519 key not of small order.
bool xwing_check_public(ByteView pk);

// EncapsulateDerand(pk, eseed) with a 64-byte eseed; an unusable key is Format.
Result<XWingEncapsulation> xwing_encaps(ByteView pk, ByteView eseed);
// Encapsulate(pk) with fresh randomness; Random when there is none.
Result<XWingEncapsulation> xwing_encaps(ByteView pk);

}  // namespace kovra_ridez_core::prim
