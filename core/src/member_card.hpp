// Member cards: what a member of a share tells the other members about
// themself (a name and up to 20 devices with their keys), sealed under a key
// derived from the share key and signed with the member's identity key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "prim/ed25519.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::member_card {

inline constexpr std::size_t max_devices = 20;
inline constexpr std::size_t max_name = 255;
inline constexpr std::size_t max_device_name = 32;
inline constexpr std::size_t min_sealed = 296;
inline constexpr std::size_t max_sealed = 4136;

struct CardDevice {
    Id id{};
    prim::Ed25519Public key{};
    std::string name;
    friend bool operator==(const CardDevice&, const CardDevice&) = default;
};

struct MemberCard {
    std::string name;
    std::vector<CardDevice> devices;

    // Format when a rule of the card or of a device is broken.
    Result<void> validate() const;
    // Reads the plain map, skipping entries under other keys; ends with
    // `validate`.
    static Result<MemberCard> from_value(const cbor::Value& value);

    friend bool operator==(const MemberCard&, const MemberCard&) = default;
};

Result<CardDevice> device_from_value(const cbor::Value& value);

struct SealedCard {
    Bytes sealed;
    prim::Ed25519Signature signature{};
};

// Format: a zero key version or revision, a zero id, a card that breaks a
// rule or does not fit. Random: no nonce.
Result<SealedCard> seal(const Key& share_key, const Id& share, const Id& account,
                        std::uint32_t key_version, std::uint32_t revision, const MemberCard& card,
                        const manifest::SigningIdentity& identity);

// Nothing is decrypted unless `identity_key` signed exactly these sealed bytes
// for this share, account, key version and revision. Refused: `revision` is
// below `min_revision`.
Result<MemberCard> open(const Key& share_key, const Id& share, const Id& account,
                        std::uint32_t key_version, std::uint32_t revision, ByteView sealed,
                        ByteView signature, ByteView identity_key, std::uint32_t min_revision);

// Format: zero version, revision or id, an oversized seal, a weak identity key
// or a signature of the wrong size. Verify: the signature does not hold.
Result<void> check_signature(const Id& share, const Id& account, std::uint32_t key_version,
                             std::uint32_t revision, ByteView sealed, ByteView signature,
                             ByteView identity_key);

}  // namespace kovra_ridez_core::member_card
