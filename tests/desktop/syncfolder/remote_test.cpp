// The drive snapshot of a pair: paths unique within their folder, what is
// left out, the folders that are listed, packages, and the root checks.
#include "syncfolder/remote.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/support/tree_world.hpp"
#include "index/index.hpp"

namespace remote_test_unit {

namespace {

namespace remote = ridez_desktop::syncfolder::remote;
using kovra_ridez_core::Id;
using ridez_desktop::index::Index;
using ridez_desktop::index::NodeRow;
using ridez_desktop::syncfolder::Record;
using ridez_desktop::syncfolder::Records;

// The drive folder of the pair, and the default root of snapshot(). Together with 99 it is taken
// by index_with, so test nodes need other numbers.
constexpr std::uint32_t kRoot = 1;

Id id(std::uint32_t n) {
    return ridez_desktop::testing::TreeWorld::id(n);
}

// A node in short form. Only the first three fields are needed; the rest default to a live file
// with change 1.
struct Node {
    std::uint32_t n;
    std::uint32_t parent;  // 0: none
    std::string name;
    bool folder = false;
    std::uint64_t change = 1;
    bool trashed = false;
};

// Sets every field up to `change`; a trashed folder has to be written out in full as a Node.
Node folder(std::uint32_t n, std::uint32_t parent, std::string name, std::uint64_t change = 1) {
    return {n, parent, std::move(name), true, change};
}

// Derives all other fields from the node number, so a test can work out what an item must carry.
// Node 2 gets size 1002, a time ending in 002 and a digest filled with 2. Parents need not be
// there first: the looping test puts a node before its parent.
void put(Index& index, const Node& node) {
    NodeRow row;
    row.id = id(node.n);
    if (node.parent != 0) row.parent = id(node.parent);
    row.folder = node.folder;
    row.trashed = node.trashed;
    row.change = node.change;
    row.wrapped_key = kovra_ridez_core::Bytes(72, static_cast<std::uint8_t>(node.n));
    row.metadata.name = node.name;
    // A folder gets no size, time, digest or version, and the snapshot must show them as absent.
    if (!node.folder) {
        row.metadata.size = 1000 + node.n;
        row.metadata.modified_ms = 1'700'000'000'000 + node.n;
        row.metadata.hash.emplace();
        row.metadata.hash->fill(static_cast<std::uint8_t>(node.n));
        // The offset keeps version ids apart from node ids, so an item that carried its node id as
        // version would be noticed.
        row.current_version = id(node.n + 0x20000000);
    }
    index.put(std::move(row));
}

// An index holding the pair's drive folder (node 1, under a drive root 99)
// and `nodes`.
Index index_with(const std::vector<Node>& nodes) {
    // The index lives in memory, so every case starts from an empty one and leaves nothing on
    // disk.
    Index index = Index::memory(id(0xffff), kovra_ridez_core::Key{});
    put(index, folder(99, 0, "Ridez"));
    put(index, folder(kRoot, 99, "Pair"));
    for (const Node& node : nodes) put(index, node);
    return index;
}

// Records reduced to node and path, the two things that decide who owns a name and whether a
// folder is already synced as one.
Records records_of(const std::vector<std::pair<std::uint32_t, std::string>>& keys) {
    Records out;
    for (const auto& [n, key] : keys) {
        Record record;
        record.node = id(n);
        record.key = key;
        out.emplace(id(n), std::move(record));
    }
    return out;
}

// The optional arguments of a snapshot, named so that each test sets only what it is about.
// `present` and `only` are borrowed pointers and must stay valid during the call.
struct Options {
    Records records = {};
    bool case_insensitive = false;
    // Tells whether a local package stands at a path. Null turns package handling off altogether,
    // which differs from a function that always says no.
    const remote::Present* present = nullptr;
    std::vector<Id> skip = {};
    // Null lists every folder, while an empty set lists none.
    const std::set<std::string>* only = nullptr;
};

std::optional<remote::Remote> snapshot(const Index& index, const Options& options = {},
                                       std::uint32_t root = kRoot) {
    return remote::snapshot_for_folders(index, id(root), options.records, options.case_insensitive,
                                        options.present, options.skip, options.only);
}

// Path -> node number, from `paths`; each item checked against its entry.
std::map<std::string, std::uint32_t> listing(const remote::Remote& snap) {
    std::map<std::string, std::uint32_t> out;
    // Goes through `paths` and looks each one up with `at`, so the two ways into the snapshot are
    // checked against each other in every test that uses this.
    for (const auto& [path, node] : snap.paths) {
        const remote::RemoteItem* item = snap.at(path);
        EXPECT_NE(item, nullptr) << path;
        if (item != nullptr) {
            EXPECT_EQ(item->node, node) << path;
        }
        // Puts the number together from the last two id bytes, which is enough for node numbers up
        // to 65535.
        out.emplace(path, node[15] | (node[14] << 8));
    }
    // Equal sizes rule out an item without a path, which the loop over `paths` could not notice.
    EXPECT_EQ(snap.items.size(), snap.paths.size());
    return out;
}

std::vector<std::string> paths_of(const std::vector<remote::RemoteItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.path);
    // Sorted, so the tests do not depend on the order in which packages were found.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RemoteSnapshot, ItemsCarryTheNodeFields) {
    const Index index = index_with({
        {2, kRoot, "notes.txt", false, 7},
        folder(3, kRoot, "Docs"),
        {4, 3, "inner.pdf"},
    });
    const auto snap = snapshot(index);
    ASSERT_TRUE(snap);
    EXPECT_EQ(listing(*snap), (std::map<std::string, std::uint32_t>{
                                  {"notes.txt", 2}, {"Docs", 3}, {"Docs/inner.pdf", 4}}));

