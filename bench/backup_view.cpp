// The page's "backup_view" through the dispatcher while the backup scans a
// chosen folder of 100,000 files (KOVRA_BENCH_BACKUP_VIEW_FILES sets another
// count), against the same command with no scan running:
// `backup_view_scan_vs_idle_ratio` (goal <= 2).
//
// The scan runs over and over on a thread of its own as the engine's run loop
// scans a folder: each time from an empty ledger, as a first backup, with the
// engine's ledger lock for its lookups and then for the merge. The files are
// small and made once; the engine keeps its records in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backup/engine.hpp"
#include "backup/scan.hpp"
#include "backup/store.hpp"
#include "desktop/support/tree_world.hpp"
#include "index/index.hpp"
#include "page.hpp"
#include "photometa/photometa.hpp"
#include "ratio.hpp"

namespace fs = std::filesystem;
using namespace kovra_ridez_core;
namespace rd = ridez_desktop;
using rd::testing::TreeWorld;

namespace {

std::size_t file_count() {
    static const std::size_t n = size_from_env("KOVRA_BENCH_BACKUP_VIEW_FILES", 100'000);
    return n;
}
constexpr std::size_t files_per_folder = 1'000;

struct Fixture {
    fs::path data = fs::temp_directory_path() / ("bench-backup-view-" + std::to_string(::getpid()));
    fs::path pictures = data / "Pictures";
    std::optional<bench::PageSession> page;
    rd::backup::Backup::Shared engine;

    // The scanning thread: scans while `scanning` is set.
    std::mutex m;
    std::condition_variable_any cv;
    bool scanning = false;
    bool in_scan = false;
    std::atomic<std::uint64_t> scans{0};
    std::jthread scanner;

    Fixture() {
        for (std::size_t i = 0; i < file_count(); ++i) {
            const fs::path folder = pictures / ("DCIM " + std::to_string(i / files_per_folder));
            if (i % files_per_folder == 0) fs::create_directories(folder);
            std::ofstream(folder / ("IMG_" + std::to_string(10'000 + i) + ".JPG")) << "photo " << i;
        }
        const TreeWorld world;
        page.emplace(data / "app", world, rd::index::Index::memory(world.account, world.account_key));
        engine = rd::backup::Backup::open(page->session, nullptr);
        (void)engine->change([&](rd::backup::Settings& s) { s.folders = {pictures}; });
        {
            std::lock_guard g(page->shell->backup_m);
            page->shell->backup = engine;
        }
        page->show();
        scanner = std::jthread([this](std::stop_token stop) { scan_on(stop); });
        // The ledger of a folder scanned once, as it stands while nothing scans.
        set_scanning(true);
        const auto first = scans.load();
        while (scans.load() == first) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        set_scanning(false);
    }
    ~Fixture() {
        scanner.request_stop();
        cv.notify_all();
        scanner = {};
        fs::remove_all(data);
    }

    void scan_on(std::stop_token stop) {
        const std::string source = rd::backup::folder_source(pictures);
        const auto read = [](const fs::path& path) { return rd::photometa::read(path); };
        for (;;) {
            {
                std::unique_lock g(m);
                in_scan = false;
                cv.notify_all();
                cv.wait(g, stop, [&] { return scanning; });
                if (stop.stop_requested()) return;
                in_scan = true;
            }
            rd::backup::ledger::Ledger gone;
            {
                std::lock_guard g(engine->ledger_m);
                std::swap(gone, engine->ledger);
            }
            gone = {};
            const auto seen = rd::backup::scan::scan(pictures, true, engine->ledger, read,
                                                     *engine->cloud, stop, &engine->ledger_m);
            if (stop.stop_requested()) return;
            {
                std::lock_guard g(engine->ledger_m);
                engine->ledger.sync(source, seen);
            }
            ++scans;
        }
    }
    // Returns once a scan runs, or once none does.
    void set_scanning(bool on) {
        std::unique_lock g(m);
        scanning = on;
        cv.notify_all();
        cv.wait(g, [&] { return in_scan == on; });
    }

};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void view_loop(benchmark::State& state, Fixture& f) {
    for (auto _ : state) {
        const auto text = f.page->dispatch("backup_view");
        if (text.find("\"ok\"") == std::string::npos) return state.SkipWithError("no view");
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_backup_view_scanning(benchmark::State& state) {
    auto& f = fixture();
    f.set_scanning(true);
    const auto before = f.scans.load();
    view_loop(state, f);
    state.counters["scans"] = static_cast<double>(f.scans.load() - before);
    f.set_scanning(false);
}

void BM_backup_view_idle(benchmark::State& state) {
    auto& f = fixture();
    view_loop(state, f);
}

BENCHMARK(BM_backup_view_scanning)
    ->MinTime(3.0)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_backup_view_idle)->MinTime(3.0)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    InterleavedArgs args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (auto r = reporter.ratio("BM_backup_view_scanning", "BM_backup_view_idle"))
        std::printf("backup_view_scan_vs_idle_ratio %.2f (goal <= 2; medians scanning %.1f us, idle "
                    "%.1f us; runs scanning %s, idle %s; %zu files)\n",
                    *r, *reporter.median("BM_backup_view_scanning"),
                    *reporter.median("BM_backup_view_idle"),
                    reporter.runs_text("BM_backup_view_scanning", 1).c_str(),
                    reporter.runs_text("BM_backup_view_idle", 1).c_str(), file_count());
    benchmark::Shutdown();
    return 0;
}
