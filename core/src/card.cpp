/*
 * Builds and reads the fixed 149-byte card, and derives from two cards what people compare. A card
 * is the magic, a version byte, the account, the signing key, the receiving key's digest and, from
 * byte 85, a signature over all before it. check_card goes through read_card first, so its
 * comparisons see only fields whose signature held. The safety number and the QR text both start
 * from ordered(), which makes them the same on either side.
 */
#include "card.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "prim/base64.hpp"
#include "prim/xwing.hpp"

namespace kovra_ridez_core::card {

namespace {

constexpr std::string_view card_label = "QEL identity card v1";
static_assert(card_label.size() == 20);
constexpr std::string_view safety_label = "QEL safety v1";
static_assert(safety_label.size() == 13);

constexpr std::string_view magic = "QELK";
constexpr std::uint8_t version = 1;
constexpr std::size_t account_at = 5;
constexpr std::size_t key_at = 21;
constexpr std::size_t digest_at = 53;
constexpr std::size_t signed_size = 85;
constexpr std::size_t groups_per_half = 6;

// The label goes before the signed bytes, so a signature made over other data does not pass for a
// card's. Both make_card and read_card build the message here and must agree on it.
Bytes card_message(ByteView card) {
    return concat({view(card_label), card.first(signed_size)});
}

// The two cards in safety order (lower account first); Format for one account.
Result<std::pair<const IdentityCard*, const IdentityCard*>> ordered(const IdentityCard& a,
                                                                    const IdentityCard& b) {
    if (a.account == b.account) return fail(Error::Format);
    if (a.account < b.account) return std::pair{&a, &b};
    return std::pair{&b, &a};
}

}  // namespace

Result<CardBytes> make_card(const Id& account, const manifest::SigningIdentity& identity,
                            ByteView receiving_key) {
    if (!prim::xwing_check_public(receiving_key) || is_zero(account)) return fail(Error::Format);
    CardBytes card{};
    auto out = card.begin();
    out = std::copy(magic.begin(), magic.end(), out);
    *out++ = version;
    out = std::copy(account.begin(), account.end(), out);
    const auto& pk = identity.public_key();
    out = std::copy(pk.begin(), pk.end(), out);
    const auto digest = receiving_key_sha256(receiving_key);
    out = std::copy(digest.begin(), digest.end(), out);
    // The message is cut from the card itself, so the 85 bytes before the signature must be in
    // place by now. The signature's own bytes are still zero and lie outside the message.
    const auto sig = identity.sign(card_message(card));
    std::copy(sig.begin(), sig.end(), out);
    return card;
}

Result<IdentityCard> read_card(ByteView card) {
    // The size is tested first: the magic, the version and every subspan below rely on it.
    if (card.size() != card_size || !std::equal(magic.begin(), magic.end(), card.begin()) ||
        card[4] != version)
        return fail(Error::Format);
    const ByteView account = card.subspan(account_at, 16);
    const ByteView key = card.subspan(key_at, 32);
    if (is_zero(account) || !strong_key(key)) return fail(Error::Format);
    if (!prim::ed25519_verify(key, card_message(card), card.subspan(signed_size)))
        return fail(Error::Verify);
    return IdentityCard{.account = take<16>(account),
                        .signing_key = take<32>(key),
                        .receiving_digest = take<32>(card.subspan(digest_at, 32))};
}

Result<IdentityCard> check_card(ByteView card, const Id& account,
                                const prim::Ed25519Public& signing_key, ByteView receiving_key) {
    auto read = read_card(card);
    if (!read) return read;
    // The account is compared before the keys, so a valid card of someone else gives Refused even
    // when its keys differ too.
    if (read->account != account) return fail(Error::Refused);
    if (read->signing_key != signing_key ||
        !equal_ct(read->receiving_digest, receiving_key_sha256(receiving_key)))
        return fail(Error::Verify);
    return read;
}

bool strong_key(ByteView key) {
    return prim::strong_key(key);
}

prim::Digest receiving_key_sha256(ByteView receiving_key) {
    return prim::sha256(receiving_key);
}

prim::Digest safety_half(const IdentityCard& card) {
    prim::Sha256 h;
    h.update(view(safety_label));
    h.update(card.account);
    h.update(card.signing_key);
    h.update(card.receiving_digest);
    return h.finish();
}

void half_digits(const prim::Digest& half, std::vector<std::string>& out) {
    // Six groups of five bytes use the first 30 of the digest's 32 bytes. Each group is read as a
    // big-endian 40-bit number and cut to its last five decimal digits: 00 00 01 86 a5 is 100005
    // and gives "00005".
    for (std::size_t i = 0; i < groups_per_half; ++i) {
        std::uint64_t v = 0;
        for (std::size_t j = 0; j < 5; ++j) v = (v << 8) | half[5 * i + j];
        char group[6];
        std::snprintf(group, sizeof group, "%05u", static_cast<unsigned>(v % 100'000));
        out.emplace_back(group, 5);
    }
}

Result<std::string> safety_number(const IdentityCard& a, const IdentityCard& b) {
    auto pair = ordered(a, b);
    if (!pair) return fail(pair.error());
    std::vector<std::string> groups;
    groups.reserve(2 * groups_per_half);
    half_digits(safety_half(*pair->first), groups);
    half_digits(safety_half(*pair->second), groups);
    std::string number;
    number.reserve(safety_number_size);
    // Twelve groups of five digits and eleven spaces make the 71 characters of safety_number_size.
    for (const auto& g : groups) {
        if (!number.empty()) number += ' ';
        number += g;
    }
    return number;
}

Result<std::string> safety_qr(const IdentityCard& a, const IdentityCard& b) {
    auto pair = ordered(a, b);
    if (!pair) return fail(pair.error());
    Bytes payload;
    // Two accounts of 16 bytes and two halves of 32 make 96, which base64url turns into 128
    // characters; with the six of the prefix that is safety_qr_size.
    payload.reserve(96);
    for (const IdentityCard* c : {pair->first, pair->second}) {
        append(payload, c->account);
        append(payload, safety_half(*c));
    }
    return "QELV1:" + prim::base64url(payload);
}

}  // namespace kovra_ridez_core::card
