/*
 * Seals bytes to a receiving key with HPKE and opens them again, with a stricter pair of functions
 * for share keys. Those two reject zero ids or version, build the same info from share, folder,
 * version and account, and go through the general functions. The info is not sent with the sealed
 * bytes, so both sides must rebuild it identically or opening fails with Verify.
 */
#include "share.hpp"

#include <string_view>

#include "prim/hpke.hpp"

namespace kovra_ridez_core::share {

namespace {

constexpr std::string_view share_key_label = "QEL share v1";
static_assert(share_key_label.size() == 12);
static_assert(prim::hpke_overhead == seal_overhead);

bool ids_ok(const Id& share, const Id& folder, std::uint32_t key_version, const Id& account) {
    return !is_zero(share) && !is_zero(folder) && !is_zero(account) && key_version != 0;
}

}  // namespace

ReceivingKey ReceivingKey::from_seed(const Key& seed) {
    return ReceivingKey(prim::hpke_derive_key_pair(seed.view()));
}

Bytes ReceivingKey::public_key() const {
    prim::XWingPublic pk = pair_.public_key();
    return Bytes(pk.begin(), pk.end());
}

Result<Bytes> seal_bytes_with_aad(ByteView public_key, ByteView plain, ByteView info,
                                  ByteView aad) {
    if (!prim::xwing_check_public(public_key)) return fail(Error::Format);
    return prim::hpke_seal(public_key, info, aad, plain);
}

Result<SecretBytes> open_bytes_with_aad(const ReceivingKey& key, ByteView sealed, ByteView info,
                                        ByteView aad, std::size_t plain_length) {
    // The first test keeps the addition from wrapping for huge lengths. A 32-byte key must arrive
    // as exactly 32 + 1136 = 1168 bytes.
    if (plain_length > SIZE_MAX - seal_overhead || sealed.size() != plain_length + seal_overhead)
        return fail(Error::Format);
    auto plain = prim::hpke_open(key.key_pair(), sealed, info, aad);
    if (!plain) return fail(Error::Verify);
    return plain;
}

Result<Key> open_key(const ReceivingKey& key, ByteView sealed, ByteView info) {
    auto plain = open_bytes_with_aad(key, sealed, info, {}, Key::size());
    if (!plain) return fail(plain.error());
    // The length was already fixed at Key::size(), which matters because the Key constructor
    // silently cuts or zero-fills input of another size.
    return Key(*plain);
}

Bytes share_key_info(const Id& share, const Id& folder, std::uint32_t key_version,
                     const Id& account) {
    // The fields take 12 + 16 + 16 + 4 + 16 = 64 bytes. Each has a fixed width, so no separators
    // are needed; changing the order or a width makes keys sealed earlier impossible to open.
    Bytes info;
    info.reserve(share_key_info_size);
    append(info, share_key_label);
    append(info, share);
    append(info, folder);
    put_u32(info, key_version);
    append(info, account);
    return info;
}

Result<Bytes> seal_share_key(const Recipient& recipient, ByteView public_key, const Key& share_key,
                             const Id& share, const Id& folder, std::uint32_t key_version) {
    if (!ids_ok(share, folder, key_version, recipient.account)) return fail(Error::Format);
    // A key the server swapped in must not receive the share key.
    if (!equal_ct(prim::sha256(public_key), recipient.receiving_digest)) return fail(Error::Verify);
    return seal_bytes_with_aad(public_key, share_key.view(),
                               share_key_info(share, folder, key_version, recipient.account), {});
}

Result<Key> open_share_key(const ReceivingKey& key, ByteView sealed, const Id& share,
                           const Id& folder, std::uint32_t key_version, const Id& own_account) {
    if (!ids_ok(share, folder, key_version, own_account)) return fail(Error::Format);
    return open_key(key, sealed, share_key_info(share, folder, key_version, own_account));
}

}  // namespace kovra_ridez_core::share
