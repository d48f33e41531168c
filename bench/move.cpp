// The move from the other provider's cloud folder.
//
// Its scan over 10,000 folders holding 100,000 files (100 folders of 99
// folders each, ten files in every folder), warm, against a bare walk that
// lists every folder once and lstats every entry once; printed as
// `move_scan_vs_walk_ratio` (goal <= 3).
//
// A plan of 100,000 items of which 98,000 are copied already: its last 2,000
// files of 4 KiB moved by the run loop into a fresh drive folder of the
// loopback test server, against the same files sent six at a time with
// `upload_new` into a fresh folder; printed as `move_vs_upload_ratio` (goal
// <= 1.5), with `move_plan_persist_ms`, one write of that plan's file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account.hpp"
#include "cloud/cloud.hpp"
#include "icloud/mover.hpp"
#include "icloud/run.hpp"
#include "icloud/scan.hpp"
#include "ratio.hpp"
#include "upload/engine.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
using namespace ridez_desktop;
namespace icloud = ridez_desktop::icloud;
namespace scan = ridez_desktop::icloud::scan;

namespace {

// ---- the scan ---------------------------------------------------------------------------

constexpr int top_folders = 100;
constexpr int inner_folders = 99;  // in each top folder: 100 + 100 * 99 = 10,000
constexpr int files_per_folder = 10;
// The folder holding the whole tree is not counted: 100 + 100 * 99 = 10,000 folders, times ten
// gives 100,000 files. Both scan benchmarks compare their results with these numbers, so a change
// to how the tree is built must keep them in step.
constexpr std::size_t folder_count = top_folders + top_folders * inner_folders;
constexpr std::size_t file_count = folder_count * files_per_folder;

// The process id in the name keeps two runs at the same time out of each other's tree. The path is
// worked out once, and main removes the folder at the end.
const fs::path& tree() {
    static const fs::path d =
        fs::temp_directory_path() / ("bench-move-scan-" + std::to_string(::getpid()));
    return d;
}

void fill_folder(const fs::path& folder) {
    fs::create_directories(folder);
    for (int i = 0; i < files_per_folder; ++i) {
        const std::string name = "file " + std::to_string(i) + ".txt";
        std::ofstream(folder / name) << "content of " << name;
    }
}

// The static's initialiser runs on the first call only, so whichever scan benchmark comes first
// builds the tree and the other reuses it. Anything left under the same name is removed first,
// since extra files would break the counts.
void build_tree() {
    static const bool built = [] {
        fs::remove_all(tree());
        for (int t = 0; t < top_folders; ++t) {
            const fs::path top = tree() / ("folder " + std::to_string(t));
            fill_folder(top);
            for (int i = 0; i < inner_folders; ++i)
                fill_folder(top / ("inner " + std::to_string(i)));
        }
        return true;
    }();
    (void)built;
}

scan::read::Reader scan_reader() {
    return scan::read::Reader{std::make_shared<scan::read::SystemDisk>(),
                              std::make_shared<cloud::SystemCloud>(),
                              std::make_shared<std::atomic<bool>>(false),
                              std::make_shared<lanes::SystemClock>(), 30'000, 15'000};
}

// Times a full scan of the tree, after one untimed pass so that the first timed one does not pay
// for cold file system caches.
void BM_move_scan(benchmark::State& state) {
    build_tree();
    const auto reader = scan_reader();
    const auto quiet = [](const scan::Counts&) {};
    (void)scan::scan(tree(), {}, reader, quiet);  // warm
    for (auto _ : state) {
        auto got = scan::scan(tree(), {}, reader, quiet);
        // A scan that stopped early would look fast, so a wrong count ends the benchmark with an
        // error and not with a time.
        if (got.items.size() != file_count || got.folders.size() != folder_count)
            return state.SkipWithError("the scan missed items");
        // Letting go of 100,000 items takes time of its own. The result is emptied while the clock
        // stands still, so only the scan is measured.
        state.PauseTiming();
        got = {};
        state.ResumeTiming();
    }
}

void BM_move_walk(benchmark::State& state) {
    build_tree();
    (void)bench::bare_walk(tree().string());  // warm
    for (auto _ : state) {
        const std::size_t seen = bench::bare_walk(tree().string());
        // The walk counts folders and files together: 10,000 + 100,000 = 110,000 entries, without
        // the top of the tree.
        if (seen != folder_count + file_count) return state.SkipWithError("the walk missed entries");
        benchmark::DoNotOptimize(seen);
    }
}

BENCHMARK(BM_move_scan)->Iterations(3)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_move_walk)->Iterations(3)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the run ----------------------------------------------------------------------------

