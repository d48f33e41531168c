/*
 * Checks how a pending change answers an error code: with a final outcome, with a new record to
 * try, or with an error when the code does not fit the change. World holds a node whose key really
 * opens under its folder's key, because a rebuilt change needs that key. The table gives each row
 * a fresh World, edits a copy of its node, calls resolve and compares the kind; rows that expect
 * Retry also look into the new record. The later tests open rebuilt metadata and pass in keys or
 * nodes that do not belong to the record.
 */
#include <gtest/gtest.h>

#include <functional>

#include "changes/albums.hpp"
#include "changes/pending.hpp"
#include "keys.hpp"
#include "test_values.hpp"
#include "tree.hpp"

namespace changes_resolve_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::changes;
using Kind = Resolution::Kind;

using test_support::id;

namespace {

const Id account = id(0xa1);
const Id node_id = id(0x11);
const Id from = id(0x20);
const Id to = id(0x30);
const Bytes wrapped(72, 1);

// A folder key and a node inside that folder which agree with each other. resolve receives the
// folder key and the node but never node_key itself, so it has to recover that key from
// wrapped_key.
struct World {
    feed::NodeKey key;
    Key node_key;
    feed::LocalNode current;

    World() {
        key.owner = account;
        key.folder = from;
        key.key = *keys::random_key();
        node_key = *keys::random_key();
        current.id = node_id;
        current.parent = from;
        // The wrap takes the same account, node id and parent that key and current carry; if one
        // of them differed, the node key could not be unwrapped from this pair.
        current.wrapped_key = *tree::wrap_node_key(key.key, node_key, account, node_id, from);
        current.meta_version = id(0x41);
        current.metadata.name = "old";
        current.metadata.media_type = "inode/directory";
        current.current_version = id(0x50);
        // Differs from the 7 that record() uses by default, so a retry whose if_change is 20 must
        // have taken it from the current node.
        current.change = 20;
    }
};

// Account and node id match World, so the table's rows get past the check that the inputs belong
// together.
Pending record(Op op, std::uint64_t if_change = 7) {
    return Pending{1, account, node_id, std::move(op), if_change, std::nullopt};
}

// The node as it stands now, changed by `edit`; or none.
using Edit = std::function<void(feed::LocalNode&)>;
const Edit none;
// Not an empty function, so the loop does pass a node, unedited. With none the same test is false
// and resolve gets a null pointer.
const Edit as_is = [](feed::LocalNode&) {};

struct Case {
    const char* what;
    Pending p;
    const char* code;
    Edit current;                 // empty: no current node
    std::optional<Kind> outcome;  // none: the error below
    // No row sets this, so each row without an outcome expects Format.
    Error error = Error::Format;
};

}  // namespace

