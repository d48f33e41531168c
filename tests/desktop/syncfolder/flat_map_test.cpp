// The flat containers of a pass: the hash map by node id or path, and the
// scan's items sorted by path, in blocks of their own once large.
#include "syncfolder/flat_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "syncfolder/large_blocks.hpp"
#include "syncfolder/remote.hpp"
#include "syncfolder/scan_items.hpp"
#include "syncfolder/store.hpp"

namespace flat_map_test_unit {

namespace {

using namespace ridez_desktop::syncfolder;

Id node(int n) {
    Id id{};
    id[14] = static_cast<std::uint8_t>(n >> 8);
    id[15] = static_cast<std::uint8_t>(n);
    return id;
}

// Few distinct hashes, so runs of the table meet, wrap around its end and
// must close up again after each erasure.
struct CrowdedHash {
    std::size_t operator()(const Id& id) const noexcept { return (id[15] % 5) * 7 + 13; }
};

using Crowded = FlatMap<Id, int, CrowdedHash, IdEqual>;

void expect_same(const Crowded& map, const std::map<Id, int>& want, int step) {
    ASSERT_EQ(map.size(), want.size()) << "step " << step;
    for (const auto& [id, value] : want) {
        const auto it = map.find(id);
        ASSERT_NE(it, map.end()) << "step " << step;
        EXPECT_EQ(it->second, value) << "step " << step;
    }
    for (const auto& [id, value] : map) EXPECT_TRUE(want.contains(id)) << "step " << step;
}

TEST(FlatMap, KeepsEveryEntryFindableThroughInsertsAndErasures) {
    Crowded map;
    std::map<Id, int> want;
    std::mt19937 random(7);
    for (int step = 0; step < 3000; ++step) {
        const Id id = node(static_cast<int>(random() % 60));
        switch (random() % 4) {
            case 0:
            case 1:
                map[id] = step;
                want[id] = step;
                break;
            case 2:
                EXPECT_EQ(map.erase(id), want.erase(id)) << "step " << step;
                break;
            default:
                if (const auto it = map.find(id); it != map.end()) {
                    map.erase(it);
                    want.erase(id);
                }
        }
        expect_same(map, want, step);
        if (HasFatalFailure()) return;
    }
}

TEST(FlatMap, ErasesWhatThePredicateNamesAndComparesRegardlessOfOrder) {
    Crowded map;
    Crowded reversed;
    for (int n = 0; n < 40; ++n) map.insert_or_assign(node(n), n);
    for (int n = 39; n >= 0; --n) reversed.emplace(node(n), n);
    EXPECT_EQ(map, reversed);

    EXPECT_EQ(erase_if(map, [](const auto& entry) { return entry.second % 3 == 0; }), 14u);
    EXPECT_EQ(map.size(), 26u);
    for (int n = 0; n < 40; ++n) EXPECT_EQ(map.contains(node(n)), n % 3 != 0) << n;
    EXPECT_FALSE(map == reversed);
    EXPECT_THROW((void)map.at(node(3)), std::out_of_range);
}

TEST(FlatMap, FindsPathsByView) {
    FlatMap<std::string, Id, ridez_desktop::syncfolder::remote::PathHash, std::equal_to<>> paths;
    paths = {{"a", node(1)}, {"a/a long name that is kept on the heap", node(2)}};
    EXPECT_EQ(paths.at(std::string_view("a/a long name that is kept on the heap")), node(2));
    EXPECT_FALSE(paths.contains(std::string_view("b")));
    paths["a"] = node(3);
    EXPECT_EQ(paths.at("a"), node(3));
    EXPECT_EQ(paths.size(), 2u);
}

TEST(SortedItems, SortsWhatItIsGivenAndKeepsTheLastOfAKey) {
    using Items = scan::SortedItems<int>;
    // A sibling that sorts between a folder and what it holds comes after
    // the folder's items in a walk.
    const auto items = Items::of({{"a", 1}, {"a/x", 2}, {"a b", 3}, {"a/x", 4}, {"0", 5}});
    std::vector<std::pair<std::string, int>> got(items.begin(), items.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                       {"0", 5}, {"a", 1}, {"a b", 3}, {"a/x", 4}}));
    EXPECT_EQ(items.lower_bound("a/")->first, "a/x");
    EXPECT_EQ(items.at("a b"), 3);
    EXPECT_FALSE(items.contains("a/"));
}

TEST(SortedItems, InsertsInOrder) {
    scan::SortedItems<int> items;
    items.emplace("b", 1);
    items.insert_or_assign("a", 2);
    items["c"] = 3;
    items.insert_or_assign("b", 4);
    EXPECT_FALSE(items.emplace("a", 9).second);
    std::vector<std::pair<std::string, int>> got(items.begin(), items.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"a", 2}, {"b", 4}, {"c", 3}}));
    EXPECT_EQ(items.erase("b"), 1u);
    EXPECT_EQ(erase_if(items, [](const auto& entry) { return entry.first == "c"; }), 1u);
    EXPECT_EQ(items.size(), 1u);
}

// Blocks small and large, as a scan's array grows through them: every
// element kept across each move, a large block starting on a huge page.
TEST(LargeBlocks, HoldWhatTheyAreGivenAtEverySize) {
    using Entry = std::pair<std::string, std::uint64_t>;
    std::vector<Entry, ridez_desktop::syncfolder::LargeBlocks<Entry>> entries;
    constexpr std::uint64_t count = 600'000;  // about 24 MiB at the end
    for (std::uint64_t i = 0; i < count; ++i)
        entries.emplace_back("a path long enough for the heap " + std::to_string(i), i);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entries.data()) % (std::uintptr_t{2} << 20), 0u);
    for (std::uint64_t i = 0; i < count; i += 9973) {
        EXPECT_EQ(entries[i].second, i);
        EXPECT_EQ(entries[i].first, "a path long enough for the heap " + std::to_string(i));
    }
    entries.shrink_to_fit();
    entries.resize(10);
    entries.shrink_to_fit();
    EXPECT_EQ(entries.back().second, 9u);
}

}  // namespace

}  // namespace flat_map_test_unit
