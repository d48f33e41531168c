// The first settle of a new sync pair whose local folder holds N small files
// (sizes from empty to 64 KiB, spread over a few folders, some nested) and
// whose drive folder is empty: every file goes up to the loopback test
// server. N is 2,000 and 20,000 (`KOVRA_BENCH_FIRST_FILES` picks one), three
// runs of each (`KOVRA_BENCH_FIRST_RUNS`).
//
// Prints per N the settle's wall time and what the pair's store wrote
// meanwhile: the snapshot and journal writes with their bytes, the time
// spent in the store calls that wrote (their share of the settle) and the
// slowest such call, where a stall of the uploads behind the store's lock
// shows. A write is seen as a new file at the store's path (each one
// replaces the file through a rename), checked after every store call that
// may write.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "account.hpp"
#include "desktop/support/folder_trash.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/status.hpp"
#include "syncfolder/store.hpp"

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
namespace sf = ridez_desktop::syncfolder;
using namespace ridez_desktop;

namespace {

using Clock = std::chrono::steady_clock;

struct Written {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
};

struct StoreFigures {
    Written snapshot;
    Written journal;
    double write_seconds = 0;    // in store calls that wrote a file
    double slowest_seconds = 0;  // the slowest of those calls
};

// The pair's store with every call passed on; after each call that may
// write, a file at the snapshot's or journal's path with another inode than
// before is one write of that file, of its size.
class CountingStore final : public sf::SyncStore {
  public:
    CountingStore(sf::FileStore inner, fs::path snapshot, fs::path journal, StoreFigures& figures)
        : inner_(std::move(inner)),
          snapshot_{std::move(snapshot)},
          journal_{std::move(journal)},
          figures_(figures) {
        (void)seen(snapshot_);
        (void)seen(journal_);
    }

    std::optional<sf::Pair> pair() const override { return inner_.pair(); }
    void set_pair(std::optional<sf::Pair> pair) override { inner_.set_pair(std::move(pair)); }
    std::optional<sf::RootId> root() const override { return inner_.root(); }
    void set_root(sf::RootId root) override { inner_.set_root(root); }
    std::vector<sf::Record> records() const override { return inner_.records(); }
    sf::Records record_map() const override { return inner_.record_map(); }
    std::size_t record_count() const override { return inner_.record_count(); }
    std::optional<sf::Record> get(const core::Id& node) const override { return inner_.get(node); }
    std::optional<sf::Record> at(std::string_view key) const override { return inner_.at(key); }
    void put(sf::Record record) override { inner_.put(std::move(record)); }
    std::optional<sf::Record> remove(const core::Id& node) override { return inner_.remove(node); }
    std::vector<sf::Record> remove_under(std::string_view key) override {
        return inner_.remove_under(key);
    }
    void move_under(std::string_view from, std::string_view to) override {
        inner_.move_under(from, to);
    }
    void move_node(const core::Id& node, std::string_view to) override {
        inner_.move_node(node, to);
    }
    std::vector<sf::OpenUpload> uploads() const override { return inner_.uploads(); }
    std::expected<void, std::string> upload_saved(std::string_view key,
                                                  const upload::Resumable& state) override {
        return timed([&] { return inner_.upload_saved(key, state); });
    }
    std::expected<void, std::string> upload_progress(const core::Id& version,
                                                     core::ByteView progress) override {
        return timed([&] { return inner_.upload_progress(version, progress); });
    }
    std::expected<void, std::string> upload_closed(const core::Id& version) override {
        return timed([&] { return inner_.upload_closed(version); });
    }
    std::expected<void, std::string> save() override {
        return timed([&] { return inner_.save(); });
    }
    void wipe() override { inner_.wipe(); }

  private:
    struct Watched {
        fs::path path;
        ino_t inode = 0;
    };

    // The file's size when it is another file than last time; else none.
    static std::optional<std::uint64_t> seen(Watched& w) {
        struct stat st {};
        if (::stat(w.path.c_str(), &st) != 0 || st.st_ino == w.inode) return std::nullopt;
        w.inode = st.st_ino;
        return static_cast<std::uint64_t>(st.st_size);
    }

    template <typename F>
    std::expected<void, std::string> timed(F call) {
        const auto started = Clock::now();
        auto out = call();
        const double took = std::chrono::duration<double>(Clock::now() - started).count();
        bool wrote = false;
        if (const auto size = seen(snapshot_)) {
            ++figures_.snapshot.count;
            figures_.snapshot.bytes += *size;
            wrote = true;
        }
        if (const auto size = seen(journal_)) {
            ++figures_.journal.count;
            figures_.journal.bytes += *size;
            wrote = true;
        }
        if (wrote) {
            figures_.write_seconds += took;
            figures_.slowest_seconds = std::max(figures_.slowest_seconds, took);
        }
        return out;
    }

