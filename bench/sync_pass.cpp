// A sync pair of 100,000 unchanged files in 1,000 folders, in sync with the
// loopback test server, warm (`--quick`: 10,000 files in 100 folders):
// - one settle of the pair's engine with the production passes, with nothing
//   to send, against a bare walk that lists every folder once and lstats
//   every entry once: `sync_pass_vs_stat_ratio`; and against the same walk
//   on as many threads as the scan uses: `sync_pass_vs_walk_same_threads_ratio`;
// - resident bytes the engine adds per record once it has settled:
//   `sync_bytes_per_record`;
// - the pair idle under its watch loop for a minute: resident memory of this
//   process and its CPU time over one core (`sync_idle_rss_mib`,
//   `sync_idle_cpu_pct`), with what malloc holds then (`sync_idle_heap_mib`);
// - the heap in use once settled, split into the open session with its index
//   and the pair's engine with its store (`sync_heap_mib`).
//
// The drive's nodes are made by the client's own code (folders through the
// session, files through the upload engine); the pair's records are written
// from the local scan and the drive snapshot as a settle that sent them
// would have written them. The first run is slow (under a minute for
// `--quick`, a few minutes for the full tree) and then starts the program
// again, so that every figure comes from a warm process; it keeps the
// server's state folder, the client's data folder (index and store), its
// secrets and the local tree in a cache folder in /tmp named after this
// build, so later runs start warm at once.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account.hpp"
#include "desktop/support/folder_trash.hpp"
#include "index/index.hpp"
#include "store/account_folder.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/remote.hpp"
#include "syncfolder/scan.hpp"
#include "syncfolder/status.hpp"
#include "syncfolder/store.hpp"
#include "syncfolder/watch.hpp"
#include "upload/engine.hpp"
#include "upload/records.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
namespace sf = ridez_desktop::syncfolder;
using namespace ridez_desktop;

