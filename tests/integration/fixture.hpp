// The loopback test server started on a free port with fresh state (or a
// given state folder), an account signed up and signed in on it through the
// client's own account code, and that computer's connection over the libcurl
// transport, signing as a fresh device.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/records.hpp"
#include "api/explain.hpp"
#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "desktop/support/test_env.hpp"
#include "devices.hpp"
#include "keys.hpp"
#include "lanes/clock.hpp"
#include "manifest.hpp"
#include "net/system_transport.hpp"
#include "prim/base64.hpp"
#include "random.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "setup/connection.hpp"
#include "setup/env.hpp"
#include "wire/identity.hpp"

extern char** environ;

namespace integration {

using namespace ridez_desktop;
namespace core = kovra_ridez_core;
using nlohmann::json;

// Real time, but a sleep passes at once: retries never wait for real.
class SkipClock final : public lanes::Clock {
  public:
    std::uint64_t now_ms() override { return real_.now_ms() + skipped_.load(); }
    bool sleep(std::uint64_t ms, std::stop_token stop) override {
        const std::uint64_t total = skipped_ += ms;
        std::unique_lock g(skips_m_);
        if (!skips_ended_ && on_skip) {
            ++skips_told_;
            g.unlock();
            on_skip(total);
            g.lock();
            --skips_told_;
            skips_cv_.notify_all();
        }
        return !stop.stop_requested();
    }
    // Later sleeps tell `on_skip` nothing, and one telling it now ends first.
    // A test calls this as it ends: a thread it need not wait for, such as a
    // read still held up, may sleep on the clock after the test's own parts
    // that `on_skip` reaches have gone.
    void end_skips() {
        std::unique_lock g(skips_m_);
        skips_ended_ = true;
        skips_cv_.wait(g, [&] { return skips_told_ == 0; });
    }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                    std::uint64_t deadline_ms, std::stop_token stop,
                    const std::function<bool()>& ready) override {
        while (!ready() && !stop.stop_requested() && now_ms() < deadline_ms)
            cv.wait_for(lock, std::chrono::milliseconds(10));
        return ready();
    }
    std::uint64_t skipped() const { return skipped_.load(); }

    // Told the whole time skipped so far, before a sleep returns; set before
    // the clock is used.
    std::function<void(std::uint64_t)> on_skip;

  private:
    lanes::SystemClock real_;
    std::atomic<std::uint64_t> skipped_{0};
    std::mutex skips_m_;
    std::condition_variable skips_cv_;
    int skips_told_ = 0;
    bool skips_ended_ = false;
};

inline core::Bytes bytes_of(std::string_view s) {
    return core::Bytes(s.begin(), s.end());
}

// Bytes that differ from part to part, so a part sent in the wrong place shows.
inline core::Bytes content(std::uint64_t size, std::uint64_t seed) {
    core::Bytes out(size);
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

// Writes `bytes` to `path`, replacing what was there; gives the path.
inline std::filesystem::path write_file(const std::filesystem::path& path,
                                        const core::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Peak resident memory of this process in KiB since it began or since the
// peak was last reset (writing "5" to /proc/self/clear_refs).
inline std::uint64_t peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    return 0;
}

class TestServer {
  public:
    // Keeps its state in `state_dir` when one is given.
    explicit TestServer(std::optional<std::filesystem::path> state_dir = std::nullopt)
        : state_dir_(std::move(state_dir)) {
        start();
    }
    ~TestServer() { stop(); }

    // On `port` when one is given and free, else on a free one.
    void start(int port = 0) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args{KOVRA_TESTSERVER, "--port", std::to_string(port),
                                      "--exit-with-parent", std::to_string(getpid())};
        if (state_dir_) args.insert(args.end(), {"--state", state_dir_->string()});
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, KOVRA_TESTSERVER, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(fds[0]);
        port_ = std::atoi(line.c_str());
        if (port_ > 0 && on_start) on_start();
    }
    // Starts again, keeping its state in `dir` from now on (a folder of an
    // earlier run or a copy of one), on the same port when it is still free,
    // so that the client's sessions carry on against it.
    void restart_in(std::filesystem::path dir) {
        const int port = port_;
        stop();
        state_dir_ = std::move(dir);
        start(port);
        if (port_ <= 0 && port > 0) {
            stop();
            start();
        }
    }
    // Copies the state folder as it is now to `to`, for a later `restart_in`.
    bool copy_state(const std::filesystem::path& to) const {
        if (!state_dir_) return false;
        std::error_code ec;
        std::filesystem::copy(*state_dir_, to, std::filesystem::copy_options::recursive, ec);
        return !ec;
    }
    // Ends the server at once, as a crash would. The parts it held in its
    // scratch folder die with it, so they leave no gigabytes behind in /tmp.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("ridez-testserver-parts-" + std::to_string(pid_)),
                                        ec);
        }
        pid_ = 0;
        port_ = 0;
    }
    // Ends a spell offline begun with "/test/offline" and waits until the
    // port takes connections again.
    bool online() const {
        if (pid_ <= 0 || kill(pid_, SIGUSR1) != 0) return false;
        for (int tries = 0; tries < 2000; ++tries) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(static_cast<std::uint16_t>(port_));
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
            close(fd);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Runs after each start that bound a port, before `start` returns. A new
    // server process begins on the system's clock, so whatever the test
    // moved on the old one has to be moved again here.
    std::function<void()> on_start;
    // Further switches of the server, from its next start on.
    std::vector<std::string> options;

  private:
    std::optional<std::filesystem::path> state_dir_;
    pid_t pid_ = 0;
    int port_ = 0;
};

