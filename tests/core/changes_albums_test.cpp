/*
 * Checks how album edits become pending records, from the pure rules on id sets, flags and
 * mirrored names up to the builders that seal new metadata. A World supplies a parent folder key
 * and a node wrapped under it; a builder checks its input, seals the changed metadata and returns
 * a record, which the tests open again with the node key they kept. Builders that edit an existing
 * node answer in two layers: an error, or a success that is empty when there is nothing to send.
 * Records with new metadata for such a node are also taken through their byte form and compared
 * with the exact request. The last test covers the index lookup that finds the album for a source.
 */
#include <gtest/gtest.h>

#include <functional>

#include "change_support.hpp"
#include "albums/index.hpp"
#include "changes/albums.hpp"
#include "changes/pending.hpp"
#include "keys.hpp"
#include "prim/base64.hpp"
#include "test_values.hpp"
#include "tree.hpp"

namespace changes_albums_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::changes;
namespace rules = kovra_ridez_core::changes::albums;
using feed::NodeKey;
using kovra_ridez_core::albums::AlbumIndex;
using test_support::id;
using namespace change_support;
using change_support::share;

namespace {

// Ids 0x01.. upwards in byte order, each different in its first byte.
std::vector<Id> run_of(std::size_t n, std::uint8_t first = 1) {
    // The byte counts up from `first` and wraps after 255, so first + n - 1 should stay within 255
    // for the run to remain in byte order. run_of(64, 0x80) gives 0x80 to 0xbf, which does not
    // overlap run_of(64) with 0x01 to 0x40.
    std::vector<Id> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(id(static_cast<std::uint8_t>(first + i)));
    return ids;
}

const Id photos = id(0xe0);  // the photo root

std::string b64(ByteView b) {
    return prim::base64url(b);
}

// A folder of the account's tree (or of a shared folder) with a node under it
// whose key the test keeps, to open what the builders seal.
struct World {
    // The parent folder's key, which is what the builders are given.
    NodeKey key;
    // The node's own key. The node holds it only in wrapped form, so a builder has to unwrap it
    // with the parent key before it can seal anything.
    Key node_key;
    feed::LocalNode node;

    explicit World(bool folder, feed::Scope scope = feed::Scope::Account,
                   const Id& parent = photos) {
        key = folder_key(parent, scope);
        node_key = *keys::random_key();
        node.id = id(0x11);
        node.parent = parent;
        node.folder = folder;
        // The wrap takes the account, node id and parent as well as the two keys. A test that
        // moves the node to another parent therefore has to wrap the key again.
        node.wrapped_key = *tree::wrap_node_key(key.key, node_key, account, node.id, parent);
        node.meta_version = id(0x41);
        node.metadata.name = folder ? "Trips" : "beach.jpg";
        node.metadata.media_type = folder ? "inode/directory" : "image/jpeg";
        node.metadata.size = folder ? 0 : 2048;
        node.metadata.modified_ms = 99;
        // Must not be 0, which the builders treat as having no counter yet. The tests look for
        // this 12 as the record's if_change.
        node.change = 12;
    }

