/*
 * Keeps an account's device list as a chain of signed links: it writes the links, reads them back
 * and replays them under the list's rules. The first link names the recovery authority and one
 * device; later links add, remove or replace devices. Each event has one body form, written
 * through `DeviceEntry::encode` or as a bare id and read by `decode_event`, so both sides must
 * change together. The ids and keys ever admitted are remembered apart from the current list,
 * which is why a device that left cannot come back. Display labels are sealed separately, and the
 * list treats them as opaque bytes.
 */
#include "devices.hpp"

#include <algorithm>

#include "keys.hpp"
#include "padded.hpp"

namespace kovra_ridez_core::devices {

namespace {

constexpr std::string_view label_label = "QEL device label v1";
// The text goes into both the key derivation and the associated data, so changing a single
// character would make existing labels impossible to open.
static_assert(label_label.size() == 19);

// These values are stored in the links; renumbering them would change the meaning of existing
// chains.
constexpr std::uint8_t type_add = 2;
constexpr std::uint8_t type_remove = 3;
constexpr std::uint8_t type_replace = 4;

// id (16) ‖ key (32) ‖ label length (2)
constexpr std::size_t entry_fixed = 50;

using chain::detail::Overload;

// An entry's body form, which must fill `b` exactly.
Result<DeviceEntry> read_entry(ByteView b) {
    // The fixed part must be there before the length at offset 48 is read. A label of 100 bytes
    // needs a body of exactly 150; 149 or 151 bytes are a Format error, so trailing bytes cannot
    // slip in.
    if (b.size() < entry_fixed) return fail(Error::Format);
    const std::size_t n = get_u16(&b[48]);
    if (n > max_label || b.size() != entry_fixed + n) return fail(Error::Format);
    return DeviceEntry{.id = take<16>(b),
                       .key = take<32>(b.subspan(16)),
                       .label = Bytes(b.begin() + entry_fixed, b.end())};
}

// The body is the authority's key (32 bytes) followed by a device entry, so at least 82 bytes in
// all. The size test here only covers the key and makes the `subspan` valid; `read_entry` checks
// the rest.
Result<DeviceList> genesis(const chain::Link& link, const Id&) {
    const ByteView b = link.body;
    if (link.event_type != chain::genesis_event || b.size() < 32) return fail(Error::Format);
    // The key in the body has to be the link's author, which then becomes the list's account key.
    if (!std::equal(link.author.begin(), link.author.end(), b.begin())) return fail(Error::Refused);
    auto entry = read_entry(b.subspan(32));
    if (!entry) return fail(entry.error());
    DeviceList list(link.author);
    // Going through `admit` applies the usual rules to the first device too: an entry that reuses
    // the authority's own key is refused.
    if (auto r = list.admit(*entry); !r) return fail(r.error());
    return list;
}

// The pointer leads into the vector, so a later change to the list can leave it dangling.
const DeviceEntry* find(const std::vector<DeviceEntry>& entries, const Id& id) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const DeviceEntry& e) { return e.id == id; });
    return it == entries.end() ? nullptr : &*it;
}

// The derived key wipes itself when dropped.
Key label_key(const Key& account_key) {
    return keys::derive(account_key, std::nullopt, view(label_label));
}

// Account and device ids are part of the associated data, so sealing and opening must name the
// same pair; a label moved to another device does not open.
Bytes label_aad(const Id& account_id, const Id& device_id) {
    return concat({view(label_label), account_id, device_id});
}

}  // namespace

Result<Bytes> seal_label(const Key& account_key, const Id& account_id, const Id& device_id,
                         ByteView plain) {
    return padded::seal(label_key(account_key), plain, label_aad(account_id, device_id),
                        max_plain_label);
}

Result<SecretBytes> open_label(const Key& account_key, const Id& account_id, const Id& device_id,
                               ByteView sealed) {
    return padded::open(label_key(account_key), sealed, label_aad(account_id, device_id),
                        max_plain_label);
}

Result<void> DeviceEntry::encode(Bytes& out) const {
    using kovra_ridez_core::append;
    // Tested before anything is appended, so `out` is untouched on failure. The limit of 512 also
    // keeps the cast to 16 bits from losing anything.
    if (label.size() > max_label) return fail(Error::Format);
    append(out, id);
    append(out, key);
    put_u16(out, static_cast<std::uint16_t>(label.size()));
    append(out, label);
    return {};
}

const DeviceEntry* DeviceList::device(const Id& id) const {
    return find(current_, id);
}

const DeviceEntry* DeviceList::former(const Id& id) const {
    return find(former_, id);
}

Result<void> DeviceList::admissible(const DeviceEntry& entry) const {
    // The seen sets are never emptied, so this also refuses the id or key of a device that was
    // removed or replaced long ago.
    if (entry.key == account_key_ || seen_ids_.contains(entry.id) || seen_keys_.contains(entry.key))
        return fail(Error::Refused);
    return {};
}