TEST(ChangeResolve, Table) {
    // The version id 0x41 is also the meta_version of World's node. An unedited node therefore
    // counts as the result of this very create (Done), while one with id(9) was made by something
    // else (Dropped).
    const Pending create = record(op::CreateFolder{from, wrapped, id(0x41), {}}, 0);
    // Without a parent there is no folder that parent_trashed could point to, so that code is an
    // error here instead of an outcome.
    const Pending create_top = record(op::CreateFolder{std::nullopt, wrapped, id(0x41), {}}, 0);
    const Pending rename = record(op::Rename{"old", "new", id(0x42), {}});
    const Pending move = record(op::Move{from, to, wrapped});
    // Names World's current_version, 0x50. While the node still has it the trash is tried again; a
    // node at 0x51 has moved on and the change is dropped.
    const Pending trash = record(op::Trash{id(0x50)});
    const Pending restore = record(op::Restore{});
    const Pending del = record(op::Delete{id(0x50)});
    // Unlike a plain move, finding the node already under `to` drops this change and does not
    // count as done.
    const Pending move_in = record(op::MoveIntoShare{id(1), id(2), id(3), from, to, wrapped});
    const Pending albums = record(op::Albums{{id(0x61)}, {}, id(0x42), {}});
    const Pending cover = record(op::Cover{std::nullopt, id(0x62), id(0x42), {}});
    const Pending hide = record(op::Hide{true, id(0x42), {}});
    const Pending mirror = record(op::Mirror{"photos:a", "old", id(0x42), {}});

    auto trashed = [](feed::LocalNode& n) { n.trashed = true; };
    // Captures by value, since the returned Edit runs long after this call has ended.
    auto named = [](const char* name) {
        return Edit([name](feed::LocalNode& n) { n.metadata.name = name; });
    };
    auto parent = [](std::optional<Id> p) {
        return Edit([p](feed::LocalNode& n) { n.parent = p; });
    };

    // Rows with the code "changed" compare the node with what the record started from and what it
    // wants. For the rename from "old" to "new": a node named "new" is Done, one still named "old"
    // is Retry, and without a node the answer is an error. For "exists", a node named "third" is
    // Dropped.
    const std::vector<Case> cases{
        {"delete not found", del, "not_found", none, Kind::Done},
        {"trash not found", trash, "not_found", none, Kind::Dropped},
        {"tree dropped code", move, "cycle", none, Kind::Dropped},
        {"unknown code", move, "teapot", as_is, std::nullopt},
        {"move parent trashed", move, "parent_trashed", none, Kind::ParentTrashed},
        {"create parent trashed", create, "parent_trashed", none, Kind::ParentTrashed},
        {"create top parent trashed", create_top, "parent_trashed", none, std::nullopt},
        {"rename parent trashed", rename, "parent_trashed", as_is, std::nullopt},
        {"create exists, none", create, "exists", none, Kind::Done},
        {"create exists, same version", create, "exists", as_is, Kind::Done},
        {"create exists, other version", create, "exists",
         [](feed::LocalNode& n) { n.meta_version = id(9); }, Kind::Dropped},
        {"create changed", create, "changed", as_is, Kind::Dropped},
        {"rename changed, none", rename, "changed", none, std::nullopt},
        {"rename changed, already", rename, "changed", named("new"), Kind::Done},
        {"rename changed, old", rename, "changed", as_is, Kind::Retry},
        {"rename exists, third", rename, "exists", named("third"), Kind::Dropped},
        {"move changed, at top", move, "changed", parent(std::nullopt), Kind::Dropped},
        {"move changed, done", move, "changed", parent(to), Kind::Done},
        {"move changed, still", move, "changed", as_is, Kind::Retry},
        {"move changed, elsewhere", move, "changed", parent(id(0x99)), Kind::Dropped},
        {"trash changed, trashed", trash, "changed", trashed, Kind::Done},
        {"trash changed, same version", trash, "changed", as_is, Kind::Retry},
        {"trash changed, other version", trash, "changed",
         [](feed::LocalNode& n) { n.current_version = id(0x51); }, Kind::Dropped},
        {"restore changed, live", restore, "changed", as_is, Kind::Done},
        {"restore changed, trashed", restore, "changed", trashed, Kind::Retry},
        {"delete changed, live", del, "changed", as_is, Kind::Dropped},
        {"delete changed, trashed", del, "changed", trashed, Kind::Retry},
        {"move in foreign versions", move_in, "foreign_versions", none, Kind::Dropped},
        {"move in root", move_in, "root", none, std::nullopt},
        {"move in changed, none", move_in, "changed", none, std::nullopt},
        {"move in changed, same parent", move_in, "changed", as_is, Kind::Retry},
        {"move in changed, moved", move_in, "changed", parent(to), Kind::Dropped},
        {"albums not found", albums, "not_found", none, Kind::Dropped},
        {"albums exists", albums, "exists", as_is, std::nullopt},
        {"albums changed, none", albums, "changed", none, std::nullopt},
        {"albums changed, in already", albums, "changed",
         [](feed::LocalNode& n) { n.metadata.albums = {id(0x61)}; }, Kind::Done},
        {"albums changed, would pass 64", albums, "changed",
         [](feed::LocalNode& n) {
             // Builds 64 distinct ids that differ in the last byte, none equal to id(0x61). Adding
             // that album would make 65, so the change is dropped and not rebuilt.
             for (std::uint8_t i = 0; i < 64; ++i) {
                 Id album = id(0x70);
                 album[15] = i;
                 n.metadata.albums.push_back(album);
             }
         },
         Kind::Dropped},
        {"albums changed, rebuilt", albums, "changed", as_is, Kind::Retry},
        {"cover changed, already", cover, "changed",
         [](feed::LocalNode& n) { n.metadata.cover = id(0x62); }, Kind::Done},
        {"cover changed, still old", cover, "changed", as_is, Kind::Retry},
        {"cover changed, third", cover, "changed",
         [](feed::LocalNode& n) { n.metadata.cover = id(0x63); }, Kind::Dropped},
        {"hide changed, hidden", hide, "changed", [](feed::LocalNode& n) { n.metadata.flags = 3; },
         Kind::Done},
        {"hide changed, shown", hide, "changed", as_is, Kind::Retry},
        {"mirror changed, nothing new", mirror, "changed",
         [](feed::LocalNode& n) { n.metadata.source_keys = {"photos:a"}; }, Kind::Done},
        {"mirror changed, new key", mirror, "changed", as_is, Kind::Retry},
    };

    for (const auto& c : cases) {
        World w;
        std::optional<feed::LocalNode> current;
        if (c.current) {
            // The edit works on a copy that outlives the resolve call, and its change number is
            // compared again below.
            current = w.current;
            c.current(*current);
        }
        auto r = c.p.resolve(c.code, current ? &*current : nullptr, w.key);
        if (!c.outcome) {
            // An ASSERT ends the whole table at the first wrong row; going on would read an error
            // from a result that holds a value.
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->kind, *c.outcome) << c.what;
        if (r->kind == Kind::ParentTrashed) {
            // The folder named is the one the change wanted to put the node in: the destination
            // for a move, the parent for a create.
            EXPECT_EQ(r->folder, std::holds_alternative<op::Move>(c.p.op) ? to : from) << c.what;
        }
        if (r->kind != Kind::Retry) continue;
        const Pending& next = *r->retry;
        // Reading current is sound here because each row that expects Retry supplies a node.
        EXPECT_EQ(next.if_change, current->change) << c.what;
        EXPECT_EQ(next.op.index(), c.p.op.index()) << c.what;
        // The new record must also survive its own encoding, so to_bytes may not produce something
        // that from_bytes refuses.
        EXPECT_TRUE(Pending::from_bytes(*next.to_bytes())) << c.what;
    }
}

