/*
 * Tells which device, and for shares which account, made a change or signed a version record, and
 * verifies such records. For an account's own data the device list supplies keys and labels; for a
 * share, the author keys come from the share state and the device keys and names from member
 * cards. Records are parsed first only to learn which keys to try, and the manifest handed back is
 * the one that verification returned. change_origin and shared_change_origin start from a signer
 * key alone and verify no signature themselves.
 */
#include "origin.hpp"

#include <algorithm>

namespace kovra_ridez_core::origin {

namespace {

// Also compares record magics. The size test comes first because std::equal reads as many bytes
// from `b` as `a` has.
bool same_key(ByteView a, ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

Result<std::string> open_label(const Key& account_key, const Id& account,
                               const devices::DeviceEntry& entry) {
    auto plain = devices::open_label(account_key, account, entry.id, entry.label);
    if (!plain) return fail(plain.error());
    return std::string(plain->begin(), plain->end());
}

// The closing `true` marks a device on the current list. Former devices get `false` and no label
// in the callers below.
Result<Origin> current_origin(const Key& account_key, const Id& account,
                              const devices::DeviceEntry& entry,
                              std::optional<std::uint64_t> when) {
    auto label = open_label(account_key, account, entry);
    if (!label) return fail(label.error());
    return Origin{when, std::move(*label), entry.id, true};
}

// The record's kind from its magic; Format for anything else.
Result<manifest::Manifest> parse(ByteView record) {
    // The exact size makes the 4-byte magic readable. No signature is checked here, so callers use
    // the result just to look up keys.
    if (record.size() != manifest::record_size) return fail(Error::Format);
    const ByteView magic = record.first(4);
    const bool restore = same_key(magic, view("QELR"));
    if (!restore && !same_key(magic, view("QELM"))) return fail(Error::Format);
    return manifest::Manifest::from_body(record, restore);
}

// Points into `cards`, so it is valid only as long as they are; null when the account has no card.
const AccountCard* card_of(std::span<const AccountCard> cards, const Id& account) {
    auto it =
        std::ranges::find_if(cards, [&](const AccountCard& c) { return c.account == account; });
    return it == cards.end() ? nullptr : &*it;
}

}  // namespace

// Current devices are searched before former ones, so a key on both lists counts as current. A
// label that does not open is an error, whereas a key that matches no device is a success holding
// an empty optional.
Result<std::optional<Origin>> change_origin(const devices::DeviceList& devices,
                                            const Key& account_key, const Id& account,
                                            ByteView signer_key) {
    for (const auto& entry : devices.current()) {
        if (!same_key(entry.key, signer_key)) continue;
        auto origin = current_origin(account_key, account, entry, std::nullopt);
        if (!origin) return fail(origin.error());
        return std::optional<Origin>(std::move(*origin));
    }
    for (const auto& entry : devices.former()) {
        if (same_key(entry.key, signer_key))
            return std::optional<Origin>(Origin{std::nullopt, std::nullopt, entry.id, false});
    }
    return std::optional<Origin>();
}

// Matches by device id and checks no signature, so the manifest should already have been verified,
// for instance by verify_any_version.
Result<Origin> version_origin(const devices::DeviceList& devices, const Key& account_key,
                              const Id& account, const manifest::Manifest& manifest) {
    if (manifest.account_id != account) return fail(Error::Refused);
    if (const auto* entry = devices.device(manifest.device_id))
        return current_origin(account_key, account, *entry, manifest.created_ms);
    if (const auto* entry = devices.former(manifest.device_id))
        return Origin{manifest.created_ms, std::nullopt, entry->id, false};
    return fail(Error::Refused);
}

Result<manifest::Manifest> verify_any_version(const devices::DeviceList& devices, const Id& account,
                                              ByteView record, ByteView identity_key) {
    auto parsed = parse(record);
    if (!parsed) return fail(parsed.error());
    // A device removed since still vouches for what it signed while it was on the list.
    const auto* entry = devices.device(parsed->device_id);
    if (!entry) entry = devices.former(parsed->device_id);
    if (!entry) return fail(Error::Refused);
    auto m =
        manifest::Manifest::verify_as(record, manifest::Kind::Either, identity_key, entry->key);
    if (!m) return fail(m.error());
    // The signatures alone do not tie the record to the account asked for, so the account is
    // compared on the verified manifest.
    if (m->account_id != account) return fail(Error::Refused);
    return m;
}

// A missing card or an unlisted device does not refuse the record; it only lowers what is checked
// and told. An account without author keys in the share is refused before any signature is tried.
Result<std::pair<manifest::Manifest, SharedOrigin>> shared_version(
    const share_chain::ShareState& share, std::span<const AccountCard> cards, ByteView record) {
    auto parsed = parse(record);
    if (!parsed) return fail(parsed.error());
    const auto author_keys = share.author_keys(parsed->account_id);
    if (author_keys.empty()) return fail(Error::Refused);

    const AccountCard* card = card_of(cards, parsed->account_id);
    const member_card::CardDevice* device = nullptr;
    if (card) {
        auto it = std::ranges::find_if(card->card.devices, [&](const member_card::CardDevice& d) {
            return d.id == parsed->device_id;
        });
        if (it != card->card.devices.end()) device = &*it;
    }

    // Without the device's key only the identity signature can be checked.
    Result<manifest::Manifest> m = fail(Error::Verify);
    // An account can have several author keys, and one that verifies is enough. If none does, the
    // error of the last key tried is returned; the Verify set above is always replaced, since the
    // list is not empty.
    for (const auto& key : author_keys) {
        m = device ? manifest::Manifest::verify_as(record, manifest::Kind::Either, key, device->key)
                   : manifest::verify_any_by_identity(record, key);
        if (m) break;
    }
    if (!m) return fail(m.error());

    SharedOrigin origin;
    origin.when = m->created_ms;
    // The name needs only the account's card, so it is given even when the device is not listed
    // there.
    if (card) origin.name = card->card.name;
    origin.account = m->account_id;
    origin.owner = m->account_id == share.owner;
    // A device found on the card also supplied the key for verify_as above, so device_known
    // implies that its key took part in the verification.
    if (device) {
        origin.device_known = true;
        origin.label = device->name;
        origin.device = device->id;
    }
    return std::pair{std::move(*m), std::move(origin)};
}

Result<manifest::Manifest> verify_shared_version(const share_chain::ShareState& share,
                                                 std::span<const AccountCard> cards,
                                                 ByteView record) {
    auto both = shared_version(share, cards, record);
    if (!both) return fail(both.error());
    return std::move(both->first);
}

// Repeats the full verification that verify_shared_version does; a caller needing both manifest
// and origin gets them from one pass only through shared_version.
Result<SharedOrigin> shared_origin(const share_chain::ShareState& share,
                                   std::span<const AccountCard> cards, ByteView record) {
    auto both = shared_version(share, cards, record);
    if (!both) return fail(both.error());
    return std::move(both->second);
}

// Empty both when no device has the key and when two do, even two on the same card. The scan
// therefore runs on after a match instead of returning at once.
std::optional<SharedOrigin> shared_change_origin(const share_chain::ShareState& share,
                                                 std::span<const AccountCard> cards,
                                                 ByteView signer_key) {
    std::optional<SharedOrigin> found;
    for (const auto& card : cards) {
        // Cards of accounts without author keys in this share are skipped, so they can neither be
        // named nor make another account's key ambiguous.
        if (share.author_keys(card.account).empty()) continue;
        for (const auto& device : card.card.devices) {
            if (!same_key(device.key, signer_key)) continue;
            // A key that two devices claim names nobody.
            if (found) return std::nullopt;
            // The time stays empty because a signer key says nothing about when the change was
            // made.
            found = SharedOrigin{std::nullopt,
                                 card.card.name,
                                 device.name,
                                 card.account,
                                 card.account == share.owner,
                                 true,
                                 device.id};
        }
    }
    return found;
}

}  // namespace kovra_ridez_core::origin
