/*
 * Feeds a MemberTree with nodes sealed and wrapped as a share's owner would do it, then reads back
 * what its index holds and which keys it derives. ShareWorld builds the nodes with the real core
 * functions, so a tampered node is wrong only in what the test changed. The tree takes nodes in
 * three ways: apply admits them in memory, place also writes the index file, and open returns the
 * decoded node without storing it. Nodes whose parent is unknown are deferred and tried again in
 * later admissions. The last test covers the index lock, which stays broken once a callback has
 * thrown.
 */
#include "share/tree.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/support/language.hpp"
#include "desktop/support/tree_world.hpp"
#include "feed/run.hpp"
#include "i18n/i18n.hpp"
#include "meta.hpp"
#include "tree.hpp"

namespace share_tree_test_unit {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
using core::Id;
using core::Key;
using core::feed::LocalNode;
using core::feed::NodeKey;
using core::feed::RemoteNode;
using ridez_desktop::api::ApiError;
using ridez_desktop::index::Index;
using ridez_desktop::share::MemberTree;
using ridez_desktop::testing::TreeWorld;

namespace {

Id id(std::uint32_t n) {
    return TreeWorld::id(n);
}

// The owner's side of a shared folder: node 1 is the root, whose key is the
// share key; every other node is wrapped under its parent's key.
struct ShareWorld {
    // These numbers lie far above the node numbers the tests use, so no node shares an id with the
    // share or the owner, or a key with the root.
    Id share = id(0x5E000001);
    Id owner = id(0xF0000001);
    Id root = id(1);
    Key share_key = TreeWorld::key_of(id(0x5E0000FF));

    Key key_of(const Id& node) const { return node == root ? share_key : TreeWorld::key_of(node); }

    // The ids and the metadata version are set first because wrapping and sealing take them as
    // input. A test that alters one of them afterwards gets a node that no longer passes the
    // tree's checks.
    RemoteNode node(std::uint32_t n, std::optional<std::uint32_t> parent, bool folder,
                    std::uint64_t change = 1) const {
        RemoteNode r;
        r.id = id(n);
        if (parent) r.parent = id(*parent);
        r.folder = folder;
        // The offsets keep the ids of a node and its versions apart: node 5 gets metadata version
        // 0x10000005 and, if it is a file, content version 0x20000005.
        r.meta_version = id(n + 0x10000000);
        r.change = change;
        r.changed_by.fill(0xCB);
        r.created_ms = 1'600'000'000'000 + n;
        if (!folder) r.current_version = id(n + 0x20000000);
        const Key key = key_of(r.id);
        // A node without a parent has no key to be wrapped under, so its wrapped key is left
        // unset; a member gets the root's key as the share key.
        if (parent) {
            // The wrap covers the parent's key, the owner and the ids of both nodes, so it fits
            // only this node in this place.
            auto wrapped =
                core::tree::wrap_node_key(key_of(*r.parent), key, owner, r.id, *r.parent);
            r.wrapped_key.assign(wrapped->begin(), wrapped->end());
        }
        r.metadata = *core::meta::seal(key, r.id, r.meta_version, TreeWorld::metadata(n, folder));
        return r;
    }
    RemoteNode folder(std::uint32_t n, std::optional<std::uint32_t> parent,
                      std::uint64_t change = 1) const {
        return node(n, parent, true, change);
    }
    RemoteNode file(std::uint32_t n, std::uint32_t parent, std::uint64_t change = 1) const {
        return node(n, parent, false, change);
    }

