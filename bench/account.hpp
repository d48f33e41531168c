// An account for the transfer benchmarks: the loopback test server, a user
// signed up and in on it through the client's own code, this computer as its
// first device, and its session with the drive root.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices.hpp"
#include "integration/fixture.hpp"
#include "keys.hpp"
#include "ratio.hpp"
#include "session/session.hpp"

namespace bench {

namespace core = kovra_ridez_core;
using namespace ridez_desktop;

// The account a connection is signed in to.
inline std::expected<setup::Context, std::string> context_of(setup::Connection& c) {
    auto info = c.api().send("GET", "/v1/session", {}, 3);
    if (!info) return std::unexpected(std::string("session"));
    const auto s = info->json<wire::SessionInfo>().value();
    return setup::Context{s.account, s.username, b64::account_id(s.account).value()};
}

// This computer signed in as "bench", the first device of the account.
struct FirstDevice {
    std::shared_ptr<setup::Connection> connection;
    setup::Context context;
    core::Key account_key{};
};

// Signs up "bench" on `env` and makes this computer its first device; the
// step that failed otherwise.
inline std::expected<FirstDevice, std::string> enrol_first_device(
    const std::shared_ptr<setup::Env>& env) {
    auto fail = [](const char* why) { return std::unexpected(std::string(why)); };
    std::array<std::uint8_t, 16> request{};
    if (!core::random::fill(request)) return fail("no randomness");
    if (!setup::Env::register_account(env, "bench", integration::password,
                                      accounts::request_id(request)))
        return fail("register");
    auto connection = setup::Env::sign_in(env, "bench", integration::password);
    if (!connection) return fail("sign in");
    auto c = *connection;
    auto context = context_of(*c);
    if (!context) return std::unexpected(context.error());
    const core::Key account_key = core::keys::random_key().value();
    const auto authority =
        core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
    core::devices::DeviceEntry entry;
    entry.id = c->device().id;
    std::copy_n(c->device().signing.public_key().begin(), 32, entry.key.begin());
    entry.label =
        core::devices::seal_label(account_key, context->id, entry.id, core::view("laptop")).value();
    const auto link = core::devices::start(context->id, authority, entry).value();
    if (!c->api().send_json("POST", "/v1/devices",
                            nlohmann::json{{"link", core::prim::base64url(link)}}, 3))
        return fail("device list");
    if (!c->ensure_identity_and_roots(*context, account_key, true)) return fail("identity");
    return FirstDevice{c, *context, account_key};
}

// The account's session over its verified index, synced once; the step that
// failed otherwise.
inline std::expected<std::shared_ptr<session::RidezSession>, std::string> open_session(
    const std::shared_ptr<setup::Connection>& c, const setup::Context& context,
    const core::Key& account_key) {
    auto index = c->open_index(context);
    auto links = c->device_links();
    if (!index || !links) return std::unexpected(std::string("index"));
    auto list = c->verify(*links, context, *index);
    if (!list) return std::unexpected(std::string("verify"));
    auto session =
        session::RidezSession::create(c, context, account_key, std::move(*index), std::move(*list));
    if (!session->sync()) return std::unexpected(std::string("sync"));
    return session;
}

struct Account {
    integration::TestServer server;
    integration::TempDir dir;
    std::shared_ptr<session::RidezSession> session;
    core::Id root{};
    std::string error;

    // Signs up "bench" and opens its session; false with `error` set when a
    // step fails.
    bool enrol() {
        auto transport = net::SystemTransport::create().value();
        const auto env = setup::test_env(
            server.base(), dir.path / "data", transport, std::make_shared<secrets::MemoryStore>(),
            std::make_shared<lanes::SystemClock>(), {"laptop", "Bench computer"});
        auto device = enrol_first_device(env);
        if (!device) {
            error = device.error();
            return false;
        }
        auto opened = open_session(device->connection, device->context, device->account_key);
        if (!opened) {
            error = opened.error();
            return false;
        }
        session = *opened;
        root = session->ridez_root().value();
        return true;
    }

    // Ends the server and removes the folder: a benchmark's world outlives
    // main, its folder must not.
    void close() {
        server.stop();
        std::filesystem::remove_all(dir.path);
    }
};

// Runs the benchmarks the command line names, their runs interleaved and
// timed by the wall clock, and prints how our throughput compares with
// curl's as `<what>_vs_curl_ratio`, from the medians of their runs, with each
// run's time; `then` is given the medians for figures of its own.
inline void run_against_curl(int* argc, char** argv, const char* ours, const char* curl,
                             const char* what,
                             const std::function<void(const RatioReporter&)>& then = {}) {
    InterleavedArgs args(*argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Throughput is the inverse of time: curl's median time over ours.
    if (auto r = reporter.ratio(curl, ours))
        std::printf("%s_vs_curl_ratio %.3f (goal >= 0.7; medians ours %.2f s, curl %.2f s; "
                    "runs ours %s, curl %s)\n",
                    what, *r, *reporter.median(ours), *reporter.median(curl),
                    reporter.runs_text(ours).c_str(), reporter.runs_text(curl).c_str());
    if (then) then(reporter);
}

// Runs the curl program with `args` (its name first) and waits for it; an
// error text when it did not start or did not succeed.
inline std::optional<std::string> curl(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return "curl did not start";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "curl failed";
    return std::nullopt;
}

}  // namespace bench
