// The loopback test server started on a free port with fresh state (or a
// given state folder), an account signed up on it, and a Ridez API client
// over the libcurl transport, signing as a fresh device.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "keys.hpp"
#include "lanes/clock.hpp"
#include "net/system_transport.hpp"
#include "prim/base64.hpp"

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
        skipped_ += ms;
        return !stop.stop_requested();
    }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                    std::uint64_t deadline_ms, std::stop_token stop,
                    const std::function<bool()>& ready) override {
        while (!ready() && !stop.stop_requested() && now_ms() < deadline_ms)
            cv.wait_for(lock, std::chrono::milliseconds(10));
        return ready();
    }
    std::uint64_t skipped() const { return skipped_.load(); }

  private:
    lanes::SystemClock real_;
    std::atomic<std::uint64_t> skipped_{0};
};

inline core::Bytes bytes_of(std::string_view s) {
    return core::Bytes(s.begin(), s.end());
}

class TestServer {
  public:
    // Keeps its state in `state_dir` when one is given.
    explicit TestServer(std::optional<std::filesystem::path> state_dir = std::nullopt)
        : state_dir_(std::move(state_dir)) {
        start();
    }
    ~TestServer() { stop(); }

    void start() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args{KOVRA_TESTSERVER, "--port", "0"};
        if (state_dir_) args.insert(args.end(), {"--state", state_dir_->string()});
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
    }
    // Starts again, keeping its state in `dir` from now on.
    void restart_in(std::filesystem::path dir) {
        stop();
        state_dir_ = std::move(dir);
        start();
    }
    // Ends the server at once, as a crash would.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        port_ = 0;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

  private:
    std::optional<std::filesystem::path> state_dir_;
    pid_t pid_ = 0;
    int port_ = 0;
};

// Calls the account server the way the account client does.
class Issuer final : public api::AssertionIssuer {
  public:
    Issuer(std::shared_ptr<net::Transport> t, std::string base)
        : transport_(std::move(t)), base_(std::move(base)) {}
    std::expected<accounts::Assertion, accounts::AccountError> ridez_assertion(
        std::string_view token, const api::DeviceKey& key, std::uint64_t) override {
        net::HttpRequest req("POST", base_ + "/api/app/ridez-assertion");
        req.header("X-Kovra-Client", "ridez").header("Accept", "application/json");
        req.header("Authorization", "Bearer " + std::string(token));
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of(json{{"deviceKey", core::prim::base64url(key)}}.dump()));
        auto res = transport_->send(std::move(req));
        if (!res) return std::unexpected(accounts::AccountError{accounts::AccountError::Network{}});
        const std::uint16_t status = res->status;
        auto body = std::move(*res).bytes(131072);
        if (!body || status != 200)
            return std::unexpected(accounts::AccountError{accounts::AccountError::Network{}});
        const auto answer = json::parse(body->begin(), body->end());
        const std::string text = answer.at("assertion");
        const auto claims = core::prim::from_base64url(text.substr(0, text.find('.')));
        const auto c = json::parse(claims->begin(), claims->end());
        return accounts::Assertion{text, c.at("sub"), c.at("name"),
                                   c.at("exp").get<std::uint64_t>() * 1000};
    }

  private:
    std::shared_ptr<net::Transport> transport_;
    std::string base_;
};

class Integration : public ::testing::Test {
  protected:
    void SetUp() override {
        transport = net::SystemTransport::create().value();
        enrol();
    }

    // Signs up "alice", signs her in and makes the client of a fresh device.
    void enrol() {
        ASSERT_GT(server.port(), 0);
        const json signup{{"acknowledgePending", true},
                          {"client", "ridez"},
                          {"password", "a long enough password"},
                          {"requestId", "8f7c2b1e-0d3a-4c5b-9e6f-1a2b3c4d5e6f"},
                          {"username", "alice"}};
        auto answer = account("POST", "/api/app/accounts", signup, "");
        ASSERT_EQ(answer.first, 200);
        const json signin{
            {"client", "ridez"}, {"password", "a long enough password"}, {"username", "alice"}};
        answer = account("POST", "/api/app/sessions", signin, "");
        ASSERT_EQ(answer.first, 200);
        token = answer.second.at("token");
        ASSERT_EQ(token.size(), 43u);
        EXPECT_EQ(answer.second.at("account").at("address"), "alice@kovra.test");

        seed = core::keys::random_key().value();
        identity = std::make_shared<const core::manifest::SigningIdentity>(
            core::manifest::SigningIdentity::from_seed(seed));
        client = device_client(identity);
    }

    // A client of the server as it runs now, signing as `device`.
    std::shared_ptr<api::RidezApi> device_client(
        std::shared_ptr<const core::manifest::SigningIdentity> device) {
        api::DeviceKey key{};
        std::copy_n(device->public_key().begin(), 32, key.begin());
        auto issuer = std::make_shared<Issuer>(transport, server.base());
        auto assertions = std::make_shared<api::Assertions>(issuer, token, key, clock);
        return std::make_shared<api::RidezApi>(server.base(), transport, std::move(device),
                                               assertions, clock);
    }

    std::pair<int, json> account(std::string method, std::string path, const json& body,
                                 const std::string& bearer) {
        net::HttpRequest req(method, server.base() + path);
        req.header("X-Kovra-Client", "ridez").header("Accept", "application/json");
        if (!bearer.empty()) req.header("Authorization", "Bearer " + bearer);
        if (!body.is_null()) {
            req.header("Content-Type", "application/json");
            req.with_body(bytes_of(body.dump()));
        }
        auto res = transport->send(std::move(req));
        if (!res) return {0, nullptr};
        const int status = res->status;
        auto got = std::move(*res).bytes(131072);
        json value =
            got && !got->empty() ? json::parse(got->begin(), got->end(), nullptr, false) : json();
        return {status, value};
    }

    void test_switch(std::string path, const json& body) {
        net::HttpRequest req("POST", server.base() + path);
        req.with_body(bytes_of(body.dump()));
        auto res = transport->send(std::move(req));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 204);
    }

    TestServer server;
    std::shared_ptr<SkipClock> clock = std::make_shared<SkipClock>();
    std::shared_ptr<net::SystemTransport> transport;
    core::Key seed;
    std::shared_ptr<const core::manifest::SigningIdentity> identity;
    std::shared_ptr<api::RidezApi> client;
    std::string token;
};
}  // namespace integration
