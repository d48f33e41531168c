// Sealing secrets to a person's receiving key (HPKE base mode over X-Wing),
// and the sealed share key bound to its share, folder, key version and member.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.hpp"
#include "error.hpp"
#include "prim/hash.hpp"
#include "prim/xwing.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::share {

inline constexpr std::size_t public_key_size = prim::xwing_public_size;  // 1216
// The encapsulated key (1120 bytes) and the tag (16) around the ciphertext.
inline constexpr std::size_t seal_overhead = 1136;
inline constexpr std::size_t sealed_share_key_size = 32 + seal_overhead;  // 1168
inline constexpr std::size_t share_key_info_size = 64;

// An X-Wing key pair derived from a 32-byte seed; its secret half is wiped
// when it is dropped.
class ReceivingKey {
  public:
    // DeriveKeyPair of the HPKE X-Wing KEM on the seed. Never fails.
    static ReceivingKey from_seed(const Key& seed);

    // A new 1216-byte buffer holding the public key.
    Bytes public_key() const;

    // For protocols that open HPKE messages with other modes.
    const prim::XWingKeyPair& key_pair() const { return pair_; }

  private:
    explicit ReceivingKey(prim::XWingKeyPair pair) : pair_(std::move(pair)) {}
    prim::XWingKeyPair pair_;
};

// What a sharer has pinned for a member: the account and the SHA-256 digest of
// the member's receiving public key.
struct Recipient {
    Id account{};
    prim::Digest receiving_digest{};
};

// The encapsulated key, the ciphertext and the tag: plain length + 1136 bytes.
// Format: the public key is not a valid 1216-byte X-Wing key. Random: no
// randomness for the encapsulation.
Result<Bytes> seal_bytes_with_aad(ByteView public_key, ByteView plain, ByteView info, ByteView aad);

// Format: `sealed` is not `plain_length` + 1136 bytes (nothing is tried).
// Verify: decapsulation or tag check fails.
Result<SecretBytes> open_bytes_with_aad(const ReceivingKey& key, ByteView sealed, ByteView info,
                                        ByteView aad, std::size_t plain_length);

// A sealed 32-byte key with empty associated data.
Result<Key> open_key(const ReceivingKey& key, ByteView sealed, ByteView info);

// The 64-byte info that binds a sealed share key: label, share, folder, key
// version (big-endian), the member's account.
Bytes share_key_info(const Id& share, const Id& folder, std::uint32_t key_version,
                     const Id& account);

// 1168 bytes. Format: a zero share, folder or account id, or key version 0.
// Verify: `public_key` is not the key the recipient record pins.
Result<Bytes> seal_share_key(const Recipient& recipient, ByteView public_key, const Key& share_key,
                             const Id& share, const Id& folder, std::uint32_t key_version);

// Format: zero ids or version, or `sealed` not 1168 bytes. Verify: it was not
// sealed to this key for this share, folder, version and account.
Result<Key> open_share_key(const ReceivingKey& key, ByteView sealed, const Id& share,
                           const Id& folder, std::uint32_t key_version, const Id& own_account);

}  // namespace kovra_ridez_core::share
