// The local change plan: each record's verdict, the new paths, and which
// files it reads to find moves by content.
#include "syncfolder/plan.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace plan_test_unit {

namespace {

using namespace ridez_desktop::syncfolder;
using scan::LocalItem;

// The number goes into the last byte, where verdicts() reads it back, so test numbers must stay
// within 0 to 255 to remain distinct.
Id node(int n) {
    Id id{};
    id[15] = static_cast<std::uint8_t>(n);
    return id;
}

// Filling all bytes with one value makes digests that are equal exactly when their fill is equal;
// no real content is hashed.
Digest digest(std::uint8_t fill) {
    Digest d{};
    d.fill(fill);
    return d;
}

// A file record as an earlier pass would have kept it. Left out, the inode and digest are absent
// rather than zero, and without a digest the record cannot be matched by content.
Record file(int n, std::string key, std::uint64_t size, std::int64_t mtime,
            std::optional<std::uint64_t> inode = {}, std::optional<Digest> sha = {}) {
    Record r;
    r.node = node(n);
    r.key = std::move(key);
    r.size = size;
    r.mtime_ms = mtime;
    r.inode = inode;
    r.sha256 = sha;
    return r;
}

Record folder(int n, std::string key, std::optional<std::uint64_t> inode = {}) {
    Record r;
    r.node = node(n);
    r.key = std::move(key);
    r.folder = true;
    r.inode = inode;
    return r;
}

// The path is made up and never opened: contents come from the Hasher, which looks files up by
// rel.
LocalItem file_item(const std::string& rel, std::uint64_t size, std::int64_t mtime,
                    std::uint64_t inode = 0) {
    LocalItem item;
    item.rel = rel;
    item.path = "/pair/" + rel;
    item.inode = inode;
    item.size = size;
    item.mtime_ms = mtime;
    return item;
}

// Here the inode comes before the time, the other way round from file_item, so folder_item("d", 5,
// 999'999) has inode 5.
LocalItem folder_item(const std::string& rel, std::uint64_t inode = 0, std::int64_t mtime = 0) {
    LocalItem item = file_item(rel, 0, mtime, inode);
    item.folder = true;
    return item;
}

// Marks the item as having no local content, so its size may be 0 and reading it for a match is
// ruled out.
LocalItem in_cloud(LocalItem item) {
    item.cloud_only = true;
    return item;
}

LocalItem as_package(LocalItem item) {
    item.package = true;
    return item;
}

// The record or item with a birth time.
Record born_at(Record r, std::int64_t born) {
    r.born = born;
    return r;
}

LocalItem born_at(LocalItem item, std::int64_t born) {
    item.born = born;
    return item;
}

// Keyed by node, so two records with the same number would silently become one; each case needs
// distinct numbers.
Records records_of(const std::vector<Record>& list) {
    Records out;
    for (const Record& r : list) out.emplace(r.node, r);
    return out;
}

// `twins` fills two_forms, the paths the scan found in two forms. They need no item of their own:
// the twin cases mostly list the path here and leave it out of `items`.
scan::Scan scan_of(const std::vector<LocalItem>& items, std::vector<std::string> twins = {}) {
    scan::Scan s;
    for (const LocalItem& item : items) s.items.emplace(item.rel, item);
    s.two_forms = std::move(twins);
    return s;
}

// Hashing gives the digest listed for the item's path; a path not listed
// cannot be read. Counts its calls.
struct Hasher {
    std::map<std::string, Digest> contents;
    // The tests check this as closely as the verdicts, because every call stands for reading a
    // whole file.
    int calls = 0;

