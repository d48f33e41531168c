// The local index of an account of 100,000 nodes (three levels of folders,
// photos with their facts): opening its file against decrypting the same file
// and reading the plaintext with the generic CBOR reader, and writing it
// against sealing and writing the same plaintext. Then the placement of
// 100,000 feed entries in pages of 500, persisting timed apart. Prints the
// ratios of the medians over five runs with each run's time, the resident
// bytes per node and the placement time per entry. Last, the count of the
// drive's files that the window's summary asks after each burst of changes,
// at 100,000 files in folders of uneven depth, some in the trash: each call
// follows one change (a file added, a folder trashed or restored, a subtree
// moved), against a recount that walks every file up to its root.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cbor.hpp"
#include "desktop/support/tree_world.hpp"
#include "feed/run.hpp"
#include "index/index.hpp"
#include "prim/aead.hpp"
#include "random.hpp"
#include "ratio.hpp"
#include "sealed/sealed.hpp"
#include "sync/feed.hpp"

namespace fs = std::filesystem;
using namespace kovra_ridez_core;
using ridez_desktop::index::Index;
using ridez_desktop::index::NodeRow;
using ridez_desktop::testing::TreeWorld;

namespace {

constexpr std::uint32_t node_count = 100'000;
constexpr std::uint32_t fan_out = 10;  // folders per folder, three levels deep
constexpr std::size_t page = 500;

const fs::path& dir() {
    static const fs::path d =
        fs::temp_directory_path() / ("bench-index-" + std::to_string(::getpid()));
    return d;
}

Key index_key() {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x30 + i);
    return k;
}

Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    (void)random::fill(out);
    return out;
}

// Parents come before their children: the root, three levels of folders,
// then the files spread over the deepest folders.
struct Shape {
    std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> folders;
    std::vector<std::uint32_t> deepest;

    Shape() {
        folders.emplace_back(1, std::nullopt);
        std::vector<std::uint32_t> level{1};
        std::uint32_t next = 2;
        for (int depth = 0; depth < 3; ++depth) {
            std::vector<std::uint32_t> below;
            for (auto parent : level)
                for (std::uint32_t i = 0; i < fan_out; ++i) {
                    folders.emplace_back(next, parent);
                    below.push_back(next++);
                }
            level = below;
        }
        deepest = level;
    }
    std::uint32_t files() const { return node_count - static_cast<std::uint32_t>(folders.size()); }
    std::uint32_t file_id(std::uint32_t i) const { return 100'000 + i; }
    std::uint32_t file_parent(std::uint32_t i) const { return deepest[i % deepest.size()]; }
};

NodeRow row(std::uint32_t n, std::optional<std::uint32_t> parent, bool folder) {
    NodeRow r;
    r.id = TreeWorld::id(n);
    if (parent) r.parent = TreeWorld::id(*parent);
    r.folder = folder;
    r.wrapped_key = random_bytes(72);
    r.meta_version = take<16>(random_bytes(16));
    r.metadata = TreeWorld::metadata(n, folder);
    if (!folder) {
        r.metadata.captured_ms = 1'650'000'000'000 + n;
        if (n % 3 == 0) r.metadata.location = meta::Location{41.0082 + n * 1e-6, 28.9784};
        r.current_version = take<16>(random_bytes(16));
    }
    r.change = n;
    r.changed_by = take<32>(random_bytes(32));
    r.created_ms = 1'600'000'000'000 + n;
    return r;
}

struct Fixture {
    fs::path path = dir() / "index.qel";
    fs::path plain_path = dir() / "plain.qel";
    Id owner = TreeWorld::id(0xF0000001);
    Index index = Index::memory(owner, index_key());
    SecretBytes plain;  // the decrypted file