constexpr std::size_t plan_items = 100'000;
constexpr std::size_t to_move = 2'000;
constexpr std::size_t file_size = 4096;
constexpr std::size_t at_once = 6;

// The state shared by the run, upload and persist benchmarks: one account, one mover and one set
// of source files. When `error` is not empty the mover may never have been opened, so each
// benchmark checks it before anything else.
struct World : bench::Account {
    fs::path own;  // the provider's own root, holding the files to move
    icloud::Mover::Shared mover;
    int folders = 0;

    // A new drive folder, so nothing of an earlier run is a twin.
    std::optional<core::Id> fresh_folder() {
        // The number goes up with every call, from either benchmark, so no two folders of this
        // process share a name.
        auto made = session->create_folder(root, "run " + std::to_string(folders++));
        if (!made) return std::nullopt;
        return *made;
    }
};

std::string moved_name(std::size_t i) { return "f" + std::to_string(i) + ".bin"; }

// Built on first use and never deleted; main closes it. A failed sign-up returns early, before the
// files and the mover exist.
World& world() {
    static World* w = [] {
        auto* w = new World;
        if (!w->enrol()) return w;
        w->own = w->dir.path / "provider" / "com~apple~CloudDocs";
        fs::create_directories(w->own);
        std::vector<char> bytes(file_size);
        // A xorshift generator with a fixed start, so every run of the program writes the same
        // bytes. Its state carries on from file to file, which gives each one different content.
        // The start must not be zero, as zero would stay zero.
        std::uint64_t x = 88172645463325252ull;
        for (std::size_t i = 0; i < to_move; ++i) {
            for (auto& b : bytes) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                b = static_cast<char>(x);
            }
            std::ofstream(w->own / moved_name(i), std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        w->mover = icloud::Mover::open(w->session, std::make_shared<cloud::SystemCloud>());
        return w;
    }();
    return *w;
}

// The plan: 98,000 items copied in earlier rounds, then the 2,000 files
// waiting, all in the root's top drive folder `top`.
void set_plan(World& w, const core::Id& top) {
    icloud::state::Plan plan;
    plan.roots.push_back({std::string(scan::own_root_id), "iCloud Ridez", w.own, {}});
    plan.items.reserve(plan_items);
    for (std::size_t i = 0; i < plan_items - to_move; ++i) {
        icloud::state::PlannedItem done;
        // A hundred items share a folder: item 250 becomes "Earlier/folder 2/done 250.txt".
        done.rel = "Earlier/folder " + std::to_string(i / 100) + "/done " + std::to_string(i) + ".txt";
        done.size = file_size;
        done.mtime_ms = 1'700'000'000'000;
        done.state = icloud::state::ItemState::Copied;
        done.node = icloud::state::Id{};
        // Gives values from 1 to 251, which fit a byte and are never zero. Item 251 gets 1 again,
        // so these ids repeat across the plan.
        done.node->fill(static_cast<std::uint8_t>(i % 251 + 1));
        plan.items.push_back(std::move(done));
    }
    for (std::size_t i = 0; i < to_move; ++i) {
        icloud::state::PlannedItem waiting;
        waiting.rel = moved_name(i);
        waiting.size = file_size;
        waiting.mtime_ms = 1'700'000'000'000;
        plan.items.push_back(std::move(waiting));
    }
    // Key 0 with an empty path stands for the top of the one root added above, so the waiting
    // files go straight into `top`.
    plan.folders[icloud::state::folder_key(0, "")] = top;
    // The large plan is built before the lock is taken; only the swap and the two resets below
    // happen under it.
    std::lock_guard g(w.mover->plan_m);
    w.mover->plan = std::move(plan);
    // A new plan, as `start` makes one: no item of it was sent before, so
    // an earlier run's items do not each ask the server first.
    w.mover->carried = 0;
    w.mover->tried.clear();
}

void BM_move_run(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        const auto top = w.fresh_folder();
        if (!top) return state.SkipWithError("folder");
        set_plan(w, *top);
        // These three are declared outside the block below because the loop's thread uses them
        // until it is joined at the block's end.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        state.ResumeTiming();
        {
            std::jthread loop([&](std::stop_token stop) {
                icloud::run(w.mover,
                            [&](icloud::Status st) {
                                if (st.phase != "done") return;
                                std::lock_guard g(m);
                                done = true;
                                cv.notify_all();
                            },
                            stop);
            });
            // Declared after `loop`, so it is released before the thread is joined. A callback
            // still waiting for `m` could otherwise never finish, and the join would hang.
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return done; });
            // The stop is asked for first and the wake sent after it, so a loop sleeping on `wake`
            // finds the request when it wakes. The join at the closing brace still falls within
            // the measured time.
            loop.request_stop();
            w.mover->wake.notify_one();
        }
        state.PauseTiming();
        const auto totals = w.mover->status().totals;
        // The totals cover the whole plan, so the 98,000 items marked as copied beforehand count
        // too: 98,000 + 2,000 = 100,000.
        if (totals.copied != plan_items || totals.failed != 0)
            return state.SkipWithError("the move did not copy every file");
        state.ResumeTiming();
    }
}

