/*
 * Drives FileStore through its public calls and checks which record each key resolves to, which
 * records survive and whether the store then counts as changed. Small helpers build ids, records
 * and an in-memory store, and a table of path cases runs through one shared loop: put the starting
 * records, save, act, compare. Other tests cover what a change of settings does to the records,
 * when a save touches the disk, and how a record map taken earlier relates to the live store. The
 * order of puts matters throughout, because the first record at a key holds it and later ones wait
 * behind it.
 */
#include "syncfolder/store.hpp"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace store_test_unit {

namespace fs = std::filesystem;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using ridez_desktop::syncfolder::FileStore;
using ridez_desktop::syncfolder::Pair;
using ridez_desktop::syncfolder::Provider;
using ridez_desktop::syncfolder::Record;
using ridez_desktop::syncfolder::Records;

namespace {

// Fills the whole id with one byte, so the first byte alone identifies a record in the checks
// below.
Id id_of(std::uint8_t b) {
    Id id{};
    id.fill(b);
    return id;
}

// The node byte also goes into a numeric field, so records of different nodes differ in more than
// id and key.
Record rec(std::uint8_t node, std::string key) {
    return Record{id_of(node), std::move(key), false,        std::nullopt, node,
                  0,           std::nullopt,   std::nullopt, std::nullopt};
}

FileStore fresh() {
    return FileStore::memory(id_of(0xA1), Key(Bytes(32, 7)));
}

// Reads the full record list rather than looking keys up, so it also sees records that wait behind
// another holder of their key.
std::set<std::uint8_t> nodes_of(const FileStore& store) {
    std::set<std::uint8_t> out;
    for (const auto& r : store.records()) out.insert(r.node[0]);
    return out;
}

struct PathCase {
    // Shown through SCOPED_TRACE when a check fails, so it should state the rule under test.
    const char* name;
    std::vector<Record> before;                               // put one by one, then saved
    std::function<std::vector<std::string>(FileStore&)> act;  // keys it reports
    std::vector<std::string> reported;
    // Since 0 stands for "no record", a case must not use node 0 for a record of its own.
    std::map<std::string, std::uint8_t> found;  // `at` of each key: its node; 0 for none
    std::set<std::uint8_t> nodes;               // nodes with a record
    bool dirty;
};

// Keeps the order of the records, so cases that compare its result also pin the order in which
// remove_under reports them.
std::vector<std::string> keys(const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.key);
    return out;
}