namespace {

constexpr int files_per_folder = 100;
constexpr int idle_seconds = 60;
constexpr int upload_threads = 6;  // as many as the upload queue sends at once

int folder_count = 1000;  // 100 with --quick
// The scan walks the top folder's folders on this many threads.
constexpr unsigned scan_threads = 2;
// The program's own arguments, for the run after the one that made the tree.
std::vector<char*> own_args;

std::size_t file_count() {
    return static_cast<std::size_t>(folder_count) * files_per_folder;
}

// Secrets kept in one file of the cache folder, written at every change, so
// a later run signs in as the same computer.
class FileSecrets final : public secrets::SecretStore {
  public:
    explicit FileSecrets(fs::path file) : file_(std::move(file)) {
        std::ifstream in(file_);
        std::string name, hex;
        while (in >> name >> hex) {
            core::SecretBytes bytes;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes.push_back(
                    static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            items_[name] = std::move(bytes);
        }
    }
    secrets::Result<std::optional<core::SecretBytes>> read(std::string_view name) override {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(std::string(name));
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    secrets::Result<void> write(std::string_view name, core::ByteView value) override {
        std::lock_guard lock(mutex_);
        items_[std::string(name)] = core::secret_copy(value);
        return keep();
    }
    secrets::Result<void> remove(std::string_view name) override {
        std::lock_guard lock(mutex_);
        items_.erase(std::string(name));
        return keep();
    }

  private:
    secrets::Result<void> keep() {
        std::ofstream out(file_, std::ios::trunc);
        for (const auto& [name, bytes] : items_) {
            out << name << ' ';
            for (const auto b : bytes) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                out << hex;
            }
            out << '\n';
        }
        if (!out) return std::unexpected(std::string("cannot write the secrets file"));
        return {};
    }

    fs::path file_;
    std::mutex mutex_;
    std::map<std::string, core::SecretBytes> items_;
};

std::string hex_of(core::ByteView bytes) {
    std::string out;
    for (const auto b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

std::optional<core::Key> key_of_hex(const std::string& hex) {
    core::Key key{};
    if (hex.size() != key.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return key;
}

// Names this build and its test server: a rebuild starts a fresh cache.
std::string build_name() {
    std::uint64_t h = 1469598103934665603ull;
    for (const char* path : {"/proc/self/exe", KOVRA_TESTSERVER}) {
        struct stat st {};
        if (::stat(path, &st) != 0) continue;
        for (const std::uint64_t v :
             {static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtim.tv_sec),
              static_cast<std::uint64_t>(st.st_mtim.tv_nsec)})
            h = (h ^ v) * 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

std::uint64_t rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
    return 0;
}

// Bytes malloc has handed out and not had back, over all arenas.
double heap_in_use_mib() {
    return static_cast<double>(::mallinfo2().uordblks) / 1048576.0;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string folder_name(int f) {
    char name[32];
    std::snprintf(name, sizeof name, "folder %04d", f);
    return name;
}

std::string file_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "file %02d.txt", i);
    return name;
}

struct World {
    fs::path cache;
    std::unique_ptr<integration::TestServer> server;
    std::shared_ptr<FileSecrets> secrets;
    std::shared_ptr<session::RidezSession> session;
    std::shared_ptr<sf::SyncFolder> engine;
    std::size_t records = 0;
    double bytes_per_record = 0;
    double cold_seconds = 0;  // making the tree; 0 when the cache was warm
    double session_heap_mib = 0;  // the open session with its index, before the pair
    double pair_heap_mib = 0;     // the pair's engine and store, settled
    std::string error;

    fs::path tree() const { return cache / "tree"; }
    fs::path data() const { return cache / "data"; }

    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }

    // Writes the server's state after each request, or holds it back.
    bool hold_state(bool hold) {
        return !bench::curl({"curl", "-sS", "--fail", "-o", "/dev/null", "-X", "POST", "-H",
                             "Content-Type: application/json", "-d",
                             hold ? R"({"hold":true})" : R"({"hold":false})",
                             server->base() + "/test/persist"});
    }

    std::shared_ptr<setup::Env> env() {
        auto transport = net::SystemTransport::create().value();
        return setup::test_env(server->base(), data(), transport, secrets,
                               std::make_shared<lanes::SystemClock>(),
                               {"laptop", "Bench computer"});
    }

    // Signs up "bench", makes this computer its first device and opens its
    // session, as the transfer benchmarks do.
    bool enrol(core::Key& account_key) {
        auto device = bench::enrol_first_device(env());
        if (!device) return fail(device.error());
        account_key = device->account_key;
        return open_session(device->connection, device->context, account_key);
    }

    bool open_session(const std::shared_ptr<setup::Connection>& c, const setup::Context& context,
                      const core::Key& account_key) {
        auto opened = bench::open_session(c, context, account_key);
        if (!opened) return fail(opened.error());
        session = *opened;
        return true;
    }

    // The same computer again, from the kept secrets and data folder.
    bool reopen(const core::Key& account_key) {
        const auto e = env();
        std::shared_ptr<setup::Connection> c;
        if (auto restored = setup::Env::restore(e); restored && *restored)
            c = **restored;
        else if (auto signed_in = setup::Env::sign_in(e, "bench", integration::password))
            c = *signed_in;
        else
            return fail("sign in again");
        auto context = bench::context_of(*c);
        if (!context) return fail(context.error());
        return open_session(c, *context, account_key);
    }

    std::expected<sf::FileStore, std::string> open_store() {
        const auto key = secrets::read_key(*secrets, secrets::item::index_key);
        if (!key || !*key) return std::unexpected(std::string("no index key"));
        return sf::FileStore::open_named(store::account_dir(data(), session->context().account),
                                         sf::FileStore::base_name("main"), session->context().id,
                                         **key);
    }

    // The drive folder, its folders and files, the same tree here, and the
    // pair's records; the server's state is written once at the end.
    bool make() {
        const auto started = std::chrono::steady_clock::now();
        core::Key account_key{};
        if (!hold_state(true)) return fail("state hold");
        if (!enrol(account_key)) return false;
        const core::Id root = session->ridez_root().value();
        const auto top = session->create_folder(root, "Bench sync");
        if (!top) return fail("drive folder");
        std::vector<core::Id> folders;
        for (int f = 0; f < folder_count; ++f) {
            const auto made = session->create_folder(*top, folder_name(f));
            if (!made) return fail("drive folder " + folder_name(f));
            folders.push_back(*made);
            const fs::path here = tree() / folder_name(f);
            fs::create_directories(here);
            for (int i = 0; i < files_per_folder; ++i)
                std::ofstream(here / file_name(i))
                    << "content of " << folder_name(f) << '/' << file_name(i) << '\n';
        }

        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::mutex error_mutex;
        std::string upload_error;
        std::vector<std::jthread> lanes;
        for (int t = 0; t < upload_threads; ++t)
            lanes.emplace_back([&] {
                for (std::size_t n; !failed && (n = next++) < file_count();) {
                    const int f = static_cast<int>(n / files_per_folder);
                    const int i = static_cast<int>(n % files_per_folder);
                    upload::Options options;
                    const auto node =
                        upload::upload_new(session, tree() / folder_name(f) / file_name(i),
                                           folders[f], nullptr, options);
                    if (!node) {
                        std::lock_guard lock(error_mutex);
                        upload_error = upload::explain(node.error());
                        failed = true;
                    }
                    if (n % 10000 == 9999) std::fprintf(stderr, "uploaded %zu\n", n + 1);
                }
            });
        lanes.clear();
        if (failed) return fail("upload: " + upload_error);
        if (!session->sync()) return fail("sync");

        // The records a settle writes once both sides hold the same items.
        auto snapshot = session->with_index([&](const index::Index& index) {
            return sf::remote::snapshot_for_folders(index, *top, {}, false, nullptr, {}, nullptr);
        });
        if (!snapshot || !*snapshot) return fail("drive snapshot");
        auto scanned = sf::scan::scan(tree(), true);
        if (!scanned) return fail("scan");
        auto store = open_store();
        if (!store) return fail(store.error());
        sf::Pair pair;
        pair.local = tree();
        pair.ridez = *top;
        store->set_pair(pair);
        for (const auto& [rel, item] : scanned->items) {
            const sf::remote::RemoteItem* there = (*snapshot)->at(rel);
            if (!there || there->folder != item.folder) return fail("not on the drive: " + rel);
            sf::Record r;
            r.node = there->node;
            r.key = rel;
            r.folder = item.folder;
            r.version = there->version;
            r.size = item.size;
            r.mtime_ms = item.mtime_ms;
            r.inode = item.inode;
            if (!item.folder) {
                r.sha256 = upload::sha256_of(item.path);
                if (!r.sha256) return fail("hash " + rel);
            }
            store->put(std::move(r));
        }
        if (auto saved = store->save(); !saved) return fail(saved.error());
        if (!hold_state(false)) return fail("state write");
        std::ofstream(cache / "account-key") << hex_of(account_key.view()) << '\n';
        cold_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return true;
    }

    // This program's path: a cache names the program that made it.
    static std::string program() {
        std::error_code ec;
        return fs::read_symlink("/proc/self/exe", ec).string();
    }

    // Caches that earlier builds of this same program left (other clones'
    // caches may be in use and stay).
    void drop_older_caches() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(cache.parent_path(), ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("kovra-bench-sync-") ||
                name.starts_with("kovra-bench-sync-" + build_name()))
                continue;
            std::string owner;
            std::getline(std::ifstream(entry.path() / "program"), owner);
            if (owner == program()) fs::remove_all(entry.path(), ec);
        }
    }

