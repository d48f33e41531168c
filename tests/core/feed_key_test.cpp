/*
 * Checks how the key of a node is reached by unwrapping down a path of folders, and which feed
 * nodes count as well formed. Tree builds a real three-level chain of wraps; the tests open it
 * from the account key or, for a shared folder, from the share key, then damage single fields. A
 * path of the wrong shape is expected to give Error::Format, a wrap that does not open
 * Error::Verify. The last tests cover the field rules of remote and stored nodes, the range of
 * creation times and the change number of feed entries.
 */
#include <gtest/gtest.h>

#include <vector>

#include "feed/key.hpp"
#include "feed/nodes.hpp"
#include "keys.hpp"
#include "test_values.hpp"
#include "tree.hpp"
#include "wrap.hpp"

namespace feed_key_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::feed;

using test_support::filled_key;
using test_support::id;

namespace {

// A small tree: root R, folder F below it, file X below F, each key wrapped
// under its parent's key and bound to owner, node and parent.
struct Tree {
    Id owner = id(0x01);
    Key account_key = filled_key(0xA0);
    Key root_key = filled_key(0xA1), folder_key = filled_key(0xA2), file_key = filled_key(0xA3);
    Id root = id(0x10), folder = id(0x11), file = id(0x12);

    // Wraps plain with the key under and fills in the node around it. Callers may pass a wrong
    // under on purpose to get a wrap that is bound correctly but does not open.
    StoredNode stored(const Id& id, std::optional<Id> parent, bool is_folder, const Key& under,
                      const Key& plain) const {
        StoredNode n;
        n.id = id;
        n.parent = parent;
        n.folder = is_folder;
        n.change = 1;
        // A node without a parent is bound to zero_id in the parent's place, so a root's wrap does
        // not fit the same node placed below a folder.
        n.wrapped_key = *tree::wrap_node_key(under, plain, owner, id, parent.value_or(zero_id));
        return n;
    }
    // The order matters: each entry's wrap opens with the key of the entry before it, and the
    // root's with the account key.
    std::vector<StoredNode> path() const {
        return {stored(root, std::nullopt, true, account_key, root_key),
                stored(folder, root, true, root_key, folder_key),
                stored(file, folder, false, folder_key, file_key)};
    }
};

}  // namespace

TEST(NodeKey, ForPathOpensEachLevel) {
    Tree t;
    auto path = t.path();
    for (std::size_t len = 1; len <= path.size(); ++len) {
        auto k = NodeKey::for_path(t.owner, t.account_key, std::span(path).first(len));
        ASSERT_TRUE(k) << len;
        EXPECT_EQ(k->scope, Scope::Account);
        EXPECT_EQ(k->owner, t.owner);
        // The result stands for the last entry of the prefix. With all three entries that is the
        // file, so the folder field can hold a file's id.
        EXPECT_EQ(k->folder, path[len - 1].id);
        const Key* want[] = {&t.root_key, &t.folder_key, &t.file_key};
        EXPECT_TRUE(k->key == *want[len - 1]) << len;
    }
}

