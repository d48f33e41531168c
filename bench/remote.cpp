// The drive snapshot of a pair over 100,000 items in 1,000 folders (10 top
// folders of 99 folders each, 99 files in every one, one name in ten not
// ASCII), with a record for every item and without records, on a volume
// that folds case: `remote::snapshot_for_folders` against a bare walk that
// takes every folder's children from the index once. Prints the ratio as
// `snapshot_vs_children_ratio`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "desktop/support/tree_world.hpp"
#include "index/index.hpp"
#include "ratio.hpp"
#include "syncfolder/remote.hpp"

namespace remote = ridez_desktop::syncfolder::remote;
using kovra_ridez_core::Id;
using ridez_desktop::index::Index;
using ridez_desktop::index::NodeRow;
using ridez_desktop::syncfolder::Record;
using ridez_desktop::syncfolder::Records;
using ridez_desktop::testing::TreeWorld;

namespace {

constexpr std::uint32_t top_folders = 10;
constexpr std::uint32_t inner_folders = 99;
constexpr std::uint32_t files_per_folder = 99;
// 10 + 10 * 99 = 1,000. The root is not in this number, nor in the one below.
constexpr std::size_t folder_count = top_folders + top_folders * inner_folders;
// Each folder counts itself and its 99 files: 1,000 * 100 = 100,000. Both the snapshot and the
// walk are held to this exact number, so a node added to or dropped from the tree has to show up
// here too.
constexpr std::size_t item_count = folder_count * (1 + files_per_folder);

struct World {
    Index index = Index::memory(TreeWorld::id(0xffffff), kovra_ridez_core::Key{});
    Records records;
    // Has to match the first node put: world() starts its counter at 1 and puts the root before
    // anything else.
    Id root = TreeWorld::id(1);
};

// Builds the tree on the first call and keeps it for the whole process. The benchmarks call it
// before their timed loops, so the building is not measured.
World& world() {
    static World w = [] {
        World out;
        std::uint32_t next = 1;  // the first node put is the root
        // Puts one node and, when `key` is not empty, its record. The id it returns serves as the
        // parent of later nodes, so a parent is in the index before its children.
        const auto put = [&](std::optional<Id> parent, const std::string& key, std::string name,
                             bool folder) {
            NodeRow row;
            row.id = TreeWorld::id(next);
            row.parent = parent;
            row.folder = folder;
            row.change = next;
            row.wrapped_key = kovra_ridez_core::Bytes(72, 1);
            row.metadata.name = std::move(name);
            if (!folder) {
                row.metadata.size = next;
                row.metadata.hash.emplace();
                // Node numbers run from 1 to 100,001, so the offset keeps the numbers used for
                // versions apart from them.
                row.current_version = TreeWorld::id(next + 0x20000000);
            }
            out.index.put(row);
            // Only the root comes with an empty key, so the records end up one per counted item.
            if (!key.empty()) {
                Record record;
                record.node = row.id;
                record.key = key;
                record.folder = folder;
                out.records.emplace(row.id, std::move(record));
            }
            ++next;
            return row.id;
        };
        // Puts the 99 files of one folder. Their keys are paths below the root, such as "Folder
        // 0/Inner 3/File 5.txt"; the root's own name is not part of them.
        const auto fill = [&](const Id& folder, const std::string& path) {
            for (std::uint32_t i = 0; i < files_per_folder; ++i) {
                // True for 7, 17, ... 97, so ten of the 99 names carry the accents, written as
                // UTF-8 bytes.
                const std::string name = i % 10 == 7
                                             ? "r\xC3\xA9sum\xC3\xA9 " + std::to_string(i) + ".txt"
                                             : "File " + std::to_string(i) + ".txt";
                put(folder, path + "/" + name, name, false);
            }
        };
        put(std::nullopt, "", "Pair", true);
        for (std::uint32_t t = 0; t < top_folders; ++t) {
            const std::string top_name = "Folder " + std::to_string(t);
            const Id top = put(out.root, top_name, top_name, true);
            fill(top, top_name);
            for (std::uint32_t i = 0; i < inner_folders; ++i) {
                const std::string name = "Inner " + std::to_string(i);
                const std::string path = top_name + "/" + name;
                fill(put(top, path, name, true), path);
            }
        }
        return out;
    }();
    return w;
}

// Times one snapshot per iteration; the two callers differ only in the records they hand in.
void snapshot(benchmark::State& state, const Records& records) {
    const World& w = world();
    for (auto _ : state) {
        auto got =
            remote::snapshot_for_folders(w.index, w.root, records, true, nullptr, {}, nullptr);
        // An incomplete snapshot would look fast, so a wrong count ends the benchmark with an
        // error instead of a time.
        if (!got || got->items.size() != item_count)
            return state.SkipWithError("the snapshot missed items");
        state.PauseTiming();
        // Leaves `got` empty, so its destructor, which runs with the clock on again, finds no
        // items to free.
        got.reset();  // freeing the result is not the snapshot's work
        state.ResumeTiming();
    }
}

void BM_snapshot_recorded(benchmark::State& state) {
    snapshot(state, world().records);
}

// No item has a record here. The temporary lives until snapshot() returns, so the reference it
// takes stays valid.
void BM_snapshot_new(benchmark::State& state) {
    snapshot(state, Records{});
}

// The floor: a depth-first walk with its own stack. It counts children as they are listed, so the
// root, which is pushed but is nobody's child, stays out of `seen`.
void BM_children_walk(benchmark::State& state) {
    const World& w = world();
    for (auto _ : state) {
        std::size_t seen = 0;
        std::vector<Id> stack{w.root};
        while (!stack.empty()) {
            // A copy, because pop_back destroys the element and the pushes below may move the
            // rest.
            const Id folder = stack.back();
            stack.pop_back();
            for (const auto& node : w.index.children(folder)) {
                ++seen;
                if (node.folder) stack.push_back(node.id);
            }
        }
        if (seen != item_count) return state.SkipWithError("the walk missed items");
        benchmark::DoNotOptimize(seen);
    }
}

BENCHMARK(BM_snapshot_recorded)->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snapshot_new)->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_children_walk)->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter keys its times by function name, so these strings have to follow the functions
    // registered above. A benchmark left out by a command line filter has no median, and then no
    // ratio is printed.
    const auto ours = reporter.median("BM_snapshot_recorded");
    const auto bare = reporter.median("BM_children_walk");
    if (ours && bare)
        std::printf(
            "snapshot_vs_children_ratio %.2f (snapshot %.0f ms, children walk %.0f ms, %zu "
            "items)\n",
            *ours / *bare, *ours, *bare, item_count);
    benchmark::Shutdown();
    return 0;
}
