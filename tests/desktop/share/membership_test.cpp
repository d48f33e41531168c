/*
 * Checks how MemberTree loads, holds and answers from a share's membership. A load runs two steps
 * that the caller passes in, first the chain and then the cards, and the tree holds their results
 * together. Server plays both steps: a test sets its answers, hands its steps to the tree and
 * reads the call counts. Ids and keys are built from a single byte, so a device made in one place
 * equals the same device made in another.
 */
#include "share/membership.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "index/index.hpp"
#include "share/tree.hpp"

namespace share_membership_test_unit {

namespace core = kovra_ridez_core;
namespace share = ridez_desktop::share;
using core::Id;
using core::Key;
using core::member_card::CardDevice;
using core::member_card::MemberCard;
using core::origin::AccountCard;
using core::share_chain::ShareState;
using ridez_desktop::api::ApiError;
using ridez_desktop::index::Index;
using ridez_desktop::share::MemberTree;
using ridez_desktop::share::ShareError;

namespace {

Id id_of(std::uint8_t b) {
    Id id{};
    id.fill(b);
    return id;
}

Key key_of(std::uint8_t b) {
    Key k;
    for (std::size_t i = 0; i < 32; ++i) k[i] = b;
    return k;
}

// The seed is 32 equal bytes, so equal `b` gives equal keys. That lets
// change_origin(public_of(0x22)) match a card built with device 0x22.
core::chain::PublicKey public_of(std::uint8_t b) {
    return core::manifest::SigningIdentity::from_seed(key_of(b)).public_key();
}

const Id share_id = id_of(0x51);
const Id owner = id_of(0x01);
const Id member = id_of(0x02);

// States differ in key_version alone, so a test can tell which load is held by reading that
// number.
ShareState state_at(std::uint32_t key_version) {
    ShareState s;
    s.share = share_id;
    s.owner = owner;
    s.owner_key = public_of(0x11);
    s.key_version = key_version;
    s.members.push_back({core::share_chain::Role::Editor, member, public_of(0x12)});
    s.account_keys[owner] = public_of(0x11);
    s.account_keys[member] = public_of(0x12);
    s.editor_keys.insert({member, public_of(0x12)});
    return s;
}

// A device's id and public key come from the same byte: 0x21 gives id_of(0x21) and
// public_of(0x21).
AccountCard card(const Id& account, std::string name, std::vector<std::uint8_t> devices) {
    MemberCard c{std::move(name), {}};
    for (auto d : devices) c.devices.push_back(CardDevice{id_of(d), public_of(d), "linux"});
    return AccountCard{account, std::move(c)};
}

// Steps that answer from what the test sets and count their calls.
struct Server {
    // The steps capture `this` and read these fields when they run, so an answer assigned after
    // steps() still takes effect, and the Server must outlive its steps. By default both succeed,
    // with version 1 and no cards.
    share::ShareResult<ShareState> chain = state_at(1);
    share::ShareResult<std::vector<AccountCard>> cards = std::vector<AccountCard>{};
    int chain_calls = 0;
    int card_calls = 0;
    std::optional<Key> root_key_seen;