    MemberTree tree(Index index) const {
        return MemberTree(share, owner, root, share_key, std::move(index));
    }
    MemberTree memory_tree() const { return tree(Index::memory(share, Key{})); }
};

// The prefix differs from the one in the sync tests, so tests of the same name would still get
// separate directories.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("share-tree-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Also false when the index lock is broken, as the lookup then fails; the lock test therefore
// compares the errors themselves.
bool has(MemberTree& tree, std::uint32_t n) {
    auto found = tree.local(id(n));
    return found && found->has_value();
}

std::size_t stored(MemberTree& tree) {
    return *tree.with_index([](Index& index) { return index.nodes().size(); });
}

std::size_t deferred(MemberTree& tree) {
    return *tree.with_index([](Index& index) { return index.deferred().size(); });
}

// An exception that leaves a with_index callback marks the lock as broken, and later calls that
// need the index fail. The exception itself still reaches the caller, so it is caught here.
void break_lock(MemberTree& tree) {
    try {
        (void)tree.with_index([](Index&) -> int { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
}

// Read from the same translation entry as the error, so the comparison does not depend on the
// language in use.
std::string lock_text() {
    return std::string(ridez_desktop::i18n::t("common.lock"));
}

}  // namespace

TEST(MemberTree, AdmitsNodesIntoItsIndex) {
    ShareWorld w;
    MemberTree tree = w.memory_tree();
    EXPECT_EQ(tree.base(), "/v1/shares/TgAAAAAAAAAAAAAAXgAAAQ");

    // Children before their parents in one admission: the applier orders them.
    auto entered = tree.apply({w.file(4, 3), w.folder(3, 1), w.folder(1, std::nullopt)});
    ASSERT_TRUE(entered) << entered.error().kind().index();
    EXPECT_TRUE(entered->empty());
    for (std::uint32_t n : {1, 3, 4}) EXPECT_TRUE(has(tree, n)) << n;

    auto file = tree.node(id(4));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent, id(3));
    EXPECT_EQ(file->metadata, TreeWorld::metadata(4, false));
    // The two lookups report a missing node differently: node fails with 404, while local succeeds
    // with an empty optional.
    EXPECT_EQ(tree.node(id(9)).error(), ApiError::http(404, "not_found"));
    auto missing = tree.local(id(9));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    // An older copy of a stored node changes nothing; a newer one replaces it.
    ASSERT_TRUE(tree.apply({w.file(4, 1, 5)}));
    EXPECT_EQ(tree.node(id(4))->parent, id(1));
    ASSERT_TRUE(tree.apply({w.file(4, 3, 2)}));
    EXPECT_EQ(tree.node(id(4))->parent, id(1));
}

// The zero id asks for the share itself and yields the share key with scope Share. The id of a
// node makes the tree climb the stored parents to the root and unwrap keys on the way down, which
// needs every row in between.
TEST(MemberTree, NodeKeysDescendFromTheShareKey) {
    ShareWorld w;
    MemberTree tree = w.memory_tree();

    // The top of the share needs no index.
    auto top = tree.node_key(core::zero_id);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->scope, core::feed::Scope::Share);
    EXPECT_EQ(top->key, w.share_key);
    EXPECT_EQ(top->share, w.share);
    EXPECT_EQ(top->owner, w.owner);
    EXPECT_EQ(top->root, w.root);

    ASSERT_TRUE(
        tree.apply({w.folder(1, std::nullopt), w.folder(2, 1), w.folder(3, 2), w.file(4, 3)}));
    struct Case {
        std::uint32_t n;
        std::size_t depth;
    };
    // Depth counts the steps up to the root: 0 for node 1, which has the share key itself, and 3
    // for node 4 by way of 3 and 2.
    for (const Case c : {Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{4, 3}}) {
        auto key = tree.node_key(id(c.n));
        ASSERT_TRUE(key) << c.n;
        EXPECT_EQ(key->scope, core::feed::Scope::SharePath) << c.n;
        EXPECT_EQ(key->depth, c.depth) << c.n;
        EXPECT_EQ(key->folder, id(c.n));
        EXPECT_EQ(key->key, w.key_of(id(c.n))) << c.n;
    }

    EXPECT_EQ(tree.node_key(id(9)).error(), ApiError::http(404, "not_found"));
    // A row whose parent is missing from the index has no path to the root.
    ASSERT_TRUE(tree.with_index([&](Index& index) { index.remove(id(2)); }));
    EXPECT_EQ(tree.node_key(id(4)).error(), ApiError::http(404, "not_found"));
    EXPECT_TRUE(tree.node_key(id(1)));
}

// A row put straight into the index skips the checks of apply. node_key still notices it, because
// it unwraps the stored key itself and does not rely on the row having been checked on admission.
TEST(MemberTree, NodeKeyRefusesARowWrappedUnderAnotherKey) {
    ShareWorld w;
    MemberTree tree = w.memory_tree();
    ASSERT_TRUE(tree.apply({w.folder(1, std::nullopt), w.folder(2, 1)}));
    // The stored row of node 2 is replaced by one wrapped under a foreign key.
    ASSERT_TRUE(tree.with_index([&](Index& index) {
        // Starting from the stored row leaves everything but the wrapped key as it was, so the
        // foreign key is the only possible cause of the error.
        auto row = ridez_desktop::index::NodeRow::from_local(*index.local(id(2)));
        auto wrapped = core::tree::wrap_node_key(TreeWorld::key_of(id(77)), w.key_of(id(2)),
                                                 w.owner, id(2), id(1));
        row.wrapped_key.assign(wrapped->begin(), wrapped->end());
        index.put(std::move(row));
    }));
    auto key = tree.node_key(id(2));
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().is<ApiError::Core>());
}

// A call to open can end in three ways: the decoded node, an empty optional if the parent is not
// in the index, or an error for a node that fails the checks, as the hostile cases below show.
TEST(MemberTree, OpenLeavesTheIndexAlone) {
    ShareWorld w;
    MemberTree tree = w.memory_tree();
    ASSERT_TRUE(tree.apply({w.folder(1, std::nullopt)}));

    auto opened = tree.open(w.file(5, 1));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->has_value());
    EXPECT_EQ((*opened)->id, id(5));
    EXPECT_EQ((*opened)->metadata, TreeWorld::metadata(5, false));
    EXPECT_FALSE(has(tree, 5));
    EXPECT_EQ(stored(tree), 1u);

