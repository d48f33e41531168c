// Who made a version or a change, from signed data only: manifests, the
// device list, a share's state and the members' cards. Versions are verified
// against the keys that may have made them before their origin is told.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "bytes.hpp"
#include "devices.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "member_card.hpp"
#include "secret.hpp"
#include "share_chain.hpp"

namespace kovra_ridez_core::origin {

// A version or change of the own drive.
struct Origin {
    std::optional<std::uint64_t> when;  // a version's creation time
    std::optional<std::string> label;   // none for a former device
    Id device{};
    bool current = false;
    friend bool operator==(const Origin&, const Origin&) = default;
};

// One member of a share as the caller knows them: account and card.
struct AccountCard {
    Id account{};
    member_card::MemberCard card;
};

// A version or change in a share.
struct SharedOrigin {
    std::optional<std::uint64_t> when;
    std::optional<std::string> name;   // from the author's card, if given
    std::optional<std::string> label;  // the device's name on that card
    Id account{};
    bool owner = false;
    bool device_known = false;
    Id device{};  // only when device_known
    friend bool operator==(const SharedOrigin&, const SharedOrigin&) = default;
};

// None when no device, current or former, has the signer key; a label that
// does not open is its error.
Result<std::optional<Origin>> change_origin(const devices::DeviceList& devices,
                                            const Key& account_key, const Id& account,
                                            ByteView signer_key);

// For a manifest already verified. Refused: another account, or a device the
// list never had.
Result<Origin> version_origin(const devices::DeviceList& devices, const Key& account_key,
                              const Id& account, const manifest::Manifest& manifest);

// A record of either kind signed by the identity key and a device of the list
// (a removed one too). Format, Verify as the manifest's; Refused for an
// unknown device or another account.
Result<manifest::Manifest> verify_any_version(const devices::DeviceList& devices, const Id& account,
                                              ByteView record, ByteView identity_key);

// A version in a share, checked against its author's keys. Refused: the
// author never could write in the share; otherwise the error of the last key
// tried.
Result<std::pair<manifest::Manifest, SharedOrigin>> shared_version(
    const share_chain::ShareState& share, std::span<const AccountCard> cards, ByteView record);
Result<manifest::Manifest> verify_shared_version(const share_chain::ShareState& share,
                                                 std::span<const AccountCard> cards,
                                                 ByteView record);
Result<SharedOrigin> shared_origin(const share_chain::ShareState& share,
                                   std::span<const AccountCard> cards, ByteView record);

// None when no card of an author names the key, or when two devices do.
std::optional<SharedOrigin> shared_change_origin(const share_chain::ShareState& share,
                                                 std::span<const AccountCard> cards,
                                                 ByteView signer_key);

}  // namespace kovra_ridez_core::origin
