/*
 * Builds pending changes from keys and local nodes, then checks both what they hold and the HTTP
 * request they turn into. The builder tests use random keys, so they cannot compare ciphertext;
 * they unwrap the node key and open the sealed metadata instead. The request test skips the
 * builders and fills Pending by hand with fixed ids and bytes, which lets it compare method, path
 * and JSON body as exact text. Errors matter as much as results: Refused and Format are told apart
 * throughout.
 */
#include <gtest/gtest.h>

#include "change_support.hpp"
#include "changes/pending.hpp"
#include "keys.hpp"
#include "prim/base64.hpp"
#include "test_values.hpp"
#include "tree.hpp"

namespace changes_build_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::changes;
using feed::NodeKey;

using test_support::id;
using namespace change_support;
using change_support::share;

namespace {

// A node under `parent`, with its key wrapped there.
feed::LocalNode child_of(const NodeKey& parent, const Id& id, Key& node_key) {
    feed::LocalNode n;
    n.id = id;
    n.parent = parent.folder;
    n.folder = true;
    // The plain key goes out through the reference, so a test can open new metadata with it or
    // compare it with a rewrapped key.
    node_key = *keys::random_key();
    n.wrapped_key = *tree::wrap_node_key(parent.key, node_key, parent.owner, id, parent.folder);
    n.metadata.name = "Holiday";
    n.metadata.media_type = "inode/directory";
    n.metadata.modified_ms = 99;
    // Has to be nonzero: the Rename test shows that a node with change 0 is refused. The 12 comes
    // back as if_change.
    n.change = 12;
    return n;
}

std::string b64(ByteView b) {
    return prim::base64url(b);
}

}  // namespace

TEST(ChangeBuild, CreateFolder) {
    const NodeKey top = NodeKey::for_account(account, *keys::random_key());
    auto at_top = Pending::create_folder(top, "Docs", 5);
    ASSERT_TRUE(at_top);
    const auto& o = std::get<op::CreateFolder>(at_top->op);
    EXPECT_FALSE(o.parent);
    EXPECT_FALSE(at_top->s);
    EXPECT_EQ(at_top->account, account);
    EXPECT_EQ(at_top->if_change, 0u);
    EXPECT_EQ(o.wrapped_key.size(), 72u);
    // At the account's top the change has no parent, yet the wrap still needs a parent id, and
    // zero_id takes that place. Both spellings of "top" have to agree or the key does not open.
    auto node_key = tree::unwrap_node_key(top.key, o.wrapped_key, account, at_top->node, zero_id);
    ASSERT_TRUE(node_key);
    auto m = meta::open(*node_key, at_top->node, o.meta_version, o.metadata);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "Docs");
    EXPECT_EQ(m->media_type, "inode/directory");
    EXPECT_EQ(m->modified_ms, 5);
    EXPECT_TRUE(Pending::from_bytes(*at_top->to_bytes()));

    // Equal input must still give a new node id and different sealed bytes, so nothing here may be
    // derived from the name and time alone.
    auto again = Pending::create_folder(top, "Docs", 5);
    ASSERT_TRUE(again);
    EXPECT_NE(again->node, at_top->node);
    EXPECT_NE(std::get<op::CreateFolder>(again->op).metadata, o.metadata);

    const NodeKey inside = folder_key(id(0x71), feed::Scope::SharePath);
    auto shared = Pending::create_folder(inside, "Docs", 5);
    ASSERT_TRUE(shared);
    EXPECT_EQ(std::get<op::CreateFolder>(shared->op).parent, id(0x71));
    EXPECT_EQ(shared->s, share);

    // A share key with an empty folder id lies above the share's root, where nothing can be
    // created.
    const NodeKey above = folder_key(Id{}, feed::Scope::Share);
    EXPECT_EQ(Pending::create_folder(above, "Docs", 5).error(), Error::Refused);
    EXPECT_EQ(Pending::create_folder(top, "a/b", 5).error(), Error::Format);
    EXPECT_TRUE(Pending::create_folder(top, std::string(255, 'x'), 5));
}

