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
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "backup/engine.hpp"
#include "backup/scan.hpp"
#include "backup/store.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "desktop/support/test_env.hpp"
#include "desktop/support/tree_world.hpp"
#include "devices.hpp"
#include "index/index.hpp"
#include "lanes/clock.hpp"
#include "main/dispatch.hpp"
#include "photometa/photometa.hpp"
#include "ratio.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "shell/app.hpp"
#include "shell/phase.hpp"
#include "shell/shell.hpp"

namespace fs = std::filesystem;
using namespace kovra_ridez_core;
namespace rd = ridez_desktop;
namespace main_ = kovra_ridez::main;
using rd::testing::TreeWorld;

namespace {

std::size_t file_count() {
    static const std::size_t n = [] {
        const char* v = std::getenv("KOVRA_BENCH_BACKUP_VIEW_FILES");
        const long long got = v ? std::atoll(v) : 0;
        return got > 0 ? static_cast<std::size_t>(got) : std::size_t{100'000};
    }();
    return n;
}
constexpr std::size_t files_per_folder = 1'000;

class QuietPage final : public kovra_ridez::shell::AppHandle {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

struct Fixture {
    fs::path data = fs::temp_directory_path() / ("bench-backup-view-" + std::to_string(::getpid()));
    fs::path pictures = data / "Pictures";
    std::shared_ptr<rd::setup::Connection> connection;
    std::shared_ptr<rd::session::RidezSession> session;
    std::shared_ptr<QuietPage> page = std::make_shared<QuietPage>();
    main_::Commands table = main_::command_table();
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
        auto clock = std::make_shared<rd::lanes::FakeClock>();
        auto transport = std::make_shared<rd::testing::ScriptedTransport>();
        const auto env = rd::setup::test_env("http://127.0.0.1:9", data / "app", transport,
                                             std::make_shared<rd::secrets::MemoryStore>(), clock);
        rd::accounts::AppSession signed_in{rd::json::SecretString(43, 'a'),
                                           {"alice", "alice@kovra.com", "active"}};
        connection = rd::setup::Connection::create(env, signed_in).value();
        rd::setup::Context context{"0f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4", "alice", world.account};
        session = rd::session::RidezSession::create(
            connection, context, world.account_key, rd::index::Index::memory(world.account, world.account_key),
            devices::DeviceList(chain::PublicKey{}));
        engine = rd::backup::Backup::open(session, nullptr);
        (void)engine->change([&](rd::backup::Settings& s) { s.folders = {pictures}; });
        auto shell = std::make_shared<kovra_ridez::shell::Shell>(connection->env_ptr());
        {
            std::lock_guard g(shell->phase_m);
            shell->change_phase(kovra_ridez::shell::phase::Ready{connection, session});
        }
        {
            std::lock_guard g(shell->backup_m);
            shell->backup = engine;
        }
        page->manage(shell);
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

    rd::json::SecretString dispatch(const char* name) {
        main_::Call call;
        call.name = name;
        call.app = page;
        std::promise<rd::json::SecretString> answered;
        table.dispatch(std::move(call),
                       [&](main_::Answer a) { answered.set_value(main_::envelope(std::move(a))); });
        return answered.get_future().get();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void view_loop(benchmark::State& state, Fixture& f) {
    for (auto _ : state) {
        const auto text = f.dispatch("backup_view");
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