    sf::FileStore inner_;
    Watched snapshot_;
    Watched journal_;
    StoreFigures& figures_;
};

// A few folders, two of them nested; the top folder holds files too.
const std::vector<std::string> folders = {
    "",      "Documents",         "Documents/2025", "Photos", "Photos/Trip",
    "Music", "Projects/site/css", "Notes"};

// Between empty and 64 KiB, most of them small: a third under 1 KiB, half
// up to 16 KiB, the rest up to 64 KiB; each file's bytes its own.
std::size_t size_of(std::mt19937_64& random) {
    const auto share = random() % 6;
    if (share < 2) return random() % 1024;
    if (share < 5) return 1024 + random() % (15 * 1024);
    return 16 * 1024 + random() % (48 * 1024);
}

// The local tree of `count` files; their total size.
std::uint64_t make_tree(const fs::path& top, std::size_t count) {
    std::mt19937_64 random(count);
    for (const auto& f : folders) fs::create_directories(top / f);
    std::uint64_t total = 0;
    std::string bytes;
    for (std::size_t n = 0; n < count; ++n) {
        // Uneven: the first folders take more of the files.
        const auto& folder =
            folders[std::min(random() % folders.size(), random() % folders.size())];
        const std::size_t size = size_of(random);
        bytes.resize(size);
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t word = random() ^ n;
            std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
        }
        char name[48];
        std::snprintf(name, sizeof name, "file %05zu.%s", n, n % 3 == 0 ? "txt" : "bin");
        std::ofstream(top / folder / name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
        total += size;
    }
    return total;
}

struct Figures {
    double settle_seconds = 0;
    std::uint64_t tree_bytes = 0;
    StoreFigures store;
};
std::map<std::size_t, std::vector<Figures>> results;

void BM_first_sync(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        bench::Account account;
        if (!account.enrol()) return state.SkipWithError(account.error.c_str());
        const auto top = account.session->create_folder(account.root, "First sync");
        if (!top) return state.SkipWithError("drive folder");
        const fs::path local = account.dir.path / "local";
        Figures figures;
        figures.tree_bytes = make_tree(local, count);
        ::sync();

        const fs::path state_dir = account.dir.path / "state";
        const core::Key key = core::keys::random_key().value();
        auto store = sf::FileStore::open_named(state_dir, sf::FileStore::base_name("main"),
                                               account.session->context().id, key);
        if (!store) return state.SkipWithError(store.error().c_str());
        sf::Pair pair;
        pair.local = local;
        pair.ridez = *top;
        store->set_pair(pair);
        const std::string base = store->name();
        auto counted =
            std::make_unique<CountingStore>(std::move(*store), state_dir / (base + ".qel"),
                                            state_dir / (base + "-journal.qel"), figures.store);
        sf::Options options = sf::Options::defaults();
        options.quiet_ms = 0;
        auto engine = sf::SyncFolder::for_pair(
            "main", account.session, std::move(counted),
            std::make_shared<ridez_desktop::testing::FolderTrash>(account.dir.path / "bin"),
            options);

        const auto started = Clock::now();
        const auto status = engine->settle();
        figures.settle_seconds = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(figures.settle_seconds);
        if (status.state != sf::PairState::Idle || !status.issues.empty())
            return state.SkipWithError("the first settle did not end idle");
        const auto records = engine->with_store([](sf::SyncStore& s) { return s.record_count(); });
        if (!records || *records < count) return state.SkipWithError("files left unrecorded");
        results[count].push_back(figures);
        engine.reset();
        account.close();
    }
}

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    // One size alone: the filter the benchmark library reads.
    std::string filter;
    if (const std::size_t one = size_from_env("KOVRA_BENCH_FIRST_FILES", 0); one > 0) {
        filter = "--benchmark_filter=BM_first_sync/" + std::to_string(one) + "/";
        args.push_back(filter.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    const auto runs = static_cast<int>(size_from_env("KOVRA_BENCH_FIRST_RUNS", 3));
    benchmark::RegisterBenchmark("BM_first_sync", BM_first_sync)
        ->Arg(2000)
        ->Arg(20000)
        ->Iterations(1)
        ->Repetitions(runs)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::ConsoleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto& [files, runs] : results) {
        // The median run by settle time, with its own store figures.
        std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) {
            return a.settle_seconds < b.settle_seconds;
        });
        const Figures& f = runs[runs.size() / 2];
        std::string each;
        for (const auto& r : runs) {
            char one[32];
            std::snprintf(one, sizeof one, "%s%.2f", each.empty() ? "" : "/", r.settle_seconds);
            each += one;
        }
        std::printf("first_sync_%zu_settle_s %.2f (runs %s; %.1f MiB of files)\n", files,
                    f.settle_seconds, each.c_str(), mib(f.tree_bytes));
        std::printf(
            "first_sync_%zu_store_writes snapshot %llu (%.1f MiB), journal %llu (%.1f MiB)\n",
            files, static_cast<unsigned long long>(f.store.snapshot.count),
            mib(f.store.snapshot.bytes), static_cast<unsigned long long>(f.store.journal.count),
            mib(f.store.journal.bytes));
        std::printf(
            "first_sync_%zu_store_write_pct %.1f (%.2f s in store calls that wrote; slowest "
            "%.1f ms)\n",
            files, f.store.write_seconds / f.settle_seconds * 100.0, f.store.write_seconds,
            f.store.slowest_seconds * 1000.0);
    }
    benchmark::Shutdown();
    return 0;
}