// A root is built from the account's top key. The two other keys tried, a folder key and a share
// key, give Format, whereas create_folder answers that same share key with Refused.
TEST(ChangeBuild, CreateRoot) {
    const NodeKey top = NodeKey::for_account(account, *keys::random_key());
    auto r = Pending::create_root(top, roots::Root::Photos, 7);
    ASSERT_TRUE(r);
    EXPECT_FALSE(std::get<op::CreateFolder>(r->op).parent);
    EXPECT_EQ(Pending::create_root(folder_key(id(3)), roots::Root::Photos, 7).error(),
              Error::Format);
    EXPECT_EQ(
        Pending::create_root(folder_key(Id{}, feed::Scope::Share), roots::Root::Photos, 7).error(),
        Error::Format);
}

TEST(ChangeBuild, Rename) {
    const NodeKey parent = folder_key(id(0x20));
    Key node_key;
    feed::LocalNode node = child_of(parent, id(0x21), node_key);
    auto r = Pending::rename(parent, node, "Trip");
    ASSERT_TRUE(r);
    const auto& o = std::get<op::Rename>(r->op);
    EXPECT_EQ(o.from, "Holiday");
    EXPECT_EQ(o.to, "Trip");
    EXPECT_EQ(r->if_change, 12u);
    auto m = meta::open(node_key, node.id, o.meta_version, o.metadata);
    ASSERT_TRUE(m);
    // Starts from the full old metadata, so the comparison fails if a rename drops the media type
    // or the modified time while sealing the new name.
    meta::Metadata expected = node.metadata;
    expected.name = "Trip";
    EXPECT_EQ(*m, expected);

    auto same = Pending::rename(parent, node, "Holiday");
    ASSERT_TRUE(same);
    EXPECT_EQ(std::get<op::Rename>(same->op).from, std::get<op::Rename>(same->op).to);
    EXPECT_EQ(Pending::rename(parent, node, ".").error(), Error::Format);
    // Two reasons to fail at once, change 0 and a slash in the name. Refused shows that the change
    // is looked at before the name.
    node.change = 0;
    EXPECT_EQ(Pending::rename(parent, node, "a/b").error(), Error::Refused);
}

TEST(ChangeBuild, MoveTo) {
    const NodeKey source = folder_key(id(0x20));
    const NodeKey target = folder_key(id(0x30));
    Key node_key;
    const feed::LocalNode node = child_of(source, id(0x21), node_key);
    auto r = Pending::move_to(source, node, target);
    ASSERT_TRUE(r);
    const auto& o = std::get<op::Move>(r->op);
    EXPECT_EQ(o.from, id(0x20));
    EXPECT_EQ(o.to, id(0x30));
    auto moved = tree::unwrap_node_key(target.key, o.wrapped_key, account, node.id, o.to);
    ASSERT_TRUE(moved);
    // The move wraps the same key anew and must not replace it: op::Move carries no metadata, so
    // whatever was sealed under the old key has to stay readable.
    EXPECT_TRUE(equal_ct(moved->view(), node_key.view()));

    // A move that was built comes back as an empty optional, so a wrongly accepted one fails the
    // comparison instead of asking a good result for its error.
    auto refused = [&](const NodeKey& t, const feed::LocalNode& n) {
        auto x = Pending::move_to(source, n, t);
        return x ? std::optional<Error>() : x.error();
    };
    EXPECT_EQ(refused(source, node), Error::Refused);               // its current parent
    EXPECT_EQ(refused(folder_key(node.id), node), Error::Refused);  // into itself
    EXPECT_EQ(refused(folder_key(Id{}), node), Error::Refused);     // the account's top
    feed::LocalNode top_level = node;
    top_level.parent.reset();
    EXPECT_EQ(refused(target, top_level), Error::Refused);
    // The folder id is the valid target's; only the scope here, and the owner below, differ from
    // the source. Keys that do not belong together give Format, not Refused.
    EXPECT_EQ(refused(folder_key(id(0x30), feed::Scope::SharePath), node), Error::Format);
    NodeKey other_owner = folder_key(id(0x30));
    other_owner.owner = id(0xb2);
    EXPECT_EQ(refused(other_owner, node), Error::Format);
}

