// The local scan of a sync pair over 10,000 folders holding 100,000 files
// (100 folders of 99 folders each, ten files in every folder, one name in
// ten not ASCII), warm: `scan::scan` against a bare walk that lists every
// folder once and lstats every entry once (relative to its open folder, as
// the scan does). Prints the ratio as `scan_vs_stat_ratio`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ratio.hpp"
#include "syncfolder/scan.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;
namespace scan = ridez_desktop::syncfolder::scan;

namespace {

constexpr int top_folders = 100;
constexpr int inner_folders = 99;  // in each top folder: 100 + 100 * 99 = 10,000
constexpr int files_per_folder = 10;
constexpr std::size_t folder_count = top_folders + top_folders * inner_folders;
constexpr std::size_t file_count = folder_count * files_per_folder;

const fs::path& root() {
    static const fs::path d =
        fs::temp_directory_path() / ("bench-scan-" + std::to_string(::getpid()));
    return d;
}

void fill_folder(const fs::path& folder) {
    fs::create_directories(folder);
    for (int i = 0; i < files_per_folder; ++i) {
        // One name in ten carries an accent, composed: it is NFC-checked.
        const std::string name = i == 7 ? "r\xC3\xA9sum\xC3\xA9 " + std::to_string(i) + ".txt"
                                        : "file " + std::to_string(i) + ".txt";
        std::ofstream(folder / name) << "content of " << name;
    }
}

void build_tree() {
    static const bool built = [] {
        fs::remove_all(root());
        for (int t = 0; t < top_folders; ++t) {
            const fs::path top = root() / ("folder " + std::to_string(t));
            fill_folder(top);
            for (int i = 0; i < inner_folders; ++i)
                fill_folder(top / ("inner " + std::to_string(i)));
        }
        return true;
    }();
    (void)built;
}

void BM_scan(benchmark::State& state) {
    build_tree();
    (void)scan::scan(root(), true);  // warm
    for (auto _ : state) {
        auto got = scan::scan(root(), true);
        if (!got) return state.SkipWithError(got.error().text.c_str());
        if (got->items.size() != folder_count + file_count)
            return state.SkipWithError("the scan missed items");
        state.PauseTiming();
        got = {};  // freeing the result is not the scan's work
        state.ResumeTiming();
    }
}

void BM_stat_walk(benchmark::State& state) {
    build_tree();
    (void)bench::bare_walk(root().string());  // warm
    for (auto _ : state) {
        const std::size_t seen = bench::bare_walk(root().string());
        if (seen != folder_count + file_count)
            return state.SkipWithError("the walk missed entries");
        benchmark::DoNotOptimize(seen);
    }
}

BENCHMARK(BM_scan)->Iterations(3)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stat_walk)
    ->Iterations(3)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.median("BM_scan");
    const auto bare = reporter.median("BM_stat_walk");
    if (ours && bare)
        std::printf(
            "scan_vs_stat_ratio %.2f (scan %.0f ms, lstat walk %.0f ms, %zu folders, %zu files)\n",
            *ours / *bare, *ours, *bare, folder_count, file_count);
    benchmark::Shutdown();
    fs::remove_all(root());
    return 0;
}