    bool open() {
        cache = fs::temp_directory_path() /
                ("kovra-bench-sync-" + build_name() + "-" + std::to_string(file_count()));
        const bool warm = fs::exists(cache / "account-key");
        if (!warm) {
            std::fprintf(stderr, "making %zu files in %d folders in %s (minutes)\n", file_count(),
                         folder_count, cache.c_str());
            drop_older_caches();
            fs::remove_all(cache);
            fs::create_directories(tree());
            std::ofstream(cache / "program") << program() << '\n';
        }
        secrets = std::make_shared<FileSecrets>(cache / "secrets");
        server = std::make_unique<integration::TestServer>(cache / "server");
        if (server->port() <= 0) return fail("test server");
        if (!warm) {
            if (!make()) return false;
            // What making the tree left resident would hide what the engine
            // adds: the figures come from a fresh process that starts warm.
            session.reset();
            server->stop();
            ::setenv("KOVRA_BENCH_MADE_S", std::to_string(cold_seconds).c_str(), 1);
            std::fflush(nullptr);
            ::execv("/proc/self/exe", own_args.data());
            return fail("the warm run did not start");
        }
        // Nothing measured here changes the cached state: keep it as it is.
        if (!hold_state(true)) return fail("state hold");
        std::string hex;
        std::ifstream(cache / "account-key") >> hex;
        const auto account_key = key_of_hex(hex);
        if (!account_key) return fail("account key");
        if (!reopen(*account_key)) return false;

        ::malloc_trim(0);
        const std::uint64_t before = rss_kib();
        session_heap_mib = heap_in_use_mib();
        auto store = open_store();
        if (!store) return fail(store.error());
        if (!store->pair()) return fail("no pair in the store");
        records = store->records().size();
        engine = sf::SyncFolder::for_pair(
            "main", session, std::make_unique<sf::FileStore>(std::move(*store)),
            std::make_shared<ridez_desktop::testing::FolderTrash>(cache / "bin"),
            sf::Options::defaults());
        const auto status = engine->settle();
        if (status.state != sf::PairState::Idle || !status.issues.empty())
            return fail("the first settle did not end idle");
        // As the watch loop leaves a pair that settled idle.
        engine->rest();
        pair_heap_mib = heap_in_use_mib() - session_heap_mib;
        bytes_per_record = static_cast<double>(rss_kib() - std::min(rss_kib(), before)) * 1024.0 /
                           static_cast<double>(records);
        // The rest gave pages back; the timed settles should not fault them in.
        (void)engine->settle();
        return true;
    }
};

World& world() {
    static World* w = [] {
        auto* w = new World;
        (void)w->open();
        return w;
    }();
    return *w;
}

void BM_settle(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        const auto status = w.engine->settle();
        if (status.state != sf::PairState::Idle || !status.issues.empty())
            return state.SkipWithError("the settle did not end idle");
    }
}

