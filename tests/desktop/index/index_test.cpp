/*
 * Exercises the in-memory index of tree nodes: how parent links, trash marks, deferred rows,
 * resync and the kept file counts hold up while rows are put, moved and removed. The helpers turn
 * small numbers into ids and short descriptions into full node rows, so a tree can be written as a
 * list of numbers and parents. A test fills a fresh index, changes it through the index's own
 * operations and reads it back, with ids sorted before they are compared. The file count test
 * instead carries one index through a long chain of steps and checks the kept number against a
 * slow walk after each.
 */
#include "index/index.hpp"

#include "desktop/support/tree_world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <optional>
#include <ranges>
#include <vector>

namespace index_test_unit {

namespace feed = kovra_ridez_core::feed;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using ridez_desktop::index::Index;
using ridez_desktop::index::NodeRow;

namespace {

Id id(std::uint32_t n) {
    return ridez_desktop::testing::TreeWorld::id(n);
}

// The defaults describe a live folder at change 1 with a 72-byte wrapped key, the length at which
// a stored row converts to a node. Tests fill this by position, so the field order matters: {2, 1,
// true, false, 1, 71} is folder 2 inside 1, not trashed, change 1, with a key one byte short.
struct Row {
    std::uint32_t n;
    std::optional<std::uint32_t> parent;
    bool folder = true;
    bool trashed = false;
    std::uint64_t change = 1;
    std::size_t wrapped = 72;
};

// Name and key bytes derive from n alone, so a second put of the same number differs from the
// first only in the fields the test gives.
NodeRow row(const Row& r) {
    NodeRow out;
    out.id = id(r.n);
    if (r.parent) out.parent = id(*r.parent);
    out.folder = r.folder;
    out.trashed = r.trashed;
    out.change = r.change;
    out.wrapped_key = Bytes(r.wrapped, static_cast<std::uint8_t>(r.n));
    out.metadata.name = "n" + std::to_string(r.n);
    out.metadata.media_type = r.folder ? "inode/directory" : "text/plain";
    return out;
}

// Rows go in by list order, and a row may come before its parent: {{1, 2}, {2, 1}} puts 1 under 2
// while 2 has no row yet.
Index with(std::initializer_list<Row> rows) {
    Index ix = Index::memory(id(0xffff), Key{});
    for (const auto& r : rows) ix.put(row(r));
    return ix;
}

// Takes any range whose items have an id. Sorting makes comparisons independent of the index's
// order, while duplicates stay in, so a node listed twice still fails a test.
template <class Nodes>
std::vector<Id> ids_of(const Nodes& nodes) {
    std::vector<Id> out;
    for (const auto& n : nodes) out.push_back(n.id);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Id> ids(std::initializer_list<std::uint32_t> ns) {
    std::vector<Id> out;
    for (auto n : ns) out.push_back(id(n));
    // Sorted by Id rather than by number, to match ids_of whatever the id bytes look like.
    std::sort(out.begin(), out.end());
    return out;
}

// A chain of `length` folders: 1 is the root, each next one inside the last.
Index chain(std::uint32_t length) {
    Index ix = Index::memory(id(0xffff), Key{});
    ix.put(row({1, std::nullopt}));
    // Node n hangs under n - 1, so the path to the last node has exactly `length` rows, the root
    // and the node itself included.
    for (std::uint32_t n = 2; n <= length; ++n) ix.put(row({n, n - 1}));
    return ix;
}

}  // namespace

TEST(IndexOps, MovedNodeIsListedOnlyByItsNewParent) {
    Index ix = with({{1, std::nullopt}, {2, std::nullopt}, {3, 1}});
    // A put over a known id is also a move: 3 has to leave the child set of 1 as it enters that of
    // 2, or it would be listed under both.
    ix.put(row({3, 2}));
    EXPECT_TRUE(ix.children(id(1)).empty());
    EXPECT_EQ(ids_of(ix.children(id(2))), ids({3}));
    ix.put(row({3, std::nullopt}));
    EXPECT_EQ(ids_of(ix.roots()), ids({1, 2, 3}));
}

// Nodes without a parent are filed in the child set of the zero id. A row whose parent is present
// but zero lands in the same set, so roots() has to look at the row itself and not just at the
// set.
TEST(IndexOps, ZeroParentIsInZeroSetButNotARoot) {
    Index ix = with({{1, std::nullopt}});
    NodeRow odd = row({2, std::nullopt});
    odd.parent = Id{};
    ix.put(odd);
    EXPECT_EQ(ix.child_ids().at(Id{}).size(), 2u);
    EXPECT_EQ(ids_of(ix.roots()), ids({1}));
}

TEST(IndexOps, CycleIsWalkedBoundedly) {
    // Each node is the other's parent, so a walk upwards meets no root and has to stop by itself.
    Index ix = with({{1, 2}, {2, 1}});
    EXPECT_FALSE(ix.path(id(1)));
    EXPECT_FALSE(ix.in_trash(id(1)));
    // Asking for 1 also brings its ancestor 2, each of them once although the links go round.
    EXPECT_EQ(ix.stored(std::vector<Id>{id(1)}).size(), 2u);
    // Now 2 carries the trash mark. The walk from 1 finds it one step up, before the loop matters.
    ix.put(row({2, 1, true, true}));
    EXPECT_TRUE(ix.in_trash(id(1)));
}

TEST(IndexOps, PathEndsAt301Rows) {
    // 301 rows is the longest path given out. One more yields no path at all rather than a
    // shortened one, so a caller can rely on front() being the root here.
    EXPECT_EQ(chain(301).path(id(301))->size(), 301u);
    EXPECT_EQ(chain(301).path(id(301))->front().id, id(1));
    EXPECT_FALSE(chain(302).path(id(302)));
    // The id handed to the index at creation is not a node: without a row of its own it has no
    // path.
    EXPECT_FALSE(Index::memory(id(1), Key{}).path(id(1)));
}

TEST(IndexOps, StoredSkipsBadKeyButKeepsWalking) {
    // Folder 2 has a 71-byte key, so its row is held but does not convert to a node.
    Index ix = with({{1, std::nullopt}, {2, 1, true, false, 1, 71}, {3, 2}, {4, 1}});
    // stored() returns the asked nodes with their ancestors. From 3 it leaves out 2 but still
    // follows its parent link to 1; path() just below gives up at the same spot, since a path with
    // a gap would mislead.
    EXPECT_EQ(ids_of(ix.stored(std::vector<Id>{id(3), id(4)})), ids({1, 3, 4}));
    EXPECT_FALSE(ix.path(id(3)));
    EXPECT_FALSE(ix.local(id(2)));
    EXPECT_TRUE(ix.local(id(3)));
    // Each node once: the second walk stops where the first one passed.
    EXPECT_EQ(ix.stored(std::vector<Id>{id(3), id(3), id(1)}).size(), 2u);
}

// Authors are kept apart from the rows: 7 never gets a row, yet remove() has to clear both of its
// entries.
TEST(IndexOps, RemoveDropsAuthorsEvenWithoutRow) {
    Index ix = with({{1, std::nullopt}});
    ix.note_author(id(7), id(100));
    ix.set_signed_author(id(7), id(101));
    ix.remove(id(7));
    EXPECT_FALSE(ix.author(id(7)));
    EXPECT_FALSE(ix.signed_author(id(7)));
    // Stays set after the last author is gone; it tells that authors were noted, not that some are
    // held now.
    EXPECT_TRUE(ix.authors_seen);
    ix.note_author(id(1), id(100));
    // Noting an empty author erases the one held before.
    ix.note_author(id(1), std::nullopt);
    EXPECT_FALSE(ix.author(id(1)));
    EXPECT_TRUE(ix.authors_seen);
}

TEST(IndexOps, CountsAndTrash) {
    // 1 root; 2 trashed folder with file 3 inside; 4 file; 5 trashed file;
    // 6 id in the child set of 1 without a row (its row removed).
    Index ix = with({{1, std::nullopt},
                     {2, 1, true, true},
                     {3, 2, false},
                     {4, 1, false},
                     {5, 1, false, true},
                     {6, 1, false},
                     {10, std::nullopt},
                     {11, 10, false}});
    ix.remove(id(6));
    EXPECT_EQ(ix.count_children(id(1)), 1u);  // only 4
    // 3 is missing here because it is in the trash only through 2 and has no mark of its own.
    EXPECT_EQ(ids_of(ix.trash_under(id(1))), ids({2, 5}));
    // Of the files below 1, 3 drops out through its trashed folder and 5 through its own mark,
    // which leaves 4.
    EXPECT_EQ(ix.file_count(id(1)), 1u);
    EXPECT_EQ(ix.file_count(id(10)), 1u);
    EXPECT_EQ(ix.trash_state(id(3)), std::optional<bool>(true));
    EXPECT_EQ(ix.trash_state(id(4)), std::optional<bool>(false));
    // An id without a row gives no answer, which callers can tell from "not in the trash".
    EXPECT_EQ(ix.trash_state(id(99)), std::nullopt);
}

// The files under `root` outside the trash, walked node by node.
std::uint64_t recount(const Index& ix, const Id& root) {
    std::uint64_t n = 0;
    for (const auto& [nid, r] : ix.nodes()) {
        // in_trash also looks at the folders above, so a live file inside a trashed folder is
        // passed over here.
        if (r.folder || ix.in_trash(nid)) continue;
        const auto path = ix.path(nid);
        // A file counts only for the node at the front of its path, so a folder such as 2 gets 0
        // while it sits inside 1. Files without a path (in a loop, below a folder without a usable
        // key, deeper than 301 rows) count for no root.
        if (path && !path->empty() && path->front().id == root) ++n;
    }
    return n;
}

// One change to the shared index; the name is what a failed comparison prints.
struct CountStep {
    const char* name;
    std::function<void(Index&)> change;
};

TEST(IndexOps, TheKeptFileCountIsTheRecountAfterEveryChange) {
    // 1 and 100 roots; 2, 3 folders of 1, 4 inside 2, 5 inside 4; files 10-15.
    Index ix = with({{1, std::nullopt},   {2, 1},          {3, 1},         {4, 2},
                     {5, 4},              {10, 1, false},  {11, 2, false}, {12, 4, false},
                     {13, 5, false},      {14, 3, false},  {15, 3, false}, {100, std::nullopt},
                     {101, 100, false}});
    // The steps share one index and build on each other, so moving or inserting one changes what
    // the later ones test. The count for root 1 starts at 6 and runs through the first five steps
    // as 7, 3, 3, 5 and 8: trashing 2 hides 11, 12, 13 and 16, adding 17 there changes nothing,
    // moving 5 out brings back 13 and 16, and restoring 2 brings back 11, 12 and 17.
    const std::vector<CountStep> steps = {
        {"a file added deep", [](Index& x) { x.put(row({16, 5, false})); }},
        {"a folder moved into the trash", [](Index& x) { x.put(row({2, 1, true, true})); }},
        {"a file added inside a trashed folder", [](Index& x) { x.put(row({17, 4, false})); }},
        {"a folder moved out of a trashed one", [](Index& x) { x.put(row({5, 3})); }},
        {"the folder restored from the trash", [](Index& x) { x.put(row({2, 1})); }},
        {"a subtree moved under another folder", [](Index& x) { x.put(row({2, 3})); }},
        {"a subtree moved to the other root", [](Index& x) { x.put(row({4, 100})); }},
        {"a subtree moved back", [](Index& x) { x.put(row({4, 2})); }},
        {"a file trashed", [](Index& x) { x.put(row({14, 3, false, true})); }},
        {"a trashed file moved", [](Index& x) { x.put(row({14, 5, false, true})); }},
        {"a file restored", [](Index& x) { x.put(row({14, 5, false})); }},
        {"a file renamed in place", [](Index& x) { x.put(row({10, 1, false, false, 2})); }},
        {"a file deleted", [](Index& x) { x.remove(id(10)); }},
        {"a folder turned into a file", [](Index& x) { x.put(row({5, 3, false})); }},
        {"and back", [](Index& x) { x.put(row({5, 3})); }},
        {"a folder without a key", [](Index& x) { x.put(row({4, 2, true, false, 1, 10})); }},
        {"its key arrived", [](Index& x) { x.put(row({4, 2})); }},
        {"a folder deleted alone, its rows left", [](Index& x) { x.remove(id(4)); }},
        {"a file added below the missing folder", [](Index& x) { x.put(row({18, 4, false})); }},
        {"the folder back above its rows", [](Index& x) { x.put(row({4, 2})); }},
        {"a loop of parent links", [](Index& x) {
             // 20 and 21 hold each other up, so file 22 hangs from no root and must not be counted
             // until the next step puts 21 under 1.
             x.put(row({20, 21}));
             x.put(row({21, 20}));
             x.put(row({22, 20, false}));
         }},
        {"the loop broken into the tree", [](Index& x) { x.put(row({21, 1})); }},
        {"a folder moved below its own child", [](Index& x) { x.put(row({2, 4})); }},
        {"and out again", [](Index& x) { x.put(row({2, 1})); }},
        {"a trashed subtree deleted", [](Index& x) {
             // Trashing 3 already takes its files out of the count, so removing the subtree must
             // not subtract them a second time.
             x.put(row({3, 1, true, true}));
             x.remove_subtree(id(3));
         }},
        {"a feed batch", [](Index& x) {
             // One commit removes 11, brings in folder 30 with file 31 and moves 12 there from
             // folder 4.
             kovra_ridez_core::feed::Batch batch;
             batch.removed = {id(11)};
             batch.placed = {*row({30, 1}).local(), *row({31, 30, false}).local(),
                             *row({12, 30, false}).local()};
             x.commit(batch, {});
         }},
        {"a resync that dropped a folder", [](Index& x) {
             // All rows but 30 are reported as sent again, its files 31 and 12 among them, so the
             // folder goes while its files were seen.
             std::vector<Id> seen;
             for (const auto& [nid, r] : x.nodes())
                 if (nid != id(30)) seen.push_back(nid);
             x.begin_resync();
             x.commit({}, seen);
             x.finish_resync();
         }},
        {"a chain deeper than a walk reaches", [](Index& x) {
             // Node n is row n - 998 of its path: 1000 is the second row, 1309 the 311th. File
             // 1400 would be row 312, past the limit of 301, and does not count; file 1401 below
             // 1200 is row 203 and does.
             for (std::uint32_t n = 1000; n < 1310; ++n) x.put(row({n, n == 1000 ? 1 : n - 1}));
             x.put(row({1400, 1309, false}));
             x.put(row({1401, 1200, false}));
         }},
        {"the deep end cut off", [](Index& x) { x.remove_subtree(id(1250)); }},
        {"a file added after the cut", [](Index& x) { x.put(row({1402, 1100, false})); }},
        {"the tree emptied", [](Index& x) { x.clear(); }},
        {"a new tree", [](Index& x) {
             x.put(row({1, std::nullopt}));
             x.put(row({2, 1}));
             x.put(row({3, 2, false}));
         }},
    };
    EXPECT_EQ(ix.file_count(id(1)), recount(ix, id(1)));
    for (const auto& step : steps) {
        step.change(ix);
        // Two roots, a folder inside the tree and an id that never has a row: the kept count has
        // to agree for all four kinds of question.
        for (const Id& root : {id(1), id(100), id(2), id(99)})
            EXPECT_EQ(ix.file_count(root), recount(ix, root)) << step.name;
    }
    // Only file 3 of the last step is left, so nothing of the earlier counts survived clear().
    EXPECT_EQ(ix.file_count(id(1)), 1u);
}

TEST(IndexOps, DeferredRowWaitsForAHigherChange) {
    Index ix = with({{1, std::nullopt, true, false, 5}});
    feed::Batch batch;
    feed::Deferred d;
    d.node.id = id(2);
    // The wait names a node and the change it was last seen at. Row 1 stands at exactly 5, which
    // is not enough; only the put with change 6 releases the row.
    d.waits = {{id(1), 5}};
    batch.deferred.push_back(d);
    ix.commit(batch, {});
    EXPECT_TRUE(ix.eligible_deferred().empty());
    ix.put(row({1, std::nullopt, true, false, 6}));
    ASSERT_EQ(ix.eligible_deferred().size(), 1u);
    EXPECT_EQ(ix.eligible_deferred()[0].id, id(2));
}

TEST(IndexOps, CommitRemovesFirstThenPlaces) {
    Index ix = with({{1, std::nullopt}, {2, 1}});
    feed::Batch batch;
    // 2 is both removed and placed. Were placing done first, the removal would take the new row
    // away again; in the right order it comes back as a root.
    batch.removed = {id(2), id(1)};
    batch.placed = {*row({2, std::nullopt}).local()};
    batch.cursor = 40;
    ix.begin_resync();
    const std::vector<Id> seen{id(2)};
    ix.commit(batch, seen);
    EXPECT_FALSE(ix.local(id(1)));
    EXPECT_TRUE(ix.local(id(2)));
    EXPECT_EQ(ix.cursor, 40u);
    // During a resync, commit collects the ids it is given as seen: here just 2.
    EXPECT_EQ(ix.resync()->size(), 1u);
}

TEST(IndexOps, ResyncRemovesWhatWasNotSentAgain) {
    Index ix = with({{1, std::nullopt}, {2, 1}, {3, 1}});
    ix.cursor = 9;
    ix.finish_resync();  // without a beginning: nothing
    EXPECT_EQ(ix.nodes().size(), 3u);
    ix.begin_resync();
    // Starting a resync also sets the cursor back to 0, as the feed has to be read again from its
    // beginning.
    EXPECT_EQ(ix.cursor, 0u);
    // 2 is left out, so finish_resync takes it for gone and removes its row.
    const std::vector<Id> seen{id(1), id(3)};
    ix.commit({}, seen);
    ix.finish_resync();
    EXPECT_EQ(ids_of(std::views::values(ix.nodes())), ids({1, 3}));
    EXPECT_FALSE(ix.resync());
}

TEST(IndexOps, RemoveSubtreeSurvivesCycles) {
    Index ix = with({{1, std::nullopt}, {2, 1}, {3, 2}, {4, 3}, {5, 1}});
    // The loop no longer hangs from 1. The removal has to visit each of 2, 3 and 4 once and end,
    // leaving 1 and 5 alone.
    ix.put(row({2, 4}));  // 2 → 4 → 3 → 2
    ix.remove_subtree(id(2));
    EXPECT_EQ(ids_of(std::views::values(ix.nodes())), ids({1, 5}));
}

TEST(IndexOps, ClearKeepsWhatIsNotTheTree) {
    Index ix = with({{1, std::nullopt}});
    ix.cursor = 3;
    ix.recovery_stored = true;
    ix.pending.push_back({});
    ix.note_author(id(1), id(2));
    ix.set_meta("favorites", kovra_ridez_core::cbor::Value::uint(1));
    ix.begin_resync();
    ix.clear();
    EXPECT_TRUE(ix.nodes().empty() && ix.child_ids().empty() && ix.deferred().empty());
    EXPECT_FALSE(ix.resync());
    // The cursor has to go with the rows: one kept at 3 beside an empty tree would stand for rows
    // no longer held.
    EXPECT_EQ(ix.cursor, 0u);
    EXPECT_TRUE(ix.recovery_stored);
    EXPECT_EQ(ix.pending.size(), 1u);
    EXPECT_TRUE(ix.author(id(1)));
    EXPECT_EQ(ix.meta().size(), 1u);
}

TEST(IndexOps, TheRevisionMovesWithEveryChangeOfTheTreeAndNeverRepeats) {
    struct Case {
        const char* what;
        std::function<void(Index&)> change;
    };
    const std::vector<Case> cases{
        {"put of a new row", [](Index& ix) { ix.put(row({9, 1})); }},
        {"put over a row", [](Index& ix) { ix.put(row({2, 1, false, true})); }},
        {"remove", [](Index& ix) { ix.remove(id(2)); }},
        {"remove_subtree", [](Index& ix) { ix.remove_subtree(id(1)); }},
        {"commit", [](Index& ix) {
             feed::Batch batch;
             batch.removed = {id(2)};
             ix.commit(batch, {});
         }},
        {"resync", [](Index& ix) {
             ix.begin_resync();
             const std::vector<Id> seen{id(1)};
             ix.commit({}, seen);
             ix.finish_resync();
         }},
        {"clear", [](Index& ix) { ix.clear(); }},
    };
    // Shared by all cases, so a revision may not come up twice even in different Index objects; a
    // cache keyed by it cannot mistake one index for another.
    std::set<std::uint64_t> seen;
    for (const auto& c : cases) {
        // Each case gets its own index, so the changes do not depend on their order here.
        Index ix = with({{1, std::nullopt}, {2, 1}});
        const auto before = ix.revision();
        EXPECT_TRUE(seen.insert(before).second) << c.what << ": a fresh index repeats a revision";
        (void)ix.children(id(1));
        (void)ix.local(id(2));
        // children() and local() only read; if they moved the revision, readers would believe the
        // tree had changed.
        EXPECT_EQ(ix.revision(), before) << c.what << ": a read moved it";
        c.change(ix);
        EXPECT_NE(ix.revision(), before) << c.what;
        EXPECT_TRUE(seen.insert(ix.revision()).second) << c.what;
    }
    // Plain state beside the tree leaves it.
    Index ix = with({{1, std::nullopt}});
    const auto before = ix.revision();
    ix.cursor = 5;
    ix.note_author(id(1), id(2));
    ix.set_meta("favorites", kovra_ridez_core::cbor::Value::uint(1));
    EXPECT_EQ(ix.revision(), before);
}

TEST(IndexOps, MetaKeepsPositionAndPendingIsEditedBySeq) {
    Index ix = with({});
    ix.set_meta("a", kovra_ridez_core::cbor::Value::uint(1));
    ix.set_meta("favorites", kovra_ridez_core::cbor::Value::uint(2));
    // Setting a known key replaces its value where it stands: "a" stays in front of "favorites"
    // and goes from 1 to 3.
    ix.set_meta("a", kovra_ridez_core::cbor::Value::uint(3));
    ASSERT_EQ(ix.meta().size(), 2u);
    EXPECT_EQ(ix.meta()[0].first, "a");
    EXPECT_EQ(ix.meta()[0].second, kovra_ridez_core::cbor::Value::uint(3));

    for (std::uint64_t seq : {1, 2, 2, 3}) {
        ridez_desktop::changes::PendingRow held;
        held.seq = seq;
        ix.pending.push_back(held);
    }
    // Takes out both rows with seq 2, leaving 1 and 3.
    ix.remove_pending(2);
    ix.replace_pending(3, Bytes{9});
    // No row has seq 8, so this changes nothing and adds nothing.
    ix.replace_pending(8, Bytes{8});
    ASSERT_EQ(ix.pending.size(), 2u);
    EXPECT_EQ(ix.pending[1].seq, 3u);
    EXPECT_EQ(ix.pending[1].change, Bytes{9});
}

}  // namespace index_test_unit
