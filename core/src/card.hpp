// Identity cards: an account's id, identity signing key and the digest of its
// receiving key, signed by that identity key; and the safety number that two
// people compare to check each other's cards out of band.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "prim/ed25519.hpp"
#include "prim/hash.hpp"

namespace kovra_ridez_core::card {

inline constexpr std::size_t card_size = 149;
inline constexpr std::size_t safety_number_size = 71;
inline constexpr std::size_t safety_qr_size = 134;
using CardBytes = std::array<std::uint8_t, card_size>;

// A card that passed every check of `read_card`.
struct IdentityCard {
    Id account{};
    prim::Ed25519Public signing_key{};
    prim::Digest receiving_digest{};
    friend bool operator==(const IdentityCard&, const IdentityCard&) = default;
};

// Format: a receiving key that is not a usable 1216-byte X-Wing key, or an
// all-zero account.
Result<CardBytes> make_card(const Id& account, const manifest::SigningIdentity& identity,
                            ByteView receiving_key);

// Format: wrong size, magic or version, zero account, weak signing key.
// Verify: the signature does not hold.
Result<IdentityCard> read_card(ByteView card);

// `read_card`, then: Refused for another account, Verify for another signing
// key or a receiving key whose digest differs.
Result<IdentityCard> check_card(ByteView card, const Id& account,
                                const prim::Ed25519Public& signing_key, ByteView receiving_key);

// A canonical curve point not of small order; the test for every Ed25519 key
// that comes from outside.
bool strong_key(ByteView key);

prim::Digest receiving_key_sha256(ByteView receiving_key);

// SHA-256 of the safety label, account, signing key and receiving digest.
prim::Digest safety_half(const IdentityCard& card);
// Appends the six five-digit groups of `half`.
void half_digits(const prim::Digest& half, std::vector<std::string>& out);

// Twelve groups of five digits, the lower account's half first; the same
// whichever card comes first. Format when both cards are of one account.
Result<std::string> safety_number(const IdentityCard& a, const IdentityCard& b);
// "QELV1:" and the base64url of both accounts and halves, lower account first.
Result<std::string> safety_qr(const IdentityCard& a, const IdentityCard& b);

}  // namespace kovra_ridez_core::card
