/*
 * Decodes, edits, merges and encodes the record of favourite ids. Opening derives the key,
 * decrypts and unpads, then hands the plain bytes to from_plain; sealing runs the other way
 * through plain, and both must build the same associated data. change and rebase work on the
 * decoded set alone and touch no revision, so the caller chooses the one to seal under.
 */
#include "albums/favorites.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "cbor_keys.hpp"
#include "keys.hpp"
#include "padded.hpp"

namespace kovra_ridez_core::favorites {

namespace {

// HKDF info and the first bytes of the associated data alike.
constexpr std::string_view favorites_label = "kovra-ridez favs";
static_assert(favorites_label.size() == 16);

// The largest form is 63 blocks, 63 × 4096 = 258,048 bytes, length prefix included. The 40
// asserted below is the 24-byte nonce plus the 16-byte tag.
constexpr padded::BlockPolicy favorites_policy{.prefix = 4, .block = 4096, .max = 258'048};
static_assert(min_sealed == favorites_policy.block + 40 && max_sealed == favorites_policy.max + 40);

Key favorites_key(const Key& account_key) {
    return keys::derive(account_key, std::nullopt, view(favorites_label));
}

Bytes favorites_aad(const Id& account, std::uint64_t revision) {
    Bytes aad = concat({view(favorites_label), account});
    put_u64(aad, revision);
    return aad;
}

using IdSet = decltype(Favorites::ids);

Result<IdSet> read_ids(const cbor::Value& value) {
    const auto* items = value.as_array();
    if (!items) return fail(Error::Format);
    IdSet ids;
    const Id* last = nullptr;
    for (const auto& item : *items) {
        const auto* b = item.as_bytes();
        if (!b || b->size() != 16 || is_zero(*b)) return fail(Error::Format);
        const Id id = take<16>(*b);
        // Strictly ascending, so a repeated id fails here as well as one out of order.
        if (last && !(*last < id)) return fail(Error::Format);
        // Set nodes stay put on insertion, so the pointer to the last id holds.
        last = &*ids.insert(ids.end(), id);
    }
    return ids;
}

}  // namespace

Result<Favorites> Favorites::from_plain(ByteView plain) {
    auto value = cbor::decode(plain, cbor::Mode::Lenient);
    if (!value) return fail(value.error());
    const auto* map = value->as_map();
    if (!map) return fail(Error::Format);
    Favorites f;
    bool seen_ids = false;
    cbor::KeySet others;
    for (const auto& entry : *map) {
        const auto* text = entry.key.as_text();
        if (text && *text == "i") {
            if (seen_ids) return fail(Error::Format);
            auto ids = read_ids(entry.value);
            if (!ids) return fail(ids.error());
            f.ids = std::move(*ids);
            seen_ids = true;
            continue;
        }
        if (!others.insert(entry.key)) return fail(Error::Format);
        f.extra.push_back(entry);
    }
    // An empty list is a valid record; a missing one is not.
    if (!seen_ids) return fail(Error::Format);
    return f;
}

Result<Favorites> Favorites::open(const Key& account_key, const Id& account, std::uint64_t revision,
                                  ByteView sealed, std::uint64_t min_revision) {
    // The floor lets a caller refuse an old record that would still decrypt: one sealed at
    // revision 4 opens as 4, but not when min_revision is 5.
    if (revision == 0 || revision < min_revision) return fail(Error::Format);
    const Key key = favorites_key(account_key);
    auto plain =
        padded::open_blocks(favorites_policy, key, sealed, favorites_aad(account, revision));
    if (!plain) return fail(plain.error());
    return from_plain(*plain);
}

Result<SecretBytes> Favorites::plain() const {
    SecretBytes out;
    out.reserve(favorites_policy.max - favorites_policy.prefix);
    cbor::SecretWriter w(out, out.capacity());
    w.map(1 + extra.size());
    w.text("i").array(ids.size());
    for (const auto& id : ids) w.bytes(id);
    for (const auto& e : extra) w.value(e.key).value(e.value);
    if (auto ok = w.status(); !ok) return fail(ok.error());
    return out;
}

Result<Bytes> Favorites::seal(const Key& account_key, const Id& account,
                              std::uint64_t revision) const {
    if (revision == 0) return fail(Error::Format);
    auto form = plain();
    if (!form) return fail(form.error());
    const Key key = favorites_key(account_key);
    return padded::seal_blocks(favorites_policy, key, *form, favorites_aad(account, revision));
}

Result<bool> Favorites::change(std::span<const Id> add, std::span<const Id> remove) {
    // Everything is checked and counted before the set is touched, so a failure leaves it whole.
    // Using sets also makes a repeated id count once.
    const IdSet removing(remove.begin(), remove.end());
    for (const auto& id : add)
        if (is_zero(id) || removing.contains(id)) return fail(Error::Format);
    for (const auto& id : removing)
        if (is_zero(id)) return fail(Error::Format);
    IdSet additions;
    for (const auto& id : add)
        if (!ids.contains(id)) additions.insert(id);
    std::size_t removals = 0;
    for (const auto& id : removing) removals += ids.contains(id);
    // A change that only removes passes even if the set stays above max_ids, since reading a
    // record does not check that limit. With 15,000 ids, removing one held id and adding two new
    // ones gives 15,000 - 1 + 2 = 15,001, which is refused.
    if (!additions.empty() && ids.size() - removals + additions.size() > max_ids)
        return fail(Error::Refused);
    for (const auto& id : removing) ids.erase(id);
    ids.insert(additions.begin(), additions.end());
    return !additions.empty() || removals != 0;
}

Favorites Favorites::rebase(const Favorites& base, const Favorites& newer) const {
    Favorites out;
    out.ids = newer.ids;
    // An id in base but missing here was removed locally. With base {A, B}, this copy {B, C} and
    // newer {A, B, D}, A is erased and C added, giving {B, C, D}.
    for (const auto& id : base.ids)
        if (!ids.contains(id)) out.ids.erase(id);
    for (const auto& id : ids) {
        if (base.ids.contains(id)) continue;
        if (out.ids.size() >= max_ids) break;
        out.ids.insert(id);
    }
    out.extra = newer.extra;
    for (const auto& e : extra) {
        // Where both sides hold a key, the entry from newer stands; local entries only fill in
        // keys it lacks.
        const bool known = std::any_of(newer.extra.begin(), newer.extra.end(),
                                       [&](const auto& n) { return n.key == e.key; });
        if (!known) out.extra.push_back(e);
    }
    return out;
}

}  // namespace kovra_ridez_core::favorites