    plan::ContentHash callable() {
        // The callable keeps a pointer to this Hasher, so the Hasher must outlive it and must not
        // be copied or moved in between.
        return [this](const LocalItem& item) -> std::optional<Digest> {
            // Counted before the lookup, so a file that cannot be read still counts as one read.
            ++calls;
            const auto it = contents.find(item.rel);
            if (it == contents.end()) return std::nullopt;
            return it->second;
        };
    }
};

std::string said(const plan::Local& verdict) {
    if (std::holds_alternative<plan::Unchanged>(verdict)) return "unchanged";
    if (std::holds_alternative<plan::Changed>(verdict)) return "changed";
    if (std::holds_alternative<plan::Gone>(verdict)) return "gone";
    // Whatever is left must be a move; a further kind of verdict would make std::get throw instead
    // of being reported as a move.
    return "moved to " + std::get<plan::Moved>(verdict).path;
}

// Turns the verdicts into short texts by node number, so a failed comparison prints readable
// values. Emplace keeps the first of two equal numbers.
std::map<int, std::string> verdicts(const plan::Changes& changes) {
    std::map<int, std::string> out;
    for (const auto& [id, verdict] : changes.nodes) out.emplace(id[15], said(verdict));
    return out;
}

// One row of the table: the records of the last pass, the items found now, and what the plan must
// say about them.
struct Case {
    const char* name;
    std::vector<Record> records;
    std::vector<LocalItem> items;
    // What the Hasher can read, by path. A path missing here acts as an unreadable file, while one
    // listed but not counted in `hashes` shows that the plan left it alone.
    std::map<std::string, Digest> contents;
    std::map<int, std::string> verdicts;
    // Paths that no record accounts for. The target of a move belongs to its record and must not
    // appear here.
    std::set<std::string> added;
    // Zero unless the row says otherwise, so a row that does not expect a read fails as soon as
    // one happens.
    int hashes = 0;
    std::vector<std::string> twins = {};
};

TEST(LocalChanges, VerdictsNewPathsAndFilesRead) {
    // Matching goes from cheap to costly. An item at the record's path is judged in place;
    // otherwise the same inode makes a move, if the birth times agree or, when one is absent, size
    // and time do. Only then is content read. With record a (size 3, time 10, inode 7, digest 1)
    // and item b (3, 10, inode 9), the inode fails, size and time fit, b is read once, and digest
    // 1 makes it "moved to b".
    const Case cases[] = {
        {"a first pass finds everything new and reads nothing",
         {},
         {folder_item("d", 1), file_item("d/a", 3, 10, 2), file_item("b", 3, 10, 3)},
         {{"d/a", digest(1)}, {"b", digest(1)}},
         {},
         {"b", "d", "d/a"}},
        {"a file of the same size and time is unchanged",
         {file(1, "a", 3, 10, 7, digest(1))},
         {file_item("a", 3, 10, 7)},
         {},
         {{1, "unchanged"}},
         {}},
        {"another size or another time is a change",
         {file(1, "a", 3, 10, 7), file(2, "b", 3, 10, 8)},
         {file_item("a", 4, 10, 7), file_item("b", 3, 11, 8)},
         {},
         {{1, "changed"}, {2, "changed"}},
         {}},
        {"a folder is unchanged whatever its time",
         {folder(1, "d", 5)},
         {folder_item("d", 5, 999'999)},
         {},
         {{1, "unchanged"}},
         {}},
        {"a deleted file is gone", {file(1, "a", 3, 10, 7, digest(1))}, {}, {}, {{1, "gone"}}, {}},
        {"a new name keeping the inode is a move",
         {file(1, "a", 3, 10, 7)},
         {file_item("b", 3, 10, 7)},
         {},
         {{1, "moved to b"}},
         {}},
        {"a new file given a deleted file's inode is no move",
         {born_at(file(1, "a", 3, 10, 7), 100)},
         {born_at(file_item("b", 3, 10, 7), 200)},
         {},
         {{1, "gone"}},
         {"b"}},
        {"without birth times a file of another size or time on the inode is no move",
         {file(1, "a", 3, 10, 7), file(2, "c", 3, 10, 8)},
         {file_item("b", 5, 10, 7), file_item("d", 3, 30, 8)},
         {},
         {{1, "gone"}, {2, "gone"}},
         {"b", "d"}},
        {"a file renamed and edited keeps its birth time and moves",
         {born_at(file(1, "a", 3, 10, 7), 100)},
         {born_at(file_item("b", 9, 50, 7), 100)},
         {},
         {{1, "moved to b"}},
         {}},
        {"a record kept before birth times moves to an item that has one",
         {file(1, "a", 3, 10, 7)},
         {born_at(file_item("b", 3, 10, 7), 100)},
         {},
         {{1, "moved to b"}},
         {}},
        {"a folder made anew on a removed folder's inode is no move",
         {born_at(folder(1, "d", 5), 100)},
         {born_at(folder_item("e", 5), 200)},
         {},
         {{1, "gone"}},
         {"e"}},
        {"a file made anew in its place on its own inode is a change",
         {born_at(file(1, "a", 3, 10, 7), 100)},
         {born_at(file_item("a", 3, 10, 7), 200)},
         {},
         {{1, "changed"}},
         {}},
        {"a renamed folder moves with what it holds",
         {folder(1, "d", 1), file(2, "d/a", 3, 10, 2)},
         {folder_item("e", 1), file_item("e/a", 3, 10, 2)},
         {},
         {{1, "moved to e"}, {2, "moved to e/a"}},
         {}},
        {"a file moved into a new folder leaves the folder new",
         {file(1, "a", 3, 10, 7)},
         {folder_item("d", 8), file_item("d/a", 3, 10, 7)},
         {},
         {{1, "moved to d/a"}},
         {"d"}},
        {"a file turned folder and a folder turned file are gone and new",
         {file(1, "x", 3, 10, 7), folder(2, "y", 8)},
         {folder_item("x", 7), file_item("y", 0, 10, 8)},
         {},
         {{1, "gone"}, {2, "gone"}},
         {"x", "y"}},
        {"an editor's safe save is a change in place",
         {file(1, "a", 3, 10, 7, digest(1))},
         {file_item("a", 4, 20, 9)},
         {},
         {{1, "changed"}},
         {}},
        {"a file moved away and a new one in its place",
         {file(1, "a", 3, 10, 7)},
         {file_item("a", 5, 30, 9), file_item("b", 3, 10, 7)},
         {},
         {{1, "moved to b"}},
         {"a"}},
        {"a copy of the same size, time and bytes is a move",
         {file(1, "a", 3, 10, 7, digest(1))},
         {file_item("b", 3, 10, 9)},
         {{"b", digest(1)}},
         {{1, "moved to b"}},
         {},
         1},
        {"without a stored digest a copy is not matched",
         {file(1, "a", 3, 10, 7)},
         {file_item("b", 3, 10, 9)},
         {{"b", digest(1)}},
         {{1, "gone"}},
         {"b"}},
        {"other bytes are no match",
         {file(1, "a", 3, 10, 7, digest(1))},
         {file_item("b", 3, 10, 9)},
         {{"b", digest(2)}},
         {{1, "gone"}},
         {"b"},
         1},
        {"a file that cannot be read is no match",
         {file(1, "a", 3, 10, 7, digest(1))},
         {file_item("b", 3, 10, 9)},
         {},
         {{1, "gone"}},
         {"b"},
         1},
        {"only files of a vanished file's size and time are read",
         {file(1, "a", 3, 10, 7, digest(1))},
         {file_item("b", 3, 11, 8), file_item("c", 4, 10, 9), folder_item("d", 10)},
         {{"b", digest(1)}, {"c", digest(1)}, {"d", digest(1)}},
         {{1, "gone"}},
         {"b", "c", "d"}},
        {"a file still at its place is never read for a match",
         {file(1, "a", 3, 10, 7, digest(1)), file(2, "b", 3, 10, 8, digest(1))},
         {file_item("a", 3, 10, 7), file_item("c", 3, 10, 9)},
         {{"a", digest(1)}, {"c", digest(1)}},
         {{1, "unchanged"}, {2, "moved to c"}},
         {},
         1},
        {"a file only in the cloud is never read",
         {file(1, "a", 3, 10, 7, digest(1))},
         {in_cloud(file_item("b", 3, 10, 9))},
         {{"b", digest(1)}},
         {{1, "gone"}},
         {"b"}},
        {"a package only in the cloud with no stamp is unchanged",
         {file(1, "Tool.app", 500, 10, 7)},
         {in_cloud(as_package(file_item("Tool.app", 0, 77, 7)))},
         {},
         {{1, "unchanged"}},
         {}},
        {"a plain file only in the cloud with another stamp is a change",
         {file(1, "a", 500, 10, 7)},
         {in_cloud(file_item("a", 0, 77, 7))},
         {},
         {{1, "changed"}},
         {}},
        {"records at and inside twin paths keep their state",
         {file(1, "Caf\xC3\xA9", 3, 10, 7), file(2, "d/Caf\xC3\xA9/menu.txt", 3, 10, 8),
          file(3, "Cafe", 3, 10, 9), folder(4, "d", 6)},
         {folder_item("d", 6)},
         {},
         {{1, "unchanged"}, {2, "unchanged"}, {3, "gone"}, {4, "unchanged"}},
         {},
         0,
         {"Caf\xC3\xA9", "d/Caf\xC3\xA9"}},
        {"a twin path is never new",
         {},
         {file_item("K", 3, 10, 7), file_item("K/x", 3, 10, 8), file_item("Kx", 3, 10, 9)},
         {},
         {},
         {"Kx"},
         0,
         {"K"}},
        {"a record at a twin path is no candidate for a move",
         {file(1, "K", 3, 10, 7, digest(1))},
         {file_item("L", 3, 10, 7), file_item("M", 3, 10, 8)},
         {{"M", digest(1)}},
         {{1, "unchanged"}},
         {"L", "M"},
         0,
         {"K"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Hasher per row, so the count starts at zero. It lives in a local variable because
        // the callable points back to it.
        Hasher hasher{c.contents};
        const auto changes = plan::local_changes(records_of(c.records), scan_of(c.items, c.twins),
                                                 hasher.callable());
        // All three results are compared whole, so an extra verdict or an extra new path fails the
        // row just as a missing one does.
        EXPECT_EQ(verdicts(changes), c.verdicts);
        EXPECT_EQ(changes.added, c.added);
        EXPECT_EQ(hasher.calls, c.hashes);
    }
}

// Records a and b both fit the new file c by size, time and digest, but one item can be the target
// of only one move. Inode 9 matches neither record, so content has to decide.
TEST(LocalChanges, TwoVanishedCopiesAndOneNewCopyMakeExactlyOneMove) {
    Hasher hasher{{{"c", digest(1)}}};
    const auto changes = plan::local_changes(
        records_of({file(1, "a", 3, 10, 7, digest(1)), file(2, "b", 3, 10, 8, digest(1))}),
        scan_of({file_item("c", 3, 10, 9)}), hasher.callable());
    const auto got = verdicts(changes);
    // A multiset leaves open which of the two records gets the move: one must be gone and the
    // other moved, in either order.
    std::multiset<std::string> seen;
    for (const auto& [n, verdict] : got) seen.insert(verdict);
    EXPECT_EQ(seen, (std::multiset<std::string>{"gone", "moved to c"}));
    EXPECT_TRUE(changes.added.empty());
    // c is read once although two records could claim it; its digest serves both comparisons.
    EXPECT_EQ(hasher.calls, 1);
}

// The reverse case: one record and two files that would both fit. The first by path takes the move
// and the other stays a new file.
TEST(LocalChanges, OneVanishedFileAndTwoNewCopiesMoveOnceAndReadOnce) {
    // Both copies are readable with the right digest, so c is left out only because a is already
    // matched.
    Hasher hasher{{{"b", digest(1)}, {"c", digest(1)}}};
    const auto changes = plan::local_changes(
        records_of({file(1, "a", 3, 10, 7, digest(1))}),
        scan_of({file_item("b", 3, 10, 8), file_item("c", 3, 10, 9)}), hasher.callable());
    EXPECT_EQ(verdicts(changes), (std::map<int, std::string>{{1, "moved to b"}}));
    EXPECT_EQ(changes.added, (std::set<std::string>{"c"}));
    // Once the vanished file is matched nothing is left to compare c with.
    EXPECT_EQ(hasher.calls, 1);
}

}  // namespace

}  // namespace plan_test_unit
