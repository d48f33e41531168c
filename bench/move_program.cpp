// The move in the program against the mover alone.
//
// 344 files of 12 MiB in all in the provider's own root, moved into a fresh
// drive folder of the loopback test server: once by the mover alone (its
// scan, its start and its run loop, as the integration tests drive it), once
// through the program's commands ("icloud_scan", "icloud_start") in a shell
// that is ready, with everything the ready step starts running beside the
// move (the live loop and its catch-ups, the sync folders, the backup, the
// sender of waiting uploads), until the page is told "done". Printed as
// `move_program_vs_alone_ratio` (goal <= 2). Both accounts hold 3,000
// folders before (the account's size, `KOVRA_BENCH_MOVE_HELD`; 30,000 makes
// an index of about 19 MB), as a drive in use does: the program's catch-ups
// and every whole write of the index cost with it. The whole writes of an
// index during each run are counted and printed with the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "account.hpp"
#include "cloud/cloud.hpp"
#include "icloud/mover.hpp"
#include "icloud/run.hpp"
#include "icloud/scan.hpp"
#include "ratio.hpp"
#include "shell/page_fixture.hpp"

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
namespace shell = kovra_ridez::shell;
using namespace ridez_desktop;
namespace scan = ridez_desktop::icloud::scan;
using Json = nlohmann::ordered_json;

namespace {

// The durable steps of the process, listed by the counting crash points this
// benchmark links in place of the library's empty ones; a whole write of an
// index is the step "index write". Set up before the first step is taken.
class IndexWrites {
  public:
    IndexWrites()
        : path_(fs::temp_directory_path() / ("move-program-steps-" + std::to_string(::getpid()))) {
        ::setenv("KOVRA_CRASH_TRACE", path_.c_str(), 1);
    }
    ~IndexWrites() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    // The whole writes of an index listed since the last call, by every
    // account's session of the process.
    std::size_t since_last() {
        std::ifstream in(path_);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::size_t count = 0;
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written
            offset_ += line.size() + 1;
            if (std::string_view(line).ends_with(" index write")) ++count;
        }
        return count;
    }

  private:
    fs::path path_;
    std::uint64_t offset_ = 0;
};

IndexWrites& index_writes() {
    static IndexWrites w;
    return w;
}

// The count of each run, in the order they ran.
std::vector<std::size_t> writes_alone, writes_program;

std::string writes_text(const std::vector<std::size_t>& runs) {
    std::string out;
    for (const auto n : runs) out += (out.empty() ? "" : "/") + std::to_string(n);
    return out;
}

constexpr std::size_t file_count = 344;
constexpr std::size_t total_bytes = 12u << 20;
constexpr std::size_t file_size = total_bytes / file_count;

// The child of `parent` named `name`, not in the trash.
std::optional<core::Id> child_named(session::RidezSession& s, const core::Id& parent,
                                    std::string_view name) {
    return s
        .with_index([&](index::Index& index) -> std::optional<core::Id> {
            for (const auto& c : index.children(parent))
                if (!c.trashed && c.metadata.name == name) return c.id;
            return std::nullopt;
        })
        .value_or(std::nullopt);
}

// A second session of `of`'s account over an index without a file: folders
// made through it cost no writes of an index, whose every write would cost
// the whole of it, and the account's sessions learn them from the feed as
// from another computer. None when it cannot be opened.
std::shared_ptr<session::RidezSession> filler(const session::RidezSession& of) {
    const auto& c = of.connection_ptr();
    auto key = core::keys::random_key();
    auto links = c->device_links();
    if (!key || !links) return nullptr;
    auto index = index::Index::memory(of.context().id, *key);
    auto list = c->verify(*links, of.context(), index);
    if (!list) return nullptr;
    auto s = session::RidezSession::create(c, of.context(), of.account_key(), std::move(index),
                                           std::move(*list));
    return s->sync() ? s : nullptr;
}

// `count` folders made in `root`, six at a time; false when one failed.
bool hold_items(session::RidezSession& s, const core::Id& root, std::size_t count) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> makers;
        for (int t = 0; t < 6; ++t)
            makers.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < count;)
                    if (!s.create_folder(root, "held " + std::to_string(i))) failed = true;
            });
    }
    return !failed;
}

// Trashes what an earlier run moved, so the next run finds no twin.
bool clear_moved(session::RidezSession& s, const core::Id& root) {
    const auto top = child_named(s, root, icloud::step::top_name);
    return !top || s.move_to_trash(*top).has_value();
}

