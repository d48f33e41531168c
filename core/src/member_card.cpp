/*
 * Turns a member card into padded, encrypted and signed bytes, and reads them back. Sealing
 * validates the card, writes it as a CBOR map, seals it under a key derived from the share key,
 * then signs the context plus a digest of the sealed bytes. Opening goes the other way: signature,
 * revision floor, decryption, decoding, validation. Both directions rebuild the same context from
 * share, account, key version and revision, and feed it to the sealing as well as to the
 * signature, so both sides must pass identical values.
 */
#include "member_card.hpp"

#include <algorithm>
#include <string_view>

#include "card.hpp"
#include "changes/text.hpp"
#include "keys.hpp"
#include "padded.hpp"
#include "prim/hash.hpp"

namespace kovra_ridez_core::member_card {

namespace {

// Used twice: as the derivation label of the card key and as the head of the context. Changing it
// makes stored cards unreadable.
constexpr std::string_view card_label = "QEL membercard v1";
static_assert(card_label.size() == 17);

constexpr padded::BlockPolicy policy{.prefix = 2, .block = 256, .max = 4096};
// 4096 + 40 = 4136 and 256 + 40 = 296: the header's limits must move together with the policy, or
// the build stops.
static_assert(max_sealed == policy.max + 40 && min_sealed == policy.block + 40);

// 17 label bytes, two 16-byte ids and two 4-byte numbers: 17 + 32 + 8 = 57.
constexpr std::size_t context_size = 57;

// Lengths count bytes, not characters, and both bounds are inclusive.
bool name_ok(std::string_view s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max && changes::text::plain_text(s);
}

Result<Bytes> context(const Id& share, const Id& account, std::uint32_t key_version,
                      std::uint32_t revision) {
    // Sealing and signature checking both pass through here, so neither accepts a zero version,
    // revision or id.
    if (key_version == 0 || revision == 0 || is_zero(share) || is_zero(account))
        return fail(Error::Format);
    Bytes ctx;
    ctx.reserve(context_size);
    append(ctx, card_label);
    append(ctx, share);
    append(ctx, account);
    put_u32(ctx, key_version);
    put_u32(ctx, revision);
    return ctx;
}

// The signed message: the context and the digest of the sealed card.
Bytes signed_message(Bytes ctx, ByteView sealed) {
    // Signing the digest keeps the message at 57 + 32 = 89 bytes, whatever the size of the card.
    append(ctx, prim::sha256(sealed));
    return ctx;
}

Key card_key(const Key& share_key) {
    return keys::derive(share_key, std::nullopt, view(card_label));
}

void write_plain(const MemberCard& card, cbor::SecretWriter& w) {
    // The counts are written ahead of the entries, so a new field needs a higher count here or in
    // the device map below.
    w.map(2);
    w.text("u").text(card.name);
    w.text("d").array(card.devices.size());
    for (const auto& d : card.devices) {
        w.map(3);
        w.text("i").bytes(d.id);
        w.text("k").bytes(d.key);
        w.text("t").text(d.name);
    }
}

}  // namespace

Result<void> MemberCard::validate() const {
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        // A device may have an empty name (minimum 0), while the card's own name needs at least
        // one byte.
        if (is_zero(it->id) || !card::strong_key(it->key) || !name_ok(it->name, 0, max_device_name))
            return fail(Error::Format);
        // Looks only at the devices before this one, which finds each pair once. Sharing either
        // the id or the key is enough to fail.
        const bool repeated = std::any_of(devices.begin(), it, [&](const CardDevice& earlier) {
            return earlier.id == it->id || earlier.key == it->key;
        });
        if (repeated) return fail(Error::Format);
    }
    if (!name_ok(name, 1, max_name) || devices.size() > max_devices) return fail(Error::Format);
    return {};
}

Result<CardDevice> device_from_value(const cbor::Value& value) {
    const auto* map = value.as_map();
    if (!map) return fail(Error::Format);
    // The order must match the key list below, since `claim` returns the position in that list.
    enum : std::size_t { I, K, T };
    cbor::Fields fields{"i", "k", "t"};
    CardDevice device;
    for (const auto& [key, v] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(slot.error());
        if (*slot == cbor::Fields::unknown) continue;
        if (*slot == T) {
            const auto* t = v.as_text();
            if (!t) return fail(Error::Format);
            device.name = *t;
            continue;
        }
        const auto* b = v.as_bytes();
        // Text was handled above, so only the id (16 bytes) and the key (32 bytes) get here.
        if (!b || b->size() != (*slot == I ? 16u : 32u)) return fail(Error::Format);
        if (*slot == I)
            device.id = take<16>(*b);
        else
            device.key = take<32>(*b);
    }
    if (!fields.seen_all({I, K, T})) return fail(Error::Format);
    return device;
}