    const remote::RemoteItem* file = snap->at("notes.txt");
    ASSERT_NE(file, nullptr);
    // The expected item is built in full and compared as a whole, so a field filled by mistake
    // fails as well as one left out.
    remote::RemoteItem want;
    want.path = "notes.txt";
    want.name = "notes.txt";
    want.node = id(2);
    want.parent = id(kRoot);
    want.size = 1002;
    want.mtime_ms = 1'700'000'000'002;
    want.sha256.emplace();
    want.sha256->fill(2);
    want.version = id(2 + 0x20000000);
    EXPECT_EQ(*file, want);

    const remote::RemoteItem* docs = snap->at("Docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_TRUE(docs->folder);
    EXPECT_FALSE(docs->sha256);
    EXPECT_FALSE(docs->version);
    // The parent is the containing folder's node, not the root of the pair.
    EXPECT_EQ(snap->at("Docs/inner.pdf")->parent, id(3));

    // The root is no item, and `at` does not fold.
    EXPECT_EQ(snap->at(""), nullptr);
    EXPECT_EQ(snap->at("NOTES.TXT"), nullptr);
    EXPECT_TRUE(snap->packages.empty());
    EXPECT_TRUE(snap->skipped.empty());
}

TEST(RemoteSnapshot, SameNamesGetNumberedPaths) {
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        std::vector<std::pair<std::uint32_t, std::string>> records;
        std::map<std::string, std::uint32_t> want;
    };
    // Of two nodes with one name, the one recorded at exactly that path keeps it, then the one
    // with the lower change, then the smaller id. The other gets the first free number from 2 up,
    // before the extension for a file and after the whole name for a folder. With a.txt twice and
    // "a (2).txt" already there, the loser becomes "a (3).txt". In the first case node 3 wins in
    // spite of change 9, because the record outranks change 1.
    const Case cases[] = {
        {"the recorded owner keeps the name",
         {{2, kRoot, "a.txt", false, 1}, {3, kRoot, "a.txt", false, 9}},
         {{3, "a.txt"}},
         {{"a.txt", 3}, {"a (2).txt", 2}}},
        {"without records the older change keeps it",
         {{2, kRoot, "a.txt", false, 9}, {3, kRoot, "a.txt", false, 4}},
         {},
         {{"a.txt", 3}, {"a (2).txt", 2}}},
        {"a record at another path does not count",
         {{2, kRoot, "a.txt", false, 1}, {3, kRoot, "a.txt", false, 9}},
         {{3, "elsewhere/a.txt"}},
         {{"a.txt", 2}, {"a (2).txt", 3}}},
        {"equal changes: the smaller id",
         {{5, kRoot, "a.txt", false, 3}, {4, kRoot, "a.txt", false, 3}},
         {},
         {{"a.txt", 4}, {"a (2).txt", 5}}},
        {"a numbered name already there is skipped",
         {{2, kRoot, "a.txt", false, 1},
          {3, kRoot, "a.txt", false, 2},
          {4, kRoot, "a (2).txt", false, 3}},
         {},
         {{"a.txt", 2}, {"a (3).txt", 3}, {"a (2).txt", 4}}},
        {"a folder is numbered after its whole name",
         {folder(2, kRoot, "v1.0", 1), folder(3, kRoot, "v1.0", 2)},
         {},
         {{"v1.0", 2}, {"v1.0 (2)", 3}}},
        {"names inside a numbered folder follow its path",
         {folder(2, kRoot, "Photos", 1), folder(3, kRoot, "Photos", 2), {4, 3, "x.jpg"}},
         {{4, "Photos (2)/x.jpg"}},
         {{"Photos", 2}, {"Photos (2)", 3}, {"Photos (2)/x.jpg", 4}}},
    };
    for (const Case& c : cases) {
        const Index index = index_with(c.nodes);
        const auto snap = snapshot(index, {.records = records_of(c.records)});
        ASSERT_TRUE(snap) << c.what;
        EXPECT_EQ(listing(*snap), c.want) << c.what;
        // The drive's name stays as it is.
        for (const auto& [node, item] : snap->items)
            EXPECT_EQ(item.name, index.local(node)->metadata.name) << c.what << ": " << item.path;
    }
}

// Both snapshots come from one index, so the volume flag alone makes the difference. The accented
// pair shows that folding reaches beyond ASCII.
TEST(RemoteSnapshot, CaseTwinsNumberedOnlyOnACaseInsensitiveVolume) {
    const Index index = index_with({
        {2, kRoot, "Report.txt", false, 1},
        {3, kRoot, "report.txt", false, 2},
        folder(4, kRoot, "Docs", 1),
        folder(5, kRoot, "DOCS", 2),
        {6, kRoot, "\xC3\x89t\xC3\xA9.txt", false, 1},  // "Été.txt"
        {7, kRoot, "\xC3\xA9t\xC3\xA9.txt", false, 2},  // "été.txt"
    });
    const auto folded = snapshot(index, {.case_insensitive = true});
    ASSERT_TRUE(folded);
    // Change 1 keeps its path and change 2 is numbered. The numbered path keeps its own letter
    // case: "report (2).txt", not "Report (2).txt".
    EXPECT_EQ(listing(*folded), (std::map<std::string, std::uint32_t>{
                                    {"Report.txt", 2},
                                    {"report (2).txt", 3},
                                    {"Docs", 4},
                                    {"DOCS (2)", 5},
                                    {"\xC3\x89t\xC3\xA9.txt", 6},
                                    {"\xC3\xA9t\xC3\xA9 (2).txt", 7}}));
    // Only the path is numbered; the item still has the drive's name, so the two must not be used
    // in place of each other.
    EXPECT_EQ(folded->at("report (2).txt")->name, "report.txt");
    EXPECT_EQ(folded->at("DOCS (2)")->name, "DOCS");

    const auto exact = snapshot(index, {.case_insensitive = false});
    ASSERT_TRUE(exact);
    EXPECT_EQ(listing(*exact),
              (std::map<std::string, std::uint32_t>{{"Report.txt", 2},
                                                    {"report.txt", 3},
                                                    {"Docs", 4},
                                                    {"DOCS", 5},
                                                    {"\xC3\x89t\xC3\xA9.txt", 6},
                                                    {"\xC3\xA9t\xC3\xA9.txt", 7}}));
}

TEST(RemoteSnapshot, DecomposedNamesGiveComposedPaths) {
    // In the decomposed form é is e followed by the bytes CC 81; in the composed form it is the
    // two bytes C3 A9. Compared byte by byte, the two names differ though they read the same.
    const std::string nfd_folder = "Re\xCC\x81sume\xCC\x81";  // e + combining acute
    const std::string nfc_folder = "R\xC3\xA9sum\xC3\xA9";
    const std::string nfd_file = "Cafe\xCC\x81.txt";
    const std::string nfc_file = "Caf\xC3\xA9.txt";
    // Nodes 3 and 4 clash only after composing. Node 3 has the lower change and keeps the name, so
    // node 4 becomes number 2, even though its own name was composed from the start.
    const Index index = index_with({
        folder(2, kRoot, nfd_folder),
        {3, 2, nfd_file, false, 1},
        {4, 2, nfc_file, false, 2},  // the same name once composed
    });
    const auto snap = snapshot(index);
    ASSERT_TRUE(snap);
    EXPECT_EQ(listing(*snap),
              (std::map<std::string, std::uint32_t>{{nfc_folder, 2},
                                                    {nfc_folder + "/" + nfc_file, 3},
                                                    {nfc_folder + "/Caf\xC3\xA9 (2).txt", 4}}));
    // The drive's bytes stay as they were in `name`; composing affects paths only.
    EXPECT_EQ(snap->at(nfc_folder)->name, nfd_folder);
    EXPECT_EQ(snap->at(nfc_folder + "/" + nfc_file)->name, nfd_file);
}

TEST(RemoteSnapshot, TrashedAndIgnoredNodesAreLeftOut) {
    // Node 8 is live itself but sits in a trashed folder, so it must go with it. Node 9 has change
    // 0 and would take "kept.txt" from node 2 if trashed nodes took part in the naming.
    const Index index = index_with({
        {2, kRoot, "kept.txt"},
        {3, kRoot, "gone.txt", false, 1, true},
        {4, kRoot, ".qel-move-0123456789abcdef"},
        {5, kRoot, ".DS_Store"},
        {6, kRoot, "draft.tmp"},
        {7, kRoot, "Old", true, 1, true},
        {8, 7, "inside.txt"},
        // A trashed twin takes no name from a live one.
        {9, kRoot, "kept.txt", false, 0, true},
    });
    const auto snap = snapshot(index);
    ASSERT_TRUE(snap);
    EXPECT_EQ(listing(*snap), (std::map<std::string, std::uint32_t>{{"kept.txt", 2}}));
}

TEST(RemoteSnapshot, SkippedFoldersAreNotedAndNotListed) {
    // Skipping goes by node id, not by name: of the two called "Mac" only the folder, node 3, is
    // skipped.
    const Index index = index_with({
        folder(2, kRoot, "Computers"),
        folder(3, 2, "Mac"),
        {4, 3, "deep.txt"},
        folder(5, kRoot, "Backups"),
        {6, 5, "b.txt"},
        {7, 2, "Mac"},  // a file of the same name beside the skipped folder keeps it
    });
    const auto snap = snapshot(index, {.skip = {id(3), id(5)}});
    ASSERT_TRUE(snap);
    // File 7 keeps the plain name "Mac", since a skipped folder takes no part in the numbering.
    // The same path therefore appears both here and in `skipped`.
    EXPECT_EQ(listing(*snap),
              (std::map<std::string, std::uint32_t>{{"Computers", 2}, {"Computers/Mac", 7}}));
    // A sorted copy, as the order of the skipped paths is not part of what is checked.
    auto skipped = snap->skipped;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"Backups", "Computers/Mac"}));
}