// The drive window's answer to "tree": a burst of them reloads the open
// folder (My Ridez) and the storage summary once, 150 ms after the last, on
// a thread of the page's own, as the page's scripts do.
class Reloads {
  public:
    explicit Reloads(std::shared_ptr<shell_test::RecordingPage> page)
        : page_(std::move(page)), thread_([this](std::stop_token stop) { loop(stop); }) {
        page_->on_emit([this](const shell_test::RecordingPage::Event& e) {
            if (e.name != "tree") return;
            std::lock_guard g(m_);
            due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
            cv_.notify_all();
        });
    }
    ~Reloads() { page_->on_emit({}); }

  private:
    void loop(std::stop_token stop) {
        const auto table = kovra_ridez::main::command_table();
        std::unique_lock lock(m_);
        while (!stop.stop_requested()) {
            if (!due_) {
                cv_.wait(lock, stop, [&] { return due_.has_value(); });
                continue;
            }
            // A later "tree" moves the time on; the wait sees it once it ends.
            (void)cv_.wait_until(lock, stop, *due_, [] { return false; });
            if (stop.stop_requested() || !due_ || std::chrono::steady_clock::now() < *due_)
                continue;
            due_.reset();
            lock.unlock();
            (void)shell_test::page_answer(table, page_, "folder", Json{{"id", nullptr}});
            (void)shell_test::page_answer(table, page_, "summary");
            lock.lock();
        }
    }

    std::shared_ptr<shell_test::RecordingPage> page_;
    std::mutex m_;
    std::condition_variable_any cv_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    std::jthread thread_;  // last: it ends before the rest goes
};

struct World : bench::Account {
    fs::path provider;  // the folder standing for the other provider's cloud folder
    // The mover alone, over the account "bench".
    icloud::Mover::Shared mover;
    // The program: its shell, signed up as "alice" on the same server, ready.
    std::shared_ptr<shell_test::RecordingPage> page;
    std::unique_ptr<Reloads> reloads;
    std::shared_ptr<session::RidezSession> program_session;
    core::Id program_root{};

    fs::path own() const { return provider / std::string(scan::own_root_id); }

    bool make_files() {
        fs::create_directories(own());
        std::vector<char> bytes(file_size);
        std::uint64_t x = 88172645463325252ull;
        for (std::size_t i = 0; i < file_count; ++i) {
            for (auto& b : bytes) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                b = static_cast<char>(x);
            }
            const fs::path folder = own() / ("folder " + std::to_string(i % 8));
            fs::create_directories(folder);
            std::ofstream(folder / ("photo " + std::to_string(i) + ".jpg"), std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        return true;
    }

    bool start_program() {
        auto transport = net::SystemTransport::create().value();
        auto env = std::make_shared<setup::Env>(
            *setup::test_env(server.base(), dir.path / "program", transport,
                             std::make_shared<secrets::MemoryStore>(),
                             std::make_shared<lanes::SystemClock>(), {"laptop", "Bench computer"}));
        env->home = dir.path / "home";
        fs::create_directories(*env->home);
        page = std::make_shared<shell_test::RecordingPage>();
        page->manage(std::make_shared<shell::Shell>(std::move(env)));
        const std::string_view password = integration::password;
        if (!shell::commands::register_account(page, "alice",
                                               core::SecretBytes(password.begin(), password.end())))
            return false;
        const auto draft = shell_test::draft_of(*page->shell());
        if (!draft) return false;
        auto ready = shell::commands::confirm_words(page, shell_test::typed(*draft));
        if (!ready || (*ready)["stage"] != "ready") return false;
        program_session = shell_test::session_of(*page->shell());
        if (!program_session) return false;
        // The drive root reaches the index with the first catch-up.
        if (!program_session->sync()) return false;
        const auto root = program_session->ridez_root();
        if (!root) return false;
        program_root = *root;
        reloads = std::make_unique<Reloads>(page);
        return true;
    }
};

World& world() {
    static World* w = [] {
        auto* w = new World;
        w->provider = w->dir.path / "provider";
        if (!w->make_files()) {
            w->error = "files";
            return w;
        }
        scan::set_move_from(w->provider);
        if (!w->enrol()) return w;
        w->mover = icloud::Mover::open(w->session, std::make_shared<cloud::SystemCloud>());
        if (!w->start_program()) {
            w->error = "the program did not reach ready";
            return w;
        }
        const std::size_t held = size_from_env("KOVRA_BENCH_MOVE_HELD", 3000);
        const auto bench_filler = filler(*w->session);
        const auto program_filler = filler(*w->program_session);
        if (!bench_filler || !program_filler || !hold_items(*bench_filler, w->root, held) ||
            !hold_items(*program_filler, w->program_root, held))
            w->error = "the held folders";
        // Each account's own index takes them in as the program would: the
        // mover's from one catch-up, the program's from its live loop's and
        // this one.
        else if (!w->session->sync() || !w->program_session->sync())
            w->error = "the catch-up of the held folders";
        return w;
    }();
    return *w;
}

void BM_move_alone(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        w.mover->forget();
        if (!clear_moved(*w.session, w.root)) return state.SkipWithError("trash");
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        (void)index_writes().since_last();
        state.ResumeTiming();
        auto found = w.mover->scan_with(scan::roots(w.provider), {},
                                        std::make_shared<std::atomic<bool>>(false),
                                        [](const scan::Counts&) {});
        if (!w.mover->start(found)) return state.SkipWithError("start");
        {
            std::jthread loop([&](std::stop_token stop) {
                icloud::run(
                    w.mover,
                    [&](icloud::Status st) {
                        if (st.phase != "done") return;
                        std::lock_guard g(m);
                        done = true;
                        cv.notify_all();
                    },
                    stop);
            });
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return done; });
            loop.request_stop();
            w.mover->wake.notify_one();
        }
        state.PauseTiming();
        writes_alone.push_back(index_writes().since_last());
        state.counters["index_writes"] = static_cast<double>(writes_alone.back());
        const auto totals = w.mover->status().totals;
        if (totals.copied != file_count || totals.failed != 0)
            return state.SkipWithError("the move did not copy every file");
        state.ResumeTiming();
    }
}