    // A node that would be deferred gives nothing, and is not recorded.
    auto orphan = tree.open(w.file(6, 3));
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->has_value());
    EXPECT_EQ(deferred(tree), 0u);
}

TEST(MemberTree, PlaceWritesTheIndexAndApplyDoesNot) {
    ShareWorld w;
    TempDir dir;
    // The directory named tree does not exist yet, so the first write has to create it.
    const fs::path file = dir.path / "tree" / "index.qel";
    const Key index_key = TreeWorld::key_of(id(0x1D));
    auto opened = Index::open(file, w.share, index_key);
    ASSERT_TRUE(opened);
    MemberTree tree = w.tree(std::move(*opened));

    ASSERT_TRUE(tree.apply({w.folder(1, std::nullopt)}));
    EXPECT_FALSE(fs::exists(file));
    // The file receives the whole index and not just the placed node, which is why folder 1, so
    // far only in memory, is found after reopening.
    ASSERT_TRUE(tree.place(w.file(2, 1)));
    ASSERT_TRUE(fs::exists(file));

    auto again = Index::open(file, w.share, index_key);
    ASSERT_TRUE(again);
    MemberTree reopened = w.tree(std::move(*again));
    EXPECT_TRUE(has(reopened, 1));
    EXPECT_TRUE(has(reopened, 2));
    // Deriving the key shows that the parent and the wrapped key were stored as well; the share
    // key is not read from the file but handed to the new tree.
    EXPECT_TRUE(reopened.node_key(id(2)));
}

TEST(MemberTree, DeferredNodesArePlacedWhenTheirParentArrives) {
    ShareWorld w;
    MemberTree tree = w.memory_tree();
    ASSERT_TRUE(tree.apply({w.folder(1, std::nullopt)}));
    // Folder 3 and what hangs below it arrive before folder 3's parent.
    ASSERT_TRUE(tree.apply({w.folder(3, 2), w.file(4, 3)}));
    EXPECT_FALSE(has(tree, 3));
    EXPECT_FALSE(has(tree, 4));
    EXPECT_EQ(deferred(tree), 2u);

    // One admission frees both: with 2 in place folder 3 can be placed, and with 3 in place file 4
    // can follow.
    ASSERT_TRUE(tree.apply({w.folder(2, 1)}));
    for (std::uint32_t n : {2, 3, 4}) EXPECT_TRUE(has(tree, n)) << n;
    EXPECT_EQ(deferred(tree), 0u);
}

TEST(MemberTree, DeferredPassesStopAfterSixtyFour) {
    ShareWorld w;
    MemberTree tree = w.memory_tree();
    ASSERT_TRUE(tree.apply({w.folder(1, std::nullopt)}));
    // A chain 1 <- 10 <- 11 <- ... <- 79, each link deferred in an admission
    // of its own, so each deferred pass frees one more level.
    constexpr std::uint32_t first = 10, last = 79;
    // Sends 79 down to 11, which makes 69 nodes. Node 10 is held back, so none of them has a path
    // to the root and all are deferred.
    for (std::uint32_t n = last; n > first; --n) ASSERT_TRUE(tree.apply({w.folder(n, n - 1)}));
    EXPECT_EQ(deferred(tree), last - first);

    // Node 10 is placed by the admission itself, and passes 1 to 64 place 11 to 74. Nodes 75 to 79
    // are left, which are the five that last - reached stands for.
    ASSERT_TRUE(tree.apply({w.folder(first, 1)}));
    // The admission placed its own node, then 64 passes one level each.
    const std::uint32_t reached = first + 64;
    for (std::uint32_t n = first; n <= reached; ++n) ASSERT_TRUE(has(tree, n)) << n;
    EXPECT_FALSE(has(tree, reached + 1));
    EXPECT_EQ(deferred(tree), last - reached);

    // The next admission goes on where the last one stopped.
    ASSERT_TRUE(tree.apply({w.file(5, 1)}));
    for (std::uint32_t n = reached + 1; n <= last; ++n) EXPECT_TRUE(has(tree, n)) << n;
    EXPECT_EQ(deferred(tree), 0u);
}