TEST(RemoteSnapshot, OnlyListsTheChildrenOfTheGivenFolders) {
    const Index index = index_with({
        {2, kRoot, "top.txt"},
        folder(3, kRoot, "Alpha"),
        {4, 3, "a.txt"},
        folder(5, 3, "Deeper"),
        {6, 5, "d.txt"},
        folder(7, kRoot, "Beta"),
        {8, 7, "b.txt"},
    });
    struct Case {
        const char* what;
        // Paths of the folders whose children are listed; the empty string is the root of the
        // pair.
        std::set<std::string> only;
        bool case_insensitive;
        std::map<std::string, std::uint32_t> want;
    };
    // A folder named in the set has its children listed, but not theirs: with "" and "alpha",
    // Alpha/Deeper appears and its d.txt does not. A folder is reached only through listed
    // parents, so "Alpha/Deeper" alone gives nothing. The set holds folded paths on a
    // case-insensitive volume, while without folding "alpha" does not match "Alpha".
    const Case cases[] = {
        {"the top level", {""}, false, {{"top.txt", 2}, {"Alpha", 3}, {"Beta", 7}}},
        {"nothing at all", {}, false, {}},
        {"a folder by its folded path",
         {"", "alpha"},
         true,
         {{"top.txt", 2}, {"Alpha", 3}, {"Alpha/a.txt", 4}, {"Alpha/Deeper", 5}, {"Beta", 7}}},
        {"folded paths without case folding",
         {"", "alpha"},
         false,
         {{"top.txt", 2}, {"Alpha", 3}, {"Beta", 7}}},
        {"a folder whose parent is not listed", {"Alpha/Deeper"}, false, {}},
    };
    for (const Case& c : cases) {
        const auto snap =
            snapshot(index, {.case_insensitive = c.case_insensitive, .only = &c.only});
        ASSERT_TRUE(snap) << c.what;
        EXPECT_EQ(listing(*snap), c.want) << c.what;
    }
}