    // The version must be the one the metadata was sealed with, so for a new record it is the
    // record's version and not the node's. On failure the test is marked failed and empty metadata
    // is returned, so the caller's comparison can go on without reading a missing value.
    meta::Metadata opened(const Id& meta_version, const Bytes& sealed) const {
        auto m = meta::open(node_key, node.id, meta_version, sealed);
        EXPECT_TRUE(m);
        return m ? *m : meta::Metadata{};
    }
};

// Fills only the ids and the root; the folder list used by the mirror lookup stays as it is. The
// default root is the parent of a default World, so its file counts as lying in the photo root.
AlbumIndex index_of(std::vector<Id> ids, std::optional<Id> root = photos) {
    AlbumIndex index;
    index.album_ids.insert(ids.begin(), ids.end());
    index.photos_root = root;
    return index;
}

// The record survives its byte form and is sent as a metadata change.
void sent_as_metadata_change(const Pending& p, const Id& meta_version, const Bytes& metadata) {
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    auto bytes = p.to_bytes();
    ASSERT_TRUE(bytes);
    auto back = Pending::from_bytes(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
    // A record with a share id is sent under that share's path, others directly under /v1.
    const std::string base = p.s ? "/v1/shares/" + b64(*p.s) : "/v1";
    // The body is compared as text, so the names and order of its members are fixed by this check.
    EXPECT_EQ(p.request(), (Request{"PATCH", base + "/nodes/" + b64(p.node),
                                    "{\"metaVersion\":\"" + b64(meta_version) +
                                        "\",\"metadata\":\"" + b64(metadata) +
                                        "\",\"ifChange\":" + std::to_string(p.if_change) + "}"}));
}

}  // namespace

// An id set is sorted in byte order and free of repeats, holds at most 64 ids and refuses the zero
// id. The limit counts distinct ids, so repeats are dropped before it is applied.
TEST(AlbumRules, IdSet) {
    EXPECT_EQ(rules::id_set({}), std::vector<Id>{});
    const std::vector<Id> messy{id(3), id(1), id(3), id(2)};
    EXPECT_EQ(rules::id_set(messy), run_of(3));
    EXPECT_EQ(rules::id_set(run_of(64))->size(), 64u);
    EXPECT_EQ(rules::id_set(run_of(65)).error(), Error::Format);
    // 65 entries but 64 distinct ids are a set of 64.
    auto repeated = run_of(64);
    repeated.push_back(id(7));
    EXPECT_EQ(rules::id_set(repeated)->size(), 64u);
    const std::vector<Id> with_zero{id(4), Id{}};
    EXPECT_EQ(rules::id_set(with_zero).error(), Error::Format);
    // Byte order compares unsigned bytes from the first.
    Id high = id(1);
    // 0x80 against 0x7f: read as signed bytes, 0x80 would be negative and sort first.
    high[0] = 0x80;
    Id low = id(0x7f);
    const std::vector<Id> order{high, low};
    EXPECT_EQ(rules::id_set(order), (std::vector<Id>{low, high}));
}

TEST(AlbumRules, Applied) {
    const std::vector<Id> current{id(5), id(1)};
    const std::vector<Id> add{id(3), id(5), id(9)};
    const std::vector<Id> remove{id(1), id(9)};
    // Adding gives 1, 3, 5 and 9, then removing 1 and 9 leaves 3 and 5. Id 9 is in both lists and
    // ends up out, so removal wins here, while change_albums refuses such input before it gets
    // this far. The result is sorted although `current` is not.
    EXPECT_EQ(rules::applied(current, add, remove), (std::vector<Id>{id(3), id(5)}));
    // The callers check the bound; the rule itself does not cut.
    EXPECT_EQ(rules::applied(run_of(64), run_of(1, 100), {}).size(), 65u);
}

TEST(AlbumRules, WithHiddenAndNewAlbum) {
    const meta::Metadata m = rules::album_metadata("Summer", true, 1234);
    EXPECT_EQ(m.name, "Summer");
    EXPECT_EQ(m.media_type, "inode/directory");
    EXPECT_EQ(m.size, 0u);
    EXPECT_EQ(m.modified_ms, 1234);
    // Bit 0 of the flags is the hidden mark.
    EXPECT_EQ(m.flags, 1u);
    EXPECT_TRUE(m.albums.empty());
    EXPECT_FALSE(m.cover);
    EXPECT_TRUE(m.source_keys.empty());
    EXPECT_FALSE(m.source_name);
    EXPECT_EQ(rules::album_metadata("Summer", false, 1234).flags, 0u);

    meta::Metadata flagged = m;
    // Bits 1 and 2 stand for flags other than the hidden mark, which must survive. Asking for the
    // mark's present value gives nothing; hiding turns 0b110 into 0b111, and showing it again
    // restores the first value exactly.
    flagged.flags = 0b110;
    EXPECT_FALSE(rules::with_hidden(flagged, false));
    auto hidden = rules::with_hidden(flagged, true);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->flags, 0b111u);
    auto shown = rules::with_hidden(*hidden, false);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, flagged);
}

