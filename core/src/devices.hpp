// The device chain of an account (chain kind 1) and the device list folded
// from it; device display labels sealed under the account key.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "chain.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::devices {

using chain::PublicKey;

inline constexpr std::size_t max_label = 512;
inline constexpr std::size_t max_devices = 20;

struct DeviceEntry {
    Id id{};
    PublicKey key{};  // signs links, requests and manifests
    Bytes label;      // sealed display label (seal_label)

    // Appends id ‖ key ‖ label length (16-bit) ‖ label; Format above 512 bytes.
    Result<void> encode(Bytes& out) const;
    friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

struct Add {
    DeviceEntry entry;
    friend bool operator==(const Add&, const Add&) = default;
};
struct Remove {
    Id id{};
    friend bool operator==(const Remove&, const Remove&) = default;
};
// Resets the list to one new device; only the recovery authority signs it.
struct Replace {
    DeviceEntry entry;
    friend bool operator==(const Replace&, const Replace&) = default;
};
using DeviceEvent = std::variant<Add, Remove, Replace>;

// The folded device chain. Its fields are read through accessors, because the
// list of former devices and the lookup of one former device share a name.
// A device id or key is admitted at most once in the chain's life.
class DeviceList {
  public:
    explicit DeviceList(const PublicKey& account_key) : account_key_(account_key) {}

    // The recovery authority's key.
    const PublicKey& account_key() const { return account_key_; }
    // In order of admission; a replacement empties it first.
    const std::vector<DeviceEntry>& current() const { return current_; }
    // Removed or replaced devices, in order of leaving.
    const std::vector<DeviceEntry>& former() const { return former_; }
    const std::set<Id>& seen_ids() const { return seen_ids_; }
    const std::set<PublicKey>& seen_keys() const { return seen_keys_; }
    const chain::Head& head() const { return head_; }

    // The current (or former) entry with that id; null when there is none.
    const DeviceEntry* device(const Id& id) const;
    const DeviceEntry* former(const Id& id) const;

    Result<void> admit(const DeviceEntry& entry);
    // Failures are Refused and leave the list unchanged.
    Result<void> apply(const DeviceEvent& event, const PublicKey& author);

  private:
    friend Result<DeviceList> verify(const Id&, std::span<const Bytes>,
                                     const std::optional<chain::Head>&);

    Result<void> admissible(const DeviceEntry& entry) const;

    PublicKey account_key_;
    std::vector<DeviceEntry> current_;
    std::vector<DeviceEntry> former_;
    std::set<Id> seen_ids_;
    std::set<PublicKey> seen_keys_;
    chain::Head head_;
};

// The genesis link, signed by the recovery authority. The entry is not tested
// against the list rules here; the walk refuses a chain that breaks them.
Result<Bytes> start(const Id& chain_id, const manifest::SigningIdentity& authority,
                    const DeviceEntry& first);
// The next link; `list` is not changed.
Result<Bytes> append(const DeviceList& list, const Id& chain_id, const DeviceEvent& event,
                     const manifest::SigningIdentity& signer);
Result<DeviceList> verify(const Id& chain_id, std::span<const Bytes> links,
                          const std::optional<chain::Head>& checkpoint);

Result<DeviceEvent> decode_event(const chain::Link& link);

// Display labels, sealed so that only holders of the account key read them and
// bound to the account and the device.
inline constexpr std::size_t max_plain_label = 256;
Result<Bytes> seal_label(const Key& account_key, const Id& account_id, const Id& device_id,
                         ByteView plain);
Result<SecretBytes> open_label(const Key& account_key, const Id& account_id, const Id& device_id,
                               ByteView sealed);

}  // namespace kovra_ridez_core::devices