TEST(RemoteSnapshot, PackagesCarriedAsFiles) {
    const Index index = index_with({
        folder(2, kRoot, "Deck.key"),
        {3, 2, "Index.zip"},
        folder(4, kRoot, "Tool"),  // a bundle by its contents
        folder(5, 4, "Contents"),
        {6, 5, "Info.plist"},
        folder(7, kRoot, "Plain"),
        {8, 7, "p.txt"},
        folder(9, kRoot, "Synced.app"),  // recorded, no local package: a folder
        {10, 9, "inside"},
        folder(11, kRoot, "Here.app"),   // recorded, but a local package stands there
        folder(12, kRoot, "Moved.app"),  // recorded at a path where a local package stands
        folder(13, 7, "Nested.pages"),
    });
    // Node 12 is recorded at its former path, "Old.app", while the drive now calls it "Moved.app".
    // A local package at the recorded path is enough to treat it as a package.
    const Records records = records_of({{9, "Synced.app"}, {11, "Here.app"}, {12, "Old.app"}});
    const std::set<std::string> local_packages = {"here.app", "old.app"};
    // Lowers the path before the lookup, so the set above must be written in lower case. The
    // detour through unsigned char is needed because tolower is undefined for negative values.
    const remote::Present present = [&](std::string_view path) {
        std::string folded(path);
        std::transform(folded.begin(), folded.end(), folded.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return local_packages.contains(folded);
    };

    const auto snap = snapshot(index, {.records = records, .present = &present});
    ASSERT_TRUE(snap);
    // Of the packages only Synced.app is walked: it is recorded and no local package stands there,
    // so it is already synced as an ordinary folder. Nothing inside the others is listed, not even
    // Tool/Contents.
    EXPECT_EQ(listing(*snap),
              (std::map<std::string, std::uint32_t>{
                  {"Plain", 7}, {"Plain/p.txt", 8}, {"Synced.app", 9}, {"Synced.app/inside", 10}}));
    EXPECT_EQ(paths_of(snap->packages),
              (std::vector<std::string>{"Deck.key", "Here.app", "Moved.app", "Plain/Nested.pages",
                                        "Tool"}));
    // A package is still a folder node, but it must not be among the items as well, or it would be
    // handled twice.
    for (const auto& item : snap->packages) {
        EXPECT_TRUE(item.folder) << item.path;
        EXPECT_FALSE(snap->items.contains(item.node)) << item.path;
    }

    // Without the test every package is walked as a folder.
    const auto walked = snapshot(index, {.records = records});
    ASSERT_TRUE(walked);
    EXPECT_TRUE(walked->packages.empty());
    // Nodes 2 to 13 make twelve items, so nothing is set aside or dropped.
    EXPECT_EQ(walked->items.size(), 12u);
    EXPECT_NE(walked->at("Tool/Contents/Info.plist"), nullptr);
    EXPECT_NE(walked->at("Deck.key/Index.zip"), nullptr);
}

TEST(RemoteSnapshot, PackageFolderNeverNumbered) {
    // A package is set aside under its own name even when a listed item folds
    // the same; the pass decides what becomes of it.
    const Index index = index_with({
        {2, kRoot, "deck.key", false, 1},
        folder(3, kRoot, "Deck.key", 2),
    });
    // Always says no, but being there it turns package handling on; with a null pointer Deck.key
    // would be walked as a folder and numbered beside deck.key.
    const remote::Present none = [](std::string_view) { return false; };
    const auto snap = snapshot(index, {.case_insensitive = true, .present = &none});
    ASSERT_TRUE(snap);
    EXPECT_EQ(listing(*snap), (std::map<std::string, std::uint32_t>{{"deck.key", 2}}));
    EXPECT_EQ(paths_of(snap->packages), (std::vector<std::string>{"Deck.key"}));
}

TEST(RemoteSnapshot, IsPackage) {
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        bool package;
    };
    // A known extension is enough, in any letter case and with nothing inside. Without one, a live
    // folder named exactly "Contents" must hold a live file named exactly "Info.plist"; each
    // negative row breaks one part of that.
    const Case cases[] = {
        {"an iWork name", {folder(2, kRoot, "Talk.KEY")}, true},
        {"a bundle name", {folder(2, kRoot, "Thing.framework")}, true},
        {"Contents with Info.plist",
         {folder(2, kRoot, "Thing"), folder(3, 2, "Contents"), {4, 3, "Info.plist"}},
         true},
        {"Info.plist trashed",
         {folder(2, kRoot, "Thing"),
          folder(3, 2, "Contents"),
          {4, 3, "Info.plist", false, 1, true}},
         false},
        {"Contents trashed",
         {folder(2, kRoot, "Thing"), {3, 2, "Contents", true, 1, true}, {4, 3, "Info.plist"}},
         false},
        {"names compared exactly",
         {folder(2, kRoot, "Thing"), folder(3, 2, "contents"), {4, 3, "Info.plist"}},
         false},
        {"Info.plist a folder",
         {folder(2, kRoot, "Thing"), folder(3, 2, "Contents"), folder(4, 3, "Info.plist")},
         false},
        {"a plain folder", {folder(2, kRoot, "Thing"), {3, 2, "Info.plist"}}, false},
    };
    for (const Case& c : cases) {
        const Index index = index_with(c.nodes);
        EXPECT_EQ(remote::is_package(index, id(2)), c.package) << c.what;
    }
    // An unknown node is simply no package, so callers need not look it up first.
    EXPECT_FALSE(remote::is_package(index_with({}), id(77)));
}

