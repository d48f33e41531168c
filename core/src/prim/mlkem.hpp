// ML-KEM-768 (FIPS 203): key generation from (d, z), deterministic
// encapsulation from (ek, m) and decapsulation with implicit rejection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::prim {

inline constexpr std::size_t mlkem768_ek_size = 1184;
inline constexpr std::size_t mlkem768_dk_size = 2400;
inline constexpr std::size_t mlkem768_ct_size = 1088;

using MlKemEncapsKey = std::array<std::uint8_t, mlkem768_ek_size>;
using MlKemDecapsKey = SecretArray<mlkem768_dk_size>;
using MlKemCiphertext = std::array<std::uint8_t, mlkem768_ct_size>;

struct MlKemKeyPair {
    MlKemEncapsKey ek;
    MlKemDecapsKey dk;
};

struct MlKemEncapsulation {
    MlKemCiphertext ct;
    Key ss;
};

// ML-KEM.KeyGen_internal(d, z). Never fails.
MlKemKeyPair mlkem768_keygen(const Key& d, const Key& z);

// The encapsulation-key check: right length, every coefficient below q.
bool mlkem768_check_ek(ByteView ek);

// ML-KEM.Encaps_internal(ek, m) after the encapsulation-key check; a key that
// fails the check is Format.
Result<MlKemEncapsulation> mlkem768_encaps(ByteView ek, const Key& m);

// ML-KEM.Decaps after the ciphertext and decapsulation-key checks (lengths
// and the hash of ek stored in dk); a failed check is Format. A ciphertext that
// does not re-encrypt gives the implicit-rejection secret, not an error.
Result<Key> mlkem768_decaps(ByteView dk, ByteView ct);

}  // namespace kovra_ridez_core::prim
