// A 1 GiB file downloaded through `fetch` from the loopback test server
// (version record, manifest checks, the sealed object streamed through the
// decryptor into a partial file), against the curl program GETting the same
// stored object from the same server into a file in the same run, five runs
// of each. Prints the throughput ratio of the medians with each run's time,
// and the peak resident memory of this process during the downloads, which
// only our download adds to (curl runs as a child).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "account.hpp"
#include "download/fetch.hpp"
#include "upload/engine.hpp"

namespace fs = std::filesystem;
using namespace ridez_desktop;
namespace core = kovra_ridez_core;

namespace {

constexpr std::uint64_t file_size = 1ull << 30;

struct World : bench::Account {
    core::Id node{}, version{};
    std::string url;  // the stored object's presigned URL
};

World& world() {
    static World* w = [] {
        auto* w = new World;
        if (!w->enrol()) return w;
        const fs::path file = w->dir.path / "big.bin";
        {
            std::ofstream out(file, std::ios::binary);
            std::vector<char> block(1 << 20);
            std::uint64_t x = 88172645463325252ull;
            for (std::uint64_t at = 0; at < file_size; at += block.size()) {
                for (auto& b : block) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                    b = static_cast<char>(x);
                }
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        upload::Options options;
        auto node = upload::upload_new(w->session, file, w->root, nullptr, options);
        if (!node) {
            w->error = upload::explain(node.error());
            return w;
        }
        fs::remove(file);
        w->node = *node;
        w->version = w->session->local(*node).value().current_version.value();
        auto record = w->session->api().send(
            "GET", "/v1/nodes/" + b64::encode(w->node) + "/versions/" + b64::encode(w->version), {},
            3);
        auto answer = record ? download::read_answer(record->body)
                             : std::unexpected(api::ApiError::network());
        if (!answer || !answer->original) {
            w->error = "version record";
            return w;
        }
        w->url = *answer->original;
        fs::create_directories(w->dir.path / "down");
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
        return w;
    }();
    return *w;
}

void BM_fetch(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        auto got =
            download::fetch(*w.session, nullptr, w.node, w.version, w.dir.path / "down", nullptr);
        if (!got) return state.SkipWithError(upload::explain(got.error()).c_str());
        state.PauseTiming();
        got = std::unexpected(upload::TransferError::integrity());  // the file goes, untimed
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// curl GETting the stored object into a file; with `synced`, the file made
// durable after, as our download makes its own before it places it: where
// the disk's write-back is slower than the network, that sync and not the
// opening sets the download's pace.
void curl_get(benchmark::State& state, bool synced) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    const fs::path out = w.dir.path / "down" / "curl.bin";
    for (auto _ : state) {
        std::vector<std::string> args{"curl", "-sS", "--fail", "-o", out.string(), w.url};
        if (auto failed = bench::curl(std::move(args))) return state.SkipWithError(failed->c_str());
        if (synced) {
            const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0) state.SkipWithError("sync failed");
            if (fd >= 0) ::close(fd);
        }
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void BM_curl_get(benchmark::State& state) { curl_get(state, false); }
void BM_curl_get_synced(benchmark::State& state) { curl_get(state, true); }

BENCHMARK(BM_fetch)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_curl_get)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_curl_get_synced)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    bench::run_against_curl(&argc, argv, "BM_fetch", "BM_curl_get", "download",
                            [](const RatioReporter& reporter) {
                                if (auto r = reporter.ratio("BM_curl_get_synced", "BM_fetch"))
                                    std::printf("download_vs_curl_synced_ratio %.3f (curl and "
                                                "a sync of its file; medians %.2f s, runs %s)\n",
                                                *r, *reporter.median("BM_curl_get_synced"),
                                                reporter.runs_text("BM_curl_get_synced").c_str());
                            });
    std::printf("download_peak_rss_mib %.1f (goal <= 160)\n", integration::peak_kib() / 1024.0);
    benchmark::Shutdown();
    world().close();
    return 0;
}
