/*
 * Checks who wrote a version or a change, first in an account's own drive and then in a share.
 * Helpers build the inputs: own_devices and share_state grow a signed chain link by link, version
 * fills a manifest and signed_by turns it into a record with an identity and a device signature.
 * The tables pass these to the functions that verify and to those that name the origin, and
 * compare the kind of error before the value. Ids, keys and labels all follow from small numbers,
 * so an expected origin can be read off the numbers in its row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chain_support.hpp"
#include "origin.hpp"
#include "stream.hpp"

namespace origin_test_unit {

using namespace kovra_ridez_core;
using chain_support::id;
using chain_support::identity;
using chain_support::kind_of;
using origin::AccountCard;
using origin::Origin;
using origin::SharedOrigin;

namespace {

// Own drive: the account's identity signs with identity(60); device n has the
// id id(n), signs with identity(n) and its label is "device n". Device 2 is
// current, device 3 was removed, device 4 never was on the list.
const Id account = id(0xa0);
constexpr std::uint8_t authority = 50;
constexpr std::uint8_t account_identity = 60;

// entry seals the labels with this key and the origin calls open them with it. If the two
// differed, naming a current device would end in Verify.
Key label_key() {
    Key k;
    k.span()[0] = 0x11;
    return k;
}

std::string label_of(std::uint8_t n) {
    return "device " + std::to_string(n);
}

devices::DeviceEntry entry(std::uint8_t n) {
    return {.id = id(n),
            .key = identity(n).public_key(),
            .label = devices::seal_label(label_key(), account, id(n), view(label_of(n))).value()};
}

// Device 2 starts the chain together with the authority key, then signs the links that add device
// 3 and remove it again. The result has one current and one former device, and any other id is
// unknown, which gives the three outcomes the tables need.
devices::DeviceList own_devices() {
    std::vector<Bytes> links = {devices::start(account, identity(authority), entry(2)).value()};
    for (const devices::DeviceEvent& e :
         std::vector<devices::DeviceEvent>{devices::Add{entry(3)}, devices::Remove{id(3)}}) {
        // append works on a verified list and not on the raw links, so the chain is verified again
        // before each new link. A list from an earlier round would not know the link added since.
        auto list = devices::verify(account, links, std::nullopt).value();
        links.push_back(devices::append(list, account, e, identity(2)).value());
    }
    return devices::verify(account, links, std::nullopt).value();
}

// Author, device and time are what the tables vary; the other fields hold fixed fillers. The
// stream header takes its id from version_id, so that field has to be set first.
manifest::Manifest version(const Id& author, const Id& device, std::uint64_t created) {
    manifest::Manifest m;
    m.account_id = author;
    m.node_id = id(0xb2);
    m.version_id = id(0xc3);
    stream::Header h;
    h.id = m.version_id;
    h.nonce_prefix.fill(0x5a);
    m.header = h.bytes();
    m.size = 10;
    m.parts = 1;
    m.mac.fill(0x77);
    m.device_id = device;
    m.created_ms = created;
    return m;
}

// The seeds are independent of what the manifest says, so a row can name device 2 and sign with
// seed 3 to get a mismatch.
manifest::Record signed_by(const manifest::Manifest& m, std::uint8_t identity_seed,
                           std::uint8_t device_seed) {
    return m.sign(identity(identity_seed), identity(device_seed)).value();
}

}  // namespace

TEST(Origin, OwnVersions) {
    const auto list = own_devices();
    const auto id_key = identity(account_identity).public_key();
    struct Case {
        std::string name;
        manifest::Manifest m;
        std::uint8_t device_seed;
        // Empty means that success is expected. The two results are kept apart because
        // version_origin gets only the manifest and sees no signature.
        std::optional<Error> verify;  // of verify_any_version
        std::optional<Error> origin;  // of version_origin
        Origin want;
    };
    // The row signed by another device shows the difference: the manifest names device 2 but seed
    // 3 signs, so verification ends in Verify, while the origin lookup still answers with device 2
    // and time 9. Removed device 3 verifies, but its origin has no label and is not current.
    // Device 4 and the other account are Refused by both calls.
    const std::vector<Case> cases = {
        {"current device",
         version(account, id(2), 7),
         2,
         {},
         {},
         Origin{7, label_of(2), id(2), true}},
        {"removed device",
         version(account, id(3), 8),
         3,
         {},
         {},
         Origin{8, std::nullopt, id(3), false}},
        {"never on the list", version(account, id(4), 9), 4, Error::Refused, Error::Refused, {}},
        {"signed by another device",
         version(account, id(2), 9),
         3,
         Error::Verify,
         {},
         Origin{9, label_of(2), id(2), true}},
        {"another account", version(id(0xa1), id(2), 9), 2, Error::Refused, Error::Refused, {}},
    };
    for (const auto& c : cases) {
        // The identity signature is made with the right key in each row, so a Verify error here
        // points to the device signature.
        const auto record = signed_by(c.m, account_identity, c.device_seed);
        auto verified = origin::verify_any_version(list, account, record, id_key);
        EXPECT_EQ(kind_of(verified), c.verify) << c.name;
        if (verified) {
            EXPECT_EQ(*verified, c.m) << c.name;
        }
        auto o = origin::version_origin(list, label_key(), account, c.m);
        EXPECT_EQ(kind_of(o), c.origin) << c.name;
        if (o) {
            EXPECT_EQ(*o, c.want) << c.name;
        }
    }

    // Restore records verify too; another identity, a bad magic or length do not.
    auto restore = version(account, id(2), 7)
                       .restored(id(0xe5), id(2), 5)
                       .value()
                       .sign_restored(identity(account_identity), identity(2));
    ASSERT_TRUE(restore);
    EXPECT_TRUE(origin::verify_any_version(list, account, *restore, id_key));
    auto normal = signed_by(version(account, id(2), 7), account_identity, 2);
    EXPECT_EQ(origin::verify_any_version(list, account, normal, identity(61).public_key()).error(),
              Error::Verify);
    auto bad_magic = normal;
    bad_magic[3] = 'X';
    EXPECT_EQ(origin::verify_any_version(list, account, bad_magic, id_key).error(), Error::Format);
    // Cut to 292 bytes, the record no longer has an accepted length, which is a Format error and
    // not a failed signature.
    EXPECT_EQ(
        origin::verify_any_version(list, account, ByteView(normal).first(292), id_key).error(),
        Error::Format);
}

TEST(Origin, OwnChanges) {
    const auto list = own_devices();
    struct Case {
        std::string name;
        std::uint8_t signer;
        std::optional<Origin> want;
    };
    // Only the signer's key is given for a change, so the origin carries no time. A former device
    // is still found by its key, and an unknown one is a successful answer of none.
    const std::vector<Case> cases = {
        {"current", 2, Origin{std::nullopt, label_of(2), id(2), true}},
        {"former", 3, Origin{std::nullopt, std::nullopt, id(3), false}},
        {"unknown", 4, std::nullopt},
    };
    for (const auto& c : cases) {
        auto o = origin::change_origin(list, label_key(), account, identity(c.signer).public_key());
        ASSERT_TRUE(o) << c.name;
        EXPECT_EQ(*o, c.want) << c.name;
    }
    // A key of 31 bytes is treated like an unknown one: the call succeeds with none.
    EXPECT_EQ(origin::change_origin(list, label_key(), account, Bytes(31, 1)).value(),
              std::nullopt);
    // A label that does not open under the given key is an error, not a silent none.
    Key wrong;
    EXPECT_EQ(origin::change_origin(list, wrong, account, identity(2).public_key()).error(),
              Error::Verify);
    EXPECT_EQ(origin::version_origin(list, wrong, account, version(account, id(2), 1)).error(),
              Error::Verify);
}

namespace {

// A share owned by account id(1) (identity 1); id(2) (identity 2) was an
// editor and is a viewer now; id(3) (identity 3) has only ever viewed.
const Id share_id = id(0x5e);

// Replays the share's history with the owner signing each link. SetRole comes last, so member 2
// has been an editor but is a viewer at the end, while member 3 never was more than a viewer. The
// tests below rest on that difference.
share_chain::ShareState share_state() {
    using namespace share_chain;
    std::vector<Bytes> links = {start(share_id, id(1), identity(1), id(0x70)).value()};
    for (const ShareEvent& e : std::vector<ShareEvent>{
             Add{{.role = Role::Editor, .account = id(2), .key = identity(2).public_key()}},
             Add{{.role = Role::Viewer, .account = id(3), .key = identity(3).public_key()}},
             SetRole{id(2), Role::Viewer}}) {
        auto s = verify(share_id, links, std::nullopt).value();
        links.push_back(append(s, e, identity(1)).value());
    }
    return verify(share_id, links, std::nullopt).value();
}

// Account n's card lists devices 10n and 10n+1, signing with those seeds.
AccountCard card_for(std::uint8_t n) {
    AccountCard c{id(n), {"member " + std::to_string(n), {}}};
    // The numbers have to fit in a byte, so n can be 25 at most: 10 * 25 + 1 is 251, while 10 * 26
    // would wrap to 4.
    for (std::uint8_t d : {std::uint8_t(10 * n), std::uint8_t(10 * n + 1)})
        c.card.devices.push_back({id(d), identity(d).public_key(), "dev " + std::to_string(d)});
    return c;
}

}  // namespace

TEST(Origin, SharedVersions) {
    const auto share = share_state();
    const std::vector<AccountCard> cards = {card_for(1), card_for(2), card_for(3)};
    // Leaves out member 1, who owns the share, to get an author that the share knows and the cards
    // do not.
    const std::vector<AccountCard> without_owner = {card_for(2)};
    // The expected origin of a device found on its author's card. The time 5 has to match the one
    // passed to version in the loop.
    auto device_origin = [](std::uint8_t n, std::uint8_t d, bool owner) {
        return SharedOrigin{
            5,    "member " + std::to_string(n), "dev " + std::to_string(d), id(n), owner, true,
            id(d)};
    };
    struct Case {
        std::string name;
        const std::vector<AccountCard>* cards;
        Id author;
        std::uint8_t device;       // the manifest's device id
        std::uint8_t device_by;    // seed of the device signature
        std::uint8_t identity_by;  // seed of the identity signature
        std::optional<Error> want;
        SharedOrigin origin;
    };
    // An author must have been owner or editor at some time: member 2 is accepted although a
    // viewer now, while member 3 and stranger 4 are Refused even with matching signatures. A
    // missing device or card does not fail the record but leaves the origin with less: member 2's
    // card lists 20 and 21, so device 29 yields the member's name without a device label or id.
    const std::vector<Case> cases = {
        {"owner", &cards, id(1), 10, 10, 1, {}, device_origin(1, 10, true)},
        {"former editor", &cards, id(2), 21, 21, 2, {}, device_origin(2, 21, false)},
        {"device not on the card",
         &cards,
         id(2),
         29,
         29,
         2,
         {},
         SharedOrigin{5, "member 2", std::nullopt, id(2), false, false, {}}},
        {"no card",
         &without_owner,
         id(1),
         10,
         10,
         1,
         {},
         SharedOrigin{5, std::nullopt, std::nullopt, id(1), true, false, {}}},
        {"viewer only", &cards, id(3), 30, 30, 3, Error::Refused, {}},
        {"stranger", &cards, id(4), 40, 40, 4, Error::Refused, {}},
        {"identity of another member", &cards, id(2), 20, 20, 1, Error::Verify, {}},
        {"key of another device", &cards, id(1), 10, 11, 1, Error::Verify, {}},
    };
    for (const auto& c : cases) {
        auto m = version(c.author, id(c.device), 5);
        const auto record = signed_by(m, c.identity_by, c.device_by);
        auto got = origin::shared_version(share, *c.cards, record);
        ASSERT_EQ(kind_of(got), c.want) << c.name;
        // The two narrower calls have to agree with shared_version on each row, errors included.
        EXPECT_EQ(kind_of(origin::verify_shared_version(share, *c.cards, record)), c.want)
            << c.name;
        EXPECT_EQ(kind_of(origin::shared_origin(share, *c.cards, record)), c.want) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->first, m) << c.name;
        EXPECT_EQ(got->second, c.origin) << c.name;
    }
    std::array<std::uint8_t, 293> junk{};
    EXPECT_EQ(origin::shared_version(share, cards, junk).error(), Error::Format);
}

TEST(Origin, SharedChanges) {
    const auto share = share_state();
    AccountCard twin = card_for(2);
    twin.account = id(1);  // the owner's card claims member 2's device keys
    AccountCard viewer_twin = card_for(2);
    viewer_twin.account = id(3);  // so does a viewer's, which is not looked at
    struct Case {
        std::string name;
        std::vector<AccountCard> cards;
        std::uint8_t signer;
        std::optional<SharedOrigin> want;
    };
    // A signer is named only when a single card that counts lists its key. Key 20 on the cards of
    // members 2 and 1 is ambiguous and yields none. When the second claim comes from member 3, who
    // has only viewed, that card does not count and member 2 is named.
    const std::vector<Case> cases = {
        {"owner device",
         {card_for(1), card_for(2)},
         11,
         SharedOrigin{std::nullopt, "member 1", "dev 11", id(1), true, true, id(11)}},
        {"member device",
         {card_for(1), card_for(2)},
         20,
         SharedOrigin{std::nullopt, "member 2", "dev 20", id(2), false, true, id(20)}},
        {"viewer's card skipped", {card_for(3)}, 30, std::nullopt},
        {"twice claimed", {card_for(2), twin}, 20, std::nullopt},
        {"claimed again by a skipped card",
         {card_for(2), viewer_twin},
         20,
         SharedOrigin{std::nullopt, "member 2", "dev 20", id(2), false, true, id(20)}},
        {"unknown key", {card_for(1), card_for(2)}, 99, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(origin::shared_change_origin(share, c.cards, identity(c.signer).public_key()),
                  c.want)
            << c.name;
}

}  // namespace origin_test_unit