// A fresh folder, removed with everything in it at the end; under $TMPDIR
// when that names a folder, else under /tmp.
struct TempDir {
    TempDir() {
        std::error_code ec;
        std::filesystem::path above = std::filesystem::temp_directory_path(ec);
        if (ec) above = "/tmp";
        std::string pattern = (above / "ridez-integration-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    // A task that a stop let go of (it is never joined) can still write a
    // file while the folder goes; the removal is tried again, and never
    // throws from a destructor.
    ~TempDir() {
        if (path.empty()) return;
        for (int tries = 0; tries < 100; ++tries) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            if (!ec) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

inline constexpr std::string_view password = "a long enough password";

// One request as the test server's log tells it.
struct Seen {
    std::string method;
    std::string path;
    int status;
    friend bool operator==(const Seen&, const Seen&) = default;
};

inline void PrintTo(const Seen& s, std::ostream* os) {
    *os << s.method << ' ' << s.path << ' ' << s.status;
}

// One computer of the test: its own keychain and app data folder.
struct Computer {
    std::shared_ptr<secrets::MemoryStore> secrets = std::make_shared<secrets::MemoryStore>();
    std::shared_ptr<TempDir> data = std::make_shared<TempDir>();
};

// The account the connection is signed in to, as the session answer names it.
inline void read_context(setup::Connection& connection, setup::Context& context) {
    auto info = connection.api().send("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(info);
    const auto session = info->json<wire::SessionInfo>().value();
    context = setup::Context{session.account, session.username,
                             b64::account_id(session.account).value()};
}

// The first device's enrolment: the genesis link naming the connection's
// computer, signed by the recovery authority, then identity and roots.
inline void enrol_first_device(setup::Connection& connection, const setup::Context& context,
                               const core::Key& account_key,
                               const core::manifest::SigningIdentity& authority) {
    core::devices::DeviceEntry entry;
    entry.id = connection.device().id;
    std::copy_n(connection.device().signing.public_key().begin(), 32, entry.key.begin());
    entry.label =
        core::devices::seal_label(account_key, context.id, entry.id, core::view("laptop")).value();
    const auto link = core::devices::start(context.id, authority, entry).value();
    ASSERT_TRUE(connection.api().send_json("POST", "/v1/devices",
                                           json{{"link", core::prim::base64url(link)}}, 3));
    auto made = connection.ensure_identity_and_roots(context, account_key, true);
    ASSERT_TRUE(made) << setup::explain(made.error());
}

class Integration : public ::testing::Test {
  protected:
    ~Integration() override { clock->end_skips(); }

    void SetUp() override {
        transport = net::SystemTransport::create().value();
        // The server's clock follows the client's skipped sleeps, so that
        // signed requests stay inside its time window.
        clock->on_skip = [this](std::uint64_t total) {
            if (!offline) test_switch("/test/clock", json{{"offsetMs", total}});
        };
        // Also after a restart: the client's clock stays ahead by what it skipped.
        server.on_start = [this] {
            test_switch("/test/clock", json{{"offsetMs", clock->skipped()}});
        };
        enrol();
    }

    // The environment of `computer` against the server as it runs now.
    std::shared_ptr<const setup::Env> env_of(const Computer& computer) {
        return setup::test_env(server.base(), computer.data->path, transport, computer.secrets,
                               clock, {"laptop", "Test computer"});
    }

    // Signs up "alice" through the account client, then signs her in on this
    // computer, which becomes a fresh device.
    void enrol() {
        ASSERT_GT(server.port(), 0);
        here = Computer{};
        std::array<std::uint8_t, 16> id{};
        ASSERT_TRUE(core::random::fill(id));
        auto registered =
            setup::Env::register_account(env_of(here), "alice", password, accounts::request_id(id));
        ASSERT_TRUE(registered) << setup::explain(registered.error());
        EXPECT_EQ((*registered)->session().account.address, "alice@kovra.com");
        auto signed_in = setup::Env::sign_in(env_of(here), "Alice", password);
        ASSERT_TRUE(signed_in) << setup::explain(signed_in.error());
        use(*signed_in);
        ASSERT_EQ(token.size(), 43u);
    }

    void use(std::shared_ptr<setup::Connection> c) {
        connection = std::move(c);
        token = connection->session().token;
        identity = std::shared_ptr<const core::manifest::SigningIdentity>(
            connection->device_ptr(), &connection->device().signing);
        client = connection->api_ptr();
    }

    // The computer's stored sign-in against the server as it runs now.
    std::shared_ptr<setup::Connection> restore(const Computer& computer) {
        auto restored = setup::Env::restore(env_of(computer));
        EXPECT_TRUE(restored && *restored);
        return restored && *restored ? **restored : nullptr;
    }

    // Alice signed in on another computer.
    std::shared_ptr<setup::Connection> another_device(const Computer& computer) {
        auto signed_in = setup::Env::sign_in(env_of(computer), "alice", password);
        EXPECT_TRUE(signed_in);
        return signed_in ? *signed_in : nullptr;
    }

    // A step-up token of this device, as the step-up command keeps it.
    void step_up() {
        api::DeviceKey key{};
        std::copy_n(identity->public_key().begin(), 32, key.begin());
        auto session = client->send("GET", "/v1/session", {}, 3);
        ASSERT_TRUE(session);
        const auto account = json::parse(session->body.begin(), session->body.end()).at("account");
        auto granted = env_of(here)->accounts().ridez_step_up(
            token, key, password, account.get<std::string>(), clock->now_ms());
        ASSERT_TRUE(granted);
        client->step_ups().store(*granted);
    }

    // Connections to the server are refused until `go_online`; its state
    // stays. Its clock catches up with the sleeps skipped meanwhile.
    void go_offline() {
        test_switch("/test/offline", json::object());
        offline = true;
    }
    void go_online() {
        ASSERT_TRUE(server.online());
        offline = false;
        test_switch("/test/clock", json{{"offsetMs", clock->skipped()}});
    }

    // A test switch that answers with a record.
    json post(const std::string& path, const json& body) {
        net::HttpRequest req("POST", server.base() + path);
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of(body.dump()));
        auto res = transport->send(std::move(req));
        EXPECT_TRUE(res && res->status == 200);
        if (!res) return json();
        auto bytes = std::move(*res).bytes(1 << 20);
        return bytes ? json::parse(bytes->begin(), bytes->end()) : json();
    }

    // What the server answered since the last read, leaving out the clock
    // switch that skipped sleeps send on their own.
    std::vector<Seen> read_log() {
        const json log = post("/test/requests", json::object());
        std::vector<Seen> seen;
        for (const auto& r : log.value("requests", json::array())) {
            Seen s{r.at("method").get<std::string>(), r.at("path").get<std::string>(),
                   r.at("status").get<int>()};
            if (s.path != "/test/clock") seen.push_back(std::move(s));
        }
        return seen;
    }

    void test_switch(std::string path, const json& body) {
        net::HttpRequest req("POST", server.base() + path);
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of(body.dump()));
        auto res = transport->send(std::move(req));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 204);
    }

    // The most part PUTs and the most object GETs the server served at once
    // since its meter was last reset.
    struct Meter {
        std::uint32_t uploads = 0;
        std::uint32_t downloads = 0;
    };
    Meter meter() {
        const json m = post("/test/meter", json::object());
        return {m.value("uploads", 0u), m.value("downloads", 0u)};
    }
    // Starts the meter over from the transfers in flight now.
    void reset_meter() { post("/test/meter", json{{"reset", true}}); }

    // The next `count` answers to a Range request of the version's object lie
    // as `how` says: "whole" (200 with the whole object), "total" (a wrong
    // total in Content-Range, the object's size plus 16 unless `more` gives
    // "rangeTotal") or "long" (a body one byte longer than the range, or
    // `more`'s "rangeExtra" bytes). Replaces what else the version was made
    // to lie about.
    void lie_about_ranges(const core::Id& version, const std::string& how, int count = 1,
                          json more = json::object()) {
        more["version"] = core::prim::base64url(version);
        more["rangeLie"] = how;
        more["rangeLies"] = count;
        test_switch("/test/versions", more);
    }

    TestServer server;
    std::shared_ptr<SkipClock> clock = std::make_shared<SkipClock>();
    std::atomic<bool> offline{false};
    std::shared_ptr<net::SystemTransport> transport;
    Computer here;
    std::shared_ptr<setup::Connection> connection;
    std::shared_ptr<const core::manifest::SigningIdentity> identity;
    std::shared_ptr<api::RidezApi> client;
    std::string token;
};
// Alice's account as the client's set-up sees it, with the keys the first
// device makes.
class Enrolled : public Integration {
  protected:
    void SetUp() override {
        Integration::SetUp();
        if (HasFatalFailure()) return;
        read_context(*connection, context);
    }

    void enrol_first_device() {
        integration::enrol_first_device(*connection, context, account_key, authority);
    }

    // This computer as the first device, with its session opened and caught
    // up with the feed; none when a step fails.
    std::shared_ptr<session::RidezSession> first_session() {
        enrol_first_device();
        if (HasFatalFailure()) return nullptr;
        auto s = open_session(connection);
        if (!s || !s->sync()) return nullptr;
        return s;
    }

    // The session of `c`, after its device list was verified.
    std::shared_ptr<session::RidezSession> open_session(std::shared_ptr<setup::Connection> c) {
        auto index = c->open_index(context);
        EXPECT_TRUE(index) << (index ? "" : setup::explain(index.error()));
        auto links = c->device_links();
        EXPECT_TRUE(links);
        if (!index || !links) return nullptr;
        auto list = c->verify(*links, context, *index);
        EXPECT_TRUE(list);
        if (!list) return nullptr;
        EXPECT_TRUE(c->is_listed(*list));
        return session::RidezSession::create(std::move(c), context, account_key, std::move(*index),
                                             std::move(*list));
    }

    // Alice on another computer, added to the device list by this one, with
    // `label` sealed as its display label when one is given.
    std::shared_ptr<setup::Connection> second_computer(const Computer& computer,
                                                       core::ByteView label = {}) {
        auto other = another_device(computer);
        auto links = connection->device_links().value();
        const auto list = core::devices::verify(context.id, links, std::nullopt).value();
        core::devices::DeviceEntry entry;
        entry.id = other->device().id;
        std::copy_n(other->device().signing.public_key().begin(), 32, entry.key.begin());
        if (!label.empty())
            entry.label =
                core::devices::seal_label(account_key, context.id, entry.id, label).value();
        const auto link = core::devices::append(list, context.id, core::devices::Add{entry},
                                                connection->device().signing)
                              .value();
        EXPECT_TRUE(client->send_json("POST", "/v1/devices",
                                      json{{"link", core::prim::base64url(link)}}, 3));
        return other;
    }

    setup::Context context;
    core::Key account_key = core::keys::random_key().value();
    core::manifest::SigningIdentity authority =
        core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
};

// This computer as the account's first device with its session open and
// caught up, the drive's root folder, and a folder for the test's own files.
class InDrive : public Enrolled {
  protected:
    void SetUp() override {
        Enrolled::SetUp();
        if (HasFatalFailure()) return;
        session = first_session();
        ASSERT_TRUE(session);
        root = session->ridez_root().value();
    }

    // `bytes` as the file at `path` in the test's folder, its folders made.
    std::filesystem::path file(const std::filesystem::path& path, const core::Bytes& bytes) {
        const auto at = files.path / path;
        std::filesystem::create_directories(at.parent_path());
        return write_file(at, bytes);
    }

    // Every part PUT the server took, over all uploads, as (role, number).
    std::vector<std::pair<std::string, std::uint32_t>> puts() {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        const json report = post("/test/upload-report", json::object());
        for (const auto& p : report.at("puts"))
            out.emplace_back(p.at(1).get<std::string>(), p.at(2).get<std::uint32_t>());
        return out;
    }

    // Waits until no more part PUTs land: parts that a killed uploader had on
    // the wire may still arrive after it ended.
    void wait_until_puts_settle() {
        for (std::size_t seen = puts().size(), i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::size_t now = puts().size();
            if (now == seen) break;
            seen = now;
        }
    }

    std::shared_ptr<session::RidezSession> session;
    core::Id root{};
    TempDir files;
};

}  // namespace integration
