/*
 * Builds signed family chains and checks which links the walk accepts and what state it folds them
 * into. A test lists steps, each an event and the number of its signer; build turns them into
 * links after a genesis by person 1, and fold walks those links into a Family to be compared. The
 * table tests hand rows and the family functions to helpers from chain_support. A malformed field
 * is expected to give Error::Format, an event signed by the wrong person Error::Refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "chain_support.hpp"
#include "family.hpp"

namespace family_test_unit {

using namespace kovra_ridez_core;
using namespace chain_support;
using family::AddMember;
using family::AddSpace;
using family::Dissolve;
using family::FamilyEvent;
using family::RemoveMember;
using family::SpaceKind;

namespace {

// Person n signs with identity(n) and has the account id(n); 1 owns the family.
const Id family_id = id(0xf0);

using Step = chain_support::Step<FamilyEvent>;

// Key and account both follow from n, so add(2) admits id(2) with the key that signs a later step
// by signer 2.
FamilyEvent add(std::uint8_t n) {
    return AddMember{.key = identity(n).public_key(), .account = id(n)};
}

std::vector<Bytes> build(const std::vector<Step>& steps) {
    std::vector<Bytes> links = {family::start(family_id, id(1), identity(1)).value()};
    for (const auto& s : steps) {
        // append needs the state after all earlier links and does not advance the Family it is
        // given, so the chain so far is walked again before each step.
        auto f = family::verify(family_id, links, std::nullopt).value();
        auto link = family::append(f, s.event, identity(s.signer));
        // The genesis is link 0, so links.size() is the index the new link would get: 1 for the
        // first step.
        EXPECT_TRUE(link) << "step " << links.size();
        links.push_back(link.value());
    }
    return links;
}

// The steps have to be acceptable ones, since build takes the value of each append. No checkpoint
// is given, so the state comes from the links alone.
family::Family fold(const std::vector<Step>& steps) {
    return family::verify(family_id, build(steps), std::nullopt).value();
}

// Joins the bytes without checking them, so a row can carry a malformed body. A well-formed add is
// 16 bytes of account and 32 of key, 48 in all.
Bytes body(ByteView account, ByteView rest = {}) {
    return cat({account, rest});
}

// Persons 2 to 6 fill the family, because the limit of five does not count the owner. The next add
// is refused until somebody leaves.
std::vector<Step> five_members() {
    return {{add(2), 1}, {add(3), 1}, {add(4), 1}, {add(5), 1}, {add(6), 1}};
}

}  // namespace

// A chain of genesis and steps, then one more link made directly; the walk's answer.
TEST(FamilyChain, RulesOfTheFold) {
    // The kind is the single byte after the share id in the body of a space link. Values 1 and 2
    // are accepted; 0 and 3 are malformed.
    const std::uint8_t space_album = 1, space_folder = 2;
    const Bytes empty;
    auto key = [](std::uint8_t n) { return identity(n).public_key(); };
    auto with_kind = [](const Id& share, std::uint8_t k) { return cat({share, Bytes{k}}); };
    // A row holds a name, the steps before the link, the link's type, body and signer, and the
    // expected error, or nullopt if it is accepted. Type 1 is the genesis, 2 an add, 3 a removal,
    // 5 a space and 6 the dissolving. Type 4 is retired and refused with or without a body, while
    // 0 and 7 are malformed.
    const FoldCase<FamilyEvent> cases[] = {
        {"owner adds", {}, 2, body(id(2), key(2)), 1, std::nullopt},
        {"member adds", {{add(2), 1}}, 2, body(id(3), key(3)), 2, Error::Refused},
        {"owner adds itself", {}, 2, body(id(1), key(2)), 1, Error::Refused},
        {"current member again", {{add(2), 1}}, 2, body(id(2), key(3)), 1, Error::Refused},
        {"key of another account", {{add(2), 1}}, 2, body(id(3), key(2)), 1, Error::Refused},
        {"owner's key for a member", {}, 2, body(id(3), key(1)), 1, Error::Refused},
        {"fifth member",
         {{add(2), 1}, {add(3), 1}, {add(4), 1}, {add(5), 1}},
         2,
         body(id(6), key(6)),
         1,
         std::nullopt},
        {"sixth member", five_members(), 2, body(id(7), key(7)), 1, Error::Refused},
        {"a place freed by leaving",
         [] {
             // Person 4 signs its own removal, which takes the members from five to four, so the
             // add of person 7 is a fifth member again and fits.
             auto s = five_members();
             s.push_back({RemoveMember{id(4)}, 4});
             return s;
         }(),
         2, body(id(7), key(7)), 1, std::nullopt},
        {"re-added with its old key",
         {{add(2), 1}, {RemoveMember{id(2)}, 1}},
         2,
         body(id(2), key(2)),
         1,
         std::nullopt},
        {"re-added with a new key",
         {{add(2), 1}, {RemoveMember{id(2)}, 2}},
         2,
         body(id(2), key(9)),
         1,
         std::nullopt},
        {"former member's key for another account",
         {{add(2), 1}, {RemoveMember{id(2)}, 2}},
         2,
         body(id(3), key(2)),
         1,
         Error::Refused},
        {"mixed-order key", {}, 2, body(id(2), mixed_order_key()), 1, std::nullopt},
        {"small-order key", {}, 2, body(id(2), small_order_key()), 1, Error::Format},
        {"key off the curve", {}, 2, body(id(2), off_curve_key()), 1, Error::Format},
        {"zero account", {}, 2, body(zero_id, key(2)), 1, Error::Format},
        {"short add", {}, 2, Bytes(47, 1), 1, Error::Format},

        {"member leaves", {{add(2), 1}}, 3, body(id(2)), 2, std::nullopt},
        {"owner removes", {{add(2), 1}}, 3, body(id(2)), 1, std::nullopt},
        {"member removes another", {{add(2), 1}, {add(3), 1}}, 3, body(id(3)), 2, Error::Refused},
        {"not a member", {{add(2), 1}}, 3, body(id(3)), 1, Error::Refused},
        {"removed twice",
         {{add(2), 1}, {RemoveMember{id(2)}, 2}},
         3,
         body(id(2)),
         1,
         Error::Refused},
        {"owner removed", {}, 3, body(id(1)), 1, Error::Refused},
        {"zero account removed", {}, 3, body(zero_id), 1, Error::Format},
        {"long remove", {{add(2), 1}}, 3, body(id(2), Bytes{0}), 1, Error::Format},

        {"retired type, empty", {}, 4, empty, 1, Error::Refused},
        {"retired type, any body", {}, 4, body(id(2), key(2)), 1, Error::Refused},

        {"space listed", {}, 5, with_kind(id(0x51), space_album), 1, std::nullopt},
        {"same kind, other share",
         {{AddSpace{SpaceKind::Album, id(0x51)}, 1}},
         5,
         with_kind(id(0x52), space_album),
         1,
         std::nullopt},
        {"share listed twice",
         {{AddSpace{SpaceKind::Album, id(0x51)}, 1}},
         5,
         with_kind(id(0x51), space_folder),
         1,
         Error::Refused},
        {"space by a member",
         {{add(2), 1}},
         5,
         with_kind(id(0x51), space_album),
         2,
         Error::Refused},
        {"space kind 3", {}, 5, with_kind(id(0x51), 3), 1, Error::Format},
        {"space kind 0", {}, 5, with_kind(id(0x51), 0), 1, Error::Format},
        {"zero share", {}, 5, with_kind(zero_id, space_album), 1, Error::Format},

        {"dissolve", {{add(2), 1}}, 6, empty, 1, std::nullopt},
        {"dissolve by a member", {{add(2), 1}}, 6, empty, 2, Error::Refused},
        {"dissolve with a body", {}, 6, Bytes{0}, 1, Error::Format},
        {"leaving after dissolve",
         {{add(2), 1}, {Dissolve{}, 1}},
         3,
         body(id(2)),
         2,
         Error::Refused},
        {"anything after dissolve",
         {{Dissolve{}, 1}},
         5,
         with_kind(id(0x51), space_album),
         1,
         Error::Refused},

        {"second genesis", {}, 1, body(id(1), key(1)), 1, Error::Format},
        {"unknown type", {}, 7, empty, 1, Error::Format},
        {"type 0", {}, 0, empty, 1, Error::Format},
    };
    expect_folds(cases, chain::kind_family, family_id, build, family::verify);
}

TEST(FamilyChain, GenesisRules) {
    auto owner = identity(1);
    auto key = owner.public_key();
    // Each row's link takes the place of the genesis, which needs type 1 and a body of exactly 48
    // bytes. The two length rows miss that by one byte: 47 and 49.
    const GenesisCase cases[] = {
        {"wrong type", 2, body(id(1), key), 1, Error::Format},
        {"short body", 1, body(id(1), ByteView(key).first(31)), 1, Error::Format},
        {"long body", 1, body(id(1), cat({key, Bytes{0}})), 1, Error::Format},
        {"zero owner", 1, body(zero_id, key), 1, Error::Format},
        {"weak owner key", 1, body(id(1), small_order_key()), 1, Error::Format},
        {"signed by someone else", 1, body(id(1), key), 2, Error::Refused},
    };
    expect_genesis(cases, chain::kind_family, family_id, family::verify);
    // start refuses zero ids itself. A zero family id has no row above, as the table runs with one
    // fixed family_id.
    EXPECT_EQ(family::start(zero_id, id(1), owner).error(), Error::Format);
    EXPECT_EQ(family::start(family_id, zero_id, owner).error(), Error::Format);
}

TEST(FamilyChain, GenesisOnly) {
    auto links = build({});
    auto f = family::verify(family_id, links, std::nullopt).value();
    EXPECT_EQ(f.id, family_id);
    EXPECT_EQ(f.owner, id(1));
    EXPECT_EQ(f.owner_key, identity(1).public_key());
    EXPECT_TRUE(f.members.empty());
    EXPECT_TRUE(f.spaces.empty());
    // The owner is absent from members, yet identity_key finds its key, so a lookup by account
    // covers owner and members alike.
    EXPECT_EQ(f.identity_key(id(1)), identity(1).public_key());
    // The genesis is not an event, so last_event stays empty while last_author already holds the
    // owner's key.
    EXPECT_FALSE(f.last_event);
    EXPECT_EQ(f.last_author, identity(1).public_key());
    EXPECT_EQ(f.head, (chain::Head{prim::sha256(links[0]), 0}));
}

TEST(FamilyChain, LeavingKeepsTheKeyAccountable) {
    auto f = fold({{add(2), 1}, {add(3), 1}, {RemoveMember{id(2)}, 2}});
    EXPECT_FALSE(f.identity_key(id(2)));
    EXPECT_FALSE(f.member(id(2)));
    // The key stays tied to id(2) after the removal. That matches the rule that a former member
    // may return with its old key but no other account may take it.
    EXPECT_EQ(f.key_accounts.at(identity(2).public_key()), id(2));
    EXPECT_EQ(f.member(id(3)), (family::Member{identity(3).public_key(), id(3)}));
    EXPECT_EQ(f.identity_key(id(3)), identity(3).public_key());
    EXPECT_EQ(f.last_event, FamilyEvent(RemoveMember{id(2)}));
    // Person 2 signed its own removal, so the last author can be somebody who is no longer a
    // member.
    EXPECT_EQ(f.last_author, identity(2).public_key());
}

TEST(FamilyChain, SpacesInOrderOfListing) {
    auto f = fold({{AddSpace{SpaceKind::Folder, id(0x51)}, 1},
                   {AddSpace{SpaceKind::Album, id(0x52)}, 1},
                   {AddSpace{SpaceKind::Album, id(0x53)}, 1}});
    // Albums 0x52 and 0x53 are both listed; space returns the first of its kind, and the later one
    // is reached through spaces.
    EXPECT_EQ(f.space(SpaceKind::Album), id(0x52));
    EXPECT_EQ(f.space(SpaceKind::Folder), id(0x51));
    ASSERT_EQ(f.spaces.size(), 3u);
    EXPECT_EQ(f.spaces[2], (family::Space{SpaceKind::Album, id(0x53)}));
}

TEST(FamilyChain, AppendRefusesLikeTheWalkAndChangesNothing) {
    auto f = fold({{add(2), 1}});
    const auto before = f;
    // A row gives the event, the number of its signer and the expected error. The cast to kind 9
    // gets a value into append that no valid link carries.
    const AppendCase<FamilyEvent> cases[] = {
        {"zero account", AddMember{identity(3).public_key(), zero_id}, 1, Error::Format},
        {"weak key", AddMember{small_order_key(), id(3)}, 1, Error::Format},
        {"zero remove", RemoveMember{zero_id}, 1, Error::Format},
        {"zero share", AddSpace{SpaceKind::Album, zero_id}, 1, Error::Format},
        {"bad kind", AddSpace{static_cast<SpaceKind>(9), id(0x51)}, 1, Error::Format},
        {"member adds", add(3), 2, Error::Refused},
        {"member dissolves", Dissolve{}, 2, Error::Refused},
        {"not a member", RemoveMember{id(3)}, 1, Error::Refused},
    };
    expect_refused_appends(cases, f, family::append);
    // An accepted append leaves f alone too: it returns the link, and the state after it comes
    // from verifying the longer chain, as build does.
    ASSERT_TRUE(family::append(f, add(3), identity(1)));
    EXPECT_EQ(f.members, before.members);
    EXPECT_EQ(f.head, before.head);
}

TEST(FamilyChain, CheckpointAndOtherFamily) {
    auto links = build({{add(2), 1}, {add(3), 1}});
    // links[1] is the add of person 2, so this checkpoint names a point inside a chain of three
    // links, not its end.
    const chain::Head mid{prim::sha256(links[1]), 1};
    EXPECT_TRUE(family::verify(family_id, links, mid));
    // The digest belongs to index 1, so pairing it with index 2 is refused: both parts of a
    // checkpoint have to match.
    EXPECT_EQ(family::verify(family_id, links, chain::Head{mid.digest, 2}).error(), Error::Refused);
    EXPECT_EQ(family::verify(id(0xf1), links, std::nullopt).error(), Error::Refused);
}

}  // namespace family_test_unit