// Bodies are compared as text, so the order of the JSON keys is part of what is checked.
TEST(ChangeRequest, PathsAndBodies) {
    const Id node = id(0x11);
    const std::string n = b64(node);
    Pending restore{1, account, node, op::Restore{}, 7, std::nullopt};
    EXPECT_EQ(restore.request(),
              (Request{"POST", "/v1/nodes/" + n + "/restore", "{\"ifChange\":7}"}));
    restore.s = share;
    EXPECT_EQ(restore.request().path, "/v1/shares/" + b64(share) + "/nodes/" + n + "/restore");

    // The id inside op::Delete shows up neither in the path nor in the body.
    Pending del{1, account, node, op::Delete{id(3)}, 9, std::nullopt};
    EXPECT_EQ(del.request(), (Request{"DELETE", "/v1/nodes/" + n, "{\"ifChange\":9}"}));
    Pending trash{1, account, node, op::Trash{}, 9, std::nullopt};
    EXPECT_EQ(trash.request(), (Request{"POST", "/v1/nodes/" + n + "/trash", "{\"ifChange\":9}"}));

    // Three bytes of 0xfe encode as _v7-, which has both characters that base64url does not share
    // with plain base64, so a mix-up of the two alphabets would show.
    const Bytes wrapped(72, 0xfe);
    const Bytes sealed{1, 2, 3};
    Pending create{1, account,     node, op::CreateFolder{std::nullopt, wrapped, id(4), sealed},
                   0, std::nullopt};
    // Common end of both create bodies, which differ in the parent alone: a bare null without one,
    // a quoted id with one. A create sends no ifChange.
    const std::string tail = ",\"kind\":\"folder\",\"wrappedKey\":\"" + b64(wrapped) +
                             "\",\"metaVersion\":\"" + b64(id(4)) + "\",\"metadata\":\"AQID\"}";
    EXPECT_EQ(create.request(),
              (Request{"POST", "/v1/nodes", "{\"id\":\"" + n + "\",\"parent\":null" + tail}));
    std::get<op::CreateFolder>(create.op).parent = id(5);
    EXPECT_EQ(create.request().body,
              "{\"id\":\"" + n + "\",\"parent\":\"" + b64(id(5)) + "\"" + tail);
    // 72 bytes are 24 groups of three, at four characters each, so no padding comes into it.
    EXPECT_EQ(b64(wrapped).size(), 96u);

    Pending hide{1, account, node, op::Hide{true, id(4), sealed}, 3, std::nullopt};
    EXPECT_EQ(hide.request(), (Request{"PATCH", "/v1/nodes/" + n,
                                       "{\"metaVersion\":\"" + b64(id(4)) +
                                           "\",\"metadata\":\"AQID\",\"ifChange\":3}"}));

    // Of the two folder ids only the target, id(7), is sent.
    Pending move{1, account, node, op::Move{id(6), id(7), wrapped}, 4, std::nullopt};
    EXPECT_EQ(move.request(), (Request{"POST", "/v1/nodes/" + n + "/move",
                                       "{\"parent\":\"" + b64(id(7)) + "\",\"wrappedKey\":\"" +
                                           b64(wrapped) + "\",\"ifChange\":4}"}));

    const Id family = id(0xf0);
    // The owner id(0x23) and the old folder id(6) stay out of the request; the share goes into the
    // item, not the path.
    Pending in{1,    account,
               node, op::MoveIntoShare{family, id(0x22), id(0x23), id(6), id(7), wrapped},
               4,    std::nullopt};
    EXPECT_EQ(in.request(),
              (Request{"POST", "/v1/family/" + b64(family) + "/transfers",
                       "{\"items\":[{\"kind\":\"move_in\",\"node\":\"" + n +
                           "\",\"ifChange\":4,\"share\":\"" + b64(id(0x22)) + "\",\"parent\":\"" +
                           b64(id(7)) + "\",\"wrappedKey\":\"" + b64(wrapped) + "\"}]}"}));
    Pending out{1, account, node, op::MoveOutOfShare{family, id(0x24), id(6), id(7), wrapped},
                4, share};
    EXPECT_EQ(out.request(),
              (Request{"POST", "/v1/family/" + b64(family) + "/transfers",
                       "{\"items\":[{\"kind\":\"move_out\",\"share\":\"" + b64(share) +
                           "\",\"node\":\"" + n + "\",\"ifChange\":4,\"parent\":\"" + b64(id(7)) +
                           "\",\"wrappedKey\":\"" + b64(wrapped) + "\"}]}"}));
}

}  // namespace changes_build_test_unit
