// A 1 GiB file uploaded through the engine to the loopback test server,
// against the curl program PUTting the same bytes to the same server in the
// same run (8 MiB requests, four at a time, each stored on disk as a part
// is, in a new file of its own every run, as each upload's parts are), five
// runs of each. Prints the throughput ratio of the medians with
// each run's time, and the peak resident memory of this process, which only
// our upload adds to (curl runs as a child). Every run starts with the disk's
// dirty pages written out, so the writes of the one before (and of the setup)
// do not slow whichever comes next.
//
// The plan hashes the whole file before its first part leaves, so no upload
// can take less than one SHA-256 pass over the file plus the PUTs: the floor
// is OpenSSL's bare pass, timed in the same run, plus curl's time, and
// `upload_vs_floor_ratio` is that floor over our upload's time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "account.hpp"
#include "upload/engine.hpp"

namespace fs = std::filesystem;
using namespace ridez_desktop;
namespace core = kovra_ridez_core;
using Json = nlohmann::json;

namespace {

constexpr std::uint64_t file_size = 1ull << 30;
constexpr std::uint64_t request_size = 8ull << 20;

struct World : bench::Account {
    fs::path file;
    std::vector<fs::path> pieces;  // the same bytes in 8 MiB files, for curl
};

World& world() {
    static World* w = [] {
        auto* w = new World;
        if (!w->enrol()) return w;
        // The file, written in 1 MiB blocks, and the same bytes in pieces.
        w->file = w->dir.path / "big.bin";
        std::ofstream out(w->file, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::uint64_t x = 88172645463325252ull;
        std::ofstream piece;
        for (std::uint64_t at = 0; at < file_size; at += block.size()) {
            for (auto& b : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                b = static_cast<char>(x);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            if (at % request_size == 0) {
                w->pieces.push_back(w->dir.path / ("piece" + std::to_string(w->pieces.size())));
                piece = std::ofstream(w->pieces.back(), std::ios::binary);
            }
            piece.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        return w;
    }();
    return *w;
}

void BM_engine_upload(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    ::sync();
    for (auto _ : state) {
        upload::Options options;
        auto node = upload::upload_new(w.session, w.file, w.root, nullptr, options);
        if (!node) return state.SkipWithError(upload::explain(node.error()).c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void BM_curl_put(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    ::sync();
    for (auto _ : state) {
        std::vector<std::string> args{"curl",
                                      "-sS",
                                      "--fail",
                                      "--parallel",
                                      "--parallel-max",
                                      "4",
                                      "-H",
                                      "Content-Type: application/json",
                                      "-o",
                                      "/dev/null"};
        // Each run's pieces land in new files, as an upload's parts do: a
        // file written over again takes back the page cache it just freed,
        // while new files take fresh memory, which costs several times as
        // much where freed pages go back to a virtual machine's host.
        static std::size_t runs = 0;
        const std::size_t first = runs++ * w.pieces.size();
        for (std::size_t i = 0; i < w.pieces.size(); ++i) {
            args.push_back("-T");
            args.push_back(w.pieces[i].string());
            args.push_back(w.server.base() + "/test/sink/" + std::to_string(first + i + 1));
        }
        if (auto failed = bench::curl(std::move(args))) return state.SkipWithError(failed->c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// One SHA-256 pass over the file with OpenSSL, read in the plan's blocks.
void BM_bare_sha256(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    ::sync();
    std::vector<unsigned char> block(upload::plan_block);
    for (auto _ : state) {
        const int fd = ::open(w.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return state.SkipWithError("open");
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
        for (ssize_t n; ok && (n = ::read(fd, block.data(), block.size())) != 0;)
            ok = n > 0 && EVP_DigestUpdate(ctx, block.data(), static_cast<std::size_t>(n)) == 1;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
        EVP_MD_CTX_free(ctx);
        ::close(fd);
        if (!ok) return state.SkipWithError("hash");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

BENCHMARK(BM_engine_upload)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_curl_put)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_bare_sha256)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    bench::run_against_curl(
        &argc, argv, "BM_engine_upload", "BM_curl_put", "upload", [](const RatioReporter& r) {
            const auto ours = r.median("BM_engine_upload");
            const auto hash = r.median("BM_bare_sha256");
            const auto put = r.median("BM_curl_put");
            if (ours && hash && put)
                std::printf(
                    "upload_vs_floor_ratio %.3f (goal >= 0.85; medians ours %.2f s, hash %.2f s, "
                    "curl %.2f s; runs ours %s, hash %s, curl %s)\n",
                    (*hash + *put) / *ours, *ours, *hash, *put,
                    r.runs_text("BM_engine_upload").c_str(), r.runs_text("BM_bare_sha256").c_str(),
                    r.runs_text("BM_curl_put").c_str());
        });
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("upload_peak_rss_mib %.1f (goal <= 160)\n", usage.ru_maxrss / 1024.0);
    benchmark::Shutdown();
    world().close();
    return 0;
}