TEST(SyncStoreOperations, PathIndexAndDirtyRules) {
    const PathCase cases[] = {
        {"put onto a key another record holds waits behind it",
         {rec(2, "a")},
         [](FileStore& s) {
             // Node 2 was put first and holds "a". Node 1 is stored with the same key, so get by
             // node finds both while at("a") still gives node 2.
             s.put(rec(1, "a"));
             return std::vector<std::string>{s.get(id_of(1))->key, s.get(id_of(2))->key};
         },
         {"a", "a"},
         {{"a", 2}},
         {1, 2},
         true},
        {"the key goes to the waiting record once its holder is removed",
         {rec(2, "a"), rec(1, "a")},
         [](FileStore& s) { return keys({*s.remove(id_of(2))}); },
         {"a"},
         {{"a", 1}},
         {1},
         true},
        {"the key goes to the waiting record once its holder moves on",
         {rec(2, "a"), rec(1, "a")},
         [](FileStore& s) {
             // Moving the holder to "b" must hand "a" to node 1 without node 1 being put again.
             s.put(rec(2, "b"));
             return std::vector<std::string>{};
         },
         {},
         {{"a", 1}, {"b", 2}},
         {1, 2},
         true},
        {"put again under its own key keeps a record's hold",
         {rec(2, "a"), rec(1, "a")},
         [](FileStore& s) {
             // If a put dropped the old index entry and added it anew, node 2 would go behind node
             // 1 and lose "a".
             s.put(rec(2, "a"));
             return std::vector<std::string>{};
         },
         {},
         {{"a", 2}},
         {1, 2},
         true},
        {"put under a new key frees the old one",
         {rec(1, "old")},
         [](FileStore& s) {
             // A put with a known node replaces that record, so "old" must stop resolving and one
             // record remains.
             s.put(rec(1, "new"));
             return std::vector<std::string>{};
         },
         {},
         {{"old", 0}, {"new", 1}},
         {1},
         true},
        {"remove_under takes a/b and below, not a/bc nor \"a/b c\"",
         {rec(1, "a/b"), rec(2, "a/b/x"), rec(3, "a/bc"), rec(4, "a/b c"), rec(5, "a"),
          rec(6, "a/b/x/y")},
         [](FileStore& s) { return keys(s.remove_under("a/b")); },
         {"a/b", "a/b/x", "a/b/x/y"},
         {{"a/b", 0}, {"a/b/x", 0}, {"a/bc", 3}, {"a/b c", 4}, {"a", 5}},
         {3, 4, 5},
         true},
        {"remove_under with no match changes nothing",
         {rec(3, "a/bc")},
         [](FileStore& s) { return keys(s.remove_under("a/b")); },
         {},
         {{"a/bc", 3}},
         {3},
         false},
        {"remove of an unknown node changes nothing",
         {rec(3, "a")},
         [](FileStore& s) {
             EXPECT_FALSE(s.remove(id_of(9)));
             return std::vector<std::string>{};
         },
         {},
         {{"a", 3}},
         {3},
         false},
        {"remove_under takes every record at the key",
         {rec(1, "a/b"), rec(2, "a/b")},
         [](FileStore& s) { return keys(s.remove_under("a/b")); },
         {"a/b", "a/b"},
         {{"a/b", 0}},
         {},
         true},
        {"move_under re-keys the subtree and keeps the rest of each key",
         {rec(1, "a/b"), rec(2, "a/b/c/d"), rec(3, "a/bc")},
         [](FileStore& s) {
             // Only the leading "a/b" is replaced: "a/b/c/d" keeps "/c/d" and becomes "x/c/d",
             // while "a/bc" merely shares the letters and stays.
             s.move_under("a/b", "x");
             return std::vector<std::string>{s.get(id_of(1))->key, s.get(id_of(2))->key};
         },
         {"x", "x/c/d"},
         {{"x", 1}, {"x/c/d", 2}, {"a/bc", 3}, {"a/b", 0}, {"a/b/c/d", 0}},
         {1, 2, 3},
         true},
        {"move_under of an empty subtree still marks a change",
         {rec(3, "a/bc")},
         [](FileStore& s) {
             // Unlike remove_under without a match, this leaves the store dirty even though no
             // record moved.
             s.move_under("a/b", "x");
             return std::vector<std::string>{};
         },
         {},
         {{"a/bc", 3}, {"x", 0}},
         {3},
         true},
        {"move_under onto a key in use waits behind its holder",
         {rec(1, "a/b"), rec(2, "x")},
         [](FileStore& s) {
             s.move_under("a/b", "x");
             return std::vector<std::string>{s.get(id_of(1))->key, s.get(id_of(2))->key};
         },
         {"x", "x"},
         {{"x", 2}, {"a/b", 0}},
         {1, 2},
         true},
        {"move_node takes the record and what lies below its key",
         {rec(1, "a"), rec(2, "a/c/d"), rec(3, "ab"), rec(4, "a c")},
         [](FileStore& s) {
             // In byte order the space sorts before the slash, so "a c" lies between "a" and
             // "a/c/d". A scan that stopped at the first key outside the subtree would miss node
             // 2.
             s.move_node(id_of(1), "x/y");
             return std::vector<std::string>{s.get(id_of(1))->key, s.get(id_of(2))->key};
         },
         {"x/y", "x/y/c/d"},
         {{"x/y", 1}, {"x/y/c/d", 2}, {"ab", 3}, {"a c", 4}, {"a", 0}, {"a/c/d", 0}},
         {1, 2, 3, 4},
         true},
        // b becomes c, then a becomes b: a record moved by its path would
        // take the wrong one along.
        {"a rename chain moves each record by its node",
         {rec(1, "a"), rec(2, "b")},
         [](FileStore& s) {
             // For a moment both records have key "b": node 2 holds it and node 1 waits.
             s.move_node(id_of(1), "b");
             EXPECT_EQ(s.at("b")->node, id_of(2));
             // Moving node 2 by its id frees "b" for node 1. A move_under("b", "c") here would
             // take both records to "c".
             s.move_node(id_of(2), "c");
             return std::vector<std::string>{s.get(id_of(1))->key, s.get(id_of(2))->key};
         },
         {"b", "c"},
         {{"a", 0}, {"b", 1}, {"c", 2}},
         {1, 2},
         true},
        {"move_node of a record that waits for its key leaves the holder's items",
         {rec(2, "d"), rec(3, "d/f"), rec(1, "d")},
         [](FileStore& s) {
             // Node 2 holds "d", so "d/f" belongs to its subtree. Node 1 moves alone, and node 3
             // must not turn into "e/f".
             s.move_node(id_of(1), "e");
             return std::vector<std::string>{s.get(id_of(3))->key};
         },
         {"d/f"},
         {{"d", 2}, {"d/f", 3}, {"e", 1}},
         {1, 2, 3},
         true},
        {"move_node of an unknown node changes nothing",
         {rec(1, "a")},
         [](FileStore& s) {
             s.move_node(id_of(9), "b");
             return std::vector<std::string>{};
         },
         {},
         {{"a", 1}, {"b", 0}},
         {1},
         false},
        {"lookups of what is not there change nothing",
         {rec(1, "a")},
         [](FileStore& s) {
             EXPECT_FALSE(s.get(id_of(2)));
             EXPECT_FALSE(s.at("b"));
             return std::vector<std::string>{};
         },
         {},
         {{"a", 1}},
         {1},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileStore store = fresh();
        for (const auto& r : c.before) store.put(r);
        // Saving clears the changes made by the setup, so the dirty flag checked at the end
        // reflects the action alone.
        ASSERT_TRUE(store.save());
        ASSERT_FALSE(store.dirty());
        EXPECT_EQ(c.act(store), c.reported);
        for (const auto& [key, node] : c.found) {
            auto found = store.at(key);
            EXPECT_EQ(found ? found->node[0] : 0, node) << key;
            if (found) {
                // Guards against an index entry that leads to a record whose own key has since
                // changed.
                EXPECT_EQ(found->key, key);
            }
        }
        EXPECT_EQ(nodes_of(store), c.nodes);
        EXPECT_EQ(store.dirty(), c.dirty);
    }
}

TEST(SyncStoreOperations, SettingsKeepRecordsOnlyForTheSameFolders) {
    const Pair base{"/home/a/kovra Ridez", id_of(2), false, false, std::nullopt, false};
    struct Case {
        const char* name;
        // Takes the pair by value, so each case alters its own copy and the base stays the same
        // for the next one.
        std::function<std::optional<Pair>(Pair)> change;
        bool kept;
    };
    const Case cases[] = {
        {"paused",
         [](Pair p) -> std::optional<Pair> {
             p.paused = true;
             return p;
         },
         true},
        {"ask and cloud",
         [](Pair p) -> std::optional<Pair> {
             p.ask = true;
             p.cloud = Provider::Icloud;
             return p;
         },
         true},
        {"the same folder written otherwise",
         [](Pair p) -> std::optional<Pair> {
             // The doubled slash, the "." and the trailing slash all reduce to the base path, so
             // the records are kept although the text differs.
             p.local = "/home//a/./kovra Ridez/";
             return p;
         },
         true},
        {"another local folder",
         [](Pair p) -> std::optional<Pair> {
             p.local = "/home/a/other";
             return p;
         },
         false},
        {"another drive folder",
         [](Pair p) -> std::optional<Pair> {
             p.ridez = id_of(3);
             return p;
         },
         false},
        {"release_local",
         [](Pair p) -> std::optional<Pair> {
             // Both folders stay the same here, yet setting this flag is enough to drop the
             // records.
             p.release_local = true;
             return p;
         },
         false},
        {"none", [](Pair) -> std::optional<Pair> { return std::nullopt; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileStore store = fresh();
        // The settings must come before the record and the root: going from no settings to some
        // clears the records, as the end of this test shows.
        store.set_pair(base);
        store.put(rec(1, "a"));
        store.set_root({5, 6, std::nullopt});
        ASSERT_TRUE(store.save());
        const auto next = c.change(base);
        store.set_pair(next);
        EXPECT_EQ(store.pair(), next);
        // Expected in every case, since the settings changed even where the records were kept.
        EXPECT_TRUE(store.dirty());
        EXPECT_EQ(store.records().size(), c.kept ? 1u : 0u);
        EXPECT_EQ(store.at("a").has_value(), c.kept);
        // The folder the records were synced with goes with them.
        EXPECT_EQ(store.root().has_value(), c.kept);
    }
    // From no settings to some: nothing was kept for them.
    FileStore store = fresh();
    store.put(rec(1, "a"));
    store.set_pair(base);
    EXPECT_TRUE(store.records().empty());
}

TEST(SyncStoreOperations, SaveWritesOnlyWhenSomethingChanged) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("sync-store-ops-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto opened = FileStore::open_named(dir, "sync", id_of(0xA1), Key(Bytes(32, 7)));
    ASSERT_TRUE(opened);
    // Refers into opened, which has to live as long as the store is used.
    FileStore& store = *opened;
    store.put(rec(1, "a"));
    ASSERT_TRUE(store.save());
    ASSERT_TRUE(fs::exists(dir / "sync.qel"));
    // Deleting the file makes a write visible: it comes back only if a later save really writes.
    fs::remove(dir / "sync.qel");
    ASSERT_TRUE(store.save());  // the second save finds nothing to write
    EXPECT_FALSE(fs::exists(dir / "sync.qel"));
    store.remove_under("b");  // removes nothing: still nothing to write
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(fs::exists(dir / "sync.qel"));
    store.remove(id_of(1));
    ASSERT_TRUE(store.save());
    EXPECT_TRUE(fs::exists(dir / "sync.qel"));
    // The folder's identity noted again as it was: nothing to write.
    store.set_root({5, 6, std::nullopt});
    ASSERT_TRUE(store.save());
    fs::remove(dir / "sync.qel");
    store.set_root({5, 6, std::nullopt});
    EXPECT_FALSE(store.dirty());
    // One differing number is enough to count as another folder identity.
    store.set_root({5, 7, std::nullopt});
    EXPECT_TRUE(store.dirty());
    fs::remove_all(dir);

    // A store in memory only: a save succeeds and clears the change.
    FileStore memory = fresh();
    memory.put(rec(1, "a"));
    EXPECT_TRUE(memory.dirty());
    EXPECT_TRUE(memory.save());
    EXPECT_FALSE(memory.dirty());
    // The upload is listed afterwards even though this store has no folder on disk.
    EXPECT_TRUE(memory.upload_saved("a", {}));
    EXPECT_EQ(memory.uploads().size(), 1u);
    EXPECT_FALSE(memory.folder());
}

TEST(SyncStoreOperations, RecordMapHoldsTheRecordsByNode) {
    FileStore store = fresh();
    EXPECT_TRUE(store.record_map().empty());
    store.put(rec(1, "a"));
    store.put(rec(2, "a/b"));
    store.put(rec(3, "c"));
    // Re-keys node 1 to "d" and node 2 to "d/b", so the map is checked against moved keys and not
    // just those first put.
    store.move_under("a", "d");
    (void)store.remove(id_of(3));

    const auto map = store.record_map();
    // Equal sizes together with a match for each listed record rule out extra entries in the map.
    ASSERT_EQ(map.size(), store.records().size());
    for (const Record& r : store.records()) {
        const auto it = map.find(r.node);
        ASSERT_NE(it, map.end()) << r.key;
        EXPECT_EQ(it->second, r);
    }
    EXPECT_EQ(map.at(id_of(2)).key, "d/b");
    EXPECT_FALSE(map.contains(id_of(3)));
}

// A pass holds the records it was made with while it writes to the store.
TEST(SyncStoreOperations, ATakenRecordMapKeepsItsRecordsWhileTheStoreChanges) {
    FileStore store = fresh();
    store.put(rec(1, "a"));
    store.put(rec(2, "a/b"));
    // Taken before the changes below, which add, re-key, remove and replace records; none of them
    // may show up here.
    const Records taken = store.record_map();

    store.put(rec(3, "c"));
    store.move_under("a", "d");
    (void)store.remove(id_of(2));
    // Keeps the key that move_under gave node 1 and differs in size, so the put replaces a value
    // without moving it.
    Record changed = rec(1, "d");
    changed.size = 99;
    store.put(changed);

    EXPECT_EQ(taken, (Records{{id_of(1), rec(1, "a")}, {id_of(2), rec(2, "a/b")}}));
    EXPECT_EQ(store.record_map(), (Records{{id_of(1), changed}, {id_of(3), rec(3, "c")}}));
    EXPECT_EQ(store.at("a"), std::nullopt);
}

TEST(SyncStoreOperations, ChangingACopyOfRecordsLeavesTheOtherAsItWas) {
    Records first{{id_of(1), rec(1, "a")}, {id_of(2), rec(2, "b")}};
    Records second = first;
    second.erase(id_of(1));
    second[id_of(2)].key = "b2";
    second.emplace(id_of(3), rec(3, "c"));
    // Exactly one erased entry proves that first still has "b" for node 2; had the edit to "b2"
    // reached it, the count would be 0.
    EXPECT_EQ(erase_if(first, [](const auto& entry) { return entry.second.key == "b"; }), 1u);

    EXPECT_EQ(first, (Records{{id_of(1), rec(1, "a")}}));
    EXPECT_EQ(second, (Records{{id_of(2), rec(2, "b2")}, {id_of(3), rec(3, "c")}}));
}

}  // namespace

}  // namespace store_test_unit