Result<void> DeviceList::admit(const DeviceEntry& entry) {
    // The check comes before the three insertions, which keeps a refused entry from leaving traces
    // in the seen sets.
    if (auto r = admissible(entry); !r) return r;
    seen_ids_.insert(entry.id);
    seen_keys_.insert(entry.key);
    current_.push_back(entry);
    return {};
}

Result<void> DeviceList::apply(const DeviceEvent& event, const PublicKey& author) {
    // Worked out before any change, from the current devices only: the key of a former device no
    // longer counts, nor does the account key.
    const bool by_device = std::any_of(current_.begin(), current_.end(),
                                       [&](const DeviceEntry& e) { return e.key == author; });
    return std::visit(Overload{
                          [&](const Add& e) -> Result<void> {
                              // With 19 current devices one more is accepted; with 20 the event is
                              // refused.
                              if (!by_device || current_.size() >= max_devices)
                                  return fail(Error::Refused);
                              return admit(e.entry);
                          },
                          [&](const Remove& e) -> Result<void> {
                              // A device may remove itself while another one remains.
                              auto it =
                                  std::find_if(current_.begin(), current_.end(),
                                               [&](const DeviceEntry& d) { return d.id == e.id; });
                              // Any current device may remove any other, but the last one cannot
                              // go this way; only a replacement takes it off the list.
                              if (!by_device || it == current_.end() || current_.size() < 2)
                                  return fail(Error::Refused);
                              // The entry is moved to the former list first, as erasing it
                              // invalidates `it`.
                              former_.push_back(std::move(*it));
                              current_.erase(it);
                              return {};
                          },
                          [&](const Replace& e) -> Result<void> {
                              if (author != account_key_) return fail(Error::Refused);
                              // Checked before the list is emptied, so a refusal changes nothing.
                              // The new device needs an unused id and key, even compared with the
                              // devices it replaces. The check inside `admit` then gives the same
                              // answer, because clearing the list does not touch the seen sets.
                              if (auto r = admissible(e.entry); !r) return r;
                              for (auto& d : current_) former_.push_back(std::move(d));
                              current_.clear();
                              return admit(e.entry);
                          },
                      },
                      event);
}

Result<Bytes> start(const Id& chain_id, const manifest::SigningIdentity& authority,
                    const DeviceEntry& first) {
    Bytes body;
    // The same order that `genesis` reads: the authority's key, then the entry.
    kovra_ridez_core::append(body, ByteView(authority.public_key()));
    if (auto r = first.encode(body); !r) return fail(r.error());
    return chain::link(chain::kind_devices, chain_id, std::nullopt, chain::genesis_event, body,
                       authority);
}

using Ops = chain::Ops<DeviceList, DeviceEvent, &genesis, &decode_event>;

Result<Bytes> append(const DeviceList& list, const Id& chain_id, const DeviceEvent& event,
                     const manifest::SigningIdentity& signer) {
    // The callback writes the event's body and returns its type byte. An error from `encode`, such
    // as a label over 512 bytes, is passed on as its result.
    return chain::next_link<Ops>(chain::kind_devices, chain_id, list.head(), list, event, signer,
                                 [&](Bytes& body) -> Result<std::uint8_t> {
                                     return std::visit(
                                         Overload{
                                             [&](const Add& e) -> Result<std::uint8_t> {
                                                 if (auto r = e.entry.encode(body); !r)
                                                     return fail(r.error());
                                                 return type_add;
                                             },
                                             [&](const Remove& e) -> Result<std::uint8_t> {
                                                 kovra_ridez_core::append(body, e.id);
                                                 return type_remove;
                                             },
                                             [&](const Replace& e) -> Result<std::uint8_t> {
                                                 if (auto r = e.entry.encode(body); !r)
                                                     return fail(r.error());
                                                 return type_replace;
                                             },
                                         },
                                         event);
                                 });
}

Result<DeviceList> verify(const Id& chain_id, std::span<const Bytes> links,
                          const std::optional<chain::Head>& checkpoint) {
    // `head_` is private; naming it here works because `DeviceList` declares this function a
    // friend.
    return chain::fold<Ops>(chain::kind_devices, chain_id, links, checkpoint, &DeviceList::head_);
}

Result<DeviceEvent> decode_event(const chain::Link& link) {
    switch (link.event_type) {
        case type_add:
        case type_replace: {
            auto entry = read_entry(link.body);
            if (!entry) return fail(entry.error());
            // Both events share one body form, so the type byte alone tells them apart.
            if (link.event_type == type_add) return Add{std::move(*entry)};
            return Replace{std::move(*entry)};
        }
        case type_remove:
            // A removal is the bare device id. Whether that device is on the list is not decided
            // here but in `DeviceList::apply`.
            if (link.body.size() != 16) return fail(Error::Format);
            return Remove{.id = take<16>(link.body)};
        default:
            return fail(Error::Format);
    }
}

}  // namespace kovra_ridez_core::devices