TEST(ChangeResolve, RebuiltMetadataOpens) {
    World w;
    const Pending albums = record(op::Albums{{id(0x61)}, {}, id(0x42), {}});
    // The node has gained another album since the record was made. The rebuild has to add 0x61 to
    // what is there now, not put the record's list in its place.
    w.current.metadata.albums = {id(0x69)};
    auto r = albums.resolve("changed", &w.current, w.key);
    ASSERT_TRUE(r);
    const auto& o = std::get<op::Albums>(r->retry->op);
    // Opens with World's own node key and the version id from the new record, which proves that
    // the metadata was sealed under the recovered key and for that id.
    auto m = meta::open(w.node_key, node_id, o.meta_version, o.metadata);
    ASSERT_TRUE(m);
    // 0x61 comes before the older 0x69, so the added album is sorted in and not appended.
    EXPECT_EQ(m->albums, (std::vector<Id>{id(0x61), id(0x69)}));
    // The rebuilt metadata differs from what the record held, so it must get a version id of its
    // own.
    EXPECT_NE(o.meta_version, id(0x42));

    const Pending rename = record(op::Rename{"old", "new", id(0x42), {}});
    auto renamed = rename.resolve("changed", &w.current, w.key);
    ASSERT_TRUE(renamed);
    EXPECT_NE(std::get<op::Rename>(renamed->retry->op).meta_version, id(0x42));
}

TEST(ChangeResolve, InputsMustBelongTogether) {
    World w;
    // Delete with "not_found" is Done in the table, so the errors below come from the mismatched
    // inputs and not from the code.
    const Pending del = record(op::Delete{});
    feed::NodeKey other = w.key;
    other.owner = id(0xb0);
    EXPECT_EQ(del.resolve("not_found", nullptr, other).error(), Error::Format);
    feed::LocalNode stranger = w.current;
    stranger.id = id(0x12);
    EXPECT_EQ(del.resolve("not_found", &stranger, w.key).error(), Error::Format);
    // A record with s set needs a key of SharePath scope for the same share. The account's own key
    // fails, the matching share key passes, and the last check shows that the share key does not
    // serve a record without s.
    Pending shared = record(op::Trash{});
    shared.s = id(0x5a);
    EXPECT_EQ(shared.resolve("not_found", nullptr, w.key).error(), Error::Format);
    feed::NodeKey share_key = w.key;
    share_key.scope = feed::Scope::SharePath;
    share_key.share = id(0x5a);
    EXPECT_TRUE(shared.resolve("not_found", nullptr, share_key));
    EXPECT_EQ(del.resolve("not_found", nullptr, share_key).error(), Error::Format);
}

}  // namespace changes_resolve_test_unit