void BM_move_program(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    const auto table = kovra_ridez::main::command_table();
    const auto call = [&](const char* name, Json args = Json::object()) {
        return shell_test::page_answer(table, w.page, name, std::move(args));
    };
    for (auto _ : state) {
        state.PauseTiming();
        (void)call("icloud_forget");
        if (!clear_moved(*w.program_session, w.program_root)) return state.SkipWithError("trash");
        w.page->clear();
        (void)index_writes().since_last();
        state.ResumeTiming();
        const Json scanned = call("icloud_scan");
        if (!scanned.contains("ok") || !scanned["ok"].is_object())
            return state.SkipWithError("scan");
        const Json started =
            call("icloud_start", Json{{"ids", Json::array({std::string(scan::own_root_id)})}});
        if (!started.contains("ok")) return state.SkipWithError("start");
        Json last;
        const bool done = w.page->wait_for([&](const shell_test::RecordingPage::Event& e) {
            if (e.name != "icloud" || e.payload["phase"] != "done") return false;
            last = e.payload;
            return true;
        });
        state.PauseTiming();
        writes_program.push_back(index_writes().since_last());
        state.counters["index_writes"] = static_cast<double>(writes_program.back());
        if (!done || last["totals"]["copied"] != file_count || last["totals"]["failed"] != 0)
            return state.SkipWithError("the move did not copy every file");
        state.ResumeTiming();
    }
}

BENCHMARK(BM_move_alone)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_move_program)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    (void)index_writes();
    InterleavedArgs args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (auto r = reporter.ratio("BM_move_program", "BM_move_alone"))
        std::printf(
            "move_program_vs_alone_ratio %.2f (goal <= 2; medians program %.2f s, mover alone "
            "%.2f s; runs program %s, alone %s; %zu files, %zu bytes)\n",
            *r, *reporter.median("BM_move_program"), *reporter.median("BM_move_alone"),
            reporter.runs_text("BM_move_program").c_str(),
            reporter.runs_text("BM_move_alone").c_str(), file_count, file_count * file_size);
    std::printf(
        "move_program_index_writes program %s, mover alone %s (whole writes of an index "
        "per run)\n",
        writes_text(writes_program).c_str(), writes_text(writes_alone).c_str());
    benchmark::Shutdown();
    world().reloads.reset();
    if (auto shell = world().page ? world().page->shell() : nullptr) {
        for (;;) {
            std::vector<std::jthread> stopped;
            shell->stop_background(&stopped);
            if (stopped.empty()) break;
            for (auto& t : stopped) t.join();
        }
    }
    world().close();
    return 0;
}