Result<MemberCard> MemberCard::from_value(const cbor::Value& value) {
    const auto* map = value.as_map();
    if (!map) return fail(Error::Format);
    enum : std::size_t { U, D };
    cbor::Fields fields{"u", "d"};
    MemberCard card;
    for (const auto& [key, v] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(slot.error());
        if (*slot == cbor::Fields::unknown) continue;
        if (*slot == U) {
            const auto* t = v.as_text();
            if (!t) return fail(Error::Format);
            card.name = *t;
            continue;
        }
        const auto* items = v.as_array();
        // More devices than allowed fail validation anyway; refuse before copying them.
        if (!items || items->size() > max_devices) return fail(Error::Format);
        card.devices.reserve(items->size());
        for (const auto& item : *items) {
            auto device = device_from_value(item);
            if (!device) return fail(device.error());
            card.devices.push_back(std::move(*device));
        }
    }
    if (!fields.seen_all({U, D})) return fail(Error::Format);
    if (auto ok = card.validate(); !ok) return fail(ok.error());
    return card;
}

Result<SealedCard> seal(const Key& share_key, const Id& share, const Id& account,
                        std::uint32_t key_version, std::uint32_t revision, const MemberCard& card,
                        const manifest::SigningIdentity& identity) {
    auto ctx = context(share, account, key_version, revision);
    if (!ctx) return fail(ctx.error());
    if (auto ok = card.validate(); !ok) return fail(ok.error());

    SecretBytes plain;
    plain.reserve(policy.max);
    cbor::SecretWriter w(plain, plain.capacity());
    write_plain(card, w);
    if (auto ok = w.status(); !ok) return fail(ok.error());

    auto sealed = padded::seal_blocks(policy, card_key(share_key), plain, *ctx);
    if (!sealed) return fail(sealed.error());
    SealedCard out;
    // The signature must be made before the next line moves the sealed bytes away.
    out.signature = identity.sign(signed_message(std::move(*ctx), *sealed));
    out.sealed = std::move(*sealed);
    return out;
}

Result<void> check_signature(const Id& share, const Id& account, std::uint32_t key_version,
                             std::uint32_t revision, ByteView sealed, ByteView signature,
                             ByteView identity_key) {
    auto ctx = context(share, account, key_version, revision);
    if (!ctx) return fail(ctx.error());
    // The size cap comes before `signed_message` hashes the bytes, so an oversized input is
    // refused without hashing it.
    if (sealed.size() > max_sealed || !card::strong_key(identity_key) ||
        signature.size() != prim::ed25519_signature_size)
        return fail(Error::Format);
    if (!prim::ed25519_verify(identity_key, signed_message(std::move(*ctx), sealed), signature))
        return fail(Error::Verify);
    return {};
}

Result<MemberCard> open(const Key& share_key, const Id& share, const Id& account,
                        std::uint32_t key_version, std::uint32_t revision, ByteView sealed,
                        ByteView signature, ByteView identity_key, std::uint32_t min_revision) {
    if (auto ok =
            check_signature(share, account, key_version, revision, sealed, signature, identity_key);
        !ok)
        return fail(ok.error());
    // The floor is inclusive: with a minimum of 5, revision 5 opens and 4 is refused. The
    // signature covers the revision, so the number compared here is the one the member signed.
    if (revision < min_revision) return fail(Error::Refused);
    // Cannot fail here: `check_signature` already built a context from the same arguments, so the
    // result is used unchecked below.
    auto ctx = context(share, account, key_version, revision);
    auto plain = padded::open_blocks(policy, card_key(share_key), sealed, *ctx);
    if (!plain) return fail(plain.error());
    // Read leniently: an entry of another writer in a longer encoding than
    // ours must not cost the whole card.
    auto value = cbor::decode(*plain, cbor::Mode::Lenient);
    if (!value) return fail(Error::Format);
    return MemberCard::from_value(*value);
}

}  // namespace kovra_ridez_core::member_card
