// Notify keys and cards. Each account has one X-Wing pair per key generation
// to which others seal notices; every device derives it from the account key,
// so all of them open the same notices. The public half goes out as a card
// signed by the account's identity, so a sender who knows that identity key
// (from a share or family chain) can tell the card is the account's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "prim/ed25519.hpp"
#include "secret.hpp"
#include "share.hpp"

namespace kovra_ridez_core::notify::key {

inline constexpr std::size_t card_size = 1305;
inline constexpr std::size_t card_signed_size = 1241;

// One account's pair of one generation. Seed and private half are wiped when
// it is dropped.
struct NotifyKey {
    Key seed;
    share::ReceivingKey private_key;
    Bytes public_key;  // 1216 bytes
    Id account{};
    std::uint32_t generation = 0;

    // The same pair for the same account key, account and generation, on
    // every device. Format: generation 0 or an all-zero account.
    static Result<NotifyKey> derive(const Key& account_key, const Id& account,
                                    std::uint32_t generation);

    // The 1305-byte card of this pair, signed with the account's identity.
    Bytes card(const manifest::SigningIdentity& identity) const;
};

// A card that has been read.
struct NotifyCard {
    Bytes key;  // 1216-byte X-Wing public key
    Id account{};
    std::uint32_t generation = 0;
    friend bool operator==(const NotifyCard&, const NotifyCard&) = default;
};

// Layout only; the signature is not looked at. Format: not 1305 bytes, other
// magic or version, an all-zero account, generation 0, or a public key that is
// not a usable X-Wing key.
Result<NotifyCard> read_card(ByteView card);

// `read_card`, then the card must be `account`'s, signed by `identity_key`,
// of generation `lowest` or above (0 takes any). Format: the identity key is
// not a strong Ed25519 key, or the signature is malformed. Refused: a card of
// another account, or of a generation below `lowest`. Verify: the signature
// does not hold.
Result<NotifyCard> check_card(ByteView card, const Id& account, ByteView identity_key,
                              std::uint32_t lowest);

}  // namespace kovra_ridez_core::notify::key

namespace kovra_ridez_core::notify {
using key::NotifyCard;
using key::NotifyKey;
}  // namespace kovra_ridez_core::notify
