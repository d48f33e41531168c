// Setting up the folder watcher of a sync pair over 10,000 folders holding
// 100,000 files, warm: `watch::watch` against a bare walk that lists the same
// folders. Prints the ratio (or the error when the system allows too few
// watches) and the resident bytes per watched folder. The watches' own
// memory in the kernel is not in this process and not counted.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ratio.hpp"
#include "syncfolder/watch.hpp"

namespace fs = std::filesystem;
namespace watch = ridez_desktop::syncfolder::watch;

namespace {

constexpr int top_folders = 100;
constexpr int folders_below_each = 99;  // 100 + 100 × 99 = 10,000 folders
constexpr int files_per_folder = 10;    // 100,000 files
constexpr std::size_t folder_count = top_folders * (1 + folders_below_each);

const fs::path& dir() {
    static const fs::path d =
        fs::temp_directory_path() / ("bench-watch-" + std::to_string(::getpid()));
    return d;
}

void fill(const fs::path& folder) {
    fs::create_directories(folder);
    for (int f = 0; f < files_per_folder; ++f)
        std::ofstream(folder / ("photo " + std::to_string(f) + ".jpg")) << "x";
}

void make_tree() {
    fs::remove_all(dir());
    for (int t = 0; t < top_folders; ++t) {
        const fs::path top = dir() / ("folder " + std::to_string(t));
        fill(top);
        for (int b = 0; b < folders_below_each; ++b) fill(top / ("album " + std::to_string(b)));
    }
}

bool ignored(std::string_view name) {
    return name.ends_with(".qel-part");
}

// Lists every folder below `root` as plainly as it can be done: the folders
// found, the root included.
std::size_t walk(const std::string& root) {
    std::vector<std::string> todo{root};
    std::size_t folders = 0;
    while (!todo.empty()) {
        std::string path = std::move(todo.back());
        todo.pop_back();
        ++folders;
        DIR* d = ::opendir(path.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            if (e->d_type == DT_DIR) todo.push_back(path + '/' + n);
        }
        ::closedir(d);
    }
    return folders;
}

std::optional<std::string> setup_error;

using Clock = std::chrono::steady_clock;

void Watch_Setup(benchmark::State& state) {
    auto [sender, receiver] = watch::wake_channel();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto w = watch::watch(dir(), sender, ignored);
        const auto t1 = Clock::now();
        if (!w) {
            setup_error = w.error();
            state.SkipWithError(w.error().c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void Walk_Baseline(benchmark::State& state) {
    const std::string root = dir().string();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::size_t n = walk(root);
        const auto t1 = Clock::now();
        if (n != folder_count + 1) state.SkipWithError("the walk missed folders");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Manual time: dropping a watcher (the kernel freeing its watches) is not
// part of setting it up.
BENCHMARK(Watch_Setup)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseManualTime();
BENCHMARK(Walk_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseManualTime();

void print_resident() {
    auto [sender, receiver] = watch::wake_channel();
    const std::size_t before = mallinfo2().uordblks;
    auto w = watch::watch(dir(), sender, ignored);
    if (!w) return;
    const std::size_t after = mallinfo2().uordblks;
    std::printf("watch_resident_bytes_per_folder = %.0f (%zu folders)\n",
                static_cast<double>(after - before) / (folder_count + 1), folder_count + 1);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    make_tree();
    walk(dir().string());  // warm: every folder in the kernel's caches
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (setup_error) {
        std::printf("watch_setup_vs_walk_ratio: not measured: %s\n", setup_error->c_str());
    } else if (auto o = reporter.median("Watch_Setup"), b = reporter.median("Walk_Baseline");
               o && b) {
        std::printf("watch_setup_vs_walk_ratio = %.2f (goal <= 2; watch %.1f ms, walk %.1f ms)\n",
                    *o / *b, *o, *b);
    }
    print_resident();
    benchmark::Shutdown();
    fs::remove_all(dir());
    return 0;
}