TEST(MemberTree, MoreDeferredNodesThanOneApplierRunTakes) {
    ShareWorld w;
    MemberTree tree = w.memory_tree();
    ASSERT_TRUE(tree.apply({w.folder(1, std::nullopt)}));
    // 2,500 files wait for folder 2, in admissions the applier takes.
    const std::uint32_t count = 2 * core::feed::max_run_entries + 500;
    std::vector<RemoteNode> batch;
    for (std::uint32_t n = 0; n < count; ++n) {
        batch.push_back(w.file(1000 + n, 2));
        if (batch.size() == 500) {
            ASSERT_TRUE(tree.apply(std::exchange(batch, {})));
        }
    }
    EXPECT_EQ(deferred(tree), count);

    // This single admission has to place all 2,500 waiting files. A run takes at most 1,000
    // entries, so the tree must split them over at least three runs.
    ASSERT_TRUE(tree.apply({w.folder(2, 1)}));
    EXPECT_EQ(deferred(tree), 0u);
    // The two extra rows are the root and folder 2.
    EXPECT_EQ(stored(tree), count + 2);
    EXPECT_TRUE(has(tree, 1000));
    EXPECT_TRUE(has(tree, 1000 + count - 1));
    // Later admissions work as before.
    ASSERT_TRUE(tree.apply({w.file(7, 2)}));
    EXPECT_TRUE(has(tree, 7));
}

