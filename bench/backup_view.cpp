// The page's "backup_view" through the dispatcher while the backup scans a
// chosen folder of 100,000 files (KOVRA_BENCH_BACKUP_VIEW_FILES sets another
// count), against the same command with no scan running:
// `backup_view_scan_vs_idle_ratio` (goal <= 2). A mean hides a single
// stall, so the slowest call while the folder is scanned is printed too, and
// the slowest of those that overlapped the merge into the ledger and the
// write of the whole ledger after it (goal under 100 ms each). Then each
// switch the page turns with the ledger full ("backup_set" for pausing and
// for videos, both ways, "backup_retry" and, last, "backup_folder_remove"),
// the slowest of each, and the slowest view while the writes they asked for
// run (goal under 100 ms each).
//
// The scan runs over and over on a thread of its own as the engine's run loop
// scans a folder: each time from an empty ledger, as a first backup, with the
// engine's ledger lock for its lookups, then merged and the ledger written as
// the run loop does. The files are small and made once; the engine seals its
// records into its folder, as the program does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include <utility>
#include <vector>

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
// The goal for the slowest view.
constexpr double goal_us = 100'000;

struct Fixture;
bool view_once(Fixture& f, bool scanning);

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
    // Merges begun and ended: a call overlapped one when a merge ran as it
    // began or one began before it ended.
    std::atomic<std::uint64_t> merges_begun{0};
    std::atomic<std::uint64_t> merges_ended{0};
    std::jthread scanner;
    // The slowest view while scanning, while merging and with no scan
    // running, in microseconds, and the views while scanning that took
    // longer than the goal.
    double slowest_us = 0;
    double slowest_merge_us = 0;
    double slowest_idle_us = 0;
    std::uint64_t over_goal = 0;
    // Each switch's slowest answer, in microseconds, in the order first turned.
    std::vector<std::pair<std::string, double>> switches;
    double slowest_after_switch_us = 0;

    Fixture() {
        for (std::size_t i = 0; i < file_count(); ++i) {
            const fs::path folder = pictures / ("DCIM " + std::to_string(i / files_per_folder));
            if (i % files_per_folder == 0) fs::create_directories(folder);
            std::ofstream(folder / ("IMG_" + std::to_string(10'000 + i) + ".JPG")) << "photo " << i;
        }
        const TreeWorld world;
        page.emplace(data / "app", world,
                     rd::index::Index::memory(world.account, world.account_key));
        engine = rd::backup::Backup::open(page->session, nullptr);
        // Sealed into its folder, as the program's engine is.
        engine->store.sealer.emplace(Key{}, page->session->context().id);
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
            ++merges_begun;
            (void)engine->merge(source, seen, {}, stop);
            // As the run loop does after a whole scan.
            engine->persist();
            ++merges_ended;
            ++scans;
        }
    }
    // No scan after the one running, which ends with views asked for all the
    // while; false when one gave no view.
    bool finish_scan() {
        std::unique_lock g(m);
        scanning = false;
        while (in_scan) {
            g.unlock();
            if (!view_once(*this, true)) return false;
            g.lock();
        }
        return true;
    }
    // Returns once a scan runs, or once none does.
    void set_scanning(bool on) {
        std::unique_lock g(m);
        scanning = on;
        cv.notify_all();
        cv.wait(g, [&] { return in_scan == on; });
    }
};

// Each switch turned a few times, both ways, with views asked for meanwhile
// on another thread, as the window asks while the writes the switches asked
// for run.
void turn_switches(Fixture& f) {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> turning{true};
    std::jthread viewer([&] {
        while (turning.load()) {
            const auto start = Clock::now();
            (void)f.page->dispatch("backup_view");
            const double us =
                std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            f.slowest_after_switch_us = std::max(f.slowest_after_switch_us, us);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto timed = [&](const std::string& label, const char* name,
                           kovra_ridez::main::Json args) {
        const auto start = Clock::now();
        (void)f.page->dispatch(name, std::move(args));
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        auto it = std::ranges::find(f.switches, label, &std::pair<std::string, double>::first);
        if (it == f.switches.end()) it = f.switches.insert(f.switches.end(), {label, 0.0});
        it->second = std::max(it->second, us);
    };
    for (int round = 0; round < 3; ++round) {
        for (const bool on : {true, false}) {
            timed(std::string("paused ") + (on ? "on" : "off"), "backup_set",
                  {{"key", "paused"}, {"on", on}});
            timed(std::string("videos ") + (on ? "off" : "on"), "backup_set",
                  {{"key", "videos"}, {"on", !on}});
        }
        timed("retry", "backup_retry", kovra_ridez::main::Json::object());
        // The writes asked for end before the next round.
        f.engine->writes_done();
    }
    // Last, as it empties the ledger of the folder's waiting items: the
    // folder taken out, then put back untimed.
    timed("folder remove", "backup_folder_remove", {{"id", f.pictures.string()}});
    (void)f.engine->change([&](rd::backup::Settings& s) { s.folders = {f.pictures}; });
    f.engine->writes_done();
    turning.store(false);
}

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One view; false when it gave no view. While scanning, its time counts
// towards the slowest.
bool view_once(Fixture& f, bool scanning) {
    using Clock = std::chrono::steady_clock;
    const std::uint64_t begun = f.merges_begun.load();
    const bool merging = begun != f.merges_ended.load();
    const auto start = Clock::now();
    const auto text = f.page->dispatch("backup_view");
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (text.find("\"ok\"") == std::string::npos) return false;
    benchmark::DoNotOptimize(text.data());
    if (!scanning) {
        f.slowest_idle_us = std::max(f.slowest_idle_us, us);
        return true;
    }
    f.slowest_us = std::max(f.slowest_us, us);
    if (merging || f.merges_begun.load() != begun)
        f.slowest_merge_us = std::max(f.slowest_merge_us, us);
    if (us >= goal_us) ++f.over_goal;
    return true;
}

void view_loop(benchmark::State& state, Fixture& f, bool scanning = false) {
    for (auto _ : state)
        if (!view_once(f, scanning)) return state.SkipWithError("no view");
}

void BM_backup_view_scanning(benchmark::State& state) {
    auto& f = fixture();
    f.set_scanning(true);
    const auto before = f.scans.load();
    view_loop(state, f, true);
    // The scan running goes on to its end and its merge, with views still
    // asked for, untimed: a scan of many files outlasts a repetition, and
    // the merge comes at its end.
    if (!f.finish_scan()) return state.SkipWithError("no view");
    state.counters["scans"] = static_cast<double>(f.scans.load() - before);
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
BENCHMARK(BM_backup_view_idle)
    ->MinTime(3.0)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    InterleavedArgs args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (auto r = reporter.ratio("BM_backup_view_scanning", "BM_backup_view_idle"))
        std::printf(
            "backup_view_scan_vs_idle_ratio %.2f (goal <= 2; medians scanning %.1f us, idle "
            "%.1f us; runs scanning %s, idle %s; %zu files)\n",
            *r, *reporter.median("BM_backup_view_scanning"),
            *reporter.median("BM_backup_view_idle"),
            reporter.runs_text("BM_backup_view_scanning", 1).c_str(),
            reporter.runs_text("BM_backup_view_idle", 1).c_str(), file_count());
    auto& f = fixture();
    std::printf(
        "backup_view slowest call during the scan %.1f ms, during its merge and write %.1f ms "
        "(goal < 100 ms each; %llu calls during the scans over it; slowest with no scan "
        "%.1f ms; %llu scans)\n",
        f.slowest_us / 1000.0, f.slowest_merge_us / 1000.0,
        static_cast<unsigned long long>(f.over_goal), f.slowest_idle_us / 1000.0,
        static_cast<unsigned long long>(f.scans.load()));
    turn_switches(f);
    std::string turned;
    for (const auto& [label, us] : f.switches) {
        char one[96];
        std::snprintf(one, sizeof one, "%s%s %.1f ms", turned.empty() ? "" : ", ", label.c_str(),
                      us / 1000.0);
        turned += one;
    }
    std::printf(
        "backup switches with %zu entries, slowest answer of each: %s; slowest backup_view "
        "meanwhile %.1f ms (goal < 100 ms each)\n",
        file_count(), turned.c_str(), f.slowest_after_switch_us / 1000.0);
    benchmark::Shutdown();
    return 0;
}