    share::MembershipSteps steps() {
        share::MembershipSteps s;
        s.chain = [this] {
            ++chain_calls;
            return chain;
        };
        s.cards = [this](const ShareState&, const Key& root_key) {
            ++card_calls;
            // Shows which root key the tree passes on; it stays empty until the cards step runs.
            root_key_seen = root_key;
            return cards;
        };
        return s;
    }
};

MemberTree tree() {
    return MemberTree(share_id, owner, id_of(0x40), key_of(0x77), Index::memory(share_id, Key{}));
}

}  // namespace

TEST(SharedTreeMembership, StateLoadsOnceThenHoldsACopy) {
    auto t = tree();
    Server server;
    server.cards = std::vector<AccountCard>{card(owner, "ann", {0x21})};
    EXPECT_EQ(t.state(server.steps()).value().key_version, 1u);
    EXPECT_EQ(server.root_key_seen, key_of(0x77));
    server.chain = state_at(2);
    // The server now answers version 2, but state returns the held version 1 and runs neither
    // step, as the counts below confirm.
    EXPECT_EQ(t.state(server.steps()).value().key_version, 1u);
    EXPECT_EQ(server.chain_calls, 1);
    EXPECT_EQ(server.card_calls, 1);
    EXPECT_EQ(t.cards().size(), 1u);
    // A reload replaces what is held.
    EXPECT_EQ(t.reload(server.steps()).value().key_version, 2u);
    EXPECT_EQ(t.state(server.steps()).value().key_version, 2u);
}

TEST(SharedTreeMembership, FailedLoadsKeepWhatWasHeld) {
    auto t = tree();
    Server server;
    server.chain = std::unexpected(ShareError(ApiError::core(core::Error::Verify)));
    EXPECT_EQ(t.state(server.steps()).error(), ShareError(ApiError::core(core::Error::Verify)));
    // A failed chain ends the load before the cards step, which takes the chain's state as its
    // input.
    EXPECT_EQ(server.card_calls, 0);
    // Nothing was held, so the next call tries again.
    server.chain = state_at(1);
    server.cards = std::vector<AccountCard>{card(owner, "ann", {0x21})};
    ASSERT_TRUE(t.state(server.steps()));
    EXPECT_EQ(server.chain_calls, 2);

    // A card step that fails leaves the earlier state and cards.
    server.chain = state_at(2);
    server.cards = std::unexpected(ShareError(ShareError::Unknown{}));
    EXPECT_FALSE(t.reload(server.steps()));
    // The chain step had already returned version 2, yet version 1 is still held: a new state is
    // not stored until the cards have loaded too.
    EXPECT_EQ(t.state(server.steps()).value().key_version, 1u);
    ASSERT_EQ(t.cards().size(), 1u);
    EXPECT_EQ(t.claimed_name(owner), "ann");
}

TEST(SharedTreeMembership, NothingBeforeALoad) {
    auto t = tree();
    EXPECT_TRUE(t.cards().empty());
    EXPECT_EQ(t.change_origin(public_of(0x21)), std::nullopt);
    EXPECT_EQ(t.claimed_name(owner), std::nullopt);
}

// The member has two cards. The first has an empty name, so it is passed over for "bea". An
// account without a card gives no name.
TEST(SharedTreeMembership, ClaimedNameIsTheFirstNamedCard) {
    auto t = tree();
    Server server;
    server.cards = std::vector<AccountCard>{card(member, "", {0x22}), card(owner, "ann", {0x21}),
                                            card(member, "bea", {0x23})};
    ASSERT_TRUE(t.reload(server.steps()));
    EXPECT_EQ(t.claimed_name(member), "bea");
    EXPECT_EQ(t.claimed_name(id_of(0x09)), std::nullopt);
}

// A key on two accounts' cards cannot tell who made a change, so 0x23 gives nothing, the same as
// 0x29, which is on no card. Keys 0x21 and 0x22 are each on one card and give its account.
TEST(SharedTreeMembership, ChangeOriginNamesOneDeviceOnly) {
    auto t = tree();
    Server server;
    // Device 0x23 is on both members' cards.
    server.cards = std::vector<AccountCard>{card(owner, "ann", {0x21, 0x23}),
                                            card(member, "bea", {0x22, 0x23})};
    ASSERT_TRUE(t.reload(server.steps()));

    auto by_member = t.change_origin(public_of(0x22));
    ASSERT_TRUE(by_member);
    EXPECT_EQ(by_member->account, member);
    EXPECT_EQ(by_member->name, "bea");
    EXPECT_EQ(by_member->device, id_of(0x22));
    EXPECT_FALSE(by_member->owner);
    auto by_owner = t.change_origin(public_of(0x21));
    ASSERT_TRUE(by_owner);
    EXPECT_TRUE(by_owner->owner);
    EXPECT_EQ(t.change_origin(public_of(0x23)), std::nullopt);
    EXPECT_EQ(t.change_origin(public_of(0x29)), std::nullopt);
}

}  // namespace share_membership_test_unit