    Fixture() {
        fs::remove_all(dir());
        index = *Index::open(path, owner, index_key());
        const Shape shape;
        for (const auto& [n, parent] : shape.folders) index.put(row(n, parent, true));
        for (std::uint32_t i = 0; i < shape.files(); ++i)
            index.put(row(shape.file_id(i), shape.file_parent(i), false));
        if (!index.persist()) std::abort();
        plain = decrypt(slurp(path));
    }

    static Bytes slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    SecretBytes decrypt(const Bytes& file) const {
        const Bytes ad = concat({view("kovra-ridez index v1"), owner});
        const std::size_t body = file.size() - 29 - prim::tag_size;
        SecretBytes out(body);
        if (!prim::xchacha_open_to(index_key(), ByteView(file).subspan(5, 24), ad,
                                   ByteView(file).subspan(29, body), out,
                                   ByteView(file).subspan(29 + body)))
            std::abort();
        return out;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void Open_Index(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto ix = Index::open(f.path, f.owner, index_key());
        if (!ix || ix->nodes().size() != node_count) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(ix);
    }
}

void Open_Baseline(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto plain = f.decrypt(Fixture::slurp(f.path));
        auto value = cbor::decode(plain, cbor::Mode::Lenient);
        if (!value) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(value);
    }
}

void Persist_Index(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        if (!f.index.persist()) state.SkipWithError("persist failed");
}

void Persist_Baseline(benchmark::State& state) {
    auto& f = fixture();
    const ridez_desktop::sealed::Sealer sealer(index_key(), f.owner);
    for (auto _ : state)
        if (!sealer.write(f.plain_path, "kovra-ridez index v1", f.plain))
            state.SkipWithError("write failed");
}

// Wall time: the writes wait for the disk, and that is part of the cost.
BENCHMARK(Open_Index)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(Open_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(Persist_Index)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(Persist_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->UseRealTime();

// Prints "<line> = <ratio> (ours .. ms, baseline .. ms; runs ...)" when both
// ran: the ratio of the medians over five runs, and each run's time; the
// benchmarks report in milliseconds.
void print_ratio(const RatioReporter& reporter, const char* line, const std::string& ours,
                 const std::string& base) {
    auto o = reporter.median(ours), b = reporter.median(base);
    if (!o || !b) return;
    std::printf("%s = %.2f (median of ours %.1f ms, baseline %.1f ms; runs ours %s, baseline %s)\n",
                line, *o / *b, *o, *b, reporter.runs_text(ours, 1).c_str(),
                reporter.runs_text(base, 1).c_str());
}

std::size_t heap_in_use() {
    return mallinfo2().uordblks;
}

void print_resident() {
    auto& f = fixture();
    const std::size_t before = heap_in_use();
    {
        auto ix = Index::open(f.path, f.owner, index_key());
        const std::size_t after = heap_in_use();
        std::printf("index_resident_bytes_per_node = %.0f (file %zu bytes, plaintext %zu bytes)\n",
                    static_cast<double>(after - before) / node_count,
                    static_cast<std::size_t>(fs::file_size(f.path)), f.plain.size());
    }
}

// Places the feed of a fresh account page by page as the feed pull does,
// persisting every 20 pages; placement and persisting are timed apart.
void print_placement() {
    const TreeWorld world;
    const Shape shape;
    std::vector<feed::FeedEntry> feed;
    feed.reserve(node_count);
    std::uint64_t change = 0;
    for (const auto& [n, parent] : shape.folders)
        feed.emplace_back(world.folder(n, parent, ++change));
    for (std::uint32_t i = 0; i < shape.files(); ++i)
        feed.emplace_back(world.file(shape.file_id(i), shape.file_parent(i), ++change));

    fs::remove_all(dir() / "placement");
    Index index = *Index::open(dir() / "placement" / "index.qel", world.account, index_key());
    feed::Applier applier(world.account, world.account_key);
    using Clock = std::chrono::steady_clock;
    Clock::duration placing{}, persisting{}, at_last_window{};
    for (std::size_t start = 0, pages = 0; start < feed.size(); start += page) {
        std::vector<feed::FeedEntry> entries(
            feed.begin() + static_cast<std::ptrdiff_t>(start),
            feed.begin() + static_cast<std::ptrdiff_t>(std::min(start + page, feed.size())));
        const std::uint64_t end = feed::change_of(entries.back());
        const auto t0 = Clock::now();
        auto first = applier.page(std::move(entries), index.cursor, end);
        if (!first) std::abort();
        auto batch = ridez_desktop::sync::run_to_batch(applier, index, std::move(*first));
        if (!batch) std::abort();
        index.commit(std::move(*batch), {});
        placing += Clock::now() - t0;
        const std::size_t placed = start + page;
        if (++pages % 20 == 0 || placed >= feed.size()) {
            const auto t1 = Clock::now();
            if (!index.persist()) std::abort();
            persisting += Clock::now() - t1;
        }
        if (placed % 10'000 == 0 || placed >= feed.size()) {
            // The whole run so far, and the last 10,000 entries alone: equal
            // figures mean that placement grows linearly.
            const double us = std::chrono::duration<double, std::micro>(placing).count();
            const double window =
                std::chrono::duration<double, std::micro>(placing - at_last_window).count();
            at_last_window = placing;
            const std::size_t done = std::min(placed, feed.size());
            if (done == 10'000 || done == feed.size())
                std::printf(
                    "placement_per_entry_us at %zu entries = %.2f (last 10,000 alone: %.2f; "
                    "persisting apart: %.0f ms in all)\n",
                    done, us / static_cast<double>(done), window / 10'000.0,
                    std::chrono::duration<double, std::milli>(persisting).count());
        }
    }
    if (index.nodes().size() != node_count) std::abort();
}

// ---- the summary's count ----------------------------------------------------------------

constexpr std::uint32_t summary_files = 100'000;

// Folders of one to eight levels with uneven fan-out, files spread unevenly
// over them, one folder in 25 trashed; built once.
struct Drive {
    Index index = Index::memory(TreeWorld::id(0xF0000002), index_key());
    std::uint32_t root = 1;
    std::vector<std::uint32_t> folders;
    std::uint32_t next = 2;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;

    std::uint32_t draw(std::uint32_t below) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<std::uint32_t>(x % below);
    }
    NodeRow node(std::uint32_t n, std::uint32_t parent, bool folder, bool trashed = false) {
        NodeRow r;
        r.id = TreeWorld::id(n);
        r.parent = TreeWorld::id(parent);
        r.folder = folder;
        r.trashed = trashed;
        r.wrapped_key = Bytes(72, static_cast<std::uint8_t>(n));
        r.metadata.name = "n" + std::to_string(n);
        r.change = n;
        return r;
    }

    Drive() {
        NodeRow top;
        top.id = TreeWorld::id(root);
        top.folder = true;
        top.wrapped_key = Bytes(72, 1);
        index.put(top);
        folders.push_back(root);
        std::vector<std::uint32_t> depth{0};
        while (folders.size() < 6'000) {
            const std::size_t at = draw(static_cast<std::uint32_t>(folders.size()));
            if (depth[at] >= 8) continue;
            const std::uint32_t n = next++;
            index.put(node(n, folders[at], true, draw(25) == 0));
            folders.push_back(n);
            depth.push_back(depth[at] + 1);
        }
        for (std::uint32_t i = 0; i < summary_files; ++i) {
            // Half the files in a tenth of the folders.
            const std::uint32_t span = static_cast<std::uint32_t>(folders.size());
            const std::uint32_t f = draw(2) == 0 ? draw(span / 10) : draw(span);
            index.put(node(next++, folders[f], false));
        }
    }

    // One change of the kinds a burst brings, in turn.
    void change(std::uint64_t step) {
        const std::uint32_t folder = folders[1 + draw(static_cast<std::uint32_t>(folders.size() - 1))];
        const auto row = index.nodes().find(TreeWorld::id(folder));
        if (row == index.nodes().end()) return;
        NodeRow r = row->second;
        switch (step % 4) {
            case 0: index.put(node(next++, folder, false)); break;
            case 1: r.trashed = !r.trashed; index.put(std::move(r)); break;
            case 2: {
                // Under a folder that is not its own descendant.
                const std::uint32_t to = folders[draw(static_cast<std::uint32_t>(folders.size()))];
                const auto path = index.path(TreeWorld::id(to));
                if (!path) return;
                for (const auto& n : *path)
                    if (n.id == r.id) return;
                r.parent = TreeWorld::id(to);
                index.put(std::move(r));
                break;
            }
            default: r.metadata.name += "x"; index.put(std::move(r)); break;
        }
    }
};

Drive& drive() {
    static Drive d;
    return d;
}

std::uint64_t recount(const Index& ix, const Id& root) {
    std::uint64_t n = 0;
    for (const auto& [nid, r] : ix.nodes()) {
        if (r.folder || ix.in_trash(nid)) continue;
        const auto path = ix.path(nid);
        if (path && !path->empty() && path->front().id == root) ++n;
    }
    return n;
}

// The slowest count of all the runs of each case, in ms.
std::map<std::string, double>& slowest_counts() {
    static std::map<std::string, double> m;
    return m;
}

// Each iteration: a change, untimed, then the count; the slowest count is
// reported beside the mean.
template <class Count>
void summary_case(benchmark::State& state, const char* name, Count count) {
    auto& d = drive();
    const Id root = TreeWorld::id(d.root);
    std::uint64_t step = 0;
    double slowest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        d.change(step++);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint64_t n = count(d.index, root);
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - t0)
                                        .count());
        if (n == 0 || n > summary_files + step) state.SkipWithError("count out of range");
        benchmark::DoNotOptimize(n);
    }
    state.counters["slowest_ms"] = slowest;
    auto& worst = slowest_counts()[name];
    worst = std::max(worst, slowest);
}