// A new source key is put in its sorted place, up to eight keys; a ninth is dropped without an
// error, even one that would sort first. The name follows the source only while it equals the
// stored source name. Once they differ, or no source name is stored, both stay as they were.
TEST(AlbumRules, Mirrored) {
    meta::Metadata album = rules::album_metadata("Trips", false, 5);
    album.source_keys = {"library:b", "library:d"};
    album.source_name = "Trips";
    // Albums and cover play no part in mirroring; they are set so that losing either would show in
    // the comparison.
    album.albums = {id(1)};
    album.cover = id(2);

    struct Case {
        const char* what;
        std::function<void(meta::Metadata&)> before;
        const char* key;
        const char* name;
        // These three are the values after the call; the remaining metadata must come through
        // unchanged.
        std::vector<std::string> keys;
        std::string new_name;
        std::optional<std::string> source_name;
    };
    const std::vector<Case> cases{
        {"new key sorts first",
         {},
         "library:a",
         "Trips",
         {"library:a", "library:b", "library:d"},
         "Trips",
         "Trips"},
        {"known key", {}, "library:d", "Trips", {"library:b", "library:d"}, "Trips", "Trips"},
        {"ninth key",
         [](meta::Metadata& m) {
             m.source_keys = {"k:1", "k:2", "k:3", "k:4", "k:5", "k:6", "k:7", "k:8"};
         },
         "a:0",
         "Trips",
         {"k:1", "k:2", "k:3", "k:4", "k:5", "k:6", "k:7", "k:8"},
         "Trips",
         "Trips"},
        {"follows the source's rename",
         {},
         "library:b",
         "Travel",
         {"library:b", "library:d"},
         "Travel",
         "Travel"},
        {"renamed by hand, keeps its name",
         [](meta::Metadata& m) { m.name = "Mine"; },
         "library:b",
         "Travel",
         {"library:b", "library:d"},
         "Mine",
         "Trips"},
        {"no source name, keeps its name",
         [](meta::Metadata& m) { m.source_name.reset(); },
         "library:b",
         "Travel",
         {"library:b", "library:d"},
         "Trips",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        meta::Metadata before = album;
        if (c.before) c.before(before);
        // Starts from the row's own input, after its setup, so the fields a row does not list are
        // compared too.
        meta::Metadata expected = before;
        expected.source_keys = c.keys;
        expected.name = c.new_name;
        expected.source_name = c.source_name;
        EXPECT_EQ(kovra_ridez_core::albums::mirror::mirrored(before, c.key, c.name), expected);
    }
}

TEST(AlbumBuild, CreateAlbum) {
    const World w(true);
    auto made = Pending::create_album(w.key, "Summer", true, 77);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->account, account);
    // The node is new, so there is no counter to compare with, and the request body below has no
    // ifChange member.
    EXPECT_EQ(made->if_change, 0u);
    EXPECT_FALSE(made->s);
    const auto& o = std::get<op::CreateFolder>(made->op);
    EXPECT_EQ(o.parent, photos);
    // The builder makes the album's key itself and hands it out only wrapped, so the test gets it
    // back through the parent key, using the new node's id and its parent.
    auto album_key = tree::unwrap_node_key(w.key.key, o.wrapped_key, account, made->node, photos);
    ASSERT_TRUE(album_key);
    auto m = meta::open(*album_key, made->node, o.meta_version, o.metadata);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, rules::album_metadata("Summer", true, 77));
    auto back = Pending::from_bytes(*made->to_bytes());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *made);
    EXPECT_EQ(made->request().body, "{\"id\":\"" + b64(made->node) + "\",\"parent\":\"" +
                                        b64(photos) + "\",\"kind\":\"folder\",\"wrappedKey\":\"" +
                                        b64(o.wrapped_key) + "\",\"metaVersion\":\"" +
                                        b64(o.meta_version) + "\",\"metadata\":\"" +
                                        b64(o.metadata) + "\"}");

    auto mirror = Pending::create_mirror_album(w.key, "Summer", "library:42", false, 78);
    ASSERT_TRUE(mirror);
    const auto& mo = std::get<op::CreateFolder>(mirror->op);
    album_key = tree::unwrap_node_key(w.key.key, mo.wrapped_key, account, mirror->node, photos);
    ASSERT_TRUE(album_key);
    m = meta::open(*album_key, mirror->node, mo.meta_version, mo.metadata);
    ASSERT_TRUE(m);
    // A mirrored album is a plain one plus its source key and source name. Name and source name
    // start out equal, which is what lets a later rename at the source carry over.
    meta::Metadata expected = rules::album_metadata("Summer", false, 78);
    expected.source_keys = {"library:42"};
    expected.source_name = "Summer";
    EXPECT_EQ(*m, expected);
}

