// The local change plan of a sync pair of 100,000 records (1,000 folders of
// 99 files each, plus the folders), against a scan of the same tree: once
// with everything in its place, once with every top folder renamed so that
// every record moves by its inode. Baseline: one lookup of every record's
// path in the scan. Prints both times and their ratios to the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ratio.hpp"
#include "syncfolder/plan.hpp"

namespace sf = ridez_desktop::syncfolder;

namespace {

constexpr int folders = 1000;
constexpr int files_per_folder = 99;  // 1,000 + 1,000 × 99 = 100,000 records

struct Tree {
    sf::Records records;
    sf::scan::Scan in_place;
    sf::scan::Scan renamed;
};

sf::Id id_of(std::uint64_t n) {
    sf::Id id{};
    for (int i = 0; i < 8; ++i) id[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

void add(Tree& t, std::uint64_t n, const std::string& folder, const std::string& name,
         bool is_folder) {
    sf::Record r;
    r.node = id_of(n);
    r.key = name.empty() ? folder : folder + "/" + name;
    r.folder = is_folder;
    r.size = is_folder ? 0 : 1000 + n;
    r.mtime_ms = 1'700'000'000'000 + static_cast<std::int64_t>(n);
    r.inode = 10 + n;
    r.sha256 = sf::Digest{};
    sf::scan::LocalItem item;
    item.rel = r.key;
    item.path = "/pair/" + r.key;
    item.inode = *r.inode;
    item.size = r.size;
    item.mtime_ms = r.mtime_ms;
    item.folder = is_folder;
    t.in_place.items.emplace(item.rel, item);
    item.rel = "renamed " + item.rel;
    t.renamed.items.emplace(item.rel, item);
    t.records.emplace(r.node, std::move(r));
}

const Tree& tree() {
    static const Tree t = [] {
        Tree out;
        std::uint64_t n = 0;
        for (int f = 0; f < folders; ++f) {
            const std::string folder = "folder " + std::to_string(f);
            add(out, n++, folder, "", true);
            for (int i = 0; i < files_per_folder; ++i)
                add(out, n++, folder, "file " + std::to_string(i) + ".txt", false);
        }
        return out;
    }();
    return t;
}

// Reading a file would spoil the measure; none is a candidate here anyway.
std::optional<sf::Digest> no_hash(const sf::scan::LocalItem&) {
    return std::nullopt;
}

void BM_plan_in_place(benchmark::State& state) {
    const Tree& t = tree();
    for (auto _ : state) {
        auto changes = sf::plan::local_changes(t.records, t.in_place, no_hash);
        if (!changes.added.empty()) return state.SkipWithError("something came out new");
        benchmark::DoNotOptimize(changes);
    }
}

void BM_plan_renamed(benchmark::State& state) {
    const Tree& t = tree();
    for (auto _ : state) {
        auto changes = sf::plan::local_changes(t.records, t.renamed, no_hash);
        if (!changes.added.empty()) return state.SkipWithError("a move was missed");
        benchmark::DoNotOptimize(changes);
    }
}

void BM_lookups(benchmark::State& state) {
    const Tree& t = tree();
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& [id, r] : t.records) hits += t.in_place.items.contains(r.key) ? 1 : 0;
        if (hits != t.records.size()) return state.SkipWithError("the scan misses records");
        benchmark::DoNotOptimize(hits);
    }
}

BENCHMARK(BM_plan_in_place)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plan_renamed)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookups)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto in_place = reporter.median("BM_plan_in_place");
    const auto renamed = reporter.median("BM_plan_renamed");
    const auto bare = reporter.median("BM_lookups");
    if (in_place && renamed && bare)
        std::printf(
            "plan_vs_lookup_ratio %.2f in place, %.2f renamed (plan %.1f ms and %.1f ms, "
            "lookups %.1f ms, %zu records)\n",
            *in_place / *bare, *renamed / *bare, *in_place, *renamed, *bare, tree().records.size());
    benchmark::Shutdown();
    return 0;
}
