/*
 * Derives an account's notify key pair for one generation, packs its public half into a signed
 * card, and reads and checks such cards. On the owner's side derive makes a NotifyKey, and its
 * card method appends the fields and signs them. On the sender's side check_card calls read_card
 * for the layout, then tests identity key, account, signature and generation in that order. Both
 * sides build the signed bytes through card_message, so a card verifies only while they agree on
 * label and layout.
 */
#include "notify/key.hpp"

#include <algorithm>
#include <string_view>

#include "keys.hpp"
#include "prim/xwing.hpp"

namespace kovra_ridez_core::notify::key {

namespace {

constexpr std::string_view derive_label = "QEL notify key v1";
static_assert(derive_label.size() == 17);
constexpr std::string_view card_label = "QEL notify card v1";
static_assert(card_label.size() == 18);

constexpr std::string_view card_magic = "QELN";
constexpr std::uint8_t card_version = 1;
// Four magic bytes and the version put the account at 5, its 16 bytes put the generation at 21,
// and 4 more put the public key at 25. Its 1216 bytes end at 1241, which is card_signed_size, so
// NotifyKey::card must append in exactly this order.
constexpr std::size_t account_at = 5;
constexpr std::size_t generation_at = 21;
constexpr std::size_t public_at = 25;

// Needs at least card_signed_size bytes. Whatever follows them, such as the signature, is left
// out.
Bytes card_message(ByteView card) {
    return concat({view(card_label), card.first(card_signed_size)});
}

}  // namespace

Result<NotifyKey> NotifyKey::derive(const Key& account_key, const Id& account,
                                    std::uint32_t generation) {
    if (generation == 0 || is_zero(account)) return fail(Error::Format);
    Bytes info = to_bytes(derive_label);
    append(info, account);
    put_u32(info, generation);
    Key seed = keys::derive(account_key, std::nullopt, info);
    auto pair = share::ReceivingKey::from_seed(seed);
    Bytes public_key = pair.public_key();
    return NotifyKey{std::move(seed), std::move(pair), std::move(public_key), account, generation};
}

Bytes NotifyKey::card(const manifest::SigningIdentity& identity) const {
    Bytes out;
    out.reserve(card_size);
    append(out, card_magic);
    out.push_back(card_version);
    append(out, account);
    put_u32(out, generation);
    append(out, public_key);
    const auto signature = identity.sign(card_message(out));
    append(out, signature);
    return out;
}

Result<NotifyCard> read_card(ByteView card) {
    if (card.size() != card_size ||
        !std::equal(card_magic.begin(), card_magic.end(), card.begin()) || card[4] != card_version)
        return fail(Error::Format);
    NotifyCard out;
    std::copy_n(card.begin() + account_at, out.account.size(), out.account.begin());
    out.generation = get_u32(card.data() + generation_at);
    const auto public_key = card.subspan(public_at, share::public_key_size);
    if (is_zero(out.account) || out.generation == 0 || !prim::xwing_check_public(public_key))
        return fail(Error::Format);
    out.key.assign(public_key.begin(), public_key.end());
    return out;
}

Result<NotifyCard> check_card(ByteView card, const Id& account, ByteView identity_key,
                              std::uint32_t lowest) {
    auto read = read_card(card);
    if (!read) return read;
    if (!prim::strong_key(identity_key)) return fail(Error::Format);
    if (read->account != account) return fail(Error::Refused);
    const auto signature = card.subspan(card_signed_size, prim::ed25519_signature_size);
    // S at or above 2^253 is never a canonical scalar: a malformed signature
    // rather than one that fails.
    if ((signature[63] & 0xE0) != 0) return fail(Error::Format);
    if (!prim::ed25519_verify(identity_key, card_message(card), signature))
        return fail(Error::Verify);
    // Tested after the signature, so with `lowest` 3 a genuine card of generation 2 gives Refused,
    // while a forged one gives Verify.
    if (read->generation < lowest) return fail(Error::Refused);
    return read;
}

}  // namespace kovra_ridez_core::notify::key
