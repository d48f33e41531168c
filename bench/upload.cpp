// A 1 GiB file uploaded through the engine to the loopback test server,
// against the curl program PUTting the same bytes to the same server in the
// same run (8 MiB requests, four at a time, each stored on disk as a part
// is). Prints the throughput ratio and the peak resident memory of this
// process, which only our upload adds to (curl runs as a child).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices.hpp"
#include "integration/fixture.hpp"
#include "keys.hpp"
#include "ratio.hpp"
#include "session/session.hpp"
#include "upload/engine.hpp"

namespace fs = std::filesystem;
using namespace ridez_desktop;
namespace core = kovra_ridez_core;
using Json = nlohmann::json;

namespace {

constexpr std::uint64_t file_size = 1ull << 30;
constexpr std::uint64_t request_size = 8ull << 20;

struct World {
    integration::TestServer server;
    integration::TempDir dir;
    std::shared_ptr<session::RidezSession> session;
    core::Id root{};
    fs::path file;
    std::vector<fs::path> pieces;  // the same bytes in 8 MiB files, for curl
    std::string error;
};

World& world() {
    static World* w = [] {
        auto* w = new World;
        auto fail = [&](std::string why) {
            w->error = std::move(why);
            return w;
        };
        auto transport = net::SystemTransport::create().value();
        auto env = std::make_shared<setup::Env>();
        env->accounts_url = w->server.base();
        env->ridez_url = w->server.base();
        env->data_dir = w->dir.path / "data";
        env->device_name = device::DeviceName{"laptop", "Bench computer"};
        env->transport = transport;
        env->secrets = std::make_shared<secrets::MemoryStore>();
        env->clock = std::make_shared<lanes::SystemClock>();
        std::array<std::uint8_t, 16> request{};
        if (!core::random::fill(request)) return fail("no randomness");
        if (!setup::Env::register_account(env, "bench", integration::password,
                                          accounts::request_id(request)))
            return fail("register");
        auto connection = setup::Env::sign_in(env, "bench", integration::password);
        if (!connection) return fail("sign in");
        auto c = *connection;
        auto info = c->api().send("GET", "/v1/session", {}, 3);
        if (!info) return fail("session");
        const auto s = info->json<wire::SessionInfo>().value();
        const setup::Context context{s.account, s.username, b64::account_id(s.account).value()};
        const core::Key account_key = core::keys::random_key().value();
        const auto authority =
            core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
        core::devices::DeviceEntry entry;
        entry.id = c->device().id;
        std::copy_n(c->device().signing.public_key().begin(), 32, entry.key.begin());
        entry.label =
            core::devices::seal_label(account_key, context.id, entry.id, core::view("laptop"))
                .value();
        const auto link = core::devices::start(context.id, authority, entry).value();
        if (!c->api().send_json("POST", "/v1/devices", Json{{"link", core::prim::base64url(link)}},
                                3))
            return fail("device list");
        if (!c->ensure_identity_and_roots(context, account_key, true)) return fail("identity");
        auto index = c->open_index(context);
        auto links = c->device_links();
        if (!index || !links) return fail("index");
        auto list = c->verify(*links, context, *index);
        if (!list) return fail("verify");
        w->session = session::RidezSession::create(c, context, account_key, std::move(*index),
                                                   std::move(*list));
        if (!w->session->sync()) return fail("sync");
        w->root = w->session->ridez_root().value();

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
        for (std::size_t i = 0; i < w.pieces.size(); ++i) {
            args.push_back("-T");
            args.push_back(w.pieces[i].string());
            args.push_back(w.server.base() + "/test/sink/" + std::to_string(i + 1));
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
            return state.SkipWithError("curl did not start");
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

BENCHMARK(BM_engine_upload)->Iterations(1)->Repetitions(2)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_curl_put)->Iterations(1)->Repetitions(2)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Throughput is the inverse of time: curl's time over ours.
    if (auto r = reporter.ratio("BM_curl_put", "BM_engine_upload"))
        std::printf("upload_vs_curl_ratio %.3f (goal >= 0.7)\n", *r);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("upload_peak_rss_mib %.1f (goal <= 160)\n", usage.ru_maxrss / 1024.0);
    benchmark::Shutdown();
    world().server.stop();
    return 0;
}
