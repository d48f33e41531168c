/*
 * Pins the written form of a plan and the rules by which its items change state. The plan file
 * tests compare bytes: a known empty plan, a round trip, input altered by hand, and repeated
 * writes against the write of a plan rebuilt from its fields alone. The plan tests drive an
 * in-memory plan through add, copied, failed, retry and expanded, and ask next, next_retry and
 * totals what follows. Times are passed in as plain numbers, so no clock and no disk take part.
 */
#include "icloud/state.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cbor.hpp"

namespace state_test_unit {

namespace state = ridez_desktop::icloud::state;
namespace scan = ridez_desktop::icloud::scan;
namespace core = kovra_ridez_core;
using state::ItemState;

// Reads two digits per byte and drops an odd last one. Adjacent literals are joined before the
// call, so a split in the middle of a byte does no harm.
core::Bytes hex(std::string_view h) {
    core::Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

core::Bytes plain(const state::Plan& plan) {
    auto w = state::write(plan);
    EXPECT_TRUE(w);
    return core::Bytes(w->begin(), w->end());
}

// Makes a plan of one root whose items f0, f1 and so on have the given sizes, so the number in a
// name is also the item's index.
state::Plan files(std::initializer_list<std::uint64_t> sizes) {
    state::Plan p;
    p.roots.push_back({"com~apple~CloudDocs", "iCloud Ridez", "/r", {}});
    std::vector<scan::Item> items;
    int n = 0;
    for (auto s : sizes) items.push_back({.rel = "f" + std::to_string(n++), .size = s});
    p.add(0, items, {});
    return p;
}

TEST(PlanFileTest, AnEmptyPlanIsTheKnownBytes) {
    // Fixed bytes catch a change of format that the writer and the reader make together, which a
    // round trip would let pass.
    EXPECT_EQ(plain(state::Plan{}),
              hex("a665726f6f74738065697465"
                  "6d7380"
                  "67666f6c64657273a0"
                  "66706175736564f4"
                  "6866696e6973686564f4"
                  "686578636c756465648"
                  "0"));
}

TEST(PlanFileTest, AFullPlanReadsBackToTheSameBytes) {
    // The plan is filled so that the optional fields hold values too: a time before 1970, a
    // placeholder, a node, an error with its retry time and an excluded folder.
    auto p = files({10, 20});
    p.add(0, {{.rel = "Docs/s.txt", .size = 5, .mtime_ms = -3, .cloud = true, .stub = "/r/Docs/.s.txt.icloud"}},
          {"Far"});
    p.roots[0].folders = {"Docs", "Old/Empty"};
    p.folders[state::folder_key(0, "")] = state::Id{1, 2, 3};
    p.copied(0, state::Id{9});
    p.failed(1, "no", 1000, false);
    p.excluded = {"/r/Sync"};
    p.paused = true;
    const auto bytes = plain(p);
    auto back = state::read(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p);
    // The second write also shows that reading loses nothing that equality of plans might
    // overlook.
    EXPECT_EQ(plain(*back), bytes);
}

TEST(PlanFileTest, OptionalKeysMayBeAbsentAndUnknownKeysAreSkipped) {
    // {"roots":[{"id":"a","name":"b","path":"/p","folders":[],"x":1}],
    //  "items":[item without "unread", with "y"], "folders":{}, "paused":false,
    //  "finished":false, "z":0}
    core::SecretBytes out;
    core::cbor::SecretWriter w(out);
    // CBOR puts the number of entries before the entries, so this count and those below must
    // change with what follows. Here it is the five known keys and z; excluded is the one left
    // out.
    w.map(6);
    w.text("roots").array(1).map(5);
    w.text("id").text("a").text("name").text("b").text("path").text("/p").text("folders").array(0);
    w.text("x").uint(1);
    // Twelve pairs: eleven known keys and y.
    w.text("items").array(1).map(12);
    w.text("root").uint(0).text("rel").text("r").text("size").uint(1).text("mtime_ms").uint(2);
    w.text("cloud").boolean(false).text("stub").null().text("package").boolean(false);
    w.text("state").text("Waiting").text("node").null().text("attempts").uint(0);
    w.text("retry_at").uint(0).text("y").text("?");
    w.text("folders").map(0).text("paused").boolean(false).text("finished").boolean(false);
    w.text("z").uint(0);
    auto p = state::read(out);
    ASSERT_TRUE(p) << p.error();
    ASSERT_EQ(p->items.size(), 1u);
    EXPECT_FALSE(p->items[0].unread);
    EXPECT_TRUE(p->excluded.empty());
}

TEST(PlanFileTest, MissingDuplicateAndBadFieldsFailTheRead) {
    auto p = files({1});
    auto v = core::cbor::decode(plain(p));
    ASSERT_TRUE(v);
    // Entry 1 of the plan's map is its items, and element 0 is the only item. The positions used
    // below rest on the order in which the writer puts the keys.
    auto& item = (*(*v->mutable_map())[1].value.mutable_array())[0];
    auto& entries = *item.mutable_map();
    // Without "attempts".
    auto without = entries;
    // Position 10 is the attempts key.
    without.erase(without.begin() + 10);
    core::cbor::Value copy = *v;
    *(*(*copy.mutable_map())[1].value.mutable_array())[0].mutable_map() = without;
    core::Bytes bytes;
    core::cbor::Writer(bytes).value(copy);
    EXPECT_EQ(state::read(bytes).error(), "missing field `attempts`");
    // "rel" twice.
    auto twice = entries;
    twice.push_back(entries[1]);
    copy = *v;
    *(*(*copy.mutable_map())[1].value.mutable_array())[0].mutable_map() = twice;
    bytes.clear();
    core::cbor::Writer(bytes).value(copy);
    EXPECT_EQ(state::read(bytes).error(), "duplicate field `rel`");
    // A state that is no state, a node as a byte string.
    for (auto bad : {std::pair<std::size_t, core::cbor::Value>{8, core::cbor::Value::text("Done")},
                     {9, core::cbor::Value::bytes(core::Bytes(16, 1))}}) {
        // Position 8 is the state and 9 the node. Just one value is swapped in each turn, so a
        // failed read can be laid to that value.
        auto changed = entries;
        changed[bad.first].value = bad.second;
        copy = *v;
        *(*(*copy.mutable_map())[1].value.mutable_array())[0].mutable_map() = changed;
        bytes.clear();
        core::cbor::Writer(bytes).value(copy);
        EXPECT_FALSE(state::read(bytes));
    }
}

// The plan's fields alone, as a plan read from its file holds them.
state::Plan fields_of(const state::Plan& p) {
    // Built field by field, since a copy of the whole plan could bring the kept encoding along and
    // so compare it with itself. A new field of the plan has to be added here too.
    state::Plan out;
    out.roots = p.roots;
    out.items = p.items;
    out.folders = p.folders;
    out.paused = p.paused;
    out.finished = p.finished;
    out.excluded = p.excluded;
    return out;
}

// Writing again and again, as the mover does while items settle, gives the
// bytes of a plan written once with the same fields: after more items are
// copied, after a retry puts a failed item back to waiting (and it fails
// again before the next write), after an expansion appends items, and once
// everything settled.
TEST(PlanFileTest, WritingAgainGivesTheBytesOfAFreshWrite) {
    auto p = files({1, 2, 3, 4, 5, 6});
    state::Id node{};
    node.fill(7);
    // Each call also writes p, so the changes after it meet a plan that has been encoded before;
    // the places of these calls are part of the test.
    const auto same = [&](const char* when) {
        EXPECT_EQ(plain(p), plain(fields_of(p))) << when;
    };
    same("nothing settled");
    p.copied(0, node);
    p.copied(1, node);
    p.failed(2, "refused", 1'000, true);
    same("three settled");
    p.copied(3, node);
    same("one more copied");
    EXPECT_EQ(p.retry(std::nullopt), 1u);
    // Item 2 is settled at the last write and at the next one, but with another error and time. An
    // encoding kept by state alone would be out of date here.
    p.failed(2, "refused again", 2'000, true);
    same("retried and failed again between two writes");
    EXPECT_EQ(p.retry(std::nullopt), 1u);
    same("the failed one waits again");
    p.failed(2, "refused a third time", 3'000, true);
    // Changed while the item still waits, so it must be encoded with the new size once it settles.
    p.items[4].size = 0;
    p.copied(4, node);
    same("settled again");
    scan::Scanned found;
    found.items = {{.rel = "inner/x", .size = 9}};
    // Becomes item 6, and expanding it appends inner/x as item 7, which is copied below.
    p.items.push_back({.rel = "later", .cloud = true, .unread = true});
    p.expanded(6, found);
    same("expanded");
    p.copied(5, node);
    p.copied(7, node);
    // Item 2 has failed for good and counts as settled, so the plan ends without it being copied.
    EXPECT_TRUE(p.finished);
    same("all settled");
    EXPECT_EQ(plain(p), plain(*state::read(plain(p))));
}

// The plan goes after what the buffer of an earlier write holds; a write
// that fails (a settled item's path is not UTF-8) leaves the buffer as it
// was and nothing of itself in the settled items' kept encoding.
TEST(PlanFileTest, WrittenAfterTheBuffersBytesAndAFailureLeavesThemAsTheyWere) {
    auto p = files({1, 2, 3});
    state::Id node{};
    node.fill(7);
    p.copied(0, node);
    core::SecretBytes out{0xAA, 0xBB};
    ASSERT_TRUE(state::write_to(p, out));
    const auto fresh = plain(fields_of(p));
    ASSERT_EQ(out.size(), 2 + fresh.size());
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0xBB);
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), out.begin() + 2));

    // The byte 0xFF occurs nowhere in UTF-8. The item is marked copied next, so the failure falls
    // among the settled items.
    p.items[1].stub = "/r/.\xff.icloud";
    p.copied(1, node);
    core::SecretBytes kept{0xCC};
    const auto failed = state::write_to(p, kept);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(kept, core::SecretBytes{0xCC});
    // With the path gone the item is encoded anew, and bytes left over from the failed write would
    // show as a difference.
    p.items[1].stub.reset();
    EXPECT_EQ(plain(p), plain(fields_of(p)));
}

TEST(PlanTest, FailuresBackOffAndTheFifthEndsTheItem) {
    auto p = files({1});
    const std::uint64_t t = 1'000'000;
    // The waits grow from 30 seconds to 2, 10 and 30 minutes, each counted from the time of its
    // failure.
    const std::uint64_t want[] = {t + 30'000, t + 120'000, t + 600'000, t + 1'800'000};
    for (int i = 0; i < 4; ++i) {
        p.failed(0, "e", t, false);
        EXPECT_EQ(p.items[0].state, ItemState::Waiting);
        EXPECT_EQ(p.items[0].retry_at, want[i]);
    }
    p.failed(0, "last", t, false);
    EXPECT_EQ(p.items[0].state, ItemState::Failed);
    EXPECT_EQ(p.items[0].attempts, 5u);
    // A failed item counts as settled, so a plan whose only item failed is finished.
    EXPECT_TRUE(p.finished);

    auto q = files({1, 2});
    // The last argument makes the failure final at the first attempt, with no back-off.
    q.failed(0, "bad name", t, true);
    EXPECT_EQ(q.items[0].state, ItemState::Failed);
    // Item 1 is named but has not failed, so nothing is retried; without a list every failed item
    // is. The retried item equals a new one, its error, attempts and time cleared.
    EXPECT_EQ(q.retry(std::vector<std::size_t>{1}), 0u);
    EXPECT_EQ(q.retry(std::nullopt), 1u);
    EXPECT_EQ(q.items[0], (state::PlannedItem{.rel = "f0", .size = 1}));
}

TEST(PlanTest, NextSkipsBusyAndLaterItemsInPlanOrder) {
    state::Plan empty;
    EXPECT_FALSE(empty.next(0, {}));
    EXPECT_FALSE(empty.next_retry());
    auto p = files({1, 2, 3});
    p.failed(0, "e", 100, false);
    EXPECT_EQ(p.next(100, {}), 1u);
    EXPECT_EQ(p.next(100, {1}), 2u);
    // The earliest time among waiting items, which is 0 while items 1 and 2 have never failed.
    // Once they are copied, item 0 remains with 100 + 30,000.
    EXPECT_EQ(p.next_retry(), 0u);
    p.copied(1, state::Id{});
    p.copied(2, state::Id{});
    EXPECT_EQ(p.next_retry(), 30'100u);
    EXPECT_FALSE(p.next(100, {}));
    // An item is due at its retry time exactly, not only after it.
    EXPECT_EQ(p.next(30'100, {}), 0u);
}

TEST(PlanTest, AFinishedPlanWaitsAgainFromItsFirstRetriedItem) {
    auto p = files({1, 2, 3});
    p.failed(0, "bad name", 0, true);
    p.copied(1, state::Id{});
    EXPECT_EQ(p.next(0, {}), 2u);
    p.copied(2, state::Id{});
    EXPECT_TRUE(p.finished);
    EXPECT_FALSE(p.next(0, {}));
    EXPECT_EQ(p.retry(std::nullopt), 1u);
    EXPECT_FALSE(p.finished);
    // Item 0 lies before items that next has already passed, so a search that only goes forward
    // would miss it.
    EXPECT_EQ(p.next(0, {}), 0u);
    p.copied(0, state::Id{});
    EXPECT_TRUE(p.finished);
    // An addition to a finished plan waits from its own first item.
    p.add(0, {{.rel = "late"}}, {});
    EXPECT_FALSE(p.finished);
    EXPECT_EQ(p.next(0, {}), 3u);
}

TEST(PlanTest, ExpandingAnUnreadFolderAppendsItsContents) {
    state::Plan p;
    p.roots.push_back({"r", "R", "/r", {"A"}});
    p.add(0, {}, {"Far"});
    scan::Scanned found;
    found.items = {{.rel = "Far/a"}, {.rel = "Far/Sub/b"}};
    found.folders = {"Far/Sub"};
    p.expanded(0, found);
    p.expanded(5, found);  // out of range: nothing
    // The folder's own item is settled without a node, as its contents now stand for it.
    EXPECT_EQ(p.items[0].state, ItemState::Copied);
    EXPECT_FALSE(p.items[0].node);
    EXPECT_EQ(p.items.size(), 3u);
    EXPECT_EQ(p.roots[0].folders, (std::vector<std::string>{"A", "Far/Sub"}));
    // Expanding a settled item again must not list its folders twice.
    p.expanded(0, found);
    EXPECT_EQ(p.roots[0].folders.size(), 2u);
    EXPECT_FALSE(p.finished);
}

TEST(PlanTest, TotalsAndFolderKeys) {
    auto p = files({10, 20, 30});
    p.copied(0, state::Id{});
    p.failed(1, "e", 0, true);
    // Three items, one copied, one failed, then 60 bytes in all and 10 of them copied.
    EXPECT_EQ(p.totals(), (state::Totals{3, 1, 1, 60, 10}));
    p.add(0, {}, {"read", "failed"});
    p.expanded(3, {});
    p.failed(4, "e", 0, true);
    // The expanded folder drops out of the count, while the failed one counts as an item and as a
    // failure: 3 files + 1 = 4, with 2 failed.
    EXPECT_EQ(p.totals(), (state::Totals{4, 1, 2, 60, 10}));
    EXPECT_EQ(state::folder_key(3, ""), "3/");
    EXPECT_EQ(state::folder_key(0, "a/b"), "0/a/b");
}

}  // namespace state_test_unit