void BM_upload_six(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        const auto top = w.fresh_folder();
        if (!top) return state.SkipWithError("folder");
        state.ResumeTiming();
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        {
            // The vector's end joins all six threads, so `failed` is read and the iteration ends
            // only after the last upload.
            std::vector<std::jthread> senders;
            for (std::size_t t = 0; t < at_once; ++t)
                senders.emplace_back([&] {
                    // Each thread claims the next index in one atomic step, so no file is sent
                    // twice. Index 1,999 is the last one used; a thread that draws 2,000 or more
                    // stops.
                    for (std::size_t i; (i = next.fetch_add(1)) < to_move;) {
                        upload::Options options;
                        options.name = moved_name(i);
                        if (!upload::upload_new(w.session, w.own / moved_name(i), *top,
                                                [](std::uint64_t, std::uint64_t) {}, options))
                            failed = true;
                    }
                });
        }
        if (failed) return state.SkipWithError("an upload failed");
    }
}

void BM_plan_persist(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    // Nothing is uploaded here, so the plan gets a made-up folder id and no folder is created on
    // the server.
    set_plan(w, icloud::state::Id{1});
    for (auto _ : state) w.mover->persist();
    if (!fs::exists(w.mover->file)) state.SkipWithError("no plan file");
}

// One iteration is a whole move of 2,000 files, repeated five times. Wall time is used because the
// work happens on other threads while this one waits.
BENCHMARK(BM_move_run)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_upload_six)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_plan_persist)
    ->Iterations(3)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    InterleavedArgs args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A line is printed only when the reporter has a ratio for the pair; the medians are then read
    // without a further check.
    if (auto r = reporter.ratio("BM_move_scan", "BM_move_walk"))
        std::printf(
            "move_scan_vs_walk_ratio %.2f (goal <= 3; medians scan %.0f ms, lstat walk %.0f ms; "
            "%zu folders, %zu files)\n",
            *r, *reporter.median("BM_move_scan"), *reporter.median("BM_move_walk"), folder_count,
            file_count);
    if (auto r = reporter.ratio("BM_move_run", "BM_upload_six"))
        std::printf(
            "move_vs_upload_ratio %.2f (goal <= 1.5; medians move %.2f s, upload %.2f s; runs "
            "move %s, upload %s; %zu of %zu items)\n",
            *r, *reporter.median("BM_move_run"), *reporter.median("BM_upload_six"),
            reporter.runs_text("BM_move_run").c_str(), reporter.runs_text("BM_upload_six").c_str(),
            to_move, plan_items);
    if (auto ms = reporter.median("BM_plan_persist"))
        std::printf("move_plan_persist_ms %.1f (%zu items)\n", *ms, plan_items);
    benchmark::Shutdown();
    fs::remove_all(tree());
    // If no benchmark that ran needed the world, this call is the first and builds it just to
    // close it.
    world().close();
    return 0;
}
