/*
 * Device chains are built from signed links, folded into lists of current and former devices, and
 * compared with the rules for adding, removing and replacing. The builders turn steps into links,
 * each appended to the list verified from all links before it. The tables then put a link of a
 * chosen type, raw body and signer after such a chain, so malformed bodies can be tried too. The
 * other tests cover the order of the lists, calls that must leave a list unchanged, and the
 * encoding and sealing of labels.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "chain_support.hpp"
#include "devices.hpp"

namespace devices_test_unit {

using namespace kovra_ridez_core;
using namespace chain_support;
using devices::Add;
using devices::DeviceEntry;
using devices::DeviceEvent;
using devices::DeviceList;
using devices::Remove;
using devices::Replace;

namespace {

// Device n has the id id(n) and signs with identity(n); 50 is the account's
// recovery authority and 2 the first device.
const Id account = id(0xa0);
constexpr std::uint8_t authority = 50;

DeviceEntry entry(std::uint8_t n, std::size_t label = 72) {
    return {.id = id(n), .key = identity(n).public_key(), .label = Bytes(label, n)};
}

using Step = chain_support::Step<DeviceEvent>;

// append needs the state its signer acts on, so the chain is verified again from the genesis
// before each step. Every step given here must be valid.
std::vector<Bytes> build(const std::vector<Step>& steps) {
    std::vector<Bytes> links = {devices::start(account, identity(authority), entry(2)).value()};
    for (const auto& s : steps) {
        auto list = devices::verify(account, links, std::nullopt).value();
        auto link = devices::append(list, account, s.event, identity(s.signer));
        EXPECT_TRUE(link) << "step " << links.size();
        links.push_back(link.value());
    }
    return links;
}

DeviceList fold(const std::vector<Step>& steps) {
    return devices::verify(account, build(steps), std::nullopt).value();
}

// Layout as the tests use it: 16 bytes of id, 32 of key, a two-byte label length at offset 48,
// then the label. The default entry takes 50 + 72 = 122 bytes.
Bytes encoded(const DeviceEntry& e) {
    Bytes out;
    EXPECT_TRUE(e.encode(out));
    return out;
}

// Devices 3.. added by device 2 until `count` are current, then one removed.
std::vector<Step> devices_up_to(std::size_t count, std::optional<Id> removed = std::nullopt) {
    std::vector<Step> steps;
    // Device 2 comes from the genesis, so count - 1 adds are enough: a count of 19 runs n from 3
    // to 20, which is 18 adds.
    for (std::size_t n = 3; n < count + 2; ++n)
        steps.push_back({Add{entry(static_cast<std::uint8_t>(n))}, 2});
    if (removed) steps.push_back({Remove{*removed}, 2});
    return steps;
}

std::vector<Bytes> ids(const std::vector<DeviceEntry>& entries) {
    std::vector<Bytes> out;
    for (const auto& e : entries) out.emplace_back(e.id.begin(), e.id.end());
    return out;
}

}  // namespace

TEST(DeviceChain, RulesOfTheFold) {
    auto body_of = [](const Id& i) { return Bytes(i.begin(), i.end()); };
    DeviceEntry same_key_new_id = entry(3);
    same_key_new_id.id = id(9);
    DeviceEntry authority_key = entry(9);
    authority_key.key = identity(authority).public_key();
    Bytes long_label_field = encoded(entry(3, 512));
    // The length is big-endian at bytes 48 and 49: 512 is 02 00, and 01 in the low byte makes it
    // 513. The byte pushed next makes the body match that length, so only the limit is left to
    // fail.
    long_label_field[49] = 0x01;  // says 513
    long_label_field.push_back(0);
    Bytes short_label = encoded(entry(3));
    short_label.pop_back();

    // Each case names the steps before the tested link, then its type, raw body, signer and
    // expected error, with nullopt for success. Types 1 to 4 are genesis, add, remove and replace.
    // Format answers a malformed body or a type not allowed there; Refused answers a well-formed
    // change that breaks a rule. The limit counts current devices: 19 + 1 = 20 passes, 20 + 1
    // fails, and 20 - 1 + 1 passes again. Removed ids and keys stay used up.
    const FoldCase<DeviceEvent> cases[] = {
        {"device adds", {}, 2, encoded(entry(3)), 2, std::nullopt},
        {"authority adds", {}, 2, encoded(entry(3)), authority, Error::Refused},
        {"stranger adds", {}, 2, encoded(entry(3)), 3, Error::Refused},
        {"20th device", devices_up_to(19), 2, encoded(entry(40)), 2, std::nullopt},
        {"21st device", devices_up_to(20), 2, encoded(entry(40)), 2, Error::Refused},
        {"a place freed by removal", devices_up_to(20, id(5)), 2, encoded(entry(40)), 2,
         std::nullopt},
        {"removed id again",
         {{Add{entry(3)}, 2}, {Remove{id(3)}, 2}},
         2,
         encoded(entry(3)),
         2,
         Error::Refused},
        {"removed key under a new id",
         {{Add{entry(3)}, 2}, {Remove{id(3)}, 2}},
         2,
         encoded(same_key_new_id),
         2,
         Error::Refused},
        {"current id again", {}, 2, encoded(entry(2)), 2, Error::Refused},
        {"authority's key", {}, 2, encoded(authority_key), 2, Error::Refused},
        {"label of 512", {}, 2, encoded(entry(3, 512)), 2, std::nullopt},
        {"label length 513", {}, 2, long_label_field, 2, Error::Format},
        {"body shorter than its label", {}, 2, short_label, 2, Error::Format},
        {"body under 50", {}, 2, Bytes(49, 0), 2, Error::Format},

        {"device removes another", {{Add{entry(3)}, 2}}, 3, body_of(id(3)), 2, std::nullopt},
        {"device removes itself", {{Add{entry(3)}, 2}}, 3, body_of(id(3)), 3, std::nullopt},
        {"last device", {}, 3, body_of(id(2)), 2, Error::Refused},
        {"not current", {{Add{entry(3)}, 2}}, 3, body_of(id(4)), 2, Error::Refused},
        {"former device",
         {{Add{entry(3)}, 2}, {Add{entry(4)}, 2}, {Remove{id(3)}, 2}},
         3,
         body_of(id(3)),
         2,
         Error::Refused},
        {"removed by the authority",
         {{Add{entry(3)}, 2}},
         3,
         body_of(id(3)),
         authority,
         Error::Refused},
        {"removed by a former device",
         {{Add{entry(3)}, 2}, {Add{entry(4)}, 2}, {Remove{id(3)}, 2}},
         3,
         body_of(id(4)),
         3,
         Error::Refused},
        {"short remove", {{Add{entry(3)}, 2}}, 3, Bytes(15, 3), 2, Error::Format},

        {"authority replaces", {{Add{entry(3)}, 2}}, 4, encoded(entry(4)), authority, std::nullopt},
        {"device replaces", {}, 4, encoded(entry(4)), 2, Error::Refused},
        {"replaced by a known id", {}, 4, encoded(entry(2)), authority, Error::Refused},
        {"replaced by the authority's key",
         {},
         4,
         encoded(authority_key),
         authority,
         Error::Refused},

        {"second genesis", {}, 1, encoded(entry(3)), 2, Error::Format},
        {"unknown type", {}, 5, Bytes(16, 3), 2, Error::Format},
    };
    expect_folds(cases, chain::kind_devices, account, build, devices::verify);
}

TEST(DeviceChain, GenesisRules) {
    const auto auth = identity(authority).public_key();
    DeviceEntry authority_key = entry(2);
    authority_key.key = auth;
    Bytes long_label_field = encoded(entry(2, 512));
    long_label_field[49] = 0x01;
    long_label_field.push_back(0);
    // The body is the authority's 32-byte key followed by one entry. It is cut at 31 bytes, inside
    // the key, at 32, before the entry, and at 32 + 49 = 81, one short of the entry's fixed 50.
    // The signature must come from the key in the body, so signer 2 is refused.
    const GenesisCase cases[] = {
        {"wrong type", 2, cat({auth, encoded(entry(2))}), authority, Error::Format},
        {"under 32 bytes", 1, Bytes(auth.begin(), auth.end() - 1), authority, Error::Format},
        {"signed by another key", 1, cat({auth, encoded(entry(2))}), 2, Error::Refused},
        {"no entry", 1, Bytes(auth.begin(), auth.end()), authority, Error::Format},
        {"81 bytes", 1, cat({auth, Bytes(49, 0)}), authority, Error::Format},
        {"label length 513", 1, cat({auth, long_label_field}), authority, Error::Format},
        {"trailing byte", 1, cat({auth, encoded(entry(2)), Bytes{0}}), authority, Error::Format},
        {"device key is the authority's", 1, cat({auth, encoded(authority_key)}), authority,
         Error::Refused},
    };
    expect_genesis(cases, chain::kind_devices, account, devices::verify);
    EXPECT_EQ(devices::start(account, identity(authority), entry(2, 513)).error(), Error::Format);
}

TEST(DeviceChain, GenesisOnly) {
    auto list = fold({});
    EXPECT_EQ(list.account_key(), identity(authority).public_key());
    ASSERT_EQ(list.current().size(), 1u);
    EXPECT_EQ(list.current()[0], entry(2));
    EXPECT_TRUE(list.former().empty());
    EXPECT_EQ(list.device(id(2))->key, identity(2).public_key());
    EXPECT_EQ(list.head().seq, 0u);
}

TEST(DeviceChain, RemovalAndReplacementMoveToFormer) {
    // Device 3 adds device 4 and then removes itself. Device 4 stays current, so a removal does
    // not reach what the removed device added.
    auto list = fold({{Add{entry(3)}, 2}, {Add{entry(4)}, 3}, {Remove{id(3)}, 3}});
    EXPECT_EQ(ids(list.current()), ids({entry(2), entry(4)}));
    EXPECT_EQ(ids(list.former()), ids({entry(3)}));
    EXPECT_FALSE(list.device(id(3)));
    EXPECT_EQ(*list.former(id(3)), entry(3));
    EXPECT_FALSE(list.former(id(2)));

    list = fold({{Add{entry(3)}, 2},
                 {Add{entry(4)}, 3},
                 {Remove{id(3)}, 3},
                 {Replace{entry(5)}, authority}});
    // The replacement moves the current devices 2 and 4 behind device 3, which was removed
    // earlier, and leaves 5 as the only current one.
    EXPECT_EQ(ids(list.current()), ids({entry(5)}));
    EXPECT_EQ(ids(list.former()), ids({entry(3), entry(2), entry(4)}));
    // Devices 2 to 5 make four; the authority's key is not counted in seen_keys.
    EXPECT_EQ(list.seen_ids().size(), 4u);
    EXPECT_EQ(list.seen_keys().size(), 4u);
}

TEST(DeviceChain, AppendLeavesTheListAlone) {
    auto list = fold({{Add{entry(3)}, 2}});
    const auto before = list;
    EXPECT_EQ(devices::append(list, account, Add{entry(4)}, identity(authority)).error(),
              Error::Refused);
    EXPECT_EQ(devices::append(list, account, Replace{entry(4)}, identity(2)).error(),
              Error::Refused);
    EXPECT_EQ(devices::append(list, account, Add{entry(4, 513)}, identity(2)).error(),
              Error::Format);
    ASSERT_TRUE(devices::append(list, account, Replace{entry(4)}, identity(authority)));
    // Device 2 may go because 3 is still current: the Replace above was appended but not applied
    // to this list.
    ASSERT_TRUE(devices::append(list, account, Remove{id(2)}, identity(2)));
    EXPECT_EQ(list.current(), before.current());
    EXPECT_TRUE(list.former().empty());
    EXPECT_EQ(list.head(), before.head());

    // A failed replacement changes nothing either.
    EXPECT_EQ(list.apply(Replace{entry(3)}, identity(authority).public_key()).error(),
              Error::Refused);
    // apply works on the list in place. Had it moved the current entries to former before noticing
    // that id 3 is taken, these two checks would show it.
    EXPECT_EQ(list.current(), before.current());
    EXPECT_TRUE(list.former().empty());
}

TEST(DeviceEntry, LabelLimit) {
    // The byte already there shows that encode appends: the length field moves from offset 48 to
    // 49.
    Bytes out = {0xee};
    ASSERT_TRUE(entry(3, 512).encode(out));
    EXPECT_EQ(out.size(), 1u + 50 + 512);
    EXPECT_EQ(get_u16(&out[49]), 512);
    EXPECT_EQ(entry(3, 513).encode(out).error(), Error::Format);
    EXPECT_EQ(out.size(), 1u + 50 + 512);
}

TEST(DeviceLabel, SealedToTheAccountAndDevice) {
    Key account_key;
    account_key[0] = 0x42;
    const Bytes plain = to_bytes("Ada's laptop");
    // The sealed size does not follow the text byte for byte: 12 bytes give 72 and 256 give 328.
    auto sealed = devices::seal_label(account_key, account, id(2), plain).value();
    EXPECT_EQ(sealed.size(), 72u);
    auto opened = devices::open_label(account_key, account, id(2), sealed).value();
    EXPECT_EQ(Bytes(opened.begin(), opened.end()), plain);

    // Account and device ids are bound into the sealed label. Each check changes one of key,
    // account and device, and each time opening fails.
    EXPECT_EQ(devices::open_label(account_key, account, id(3), sealed).error(), Error::Verify);
    EXPECT_EQ(devices::open_label(account_key, id(0xa1), id(2), sealed).error(), Error::Verify);
    Key other;
    other[0] = 0x43;
    EXPECT_EQ(devices::open_label(other, account, id(2), sealed).error(), Error::Verify);

    EXPECT_EQ(devices::seal_label(account_key, account, id(2), Bytes(256, 'a')).value().size(),
              328u);
    EXPECT_EQ(devices::seal_label(account_key, account, id(2), Bytes(257, 'a')).error(),
              Error::Format);
}

}  // namespace devices_test_unit
