// A folder tree of 10,000 small files (100 folders of 100 files of 1 KiB)
// queued with `add_tree` and sent by the queue's worker to the loopback test
// server. Prints the files per second of the whole road (queuing included)
// and the journal writes per file. First, six files of 100 MB go through the
// queue at once, for the peak resident memory of the process meanwhile.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "account.hpp"
#include "queue/queue.hpp"

namespace fs = std::filesystem;
using namespace ridez_desktop;

namespace {

constexpr int folders = 100;
constexpr int per_folder = 100;
constexpr std::size_t file_size = 1024;

// Reports nothing; the worker's own results are checked at the end.
class Quiet : public queue::Watch {
  public:
    void started(const queue::Queued&) override {}
    void progress(const queue::Queued&, std::uint64_t, std::uint64_t) override {}
    void ended(const queue::Queued&, const queue::Outcome& r) override {
        if (!r) ++failed;
    }
    std::atomic<int> failed{0};
};

// The tree's own figure; none when its run failed.
std::optional<double> files_per_s;
double writes_per_file = 0;

constexpr int large_files = 6;
constexpr std::size_t large_size = 100'000'000;
double large_peak_mib = 0;

void BM_queue_large(benchmark::State& state) {
    bench::Account account;
    if (!account.enrol()) return state.SkipWithError(account.error.c_str());
    auto q = queue::UploadQueue::open(account.session);
    std::string block(1 << 20, 0);
    for (int f = 0; f < large_files; ++f) {
        const fs::path path = account.dir.path / ("large " + std::to_string(f) + ".bin");
        std::ofstream out(path, std::ios::binary);
        for (std::size_t at = 0; at < large_size; at += block.size()) {
            std::snprintf(block.data(), 32, "%d/%zu ", f, at);
            out.write(block.data(), static_cast<std::streamsize>(
                                        std::min(block.size(), large_size - at)));
        }
        out.close();
        if (!q->add(path, account.root)) return state.SkipWithError("queueing failed");
    }
    Quiet watch;
    // The peak counts from here: the process while the queue sends.
    std::ofstream("/proc/self/clear_refs") << "5";
    for (auto _ : state)
        if (q->run(watch) || watch.failed > 0) return state.SkipWithError("uploads failed");
    large_peak_mib = static_cast<double>(integration::peak_kib()) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(large_files * large_size));
    account.close();
}

BENCHMARK(BM_queue_large)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_queue_tree(benchmark::State& state) {
    bench::Account account;
    if (!account.enrol()) return state.SkipWithError(account.error.c_str());
    const auto& dir = account.dir;
    const auto root = account.root;

    const fs::path tree = dir.path / "tree";
    std::string bytes(file_size, 'x');
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = tree / ("folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int n = 0; n < per_folder; ++n) {
            // Each file's content differs, so none is found as a copy.
            std::snprintf(bytes.data(), 32, "%d/%d ", f, n);
            std::ofstream(folder / ("file " + std::to_string(n) + ".txt")) << bytes;
        }
    }

    auto q = queue::UploadQueue::open(account.session);
    if (!q->sealed()) return state.SkipWithError("no sealed journal");
    Quiet watch;
    for (auto _ : state) {
        auto entries = q->add_tree(tree, root, "tree");
        if (!entries) return state.SkipWithError(upload::explain(entries.error()).c_str());
        if (q->run(watch) || watch.failed > 0) return state.SkipWithError("uploads failed");
    }
    writes_per_file = static_cast<double>(q->writes()) / (folders * per_folder);
    state.SetItemsProcessed(folders * per_folder);
    account.server.stop();
}

BENCHMARK(BM_queue_tree)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

class Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.run_name.function_name == "BM_queue_tree" && !r.error_occurred &&
                r.real_accumulated_time > 0)
                files_per_s = (folders * per_folder) / r.real_accumulated_time;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (files_per_s)
        std::printf("queue_files_per_s %.1f\n", *files_per_s);
    else
        std::printf("queue_files_per_s none (the tree's run failed)\n");
    std::printf("queue_journal_writes_per_file %.2f\n", writes_per_file);
    std::printf("queue_peak_rss_mib %.1f (goal <= 160)\n", large_peak_mib);
    benchmark::Shutdown();
    return 0;
}