void Summary_FileCount(benchmark::State& state) {
    summary_case(state, "Summary_FileCount",
                 [](const Index& ix, const Id& root) { return ix.file_count(root); });
}

void Summary_Recount(benchmark::State& state) {
    summary_case(state, "Summary_Recount",
                 [](const Index& ix, const Id& root) { return recount(ix, root); });
}

BENCHMARK(Summary_FileCount)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(Summary_Recount)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->Repetitions(5)
    ->UseRealTime();

// The kept count against the recount over the same changes: they must agree.
void check_summary() {
    auto& d = drive();
    const Id root = TreeWorld::id(d.root);
    const std::uint64_t kept = d.index.file_count(root), walked = recount(d.index, root);
    std::printf("summary_count_agrees = %s (%llu files outside the trash)\n",
                kept == walked ? "yes" : "NO", static_cast<unsigned long long>(walked));
    if (kept != walked) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    InterleavedArgs args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio(reporter, "index_open_ratio (goal <= 1.5)", "Open_Index", "Open_Baseline");
    print_ratio(reporter, "index_persist_ratio (goal <= 2)", "Persist_Index", "Persist_Baseline");
    if (auto kept = reporter.median("Summary_FileCount"), walked = reporter.median("Summary_Recount");
        kept && walked)
        std::printf(
            "summary_count_ms = %.4f (goal < 10 at %u files; slowest %.3f ms; recount %.1f ms, "
            "slowest %.1f ms; ratio %.5f; runs %s, recount %s)\n",
            *kept, summary_files, slowest_counts()["Summary_FileCount"], *walked,
            slowest_counts()["Summary_Recount"], *kept / *walked,
            reporter.runs_text("Summary_FileCount", 4).c_str(),
            reporter.runs_text("Summary_Recount", 1).c_str());
    if (reporter.median("Summary_FileCount")) check_summary();
    print_resident();
    print_placement();
    benchmark::Shutdown();
    fs::remove_all(dir());
    return 0;
}