TEST(NodeKey, ForPathRefusals) {
    Tree t;
    struct Case {
        const char* what;
        std::vector<StoredNode> path;
        Error want;
    };
    // Each row starts from a fresh valid path and changes one entry, so the expected error has a
    // single cause.
    std::vector<Case> cases;
    cases.push_back({"empty", {}, Error::Format});
    {
        auto p = t.path();
        p[1].parent = id(0x77);
        cases.push_back({"second entry not below the first", p, Error::Format});
    }
    {
        auto p = t.path();
        p[1].folder = false;
        cases.push_back({"file before the last entry", p, Error::Format});
    }
    {
        auto p = t.path();
        p[0].parent = id(0x55);
        cases.push_back({"first entry not a root", p, Error::Format});
    }
    {
        auto p = t.path();
        p[2].parent = std::nullopt;
        cases.push_back({"second root in the path", p, Error::Format});
    }
    {
        auto p = t.path();
        p[1].id = zero_id;
        cases.push_back({"zero id", p, Error::Format});
    }
    {
        auto p = t.path();
        p[1].parent = p[1].id;
        cases.push_back({"own parent", p, Error::Format});
    }
    {
        auto p = t.path();
        p[2].wrapped_key[30] ^= 1;
        cases.push_back({"changed wrap", p, Error::Verify});
    }
    {
        auto p = t.path();
        // Owner, node and parent are those of the real file; only the wrapping key is the root's
        // instead of the folder's, so the shape passes and the unwrap fails.
        p[2].wrapped_key = t.stored(t.file, t.folder, false, t.root_key, t.file_key).wrapped_key;
        cases.push_back({"wrapped under another key", p, Error::Verify});
    }
    for (const auto& c : cases) {
        auto k = NodeKey::for_path(t.owner, t.account_key, c.path);
        ASSERT_FALSE(k) << c.what;
        EXPECT_EQ(k.error(), c.want) << c.what;
    }
    // The path and the account key are right, but the owner is bound into the wraps, so another
    // owner cannot open them.
    EXPECT_EQ(NodeKey::for_path(id(0x02), t.account_key, t.path()).error(), Error::Verify);
}

TEST(NodeKey, PathLengthLimit) {
    // 257 entries are allowed, 258 are not; both are checked before the
    // wraps, so bogus wraps fail the first only with Verify.
    std::vector<StoredNode> path(258);
    for (std::size_t i = 0; i < path.size(); ++i) {
        // i % 250 + 1 stays between 1 and 250, so it fits a byte. Entries 0 and 250 both start
        // from id(1); the first byte, 0 or 1, then tells them apart.
        path[i].id = id(static_cast<std::uint8_t>(i % 250 + 1));
        path[i].id[0] = static_cast<std::uint8_t>(i / 250);
        path[i].folder = true;
        if (i > 0) path[i].parent = path[i - 1].id;
    }
    // Supplies the owner and the account key; its own nodes are not used here.
    Tree t;
    EXPECT_EQ(NodeKey::for_path(t.owner, t.account_key, path).error(), Error::Format);
    EXPECT_EQ(NodeKey::for_path(t.owner, t.account_key, std::span(path).first(257)).error(),
              Error::Verify);
}

TEST(NodeKey, SharePath) {
    // The shared root's key is the share key; its children open under it.
    Tree t;
    Key share_key = t.root_key;
    Id share = id(0x33);
    auto path = t.path();
    // The root's wrap is blanked because a share path starts from share_key and does not need it.
    // The deeper wraps stay, as they are opened in turn.
    path[0].wrapped_key = {};

    auto alone =
        NodeKey::for_share_path(share, t.owner, t.root, share_key, std::span(path).first(1));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->scope, Scope::SharePath);
    EXPECT_EQ(alone->depth, 0u);
    EXPECT_EQ(alone->folder, t.root);
    EXPECT_EQ(alone->share, share);
    EXPECT_EQ(alone->root, t.root);
    EXPECT_TRUE(alone->key == share_key);

    auto deep = NodeKey::for_share_path(share, t.owner, t.root, share_key, path);
    ASSERT_TRUE(deep);
    // depth counts the levels below the shared root: 0 for the root alone, 2 for root, folder,
    // file.
    EXPECT_EQ(deep->depth, 2u);
    EXPECT_EQ(deep->folder, t.file);
    EXPECT_TRUE(deep->key == t.file_key);

    // Without its first entry the path starts at the folder, not at the root named in the call.
    // Naming the folder as root for the full path fails in the same way.
    EXPECT_EQ(NodeKey::for_share_path(share, t.owner, t.root, share_key, std::span(path).subspan(1))
                  .error(),
              Error::Format);
    EXPECT_EQ(NodeKey::for_share_path(share, t.owner, t.folder, share_key, path).error(),
              Error::Format);
    EXPECT_EQ(NodeKey::for_share_path(zero_id, t.owner, t.root, share_key, path).error(),
              Error::Format);
    // The first entry of a share path must have no parent, even when its id is the right root.
    auto with_parent = path;
    with_parent[0].parent = id(0x44);
    EXPECT_EQ(NodeKey::for_share_path(share, t.owner, t.root, share_key, with_parent).error(),
              Error::Format);
    EXPECT_EQ(NodeKey::for_share_path(share, t.owner, t.root, share_key, {}).error(),
              Error::Format);
}

