// Version records and change signers checked against an account's device list
// and a share's members and cards. The list and the share are made by our own
// writers (device 2 current, 3 removed, 5 current with a label of the input's
// bytes in some runs); the input chooses the manifest's fields, who signs it
// and edits to the signed record, and the cards' names and devices.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "devices.hpp"
#include "origin.hpp"
#include "share_chain.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;
using kovra_fuzz::id_of;
using kovra_fuzz::key_of;

namespace {

// Makes the identity for number `n` on first use and keeps it, so the same number always gives the
// same key pair. Callers hold the returned references across later calls; this works because
// inserting into a std::map does not move the entries already there.
const manifest::SigningIdentity& identity(std::uint8_t n) {
    static std::map<std::uint8_t, manifest::SigningIdentity> made;
    auto it = made.find(n);
    if (it == made.end()) {
        Key seed;
        seed.span()[0] = n;
        seed.span()[1] = 0x5e;
        it = made.emplace(n, manifest::SigningIdentity::from_seed(seed)).first;
    }
    return it->second;
}

const Id account = id_of(0xa0);
const Id member = id_of(0xa1);
const Id share_id = id_of(0xa2);
// These numbers go through the same `identity` function as device numbers 2 to 5, so they must
// stay different from those, or an account and a device would share a key.
constexpr std::uint8_t authority = 50;
constexpr std::uint8_t owner_identity = 60;
constexpr std::uint8_t member_identity = 61;

Key label_key() {
    Key k;
    k.span()[0] = 0x11;
    return k;
}

// Id and key both come from `n`, so a record that names device `n` and is signed by `identity(n)`
// fits this entry.
devices::DeviceEntry entry(std::uint8_t n, ByteView label) {
    return {.id = id_of(n),
            .key = identity(n).public_key(),
            .label = Bytes(label.begin(), label.end())};
}

// The label is sealed for this account and device under `label_key()`, the same key the origin
// lookups are given later.
Bytes sealed_label(std::uint8_t n) {
    const std::string text = "device " + std::to_string(n);
    return devices::seal_label(label_key(), account, id_of(n), view(text)).value();
}

// Device 2 current, 3 added and removed, 5 added with `label5` when given.
devices::DeviceList device_list(std::optional<ByteView> label5) {
    std::vector<Bytes> links = {
        devices::start(account, identity(authority), entry(2, sealed_label(2))).value()};
    // Device 3 has to be added before it can be removed; the list then knows it as a former
    // device.
    std::vector<devices::DeviceEvent> events = {devices::Add{entry(3, sealed_label(3))},
                                                devices::Remove{id_of(3)}};
    // The input's bytes go in as they are, without `seal_label`, so lookups can meet a label that
    // does not open.
    if (label5) events.push_back(devices::Add{entry(5, *label5)});
    for (const auto& e : events) {
        // Each append builds on the list as it stands after the previous link, so the chain is
        // verified again for every event.
        auto list = devices::verify(account, links, std::nullopt).value();
        auto link = devices::append(list, account, e, identity(2));
        // The input's label belongs to the last event, so when that one is refused the list still
        // holds devices 2 and 3 as before.
        if (!link) break;
        links.push_back(std::move(*link));
    }
    return devices::verify(account, links, std::nullopt).value();
}

const share_chain::ShareState& share() {
    static const share_chain::ShareState state = [] {
        std::vector<Bytes> links = {
            share_chain::start(share_id, account, identity(owner_identity), id_of(0xb0)).value()};
        // Appending needs the verified state of the first link; the second verify below yields the
        // state that includes the member.
        auto s = share_chain::verify(share_id, links, std::nullopt).value();
        links.push_back(
            share_chain::append(s,
                                share_chain::Add{{.role = share_chain::Role::Editor,
                                                  .account = member,
                                                  .key = identity(member_identity).public_key()}},
                                identity(owner_identity))
                .value());
        return share_chain::verify(share_id, links, std::nullopt).value();
    }();
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    static const devices::DeviceList plain_list = device_list(std::nullopt);
    std::optional<devices::DeviceList> own_list;
    if (mode & 1) own_list = device_list(in.sized(255));
    const devices::DeviceList& list = own_list ? *own_list : plain_list;

    // The manifest: author, device, time and size from the input.
    constexpr std::uint8_t devices_known[] = {2, 3, 4, 5};
    manifest::Manifest m;
    const std::uint8_t who = in.byte();
    // Bit 0 wins over bit 1: 1 and 3 give the member, 2 gives an account that is neither owner nor
    // member, and 0 gives the owner.
    m.account_id = who & 1 ? member : (who & 2 ? id_of(0xa3) : account);
    m.node_id = id_of(0xb2);
    m.version_id = id_of(0xc3);
    stream::Header h;
    // With bit 2 set, the stream header carries another id than the version it belongs to.
    h.id = (who & 4) ? id_of(0xc4) : m.version_id;
    h.nonce_prefix.fill(0x5a);
    m.header = h.bytes();
    m.size = in.u16();
    m.parts = m.size / stream::chunk_size + 1;
    m.mac.fill(0x77);
    // Device 4 is never in the list, and 5 is there only when the input's label was accepted.
    m.device_id = id_of(devices_known[in.byte() % 4]);
    m.created_ms = in.u32();
    const std::uint8_t signers = in.byte();
    constexpr std::uint8_t identities[] = {owner_identity, member_identity, 2, 3, 4, 5};
    // One byte picks both signers independently, so they need not fit the account or device named
    // above. For example, 20 gives 20 % 6 = 2 and 20 / 6 % 6 = 3, which are the identities of
    // devices 2 and 3.
    const auto& signing_identity = identity(identities[signers % 6]);
    const auto& signing_device = identity(identities[signers / 6 % 6]);
    auto record = m.sign_as((who & 8) != 0, signing_identity, signing_device);
    Bytes bytes;
    if (record) {
        bytes.assign(record->begin(), record->end());
    } else {
        // When signing is refused, raw input stands in for the record, so the checks below still
        // run.
        const ByteView raw = in.sized(255);
        bytes.assign(raw.begin(), raw.end());
    }
    kovra_fuzz::edit(in, bytes, (mode & 2) ? 3 : 0);

    // Own drive.
    const auto owner_key = identity(owner_identity).public_key();
    if (auto v = origin::verify_any_version(list, account, bytes, owner_key)) {
        // The account named in a record is the input's choice, so acceptance must mean that it is
        // the account asked for.
        if (v->account_id != account) std::abort();
        (void)origin::version_origin(list, label_key(), account, *v);
    }
    (void)origin::version_origin(list, label_key(), account, m);
    const auto& signer_key = identity(devices_known[in.byte() % 4]).public_key();
    (void)origin::change_origin(list, label_key(), account, signer_key);

    // Shared folder: cards of both accounts with names and devices the input chooses.
    std::vector<origin::AccountCard> cards;
    for (const Id& a : {account, member}) {
        // An odd byte leaves this account's card out, so the lookups also run with one card or
        // none.
        if (in.byte() & 1) continue;
        origin::AccountCard card{.account = a, .card = {}};
        const ByteView name = in.sized(40);
        card.card.name.assign(name.begin(), name.end());
        const std::size_t count = in.byte() % 4;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t d = in.byte();
            const ByteView dn = in.sized(20);
            // Id and key are drawn separately from `d`: 13 gives id 3 with the key of device 3,
            // while 9 gives id 3 with the key of device 2.
            card.card.devices.push_back({.id = id_of(devices_known[d % 4]),
                                         .key = identity(identities[d / 4 % 6]).public_key(),
                                         .name = std::string(dn.begin(), dn.end())});
        }
        cards.push_back(std::move(card));
    }
    if (auto sv = origin::shared_version(share(), cards, bytes)) {
        // The origin reported for a shared version must name the same account as its manifest.
        if (sv->second.account != sv->first.account_id) std::abort();
    }
    (void)origin::verify_shared_version(share(), cards, bytes);
    (void)origin::shared_origin(share(), cards, bytes);
    (void)origin::shared_change_origin(share(), cards, signer_key);
    return 0;
}