TEST(MemberTree, HostileNodesAreRefusedWithNothingPlaced) {
    ShareWorld w;
    struct Case {
        const char* name;
        std::vector<RemoteNode> nodes;
    };
    // Node 6 with the sealed metadata of node 5; then with everything of node 5 but its id.
    RemoteNode metadata = w.file(6, 2);
    // Version and sealed bytes are taken together, so they fit each other; what does not fit is
    // node 6, whose id and key differ from those used in sealing.
    metadata.meta_version = w.file(5, 2).meta_version;
    metadata.metadata = w.file(5, 2).metadata;
    RemoteNode copied = w.file(5, 2);
    // Everything still belongs to node 5, and its key was wrapped for that id, so the changed id
    // alone breaks the node.
    copied.id = id(6);
    RemoteNode foreign = w.file(6, 2);
    {
        // Owner and ids are right here; only the key used for wrapping is not that of folder 2.
        auto wrapped = core::tree::wrap_node_key(TreeWorld::key_of(id(77)), w.key_of(id(6)),
                                                 w.owner, id(6), id(2));
        foreign.wrapped_key.assign(wrapped->begin(), wrapped->end());
    }
    // A file directly under the root, its key wrapped under a key of the server's own.
    RemoteNode under_root = w.file(6, 1);
    {
        auto wrapped = core::tree::wrap_node_key(TreeWorld::key_of(id(78)), w.key_of(id(6)),
                                                 w.owner, id(6), id(1));
        under_root.wrapped_key.assign(wrapped->begin(), wrapped->end());
    }
    // A top folder that is not the root, with a node under it.
    RemoteNode outside = w.folder(8, std::nullopt);
    // The root moved under one of its own folders.
    RemoteNode root_moved = w.folder(1, 2, 9);
    RemoteNode wrong_owner = w.file(6, 2);
    {
        // Both keys and both ids are right, which leaves the owner id as the only difference.
        auto wrapped = core::tree::wrap_node_key(w.key_of(id(2)), w.key_of(id(6)), id(0xF0000009),
                                                 id(6), id(2));
        wrong_owner.wrapped_key.assign(wrapped->begin(), wrapped->end());
    }
    // A valid file 7 comes first in three cases, to show that one bad node refuses the whole
    // admission and not just itself. The moved root has change 9, above the stored 1, so it is
    // really examined and not skipped as an older copy.
    const Case cases[] = {
        {"another node's metadata", {w.file(7, 2), metadata}},
        {"another node's sealed record", {w.file(7, 2), copied}},
        {"wrapped under a foreign key", {w.file(7, 2), foreign}},
        {"wrapped under a server key below the root", {under_root}},
        {"wrapped for another owner", {wrong_owner}},
        {"a parent outside the root", {outside, w.file(9, 8)}},
        {"a root of another id", {w.folder(8, std::nullopt)}},
        {"the root under a folder", {root_moved}},
    };
    for (const Case& c : cases) {
        MemberTree tree = w.memory_tree();
        ASSERT_TRUE(tree.apply({w.folder(1, std::nullopt), w.folder(2, 1), w.file(5, 2)}));
        auto applied = tree.apply(c.nodes);
        ASSERT_FALSE(applied) << c.name;
        EXPECT_TRUE(applied.error().is<ApiError::Core>()) << c.name;
        // open and place take a single node, so they are tried only where the case does not depend
        // on a second one.
        if (c.nodes.size() == 1) {
            EXPECT_FALSE(tree.open(c.nodes.front())) << c.name;
            EXPECT_FALSE(tree.place(c.nodes.front())) << c.name;
        }
        // The three rows are those of the setup: 1, 2 and 5. Nothing of a refused admission may
        // remain, not even as a deferred node.
        EXPECT_EQ(stored(tree), 3u) << c.name;
        EXPECT_EQ(deferred(tree), 0u) << c.name;
        EXPECT_EQ(tree.node(id(1))->parent, std::nullopt) << c.name;
        for (std::uint32_t n : {6, 7, 8, 9}) {
            EXPECT_FALSE(has(tree, n)) << c.name << " " << n;
        }
    }

    // A node under a parent the share does not hold waits; it is not placed.
    MemberTree tree = w.memory_tree();
    ASSERT_TRUE(tree.apply({w.folder(1, std::nullopt)}));
    // In the case above, folder 8 came along as a second top folder and the pair was refused. Here
    // 8 is merely unknown, which is no error, since it may still arrive.
    ASSERT_TRUE(tree.apply({w.file(9, 8)}));
    EXPECT_FALSE(has(tree, 9));
    EXPECT_EQ(stored(tree), 1u);
    EXPECT_FALSE(tree.node_key(id(9)));
}

TEST(MemberTree, BrokenIndexLock) {
    ShareWorld w;
    MemberTree tree = w.memory_tree();
    ASSERT_TRUE(tree.apply({w.folder(1, std::nullopt), w.file(2, 1)}));
    tree.note_authors(ridez_desktop::wire::AuthorPair{id(2), id(0xA1)});
    EXPECT_EQ(*tree.with_index([](Index& index) { return index.author(id(2)); }), id(0xA1));
    // A pair without an author clears the one stored before. This also covers the form that takes
    // a list of pairs.
    tree.note_authors(std::vector{ridez_desktop::wire::AuthorPair{id(2), std::nullopt}});
    EXPECT_EQ(*tree.with_index([](Index& index) { return index.author(id(2)); }), std::nullopt);

    break_lock(tree);
    const ApiError broken = ApiError::message(lock_text());
    EXPECT_EQ(tree.local(id(2)).error(), broken);
    EXPECT_EQ(tree.node(id(2)).error(), broken);
    EXPECT_EQ(tree.node_key(id(2)).error(), broken);
    EXPECT_EQ(tree.open(w.file(3, 1)).error(), broken);
    EXPECT_EQ(tree.apply({w.file(3, 1)}).error(), broken);
    EXPECT_EQ(tree.place(w.file(3, 1)).error(), broken);
    // The callback must not run at all, as the holder that threw may have left the index half
    // changed.
    bool ran = false;
    EXPECT_EQ(tree.with_index([&](Index&) { ran = true; }).error(), broken);
    EXPECT_FALSE(ran);
    // Neither records nor fails.
    tree.note_authors(ridez_desktop::wire::AuthorPair{id(2), id(0xA2)});
    // What needs no index still works.
    EXPECT_TRUE(tree.node_key(core::zero_id));
    // An admission of nothing succeeds even now, so it has to return before it needs the index.
    EXPECT_EQ(tree.apply({}), std::vector<Id>());
}

}  // namespace share_tree_test_unit