// A root that cannot be listed gives no snapshot at all. This has to stay distinct from an empty
// folder, which gives a snapshot without items: taking one for the other would make every synced
// file look deleted on the drive.
TEST(RemoteSnapshot, NoSnapshotOfAMissingOrTrashedRoot) {
    EXPECT_FALSE(snapshot(index_with({}), {}, 77)) << "unknown";
    EXPECT_FALSE(snapshot(index_with({{2, kRoot, "file.txt"}}), {}, 2)) << "a file";
    EXPECT_FALSE(snapshot(index_with({{2, kRoot, "Gone", true, 1, true}}), {}, 2)) << "trashed";
    EXPECT_FALSE(
        snapshot(index_with({{2, kRoot, "Gone", true, 1, true}, folder(3, 2, "In")}), {}, 3))
        << "a trashed parent";
    EXPECT_TRUE(snapshot(index_with({}))) << "an empty folder";

    // A chain of folders 1000 <- 1001 <- ... with the top one trashed: seen
    // from 300 steps below, not from 301.
    Index index = index_with({});
    // Parent 0 makes this the top of the chain, and it is the only trashed node in it.
    put(index, {1000, 0, "top", true, 1, true});
    // Each folder hangs under the one numbered just below it, so 1300 is 300 steps from the top
    // and 1301 is 301. The equal names do not clash, since no two share a parent.
    for (std::uint32_t n = 1001; n <= 1301; ++n) put(index, folder(n, n - 1, "f"));
    EXPECT_FALSE(snapshot(index, {}, 1300));
    // This pins the limit of the climb: the trashed folder is one step too far up, so the root
    // counts as live.
    EXPECT_TRUE(snapshot(index, {}, 1301));
}

