/*
 * Checks moving a file between a member's own tree and a family space, in both directions. Two
 * tests follow a good move to the end: they open the rewrapped key with the target's key and send
 * the change through its byte form and back. Two table tests begin with a valid set of arguments,
 * spoil it row by row and name the error expected, which also fixes the order of the builders'
 * checks. The last test lets the random source fail. Ids are constants shared by all tests, while
 * keys are drawn anew.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "changes/pending.hpp"
#include "keys.hpp"
#include "random.hpp"
#include "random_sources.hpp"
#include "test_values.hpp"
#include "tree.hpp"

namespace changes_family_moves_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::changes;
using family::SpaceKind;
using feed::NodeKey;
using feed::Scope;
using test_support::id;

namespace {

// The moving member's account, and the member who hosts the space's tree.
const Id mover = id(0xa1);
// Has to differ from mover: the tables show a move refused when the space and the own tree have
// the same owner.
const Id host = id(0xb1);
const Id share = id(0x5a);
const Id space_root = id(0x70);
const Id own_folder = id(0x20);
const Id space_folder = id(0x30);
const Id file_id = id(0x21);

// Kind and the tagged flag are left to the caller because together they decide how deep a move
// into the space may go.
family_space::VerifiedSpace space(SpaceKind kind, bool tagged) {
    family_space::VerifiedSpace s;
    s.family = id(0xf0);
    s.share = share;
    s.root = space_root;
    s.owner = host;
    s.kind = kind;
    s.tagged = tagged;
    return s;
}

NodeKey own_key(const Id& folder) {
    NodeKey k = NodeKey::for_account(mover, *keys::random_key());
    // Only the folder is replaced, so the key stays one of the mover's account. Every call draws a
    // new key, so a second call for the same folder cannot open what the first one wrapped.
    k.folder = folder;
    return k;
}

// A folder of the space at `depth` levels below its root.
NodeKey space_key(const Id& folder, std::size_t depth) {
    NodeKey k = NodeKey::for_share(share, host, space_root, *keys::random_key());
    k.scope = Scope::SharePath;
    // Depth is taken from the caller and not derived from the folder, so a row can claim any depth
    // for the same folder id.
    k.depth = depth;
    k.folder = folder;
    return k;
}

// A file under the folder of `parent`, its key wrapped there.
feed::LocalNode file_in(const NodeKey& parent, const Key& node_key) {
    feed::LocalNode n;
    n.id = file_id;
    n.parent = parent.folder;
    // The owner bound into the wrap is the parent's: the host for a file in the space, the mover
    // for one in the own tree. The builders must open it with that same owner.
    n.wrapped_key = *tree::wrap_node_key(parent.key, node_key, parent.owner, n.id, parent.folder);
    n.metadata.name = "beach.jpg";
    n.metadata.media_type = "image/jpeg";
    n.current_version = id(0x22);
    n.change = 12;
    return n;
}

// One set of arguments for a builder, in the order of its signature. A case edits it in place
// before the call.
struct Move {
    family_space::VerifiedSpace space;
    NodeKey source;
    feed::LocalNode node;
    NodeKey target;
};

using Builder = Result<Pending> (*)(const family_space::VerifiedSpace&, const NodeKey&,
                                    const feed::LocalNode&, const NodeKey&);

// One table row: the edit to make on valid arguments and the error it must lead to. The text names
// the row when an expectation fails.
struct Case {
    const char* what;
    std::function<void(Move&)> change;
    std::optional<Error> want;  // none: built
};

void run_table(Builder build, const std::function<Move()>& fresh, std::span<const Case> cases) {
    for (const auto& c : cases) {
        // Made anew for each row, so the edit of one case cannot reach the next.
        Move m = fresh();
        c.change(m);
        // Copied after the edit, so the comparisons below show what the builder did to its
        // arguments and not what the case did.
        const Move before = m;
        auto r = build(m.space, m.source, m.node, m.target);
        if (c.want) {
            EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.want) << c.what;
        } else {
            EXPECT_TRUE(r) << c.what;
        }
        EXPECT_EQ(m.node, before.node) << c.what;
        EXPECT_EQ(m.space, before.space) << c.what;
    }
}

// ASSERT_TRUE leaves just this helper and not the calling test, which is why the callers use it as
// their last step.
void expect_reads_back(const Pending& p) {
    auto bytes = p.to_bytes();
    ASSERT_TRUE(bytes);
    auto read = Pending::from_bytes(*bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, p);
}

}  // namespace

TEST(FamilyMove, IntoASpace) {
    const Key node_key = *keys::random_key();
    const NodeKey source = own_key(own_folder);
    // One level down is the deepest place an untagged album accepts; the rules table has two
    // levels refused.
    const NodeKey target = space_key(space_folder, 1);
    const auto node = file_in(source, node_key);
    auto r = Pending::move_into_share(space(SpaceKind::Album, false), source, node, target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->f, 1);
    // The change is booked on the account whose tree the file leaves: the mover here, the host
    // when moving out. The operation itself names the other side.
    EXPECT_EQ(r->account, mover);
    EXPECT_EQ(r->node, file_id);
    EXPECT_EQ(r->if_change, 12u);
    EXPECT_FALSE(r->s);
    const auto& o = std::get<op::MoveIntoShare>(r->op);
    EXPECT_EQ(o.family, id(0xf0));
    EXPECT_EQ(o.share, share);
    EXPECT_EQ(o.owner, host);
    EXPECT_EQ(o.from, own_folder);
    EXPECT_EQ(o.to, space_folder);
    // The key now belongs to the host's tree, under the target folder.
    auto moved = tree::unwrap_node_key(target.key, o.wrapped_key, host, file_id, space_folder);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(equal_ct(moved->view(), node_key.view()));
    // Same key, bytes and ids, with just the owner changed, and it must not open. A builder that
    // wrapped for the source's owner would pass every other check on the ids and fail here.
    EXPECT_FALSE(tree::unwrap_node_key(target.key, o.wrapped_key, mover, file_id, space_folder));
    expect_reads_back(*r);
}

TEST(FamilyMove, OutOfASpace) {
    const Key node_key = *keys::random_key();
    const NodeKey source = space_key(space_folder, 2);
    const NodeKey target = own_key(own_folder);
    const auto node = file_in(source, node_key);
    auto r = Pending::move_out_of_share(space(SpaceKind::Folder, true), source, node, target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->account, host);
    EXPECT_EQ(r->node, file_id);
    EXPECT_EQ(r->if_change, 12u);
    EXPECT_EQ(r->s, share);
    const auto& o = std::get<op::MoveOutOfShare>(r->op);
    EXPECT_EQ(o.family, id(0xf0));
    EXPECT_EQ(o.account, mover);
    EXPECT_EQ(o.from, space_folder);
    EXPECT_EQ(o.to, own_folder);
    auto moved = tree::unwrap_node_key(target.key, o.wrapped_key, mover, file_id, own_folder);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(equal_ct(moved->view(), node_key.view()));
    expect_reads_back(*r);
}

TEST(FamilyMove, IntoASpaceRules) {
    auto fresh = [] {
        const Key node_key = *keys::random_key();
        NodeKey source = own_key(own_folder);
        auto node = file_in(source, node_key);
        return Move{space(SpaceKind::Folder, false), std::move(source), std::move(node),
                    space_key(space_folder, 3)};
    };
    // Both values are captured by copy because the returned function outlives this call. An
    // untagged album takes depth 0 and 1, a tagged one depth 0 alone.
    auto album = [](bool tagged, std::size_t depth) {
        return [=](Move& m) {
            m.space = space(SpaceKind::Album, tagged);
            m.target.depth = depth;
        };
    };
    const Case cases[] = {
        {"folder space, any depth", [](Move&) {}, std::nullopt},
        {"listed album at its root", album(false, 0), std::nullopt},
        {"listed album one level down", album(false, 1), std::nullopt},
        {"listed album two levels down", album(false, 2), Error::Refused},
        {"tagged album at its root", album(true, 0), std::nullopt},
        {"tagged album one level down", album(true, 1), Error::Refused},
        {"album through a share-scope key",
         [&](Move& m) {
             // Depth 0 would be accepted, so the refusal comes from the scope set next.
             album(false, 0)(m);
             m.target.scope = Scope::Share;
         },
         Error::Refused},
        {"no change yet", [](Move& m) { m.node.change = 0; }, Error::Refused},
        {"no change yet comes first",
         [](Move& m) {
             // On its own the scope below gives Format, so Refused proves that the missing change
             // is noticed first.
             m.node.change = 0;
             m.source.scope = Scope::SharePath;
         },
         Error::Refused},
        {"source not the account's tree", [](Move& m) { m.source.scope = Scope::SharePath; },
         Error::Format},
        {"target in the account's tree", [](Move& m) { m.target.scope = Scope::Account; },
         Error::Format},
        {"target in another share", [](Move& m) { m.target.share = id(0x5b); }, Error::Format},
        {"target tree of another owner", [](Move& m) { m.target.owner = id(0xb2); }, Error::Format},
        {"key mismatch before structure",
         [](Move& m) {
             // A folder alone gives Refused and a foreign owner Format. Format wins, so the keys
             // are matched before the node's shape is looked at.
             m.node.folder = true;
             m.target.owner = id(0xb2);
         },
         Error::Format},
        {"node without parent", [](Move& m) { m.node.parent.reset(); }, Error::Refused},
        {"space hosted by the mover",
         [](Move& m) {
             // Both owners have to change together; with one of them left, the mismatch between
             // space and target would give Format instead.
             m.space.owner = mover;
             m.target.owner = mover;
         },
         Error::Refused},
        {"a folder", [](Move& m) { m.node.folder = true; }, Error::Refused},
        {"target above the space's root", [](Move& m) { m.target.folder = Id{}; }, Error::Refused},
        {"target is the node", [](Move& m) { m.target.folder = file_id; }, Error::Refused},
        {"node under another folder", [](Move& m) { m.node.parent = id(0x29); }, Error::Format},
        {"node key does not open", [](Move& m) { m.source.key = *keys::random_key(); },
         Error::Verify},
    };
    run_table(&Pending::move_into_share, fresh, cases);
}

TEST(FamilyMove, OutOfASpaceRules) {
    auto fresh = [] {
        const Key node_key = *keys::random_key();
        NodeKey source = space_key(space_folder, 1);
        auto node = file_in(source, node_key);
        // The source sits one level down in a tagged album, a depth refused as a target. Leaving
        // is not bound by depth, as the first row shows with 7.
        return Move{space(SpaceKind::Album, true), std::move(source), std::move(node),
                    own_key(own_folder)};
    };
    const Case cases[] = {
        {"from a tagged album, any depth", [](Move& m) { m.source.depth = 7; }, std::nullopt},
        {"no change yet", [](Move& m) { m.node.change = 0; }, Error::Refused},
        {"source in the account's tree", [](Move& m) { m.source.scope = Scope::Account; },
         Error::Format},
        {"source of another share", [](Move& m) { m.source.share = id(0x5b); }, Error::Format},
        {"source tree of another owner", [](Move& m) { m.source.owner = id(0xb2); }, Error::Format},
        {"target in a share", [](Move& m) { m.target.scope = Scope::SharePath; }, Error::Format},
        {"node without parent", [](Move& m) { m.node.parent.reset(); }, Error::Refused},
        {"into the host's own tree", [](Move& m) { m.target.owner = host; }, Error::Refused},
        {"a folder", [](Move& m) { m.node.folder = true; }, Error::Refused},
        {"target at the account's top", [](Move& m) { m.target.folder = Id{}; }, Error::Refused},
        {"target is the node", [](Move& m) { m.target.folder = file_id; }, Error::Refused},
        {"node key does not open", [](Move& m) { m.source.key = *keys::random_key(); },
         Error::Verify},
    };
    run_table(&Pending::move_out_of_share, fresh, cases);
}

TEST(FamilyMove, RandomSourceFails) {
    const Key node_key = *keys::random_key();
    const NodeKey own = own_key(own_folder);
    const NodeKey in_space = space_key(space_folder, 0);
    const auto mine = file_in(own, node_key);
    const auto theirs = file_in(in_space, node_key);
    test_support::FailingSource failing;
    // Goes in after the keys and files are made, since random_key is dereferenced above and has to
    // return a value.
    random::ScopedSource scoped(failing);
    // A folder space accepts any depth and all else is valid, so the failure can come only from
    // drawing random bytes for the new wrap.
    EXPECT_EQ(Pending::move_into_share(space(SpaceKind::Folder, true), own, mine, in_space).error(),
              Error::Random);
    EXPECT_EQ(
        Pending::move_out_of_share(space(SpaceKind::Folder, true), in_space, theirs, own).error(),
        Error::Random);
}

}  // namespace changes_family_moves_test_unit