TEST(NodeKey, TopLevels) {
    Tree t;
    // These two keys stand above the nodes, so there is no path to check and they come back
    // directly. folder is zero_id because no node has been entered yet.
    auto account = NodeKey::for_account(t.owner, t.account_key);
    EXPECT_EQ(account.scope, Scope::Account);
    EXPECT_EQ(account.folder, zero_id);
    EXPECT_TRUE(account.key == t.account_key);

    auto share = NodeKey::for_share(id(0x33), t.owner, t.root, t.root_key);
    EXPECT_EQ(share.scope, Scope::Share);
    EXPECT_EQ(share.folder, zero_id);
    EXPECT_EQ(share.root, t.root);
    EXPECT_EQ(share.owner, t.owner);
}

namespace {

// Copies the fields that a path entry and a local node have in common, so child can be tried on
// the wraps made by Tree.
LocalNode local_of(const StoredNode& s) {
    LocalNode n;
    n.id = s.id;
    n.parent = s.parent;
    n.folder = s.folder;
    n.wrapped_key = s.wrapped_key;
    n.change = s.change;
    return n;
}

}  // namespace

TEST(NodeKey, ChildOpensTheKeyOfADirectChild) {
    Tree t;
    auto path = t.path();
    Id share = id(0x33);
    auto above_account = NodeKey::for_account(t.owner, t.account_key);
    // The first two entries lead to the folder, so this key opens the file and nothing beside or
    // above it.
    auto at_folder = *NodeKey::for_path(t.owner, t.account_key, std::span(path).first(2));
    auto above_share = NodeKey::for_share(share, t.owner, t.root, t.root_key);
    auto shared_path = path;
    shared_path[0].wrapped_key = {};
    auto shared_root = *NodeKey::for_share_path(share, t.owner, t.root, t.root_key,
                                                std::span(shared_path).first(1));

    LocalNode root = local_of(path[0]), folder = local_of(path[1]), file = local_of(path[2]);
    LocalNode other_root = root;
    // Only the id differs from the real root, so a refusal can come from the id alone and not from
    // the parent or the wrap.
    other_root.id = id(0x66);
    LocalNode broken = file;
    // The changed byte leaves id and parent intact: the file still counts as a child of the
    // folder, and only the unwrap fails.
    broken.wrapped_key[40] ^= 1;

    // want is null in the rows that expect an error and is read only in the others. Below the
    // account a node must have no parent, below a folder its parent must be that folder, and a
    // share accepts just its own root. That root's wrap was made under the account key, so the
    // share key itself is the answer there.
    struct Case {
        const char* what;
        const NodeKey* key;
        const LocalNode* node;
        std::optional<Error> error;
        const Key* want;
    } cases[] = {
        {"account root", &above_account, &root, std::nullopt, &t.root_key},
        {"account refuses a node with a parent", &above_account, &folder, Error::Format, nullptr},
        {"folder's child", &at_folder, &file, std::nullopt, &t.file_key},
        {"not a child of the folder", &at_folder, &folder, Error::Format, nullptr},
        {"root below a folder", &at_folder, &root, Error::Format, nullptr},
        {"changed wrap", &at_folder, &broken, Error::Verify, nullptr},
        {"share root is the share key", &above_share, &root, std::nullopt, &t.root_key},
        {"share refuses another root", &above_share, &other_root, Error::Format, nullptr},
        {"share refuses a node with a parent", &above_share, &folder, Error::Format, nullptr},
        {"below the shared root", &shared_root, &folder, std::nullopt, &t.folder_key},
    };
    for (const auto& c : cases) {
        auto k = c.key->child(*c.node);
        if (c.error) {
            ASSERT_FALSE(k) << c.what;
            EXPECT_EQ(k.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(k) << c.what;
            EXPECT_TRUE(*k == *c.want) << c.what;
        }
    }
}

TEST(FeedNodes, Invariants) {
    // A valid file to start from: it has a version, a wrap of 72 bytes, a change above 0 and no
    // zero ids.
    RemoteNode file;
    file.id = id(1);
    file.parent = id(2);
    file.meta_version = id(3);
    file.current_version = id(4);
    file.wrapped_key = Bytes(72, 7);
    file.change = 1;
    EXPECT_TRUE(remote_node_ok(file, false));

    RemoteNode folder = file;
    folder.folder = true;
    // Files need a current version and folders must not have one, so turning the file into a
    // folder takes both changes.
    folder.current_version.reset();
    EXPECT_TRUE(remote_node_ok(folder, false));

    // Each change breaks one rule on a fresh copy of the valid file. "folder with version" sets
    // just the flag and so leaves the version behind.
    struct Case {
        const char* what;
        void (*change)(RemoteNode&);
    } broken[] = {
        {"file without version", [](RemoteNode& n) { n.current_version.reset(); }},
        {"folder with version", [](RemoteNode& n) { n.folder = true; }},
        {"zero version", [](RemoteNode& n) { n.current_version = zero_id; }},
        {"zero id", [](RemoteNode& n) { n.id = zero_id; }},
        {"zero meta version", [](RemoteNode& n) { n.meta_version = zero_id; }},
        {"zero parent", [](RemoteNode& n) { n.parent = zero_id; }},
        {"own parent", [](RemoteNode& n) { n.parent = n.id; }},
        {"change 0", [](RemoteNode& n) { n.change = 0; }},
        {"short wrap", [](RemoteNode& n) { n.wrapped_key.pop_back(); }},
        {"empty wrap", [](RemoteNode& n) { n.wrapped_key.clear(); }},
    };
    for (const auto& c : broken) {
        RemoteNode n = file;
        c.change(n);
        EXPECT_FALSE(remote_node_ok(n, false)) << c.what;
    }

    // Only a shared folder's root may come without a wrapped key.
    RemoteNode shared_root = folder;
    // The second argument of remote_node_ok says whether the node may be a shared folder's root,
    // which has no parent here and comes with an empty wrap.
    shared_root.parent.reset();
    shared_root.wrapped_key.clear();
    EXPECT_TRUE(remote_node_ok(shared_root, true));
    EXPECT_FALSE(remote_node_ok(shared_root, false));
    // The exception covers an empty wrap, not one of the wrong length: 71 bytes are refused even
    // for the shared root.
    shared_root.wrapped_key = Bytes(71, 0);
    EXPECT_FALSE(remote_node_ok(shared_root, true));

    // A stored node passes with nothing but an id set. A parent may be absent, but it must be
    // neither the node itself nor zero.
    StoredNode stored;
    stored.id = id(1);
    EXPECT_TRUE(stored_node_ok(stored));
    stored.parent = id(1);
    EXPECT_FALSE(stored_node_ok(stored));
    stored.parent = zero_id;
    EXPECT_FALSE(stored_node_ok(stored));
}

TEST(FeedNodes, CreatedMsRange) {
    // Zero and values above max_created_ms are dropped to nullopt, not clamped; 1 and the maximum
    // itself are kept.
    struct Case {
        std::optional<std::uint64_t> sent, kept;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {1, 1},
        {max_created_ms, max_created_ms},
        {max_created_ms + 1, std::nullopt},
        {UINT64_MAX, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(local_created_ms(c.sent), c.kept);
}

// Both kinds of entry yield a change number in either form: a live node gives its own change, also
// from inside a SharedNode, and a Gone gives the number stored beside its id.
TEST(FeedNodes, ChangeOfEntries) {
    RemoteNode n;
    n.change = 9;
    EXPECT_EQ(change_of(FeedEntry{n}), 9u);
    EXPECT_EQ(change_of(FeedEntry{Gone{id(1), 12}}), 12u);
    EXPECT_EQ(change_of(ShareEntry{SharedNode{n, true}}), 9u);
    EXPECT_EQ(change_of(ShareEntry{Gone{id(1), 4}}), 4u);
}

}  // namespace feed_key_test_unit