TEST(RemoteSnapshot, ParentLinksThatLoopEndTheWalk) {
    // Built by hand, because index_with would hang node 1 under 99. Here nodes 1 and 2 are each
    // other's parent, so going down from either leads back to it.
    Index index = Index::memory(id(0xffff), kovra_ridez_core::Key{});
    put(index, folder(kRoot, 2, "Pair"));
    put(index, folder(2, kRoot, "Child"));
    put(index, {3, 2, "x.txt"});
    const auto snap = snapshot(index);
    ASSERT_TRUE(snap);
    // Under Child the walk meets the root again and must leave it out; otherwise "Child/Pair"
    // would appear and the walk would never end.
    EXPECT_EQ(listing(*snap),
              (std::map<std::string, std::uint32_t>{{"Child", 2}, {"Child/x.txt", 3}}));
    // The plain walk has to stop at the loop as well: it gives nodes 2 and 3 and not the root
    // again.
    EXPECT_EQ(remote::subtree(index, id(kRoot)).size(), 2u);
}

TEST(RemoteSubtree, EveryLiveDescendantDepthFirst) {
    const std::string nfd = "Cafe\xCC\x81";
    // Unlike a snapshot, the subtree neither numbers equal names nor drops ignored ones; it leaves
    // out only trashed nodes and what lies under them. Paths are composed here too, and are
    // relative to node 2, whose own name does not appear in them.
    const Index index = index_with({
        folder(2, kRoot, "Pkg.app"),
        folder(3, 2, "Contents"),
        {4, 3, "Info.plist"},
        {5, 3, "a.txt"},
        {6, 3, "a.txt"},      // not numbered
        {7, 3, ".DS_Store"},  // not filtered
        {8, 3, "old.txt", false, 1, true},
        {9, 3, "Trashed", true, 1, true},
        {10, 9, "under.txt"},
        folder(11, 2, nfd),
        {12, 11, "x"},
    });
    const auto all = remote::subtree(index, id(2));
    std::vector<std::pair<std::string, std::uint32_t>> got;
    std::map<std::uint32_t, std::size_t> position;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The last id byte is enough, as the numbers in this test stay below 256.
        const std::uint32_t n = all[i].second[15];
        got.emplace_back(all[i].first, n);
        position[n] = i;
    }
    // Sorting makes the content check independent of order; the order was kept in `position`
    // beforehand. Pairs in a vector keep both entries for "Contents/a.txt", where a map by path
    // would lose one.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{{"Caf\xC3\xA9", 11},
                                                                       {"Caf\xC3\xA9/x", 12},
                                                                       {"Contents", 3},
                                                                       {"Contents/.DS_Store", 7},
                                                                       {"Contents/Info.plist", 4},
                                                                       {"Contents/a.txt", 5},
                                                                       {"Contents/a.txt", 6}}));
    // Each folder comes before what it holds, and a folder's contents together.
    for (const std::uint32_t n : {4u, 5u, 6u, 7u}) EXPECT_LT(position[3], position[n]);
    EXPECT_LT(position[11], position[12]);
    // Which of the two sibling folders comes first is left open. If Contents does, all four of its
    // children must come before node 11, and otherwise all after it, so neither folder's contents
    // are split by the other.
    const bool contents_first = position[3] < position[11];
    for (const std::uint32_t n : {4u, 5u, 6u, 7u})
        EXPECT_EQ(position[n] < position[11], contents_first) << n;

    // A file has nothing below it and an unknown id has no node; both give an empty list rather
    // than an error.
    EXPECT_TRUE(remote::subtree(index, id(12)).empty());
    EXPECT_TRUE(remote::subtree(index, id(77)).empty());
}

}  // namespace

}  // namespace remote_test_unit
