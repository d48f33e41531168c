/*
 * Builds small lists of nodes and checks the AlbumIndex made from them. The helpers turn one-byte
 * numbers into ids, so a case can name its albums, photos and expected order briefly. Two tests
 * run tables of cases through from_nodes with the roots given by choice. The others check the
 * folder lookup of mirror and the records copied by AlbumFolder::of and AlbumPhoto::of.
 */
#include <gtest/gtest.h>

#include <functional>

#include "albums/index.hpp"
#include "test_values.hpp"

namespace albums_index_test_unit {

using namespace kovra_ridez_core;
using albums::Album;
using albums::AlbumFolder;
using albums::AlbumIndex;
using albums::AlbumPhoto;
using feed::LocalNode;
using test_support::id;

namespace {

// These numbers stay clear of the ones given to albums and photos below, so no test node shares a
// root's id.
const Id photos_root = id(0xe0);
const Id albums_root = id(0xa0);
const Id other_albums_root = id(0xa1);
const Id drive_root = id(0xd0);

// Without photos, the Photos slot is left with no chosen root, while the other two roots stay set.
roots::Choice choice(bool with_photos = true) {
    roots::Choice c;
    if (with_photos) c.slots[roots::Root(roots::Root::Photos).index()].chosen = photos_root;
    auto& albums_slot = c.slots[roots::Root(roots::Root::Albums).index()];
    albums_slot.chosen = albums_root;
    // A second Albums root, so that a case can check that its albums are indexed as well.
    albums_slot.others = {other_albums_root};
    c.slots[roots::Root(roots::Root::Ridez).index()].chosen = drive_root;
    return c;
}

// Filled by position from the arguments of album, so the fields must keep the order used there.
struct AlbumSpec {
    std::uint8_t n;
    std::int64_t time;
    bool hidden;
    std::optional<std::uint8_t> cover;
    bool trashed;
    Id parent;
};

LocalNode album(std::uint8_t n, std::int64_t time = 100, bool hidden = false,
                std::optional<std::uint8_t> cover = std::nullopt, bool trashed = false,
                Id parent = albums_root) {
    const AlbumSpec s{n, time, hidden, cover, trashed, parent};
    LocalNode node;
    node.id = id(s.n);
    node.parent = s.parent;
    node.folder = true;
    node.trashed = s.trashed;
    node.metadata.name = "album " + std::to_string(s.n);
    node.metadata.media_type = "inode/directory";
    node.metadata.modified_ms = s.time;
    // Flag value 1 is what marks the album as hidden.
    node.metadata.flags = s.hidden ? 1 : 0;
    // The cover need not belong to any node; one case relies on naming a photo that does not
    // exist.
    if (s.cover) node.metadata.cover = id(*s.cover);
    return node;
}

// Filled by position in photo, so the order of the fields matters here too.
struct PhotoSpec {
    std::uint8_t n;
    std::int64_t time;
    std::vector<std::uint8_t> albums;
    std::optional<std::int64_t> captured;
    bool trashed;
    bool companion;
    Id parent;
};

LocalNode photo(std::uint8_t n, std::int64_t time = 100, std::vector<std::uint8_t> albums = {},
                std::optional<std::int64_t> captured = std::nullopt, bool trashed = false,
                bool companion = false, Id parent = photos_root) {
    // The album list is moved into the spec, so the code below must read it from there and not
    // from the parameter.
    const PhotoSpec s{n, time, std::move(albums), captured, trashed, companion, parent};
    LocalNode node;
    node.id = id(s.n);
    node.parent = s.parent;
    node.trashed = s.trashed;
    node.metadata.name = "photo " + std::to_string(s.n) + ".jpg";
    node.metadata.media_type = "image/jpeg";
    node.metadata.modified_ms = s.time;
    node.metadata.captured_ms = s.captured;
    // Order and repeats are kept, which the case naming an album twice depends on.
    for (auto a : s.albums) node.metadata.albums.push_back(id(a));
    if (s.companion) node.metadata.motion = 2;
    return node;
}

std::vector<Id> ids(std::initializer_list<std::uint8_t> ns) {
    std::vector<Id> out;
    for (auto n : ns) out.push_back(id(n));
    return out;
}

std::vector<Id> album_order(const AlbumIndex& index) {
    std::vector<Id> out;
    for (const auto& a : index.albums) out.push_back(a.id);
    return out;
}

// Kept apart from album_order because folders also holds trashed albums and runs the other way in
// time.
std::vector<Id> folder_order(const AlbumIndex& index) {
    std::vector<Id> out;
    for (const auto& f : index.folders) out.push_back(f.id);
    return out;
}

}  // namespace

TEST(AlbumIndex, EdgeCases) {
    struct Case {
        const char* what;
        std::vector<LocalNode> nodes;
        std::function<void(const AlbumIndex&)> check;
        // Last and with a default, so that only the case without a Photos root has to give it.
        bool with_photos = true;
    };
    const std::vector<Case> cases{
        {"no Photos root: albums without members",
         {album(1), photo(0x10, 100, {1})},
         [](const AlbumIndex& x) {
             // Stops this check when the list has the wrong size, since the lines below read its
             // first element.
             ASSERT_EQ(x.albums.size(), 1u);
             EXPECT_TRUE(x.albums[0].photos.empty());
             EXPECT_EQ(x.albums[0].count, 0u);
             EXPECT_FALSE(x.albums[0].cover);
             EXPECT_FALSE(x.photos_root);
         },
         false},
        {"equal times in id order both ways",
         {album(2, 50), album(3, 90), album(1, 50), album(4, 10)},
         [](const AlbumIndex& x) {
             // Albums run newest first and folders oldest first, yet albums 1 and 2, both at time
             // 50, stand in id order in both. One list is therefore not simply the other reversed.
             EXPECT_EQ(album_order(x), ids({3, 1, 2, 4}));
             EXPECT_EQ(folder_order(x), ids({4, 1, 2, 3}));
             EXPECT_EQ(x.photos_root, photos_root);
         }},
        {"an album named twice lists the photo once",
         {album(1), photo(0x10, 100, {1, 1})},
         [](const AlbumIndex& x) {
             EXPECT_EQ(x.albums[0].photos, ids({0x10}));
             EXPECT_EQ(x.albums[0].count, 1u);
             EXPECT_EQ(x.photo_albums.at(id(0x10)), ids({1}));
         }},
        {"hidden and visible: only the hidden album lists it",
         {album(1, 100, true), album(2, 200), photo(0x10, 100, {2, 1}),
          photo(0x11, 50, {2})},
         [](const AlbumIndex& x) {
             // The photo names both albums, but being in the hidden one takes it out of album 2,
             // which keeps only 0x11.
             EXPECT_EQ(x.album(id(1))->photos, ids({0x10}));
             EXPECT_EQ(x.album(id(2))->photos, ids({0x11}));
             EXPECT_FALSE(x.visible_in_library(id(0x10)));
             EXPECT_TRUE(x.visible_in_library(id(0x11)));
             // Both albums, newest album first.
             EXPECT_EQ(x.photo_albums.at(id(0x10)), ids({2, 1}));
             EXPECT_EQ(x.hidden_photos, (std::set<Id>{id(0x10)}));
         }},
        {"a trashed photo is nowhere",
         {album(1), photo(0x10, 100, {1}, std::nullopt, true), photo(0x11, 90, {1})},
         [](const AlbumIndex& x) {
             EXPECT_EQ(x.albums[0].photos, ids({0x11}));
             EXPECT_FALSE(x.photo_albums.contains(id(0x10)));
             EXPECT_FALSE(x.visible_in_library(id(0x10)));
             // The photo is missing from members and library, but its id is still recorded here.
             EXPECT_TRUE(x.trashed_photos.contains(id(0x10)));
         }},
        {"a trashed album stays in folders and ids",
         {album(1, 100, false, std::nullopt, true), album(2), photo(0x10, 100, {1, 2})},
         [](const AlbumIndex& x) {
             EXPECT_EQ(album_order(x), ids({2}));
             EXPECT_EQ(x.album(id(1)), nullptr);
             EXPECT_EQ(folder_order(x), ids({1, 2}));
             EXPECT_EQ(x.album_ids, (std::set<Id>{id(1), id(2)}));
             // The photo names both albums, and only the live one remains in its list.
             EXPECT_EQ(x.photo_albums.at(id(0x10)), ids({2}));
         }},
        {"a chosen cover among the members",
         {album(1, 100, false, 0x11), photo(0x10, 200, {1}), photo(0x11, 100, {1})},
         [](const AlbumIndex& x) {
             // Photo 0x10 is newer, so it would be the cover if the choice were ignored.
             EXPECT_EQ(x.albums[0].cover, id(0x11));
             EXPECT_TRUE(x.albums[0].cover_chosen);
         }},
        {"a chosen cover that is a companion is passed over",
         {album(1, 100, false, 0x12), photo(0x10, 100, {1}), photo(0x11, 200, {1}),
          photo(0x12, 300, {1}, std::nullopt, false, true)},
         [](const AlbumIndex& x) {
             // Falls back to the newest member that is not a companion: 0x11 at 200, although 0x12
             // has 300.
             EXPECT_EQ(x.albums[0].cover, id(0x11));
             EXPECT_FALSE(x.albums[0].cover_chosen);
             // The count leaves the companion out, while the member list below still holds all
             // three.
             EXPECT_EQ(x.albums[0].count, 2u);
             EXPECT_EQ(x.albums[0].photos, ids({0x12, 0x11, 0x10}));
         }},
        {"a chosen cover that is not a member is passed over",
         {album(1, 100, false, 0x30), photo(0x10, 100, {1})},
         [](const AlbumIndex& x) {
             // No node has the id 0x30, so the only member becomes the cover.
             EXPECT_EQ(x.albums[0].cover, id(0x10));
             EXPECT_FALSE(x.albums[0].cover_chosen);
         }},
        {"a hidden album has no cover but its count",
         {album(1, 100, true, 0x10), photo(0x10, 100, {1}), photo(0x11, 100, {1})},
         [](const AlbumIndex& x) {
             // The chosen 0x10 is a member here, so it is the hidden flag that removes the cover.
             EXPECT_FALSE(x.albums[0].cover);
             EXPECT_FALSE(x.albums[0].cover_chosen);
             EXPECT_EQ(x.albums[0].count, 2u);
             EXPECT_TRUE(x.albums[0].hidden);
         }},
        {"only companions: no count, no cover, members listed",
         {album(1), photo(0x10, 100, {1}, std::nullopt, false, true)},
         [](const AlbumIndex& x) {
             EXPECT_EQ(x.albums[0].count, 0u);
             EXPECT_FALSE(x.albums[0].cover);
             EXPECT_EQ(x.albums[0].photos, ids({0x10}));
         }},
        {"taken time: capture else metadata time, ties by id",
         {album(1), photo(0x13, 500, {1}, 100), photo(0x11, 200, {1}),
          photo(0x10, 900, {1}, 200), photo(0x12, 150, {1})},
         [](const AlbumIndex& x) {
             // Capture times put 0x10 at 200, level with 0x11, and 0x13 at 100, behind 0x12 at
             // 150. By metadata time alone, 0x13 with 500 would come second.
             EXPECT_EQ(x.albums[0].photos, ids({0x10, 0x11, 0x12, 0x13}));
             EXPECT_EQ(x.albums[0].cover, id(0x10));
         }},
        {"albums of every Albums root; nothing else",
         {album(1), album(2, 100, false, std::nullopt, false, other_albums_root),
          album(3, 100, false, std::nullopt, false, drive_root),
          album(4, 100, false, std::nullopt, false, photos_root),
          photo(0x10, 100, {1, 2, 3, 4}), photo(0x11, 100, {1}, std::nullopt, false, false, albums_root),
          photo(0x12, 100, {1}, std::nullopt, false, false, drive_root)},
         [](const AlbumIndex& x) {
             // Album 3 lies under the drive root and album 4 under the Photos root, so neither is
             // indexed.
             EXPECT_EQ(album_order(x), ids({1, 2}));
             // Photos 0x11 and 0x12 name album 1 too, but they lie outside the Photos root and are
             // not members.
             EXPECT_EQ(x.albums[0].photos, ids({0x10}));
             EXPECT_EQ(x.photo_albums.at(id(0x10)), ids({1, 2}));
             // An id that belongs to no node counts as visible.
             EXPECT_TRUE(x.visible_in_library(id(0x7f)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto index = AlbumIndex::from_nodes(choice(c.with_photos), c.nodes);
        // Ends the whole test on a refused index, because the next line dereferences it.
        ASSERT_TRUE(index);
        c.check(*index);
    }
}

TEST(AlbumIndex, RefusesZeroAndRepeatedIds) {
    struct Case {
        const char* what;
        std::vector<LocalNode> nodes;
        bool ok;
    };
    // Ids must be unique among folders and among photos, but not across the two, as the last case
    // shows.
    const std::vector<Case> cases{
        {"a repeated folder", {album(1), album(1, 200)}, false},
        {"a zero folder", {album(0)}, false},
        {"a repeated photo", {photo(0x10), photo(0x10, 200)}, false},
        {"a zero photo", {photo(0)}, false},
        {"a photo may share a folder's id", {album(1), photo(1)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto index = AlbumIndex::from_nodes(choice(), c.nodes);
        EXPECT_EQ(index.has_value(), c.ok);
        // The error may be read only when there is no value.
        if (!index) {
            EXPECT_EQ(index.error(), Error::Format);
        }
    }
}

TEST(AlbumIndex, MirrorMeetsTheOldestFolderFirst) {
    // Built from nodes, a younger folder with the smaller id is met second.
    auto young = album(1, 500);
    young.metadata.name = "Trips";
    // Neither live folder holds the key looked up below, so only their shared name can match.
    young.metadata.source_keys = {"library:9"};
    auto old = album(2, 100);
    old.metadata.name = "Trips";
    old.metadata.source_keys = {"library:8"};
    // A trashed folder holding the key comes before a live one of the same name.
    auto trashed = album(3, 900, false, std::nullopt, true);
    trashed.metadata.source_keys = {"library:7"};
    const std::vector<LocalNode> nodes{young, old};
    auto index = AlbumIndex::from_nodes(choice(), nodes);
    ASSERT_TRUE(index);
    auto found = index->mirror("library:7", "Trips", false);
    ASSERT_TRUE(found);
    // The folder from time 100 wins over the one from 500, despite its larger id. The false goes
    // with a live folder; the trashed match below gives true.
    EXPECT_EQ(*found, (std::optional<AlbumIndex::Found>{{id(2), false}}));
    const std::vector<LocalNode> with_trashed{young, old, trashed};
    index = AlbumIndex::from_nodes(choice(), with_trashed);
    ASSERT_TRUE(index);
    found = index->mirror("library:7", "Trips", false);
    ASSERT_TRUE(found);
    // Folder 3 is the youngest and is named "album 3", so its key alone puts it ahead of the
    // folders named Trips.
    EXPECT_EQ(*found, (std::optional<AlbumIndex::Found>{{id(3), true}}));
}

TEST(AlbumIndex, OfCopiesTheFields) {
    auto node = album(1, 77, true, 0x10, true);
    node.metadata.source_keys = {"library:1"};
    node.metadata.source_name = "Trips";
    EXPECT_EQ(AlbumFolder::of(node),
              (AlbumFolder{"album 1", {"library:1"}, "Trips", id(1), 77, 1, id(0x10), true}));
    auto p = photo(0x10, 5, {3, 2}, 4, true);
    // Capture time 4 and metadata time 5 are copied separately, and the album ids keep their given
    // order, 3 before 2.
    EXPECT_EQ(AlbumPhoto::of(p), (AlbumPhoto{4, ids({3, 2}), id(0x10), 5, true, false}));
    // Taking the album ids gives the same record.
    auto taken = p;
    // Moves from a copy, so that p is still whole for the comparison and the lines below.
    EXPECT_EQ(AlbumPhoto::of(std::move(taken)), AlbumPhoto::of(p));
    // Only motion code 2 marks the secondary part.
    p.metadata.motion = 1;
    EXPECT_FALSE(AlbumPhoto::of(p).companion);
    p.metadata.motion = 2;
    EXPECT_TRUE(AlbumPhoto::of(p).companion);
}

}  // namespace albums_index_test_unit
