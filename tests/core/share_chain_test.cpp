/*
 * Tests the signed event chain that records who may access a share, in what role, and under which
 * root. A chain starts with a genesis link, and further links are appended by a signer; verify
 * walks the links and folds them into a ShareState. The tables feed raw bodies to the walk, so
 * malformed bytes can be tried as well as forbidden events. Later tests read the folded state, and
 * the last one compares append with the walk. Helpers build valid prefixes, so a case differs in
 * its final link.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "chain_support.hpp"
#include "share_chain.hpp"

namespace share_chain_test_unit {

using namespace kovra_ridez_core;
using namespace chain_support;
using family::SpaceKind;
using share_chain::Access;
using share_chain::Add;
using share_chain::Close;
using share_chain::FamilyTag;
using share_chain::Rekey;
using share_chain::Remove;
using share_chain::Role;
using share_chain::SetRole;
using share_chain::ShareEvent;
using share_chain::ShareState;

namespace {

// Person n signs with identity(n) and has the account id(n); 1 owns the share.
const Id share_id = id(0xe0);
// The root set by the genesis link. It counts as used from then on, so a later rekey cannot return
// to it.
const Id first_root = id(0x70);

using Step = chain_support::Step<ShareEvent>;

ShareEvent add(std::uint8_t n, Role role = Role::Viewer) {
    return Add{{.role = role, .account = id(n), .key = identity(n).public_key()}};
}
Bytes body_of(const Id& i) {
    return Bytes(i.begin(), i.end());
}

// Returns the links of a valid chain: a genesis by person 1, then one link for each step, signed
// by the step's signer. Steps must be legal in sequence, because a refused one makes value()
// throw.
std::vector<Bytes> build(const std::vector<Step>& steps) {
    std::vector<Bytes> links = {
        share_chain::start(share_id, id(1), identity(1), first_root).value()};
    std::optional<ShareState> s = share_chain::verify(share_id, links, std::nullopt).value();
    for (const auto& step : steps) {
        auto link = share_chain::append(*s, step.event, identity(step.signer));
        EXPECT_TRUE(link) << "step " << links.size();
        links.push_back(link.value());
        // Fold on without walking again, so long chains stay quick to build.
        EXPECT_TRUE(s->apply(step.event, identity(step.signer).public_key()));
        // apply changes the state but the head is set here by hand. append receives no links, so
        // it learns of its predecessor through the state; with an old head the next link would not
        // continue the chain.
        s->head = head_of(links);
    }
    return links;
}

// Verifies the finished chain from its genesis, so the state comes from the real walk and not from
// the shortcut in build.
ShareState fold(const std::vector<Step>& steps) {
    return share_chain::verify(share_id, build(steps), std::nullopt).value();
}

// Seeds run from 100 to 99 + count and are cut to one byte. Up to 156 members they stay distinct;
// the 158th would get 257, cut to 1, which is the owner's identity.
std::vector<Step> members(std::uint32_t count) {
    std::vector<Step> steps;
    // One key for all would clash; each gets its own seed.
    for (std::uint32_t i = 0; i < count; ++i)
        steps.push_back({Add{{.role = Role::Viewer,
                              .account = nth_id(i),
                              .key = identity(static_cast<std::uint8_t>(100 + i)).public_key()}},
                         1});
    return steps;
}

// The raw body of an Add: a 16-byte account, a 32-byte key and one role byte, 49 in all. The role
// is a plain number so that invalid values can be written too.
Bytes add_body(const Id& account, ByteView key, std::uint8_t role) {
    return cat({account, key, Bytes{role}});
}

}  // namespace

TEST(ShareChain, RulesOfTheFold) {
    auto key = [](std::uint8_t n) { return identity(n).public_key(); };
    auto with_byte = [](const Id& i, std::uint8_t b) { return cat({i, Bytes{b}}); };
    const Bytes empty;
    // Columns are the steps before, the type byte, the raw body, the signer and the expected
    // error, where nullopt means accepted. Types: 1 genesis, 2 Add, 3 SetRole, 4 Remove, 5 Rekey,
    // 6 Close, 7 FamilyTag. Roles: 1 viewer, 2 editor. Bytes that do not decode give Format; a
    // decoded event that breaks a rule gives Refused. The owner is not counted in the limit of 100
    // members, and a key stays tied to its first account even after that account moves to another
    // key.
    const FoldCase<ShareEvent> cases[] = {
        {"owner adds a viewer", {}, 2, add_body(id(2), key(2), 1), 1, std::nullopt},
        {"owner adds an editor", {}, 2, add_body(id(2), key(2), 2), 1, std::nullopt},
        {"editor adds",
         {{add(2, Role::Editor), 1}},
         2,
         add_body(id(3), key(3), 1),
         2,
         Error::Refused},
        {"zero account", {}, 2, add_body(zero_id, key(2), 1), 1, Error::Refused},
        {"the owner", {}, 2, add_body(id(1), key(2), 1), 1, Error::Refused},
        {"current member", {{add(2), 1}}, 2, add_body(id(2), key(3), 1), 1, Error::Refused},
        {"key of another account", {{add(2), 1}}, 2, add_body(id(3), key(2), 1), 1, Error::Refused},
        {"owner's key", {}, 2, add_body(id(3), key(1), 1), 1, Error::Refused},
        {"100th member", members(99), 2, add_body(id(2), key(2), 1), 1, std::nullopt},
        {"101st member", members(100), 2, add_body(id(2), key(2), 1), 1, Error::Refused},
        {"re-added with a new key",
         {{add(2), 1}, {Remove{id(2)}, 2}},
         2,
         add_body(id(2), key(9), 1),
         1,
         std::nullopt},
        {"old key of a re-keyed account",
         {{add(2), 1},
          {Remove{id(2)}, 2},
          {Add{{Role::Viewer, id(2), identity(9).public_key()}}, 1}},
         2,
         add_body(id(3), key(2), 1),
         1,
         Error::Refused},
        {"mixed-order key", {}, 2, add_body(id(2), mixed_order_key(), 1), 1, std::nullopt},
        {"small-order key", {}, 2, add_body(id(2), small_order_key(), 1), 1, Error::Format},
        {"key off the curve", {}, 2, add_body(id(2), off_curve_key(), 1), 1, Error::Format},
        {"role 3", {}, 2, add_body(id(2), key(2), 3), 1, Error::Format},
        {"role 0", {}, 2, add_body(id(2), key(2), 0), 1, Error::Format},
        {"short add", {}, 2, Bytes(48, 1), 1, Error::Format},

        {"raise to editor", {{add(2), 1}}, 3, with_byte(id(2), 2), 1, std::nullopt},
        {"same role", {{add(2), 1}}, 3, with_byte(id(2), 1), 1, Error::Refused},
        {"role of a non-member", {}, 3, with_byte(id(2), 2), 1, Error::Refused},
        {"role set by an editor",
         {{add(2, Role::Editor), 1}, {add(3), 1}},
         3,
         with_byte(id(3), 2),
         2,
         Error::Refused},
        {"bad role byte", {{add(2), 1}}, 3, with_byte(id(2), 9), 1, Error::Format},

        {"member leaves", {{add(2), 1}}, 4, body_of(id(2)), 2, std::nullopt},
        {"owner removes", {{add(2), 1}}, 4, body_of(id(2)), 1, std::nullopt},
        {"member removes another",
         {{add(2), 1}, {add(3), 1}},
         4,
         body_of(id(3)),
         2,
         Error::Refused},
        {"not a member", {}, 4, body_of(id(2)), 1, Error::Refused},
        {"zero account removed", {}, 4, body_of(zero_id), 1, Error::Refused},
        {"long remove", {{add(2), 1}}, 4, with_byte(id(2), 0), 1, Error::Format},

        {"rekey", {}, 5, body_of(id(0x71)), 1, std::nullopt},
        {"rekey to the first root",
         {{Rekey{id(0x71)}, 1}},
         5,
         body_of(first_root),
         1,
         Error::Refused},
        {"rekey to an earlier root",
         {{Rekey{id(0x71)}, 1}, {Rekey{id(0x72)}, 1}},
         5,
         body_of(id(0x71)),
         1,
         Error::Refused},
        {"rekey to zero", {}, 5, body_of(zero_id), 1, Error::Refused},
        {"rekey by an editor",
         {{add(2, Role::Editor), 1}},
         5,
         body_of(id(0x71)),
         2,
         Error::Refused},

        {"close", {}, 6, empty, 1, std::nullopt},
        {"close by an editor", {{add(2, Role::Editor), 1}}, 6, empty, 2, Error::Refused},
        {"close with a body", {}, 6, Bytes{0}, 1, Error::Format},
        {"leaving after close", {{add(2), 1}, {Close{}, 1}}, 4, body_of(id(2)), 2, Error::Refused},
        {"close after close", {{Close{}, 1}}, 6, empty, 1, Error::Refused},

        {"tag first", {}, 7, with_byte(id(0xf0), 1), 1, std::nullopt},
        {"tag after an add", {{add(2), 1}}, 7, with_byte(id(0xf0), 1), 1, Error::Refused},
        {"second tag",
         {{FamilyTag{SpaceKind::Album, id(0xf0)}, 1}},
         7,
         with_byte(id(0xf0), 2),
         1,
         Error::Refused},
        {"tag by someone else", {}, 7, with_byte(id(0xf0), 1), 2, Error::Refused},
        {"zero family", {}, 7, with_byte(zero_id, 1), 1, Error::Format},
        {"kind 3", {}, 7, with_byte(id(0xf0), 3), 1, Error::Format},

        {"second genesis", {}, 1, cat({id(1), key(1), first_root}), 1, Error::Format},
        {"unknown type", {}, 8, empty, 1, Error::Format},
    };
    // build produces the prefix of each case and verify judges the chain, so the table tests the
    // walk and not append.
    expect_folds(cases, chain::kind_share, share_id, build, share_chain::verify);
}

TEST(ShareChain, GenesisRules) {
    auto key = identity(1).public_key();
    // Here zero ids count as Format, unlike the zero account of an Add, which is Refused. The last
    // row is well formed but signed by person 2, while the body names the key of person 1.
    const GenesisCase cases[] = {
        {"wrong type", 2, cat({id(1), key, first_root}), 1, Error::Format},
        {"short body", 1, cat({id(1), key}), 1, Error::Format},
        {"weak owner key", 1, cat({id(1), small_order_key(), first_root}), 1, Error::Format},
        {"zero owner", 1, cat({zero_id, key, first_root}), 1, Error::Format},
        {"zero root", 1, cat({id(1), key, zero_id}), 1, Error::Format},
        {"signed by someone else", 1, cat({id(1), key, first_root}), 2, Error::Refused},
    };
    expect_genesis(cases, chain::kind_share, share_id, share_chain::verify);
    // start applies the same zero checks before a link exists, and it also covers the share id,
    // which the bodies above do not contain.
    for (auto [s, o, r] :
         {std::tuple{zero_id, id(1), first_root}, std::tuple{share_id, zero_id, first_root},
          std::tuple{share_id, id(1), zero_id}})
        EXPECT_EQ(share_chain::start(s, o, identity(1), r).error(), Error::Format);
}

TEST(ShareChain, GenesisOnly) {
    auto s = fold({});
    EXPECT_EQ(s.share, share_id);
    EXPECT_EQ(s.root, first_root);
    EXPECT_EQ(s.key_version, 1u);
    // The owner is held apart from the members: access and keys are answered for id(1) although
    // this list is empty.
    EXPECT_TRUE(s.members.empty());
    EXPECT_EQ(s.author_keys(id(1)), std::vector{identity(1).public_key()});
    EXPECT_EQ(s.access(id(1)), Access::Owner);
    EXPECT_EQ(s.identity_key(id(1)), identity(1).public_key());
    EXPECT_FALSE(s.access(id(2)));
    EXPECT_FALSE(s.family);
    EXPECT_FALSE(s.closed);
}

TEST(ShareChain, FormerEditorStaysAttributable) {
    // Demoted and then removed, person 2 loses access, but content written as editor must still be
    // traceable, so the key stays in author_keys.
    auto s =
        fold({{add(2, Role::Editor), 1}, {SetRole{id(2), Role::Viewer}, 1}, {Remove{id(2)}, 1}});
    EXPECT_EQ(s.author_keys(id(2)), std::vector{identity(2).public_key()});
    EXPECT_EQ(s.identity_key(id(2)), identity(2).public_key());
    EXPECT_FALSE(s.access(id(2)));
    EXPECT_FALSE(s.member(id(2)));
}

TEST(ShareChain, AuthorKeysOfViewersAndReKeyedEditors) {
    // Person 3 leaves as an editor with key 3, returns as a viewer with key 4, and is then raised.
    // Having been an editor under both keys, the account has two author keys, while person 2, a
    // viewer throughout, has none.
    auto s = fold({{add(2), 1},
                   {add(3, Role::Editor), 1},
                   {Remove{id(3)}, 3},
                   {Add{{Role::Viewer, id(3), identity(4).public_key()}}, 1},
                   {SetRole{id(3), Role::Editor}, 1}});
    EXPECT_TRUE(s.author_keys(id(2)).empty());
    EXPECT_EQ(s.access(id(2)), Access::Viewer);
    auto want = std::vector{identity(3).public_key(), identity(4).public_key()};
    // author_keys returns sorted keys, and vector comparison depends on order, so the expected
    // pair is sorted as well.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(s.author_keys(id(3)), want);
    // Unlike author_keys, this gives the latest key alone.
    EXPECT_EQ(s.identity_key(id(3)), identity(4).public_key());
    EXPECT_EQ(s.access(id(3)), Access::Editor);
    EXPECT_EQ(s.member(id(3))->key, identity(4).public_key());
}

TEST(ShareChain, RekeysAndTag) {
    auto s = fold(
        {{FamilyTag{SpaceKind::Folder, id(0xf0)}, 1}, {Rekey{id(0x71)}, 1}, {Rekey{id(0x72)}, 1}});
    // The genesis is version 1 and each of the two rekeys adds one. roots keeps the earlier values
    // too, which is how a reused root is recognised.
    EXPECT_EQ(s.key_version, 3u);
    EXPECT_EQ(s.root, id(0x72));
    EXPECT_EQ(s.roots.size(), 3u);
    EXPECT_EQ(s.family, (FamilyTag{SpaceKind::Folder, id(0xf0)}));
    EXPECT_EQ(s.last_event, ShareEvent(Rekey{id(0x72)}));

    // Set by hand, since no chain could be built this long. One more rekey would wrap the version
    // to 0; it has to be refused with version and roots left as they were.
    s.key_version = std::numeric_limits<std::uint32_t>::max();
    const auto before = s;
    EXPECT_EQ(s.apply(Rekey{id(0x73)}, identity(1).public_key()).error(), Error::Refused);
    EXPECT_EQ(s.key_version, before.key_version);
    EXPECT_EQ(s.roots, before.roots);
}

TEST(ShareChain, AppendRefusesLikeTheWalkAndChangesNothing) {
    auto s = fold({{add(2, Role::Editor), 1}});
    const auto before = s;
    // Typed events take the place of raw bodies, so the bad role needs a cast. The errors match
    // those the walk gives for the same faults, so append does not produce a link that verify
    // would reject here.
    const AppendCase<ShareEvent> cases[] = {
        {"weak key", Add{{Role::Viewer, id(3), small_order_key()}}, 1, Error::Format},
        {"bad role", Add{{static_cast<Role>(3), id(3), identity(3).public_key()}}, 1,
         Error::Format},
        {"zero family", FamilyTag{SpaceKind::Album, zero_id}, 1, Error::Format},
        {"editor adds", add(3), 2, Error::Refused},
        {"editor closes", Close{}, 2, Error::Refused},
        {"late tag", FamilyTag{SpaceKind::Album, id(0xf0)}, 1, Error::Refused},
        {"zero account", Add{{Role::Viewer, zero_id, identity(3).public_key()}}, 1, Error::Refused},
    };
    expect_refused_appends(cases, s, share_chain::append);
    // Success leaves the state alone as well: the member is still listed and the head is the old
    // one. A caller has to apply the event and move the head itself, as build does.
    ASSERT_TRUE(share_chain::append(s, Remove{id(2)}, identity(2)));
    EXPECT_EQ(s.members, before.members);
    EXPECT_EQ(s.head, before.head);
}

}  // namespace share_chain_test_unit