void BM_stat_walk(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        const std::size_t seen = bench::bare_walk(w.tree().string());
        if (seen != w.records) return state.SkipWithError("the walk missed entries");
        benchmark::DoNotOptimize(seen);
    }
}

// The same walk with the top folder's folders shared out among as many
// threads as the scan uses.
void BM_stat_walk_scan_threads(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        const std::size_t seen = bench::bare_walk_on(w.tree().string(), scan_threads);
        if (seen != w.records) return state.SkipWithError("the walk missed entries");
        benchmark::DoNotOptimize(seen);
    }
}

BENCHMARK(BM_settle)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stat_walk)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stat_walk_scan_threads)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The pair under its watch loop for a minute after the loop's first settle.
void idle_minute(World& w) {
    std::mutex m;
    std::condition_variable cv;
    int settles = 0;
    auto [sender, receiver] = sf::watch::wake_channel();
    const sf::watch::WakeSender closer = sender;
    std::jthread loop([&, engine = w.engine, sender = std::move(sender),
                       receiver = std::move(receiver)](std::stop_token stop) mutable {
        sf::watch::run(
            engine,
            [&] {
                std::lock_guard lock(m);
                ++settles;
                cv.notify_all();
            },
            std::move(sender), std::move(receiver), stop);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return settles > 0; });
    }
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double cpu = cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const std::uint64_t rss = rss_kib();
    const struct mallinfo2 heap = ::mallinfo2();
    int idle_settles = 0;
    {
        std::lock_guard lock(m);
        idle_settles = settles - 1;
    }
    loop.request_stop();
    closer.close();
    loop.join();
    std::printf("sync_idle_rss_mib %.1f (goal <= 150)\n", static_cast<double>(rss) / 1024.0);
    std::printf("sync_idle_heap_mib in use %.1f, free in arenas %.1f, mmapped %.1f\n",
                static_cast<double>(heap.uordblks) / 1048576.0,
                static_cast<double>(heap.fordblks) / 1048576.0,
                static_cast<double>(heap.hblkhd) / 1048576.0);
    std::printf("sync_idle_cpu_pct %.2f (goal <= 1) (%d settles while idle)\n", cpu / wall * 100.0,
                idle_settles);
}

}  // namespace

int main(int argc, char** argv) {
    own_args.assign(argv, argv + argc);
    own_args.push_back(nullptr);
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            folder_count = 100;
        else
            args.push_back(argv[i]);
    }
    if (const char* quick = std::getenv("KOVRA_BENCH_QUICK"); quick && *quick == '1')
        folder_count = 100;
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    World& w = world();
    if (!w.error.empty()) {
        std::fprintf(stderr, "sync_pass: %s\n", w.error.c_str());
        benchmark::Shutdown();
        return 1;
    }
    if (const char* made = std::getenv("KOVRA_BENCH_MADE_S")) w.cold_seconds = std::atof(made);
    if (w.cold_seconds > 0)
        std::printf("sync_tree_made_s %.0f (first run only: %zu files, %d folders)\n",
                    w.cold_seconds, file_count(), folder_count);
    const auto ours = reporter.median("BM_settle");
    const auto bare = reporter.median("BM_stat_walk");
    if (ours && bare)
        std::printf(
            "sync_pass_vs_stat_ratio %.2f (goal <= 1.5) (settle %.0f ms, lstat walk %.0f ms, "
            "%zu records)\n",
            *ours / *bare, *ours, *bare, w.records);
    const auto threaded = reporter.median("BM_stat_walk_scan_threads");
    if (ours && threaded)
        std::printf(
            "sync_pass_vs_walk_same_threads_ratio %.2f (settle %.0f ms, lstat walk on %u threads "
            "%.0f ms)\n",
            *ours / *threaded, *ours, scan_threads, *threaded);
    std::printf("sync_bytes_per_record %.0f\n", w.bytes_per_record);
    std::printf("sync_heap_mib session %.1f, pair %.1f (in use once settled)\n",
                w.session_heap_mib, w.pair_heap_mib);
    idle_minute(w);
    benchmark::Shutdown();
    w.engine.reset();
    w.session.reset();
    w.server->stop();
    return 0;
}