// Albums can be created neither at the account's top nor in or above a shared folder. The builders
// here answer Format for a wrong place, while change_albums and mirror_album answer Refused for a
// shared folder key.
TEST(AlbumBuild, CreateAlbumRefusals) {
    const Key k = *keys::random_key();
    const NodeKey top = NodeKey::for_account(account, k);
    const NodeKey above_share = NodeKey::for_share(share, account, id(0x70), k);
    // The folder 0x71 differs from the share's root 0x70, so this key is for a folder below the
    // root.
    const World inside_share(true, feed::Scope::SharePath, id(0x71));
    const World ok(true);

    struct Case {
        const char* what;
        // A reference, so the keys named in the rows must be declared before the table and outlive
        // it.
        const NodeKey& key;
        const char* name;
        const char* source_key;  // null: a plain album
    };
    // A source key is a lowercase kind, a ':' and a rest that is not empty: "library:1" passes,
    // while "library", "Library:1" and "library:" each break one part.
    const std::vector<Case> cases{
        {"account's top", top, "Summer", nullptr},
        {"shared folder", inside_share.key, "Summer", nullptr},
        {"above a shared folder", above_share, "Summer", nullptr},
        {"unsafe name", ok.key, "a/b", nullptr},
        {"mirror at the account's top", top, "Summer", "library:1"},
        {"mirror in a shared folder", inside_share.key, "Summer", "library:1"},
        {"mirror, key without ':'", ok.key, "Summer", "library"},
        {"mirror, uppercase kind", ok.key, "Summer", "Library:1"},
        {"mirror, empty rest", ok.key, "Summer", "library:"},
        {"mirror, unsafe name", ok.key, "..", "library:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = c.source_key ? Pending::create_mirror_album(c.key, c.name, c.source_key, false, 1)
                              : Pending::create_album(c.key, c.name, false, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Format);
    }
}

// An album of the file is stale when the index does not know it and the call does not add it.
// Stale ids join the ones asked for in the record's `remove`, and the file's new albums are the
// old ones plus `add` minus that merged list. With albums a and unknown, a request to remove a and
// c, and an index of a and c, `remove` becomes a, c, unknown and no album is left. If the file's
// albums come out the same, there is no record, even when an id was asked for.
TEST(AlbumBuild, ChangeAlbumsTable) {
    const Id a = id(0x21), b = id(0x22), c = id(0x23), unknown = id(0x2f);
    struct Case {
        const char* what;
        std::vector<Id> current;  // the file's albums
        std::vector<Id> add;
        std::vector<Id> remove;
        std::vector<Id> known;                 // albums of the index
        // Not compared in rows without a record, since the loop moves on before reaching it.
        std::vector<Id> sent_remove;           // the record's `remove`
        // An empty list is not the same as none: it means a record that takes the file out of its
        // last album.
        std::optional<std::vector<Id>> after;  // none: no record
    };
    const std::vector<Case> cases{
        {"add", {a}, {b}, {}, {a, b}, {}, std::vector<Id>{a, b}},
        {"already in, nothing stale", {a, b}, {b}, {}, {a, b}, {}, std::nullopt},
        {"remove one not in", {a}, {}, {b}, {a, b}, {b}, std::nullopt},
        {"remove", {a, b}, {}, {a}, {a, b}, {a}, std::vector<Id>{b}},
        {"repeats sent once", {}, {c, a, c, a}, {}, {a, c}, {}, std::vector<Id>{a, c}},
        {"unknown album is stale", {a, unknown}, {b}, {}, {a, b}, {unknown}, std::vector<Id>{a, b}},
        {"unknown album being added stays", {unknown}, {unknown}, {}, {}, {}, std::nullopt},
        {"stale alone makes a change", {a, unknown}, {}, {}, {a}, {unknown}, std::vector<Id>{a}},
        {"empty index: every album not added is stale",
         {a, b},
         {c},
         {},
         {},
         {a, b},
         std::vector<Id>{c}},
        {"stale merged into remove",
         {a, unknown},
         {},
         {a, c},
         {a, c},
         {a, c, unknown},
         std::vector<Id>{}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        World w(false);
        w.node.metadata.albums = t.current;
        auto r = Pending::change_albums(w.key, w.node, t.add, t.remove, index_of(t.known));
        ASSERT_TRUE(r);
        // Nothing to send is still a success, so the outer result holds and only the inner one is
        // empty.
        if (!t.after) {
            EXPECT_FALSE(*r);
            continue;
        }
        ASSERT_TRUE(*r);
        const Pending& p = **r;
        EXPECT_EQ(p.account, account);
        EXPECT_EQ(p.node, w.node.id);
        EXPECT_EQ(p.if_change, 12u);
        EXPECT_FALSE(p.s);
        const auto& o = std::get<op::Albums>(p.op);
        EXPECT_EQ(o.add, *rules::id_set(t.add));
        EXPECT_EQ(o.remove, t.sent_remove);
        // Copied from the node so that a builder that lost the name, size or another field while
        // changing the albums would fail here.
        meta::Metadata expected = w.node.metadata;
        expected.albums = *t.after;
        EXPECT_EQ(w.opened(o.meta_version, o.metadata), expected);
        // New metadata is sealed under a new version, not the node's present one.
        EXPECT_NE(o.meta_version, w.node.meta_version);
        sent_as_metadata_change(p, o.meta_version, o.metadata);
    }
}

TEST(AlbumBuild, ChangeAlbumsRemovesUpTo128) {
    // 64 asked for and 64 stale: the record carries all 128.
    World w(false);
    // The file's ids 0x80 to 0xbf are all stale under an empty index and do not overlap the asked
    // ids 0x01 to 0x40, so the merged list has 64 + 64 entries. The limit of 64 applies to the ids
    // asked for, not to the merged list, and the byte form must accept the longer list as well.
    w.node.metadata.albums = run_of(64, 0x80);
    const auto asked = run_of(64, 0x01);
    auto r = Pending::change_albums(w.key, w.node, {}, asked, index_of({}));
    ASSERT_TRUE(r && *r);
    const auto& o = std::get<op::Albums>((*r)->op);
    EXPECT_EQ(o.remove.size(), 128u);
    EXPECT_TRUE(w.opened(o.meta_version, o.metadata).albums.empty());
    sent_as_metadata_change(**r, o.meta_version, o.metadata);
}

TEST(AlbumBuild, ChangeAlbumsRefusals) {
    // A file already in 64 albums, so that adding id 1 would make 65.
    const auto all = run_of(64, 0x80);
    struct Case {
        const char* what;
        std::function<void(World&)> setup;
        std::vector<Id> add;
        std::vector<Id> remove;
        Error error;
    };
    const std::vector<Case> cases{
        {"no change counter yet", [](World& w) { w.node.change = 0; }, {id(1)}, {}, Error::Refused},
        // The counter is checked before the ids.
        {"no change counter, bad ids",
         [](World& w) { w.node.change = 0; },
         run_of(65),
         {},
         Error::Refused},
        {"a folder", [](World& w) { w.node.folder = true; }, {id(1)}, {}, Error::Refused},
        {"outside the photo root",
         [](World& w) { w.node.parent = id(0x33); },
         {id(1)},
         {},
         Error::Refused},
        {"no parent while the root is known",
         [](World& w) { w.node.parent.reset(); },
         {id(1)},
         {},
         Error::Refused},
        {"shared folder key",
         [](World& w) { w.key.scope = feed::Scope::SharePath; },
         {id(1)},
         {},
         Error::Refused},
        {"a 65th album",
         [&](World& w) { w.node.metadata.albums = all; },
         {id(1)},
         {},
         Error::Refused},
        {"65 ids to add", {}, run_of(65), {}, Error::Format},
        {"65 ids to remove", {}, {}, run_of(65), Error::Format},
        {"zero id", {}, {Id{}}, {}, Error::Format},
        {"added and removed", {}, {id(1), id(2)}, {id(2)}, Error::Format},
        {"parent key does not open the file",
         [](World& w) { w.key.key = *keys::random_key(); },
         {id(1)},
         {},
         Error::Verify},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w(false);
        if (c.setup) c.setup(w);
        // The index knows all 64 albums of the full file. Were they unknown, they would be stale
        // and dropped, and the 65th album would fit. Ids 1 and 2 are known too, so a row fails for
        // its own reason.
        AlbumIndex index = index_of(run_of(64, 0x80));
        index.album_ids.insert(id(1));
        index.album_ids.insert(id(2));
        auto r = Pending::change_albums(w.key, w.node, c.add, c.remove, index);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }

    // Without a known photo root any parent will do.
    World w(false);
    // Parent, key folder and wrapped key move together: the wrap takes the parent id, so the old
    // wrapped key belongs to the old place.
    w.node.parent = id(0x33);
    w.key.folder = id(0x33);
    w.node.wrapped_key = *tree::wrap_node_key(w.key.key, w.node_key, account, w.node.id, id(0x33));
    auto r = Pending::change_albums(w.key, w.node, std::vector<Id>{id(1)}, {},
                                    index_of({id(1)}, std::nullopt));
    ASSERT_TRUE(r && *r);
}

// A cover belongs to a folder and, unlike a file's albums, can also be changed inside a shared
// folder. Setting the cover that is already there, or clearing one that is not, succeeds without a
// record.
TEST(AlbumBuild, ChangeCover) {
    const Id old_cover = id(0x61), new_cover = id(0x62);
    struct Case {
        const char* what;
        std::optional<Id> current;
        std::optional<Id> cover;
        feed::Scope scope;
        bool record;
    };
    const std::vector<Case> cases{
        {"set", std::nullopt, new_cover, feed::Scope::Account, true},
        {"replace", old_cover, new_cover, feed::Scope::Account, true},
        {"clear", old_cover, std::nullopt, feed::Scope::Account, true},
        {"same cover", old_cover, old_cover, feed::Scope::Account, false},
        {"none on none", std::nullopt, std::nullopt, feed::Scope::Account, false},
        {"in a shared folder", old_cover, new_cover, feed::Scope::SharePath, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w(true, c.scope);
        w.node.metadata.cover = c.current;
        auto r = Pending::change_cover(w.key, w.node, c.cover);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->has_value(), c.record);
        if (!c.record) continue;
        const Pending& p = **r;
        const auto& o = std::get<op::Cover>(p.op);
        // The record keeps the old cover beside the new one; both can be none.
        EXPECT_EQ(o.from, c.current);
        EXPECT_EQ(o.to, c.cover);
        EXPECT_EQ(p.if_change, 12u);
        // The share id is present only for a folder in a share, and it decides which path the
        // request takes.
        EXPECT_EQ(p.s, c.scope == feed::Scope::Account ? std::nullopt : std::optional(share));
        meta::Metadata expected = w.node.metadata;
        expected.cover = c.cover;
        EXPECT_EQ(w.opened(o.meta_version, o.metadata), expected);
        sent_as_metadata_change(p, o.meta_version, o.metadata);
    }

    // Gives none on success, so each refusal below is one comparison. Taking the World by const
    // reference also allows a temporary.
    auto error = [](const World& w, std::optional<Id> cover) {
        auto r = Pending::change_cover(w.key, w.node, cover);
        return r ? std::optional<Error>() : r.error();
    };
    World file(false);
    EXPECT_EQ(error(file, new_cover), Error::Refused);
    World fresh(true);
    fresh.node.change = 0;
    EXPECT_EQ(error(fresh, new_cover), Error::Refused);
    // No cover is expressed by an empty optional; the zero id is an error and not another way to
    // clear it.
    EXPECT_EQ(error(World(true), Id{}), Error::Format);
}

TEST(AlbumBuild, MirrorAlbum) {
    World w(true);
    w.node.metadata.source_keys = {"library:7"};
    w.node.metadata.source_name = "Trips";

    // The key is known and the name equals the stored source name, so mirroring changes nothing.
    auto same = Pending::mirror_album(w.key, w.node, "library:7", "Trips");
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);

    auto renamed = Pending::mirror_album(w.key, w.node, "library:7", "Travel");
    ASSERT_TRUE(renamed && *renamed);
    const auto& o = std::get<op::Mirror>((*renamed)->op);
    EXPECT_EQ(o.key, "library:7");
    EXPECT_EQ(o.name, "Travel");
    meta::Metadata expected = w.node.metadata;
    // "Trips" is both the name and the source name, so the two move to "Travel" together.
    expected.name = "Travel";
    expected.source_name = "Travel";
    EXPECT_EQ(w.opened(o.meta_version, o.metadata), expected);
    sent_as_metadata_change(**renamed, o.meta_version, o.metadata);

    // A name given by hand stays, but the record names the source's name.
    w.node.metadata.name = "Mine";
    auto added = Pending::mirror_album(w.key, w.node, "folder:x", "Travel");
    ASSERT_TRUE(added && *added);
    const auto& a = std::get<op::Mirror>((*added)->op);
    EXPECT_EQ(a.name, "Travel");
    expected = w.node.metadata;
    // The new key sorts before the old one, and this key list is the only change to the metadata.
    expected.source_keys = {"folder:x", "library:7"};
    EXPECT_EQ(w.opened(a.meta_version, a.metadata), expected);

    struct Case {
        const char* what;
        std::function<void(World&)> setup;
        const char* key;
        const char* name;
        Error error;
    };
    // In the first row the key and the name are malformed too, yet the answer is Refused: the
    // counter is checked before either of them.
    const std::vector<Case> cases{
        {"no change counter", [](World& x) { x.node.change = 0; }, "Bad", "a/b", Error::Refused},
        {"a file", [](World& x) { x.node.folder = false; }, "library:7", "Trips", Error::Refused},
        {"shared folder key", [](World& x) { x.key.scope = feed::Scope::SharePath; }, "library:7",
         "Trips", Error::Refused},
        {"key without ':'", {}, "library7", "Trips", Error::Format},
        {"uppercase kind", {}, "Library:7", "Trips", Error::Format},
        {"unsafe name", {}, "library:7", "a/b", Error::Format},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World x(true);
        if (c.setup) c.setup(x);
        auto r = Pending::mirror_album(x.key, x.node, c.key, c.name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// The lookup tries three things in turn: a live album that holds the source key, then a trashed
// one that holds it, then a live album with the same name, hidden mark and source kind. The key
// alone decides the first two, whatever the name or mark. A trashed album is never matched by
// name.
TEST(AlbumIndexMirror, Lookup) {
    using kovra_ridez_core::albums::AlbumFolder;
    using Found = AlbumIndex::Found;
    // Folders as the index holds them, oldest first: name, sources, id,
    // hidden mark and trash.
    auto folder = [](std::uint8_t n, const char* name, bool hidden,
                     std::vector<std::string> sources, bool trashed) {
        AlbumFolder f;
        f.name = name;
        f.sources = std::move(sources);
        f.id = id(n);
        // Bit 0 is the hidden mark, as in the album's metadata.
        f.flags = hidden ? 1 : 0;
        f.trashed = trashed;
        return f;
    };
    using Album = AlbumFolder;
    const Album trashed_with_key = folder(1, "Trips", false, {"library:7"}, true);
    // Differs from the lookup in both name and hidden mark, so it can be found only through its
    // key.
    const Album live_with_key = folder(2, "Other", true, {"folder:a", "library:7"}, false);
    const Album same_name_kind = folder(3, "Trips", false, {"library:9"}, false);
    const Album same_name_other_kind = folder(4, "Trips", false, {"folder:9"}, false);
    const Album same_name_hidden = folder(5, "Trips", true, {"library:9"}, false);
    const Album same_name_trashed = folder(6, "Trips", false, {"library:9"}, true);
    // A kind is matched up to the ':', not as a prefix of a longer kind.
    const Album longer_kind = folder(7, "Trips", false, {"libraryx:9"}, false);
    // Listed before id 3 in its row, so the answer 8 shows that the order of the list counts and
    // not the order of the ids.
    const Album same_name_kind_later = folder(8, "Trips", false, {"library:8"}, false);

    struct Case {
        const char* what;
        std::vector<Album> albums;
        // None means that no album fits, which is a success and not an error.
        std::optional<Found> found;
    };
    const std::vector<Case> cases{
        {"live before trashed", {trashed_with_key, live_with_key}, Found{id(2), false}},
        {"trashed when no live one", {same_name_kind, trashed_with_key}, Found{id(1), true}},
        {"same name, mark and kind",
         {same_name_other_kind, same_name_hidden, same_name_kind},
         Found{id(3), false}},
        {"the oldest first", {same_name_kind_later, same_name_kind}, Found{id(8), false}},
        {"nothing that fits",
         {same_name_other_kind, same_name_hidden, same_name_trashed, longer_kind},
         std::nullopt},
        {"empty index", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AlbumIndex index;
        index.folders = c.albums;
        auto r = index.mirror("library:7", "Trips", false);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.found);
    }

    AlbumIndex index;
    // This album holds "library:7", so the call with an empty name would find it by key. Format
    // shows that the arguments are checked before the search.
    index.folders = {live_with_key};
    EXPECT_EQ(index.mirror("library", "Trips", false).error(), Error::Format);
    EXPECT_EQ(index.mirror("LIB:7", "Trips", false).error(), Error::Format);
    EXPECT_EQ(index.mirror("library:7", "", false).error(), Error::Format);
}

}  // namespace changes_albums_test_unit
