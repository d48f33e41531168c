// The Ridez API client and the libcurl transport against the loopback test
// server, started on a free port with fresh state for each test.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "api/ridez_api.hpp"
#include "keys.hpp"
#include "lanes/clock.hpp"
#include "net/system_transport.hpp"
#include "prim/base64.hpp"

extern char** environ;

namespace {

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

core::Bytes bytes_of(std::string_view s) {
    return core::Bytes(s.begin(), s.end());
}

class TestServer {
  public:
    TestServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        char* argv[] = {const_cast<char*>(KOVRA_TESTSERVER), const_cast<char*>("--port"),
                        const_cast<char*>("0"), nullptr};
        if (posix_spawn(&pid_, KOVRA_TESTSERVER, &actions, nullptr, argv, environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(fds[0]);
        port_ = std::atoi(line.c_str());
    }
    ~TestServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

  private:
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
        req.body = bytes_of(json{{"deviceKey", core::prim::base64url(key)}}.dump());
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
        ASSERT_GT(server.port(), 0);
        transport = net::SystemTransport::create().value();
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

        auto seed = core::keys::random_key().value();
        identity = std::make_shared<const core::manifest::SigningIdentity>(
            core::manifest::SigningIdentity::from_seed(seed));
        api::DeviceKey key{};
        std::copy_n(identity->public_key().begin(), 32, key.begin());
        auto issuer = std::make_shared<Issuer>(transport, server.base());
        auto assertions = std::make_shared<api::Assertions>(issuer, token, key, clock);
        client =
            std::make_shared<api::RidezApi>(server.base(), transport, identity, assertions, clock);
    }

    std::pair<int, json> account(std::string method, std::string path, const json& body,
                                 const std::string& bearer) {
        net::HttpRequest req(method, server.base() + path);
        req.header("X-Kovra-Client", "ridez").header("Accept", "application/json");
        if (!bearer.empty()) req.header("Authorization", "Bearer " + bearer);
        if (!body.is_null()) {
            req.header("Content-Type", "application/json");
            req.body = bytes_of(body.dump());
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
        req.body = bytes_of(body.dump());
        auto res = transport->send(std::move(req));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 204);
    }

    TestServer server;
    std::shared_ptr<SkipClock> clock = std::make_shared<SkipClock>();
    std::shared_ptr<net::SystemTransport> transport;
    std::shared_ptr<const core::manifest::SigningIdentity> identity;
    std::shared_ptr<api::RidezApi> client;
    std::string token;
};

TEST_F(Integration, AccountServerRefusals) {
    const json wrong{{"client", "ridez"}, {"password", "not the password!"}, {"username", "alice"}};
    auto answer = account("POST", "/api/app/sessions", wrong, "");
    EXPECT_EQ(answer.first, 401);
    EXPECT_EQ(answer.second.at("error"), "invalid_credentials");
    answer = account("POST", "/api/app/ridez-assertion", json{{"deviceKey", "x"}}, "nope");
    EXPECT_EQ(answer.first, 401);
    EXPECT_EQ(account("DELETE", "/api/app/session", nullptr, token).first, 204);
    EXPECT_EQ(account("DELETE", "/api/app/session", nullptr, token).first, 401);
}

TEST_F(Integration, SignedGetAndPost) {
    auto session = client->send("GET", "/v1/session", {}, api::RidezApi::kOrdinary);
    ASSERT_TRUE(session) << "signed GET refused";
    const auto info = json::parse(session->body.begin(), session->body.end());
    EXPECT_EQ(info.at("username"), "alice");
    EXPECT_EQ(info.at("device"), core::prim::base64url(identity->public_key()));

    EXPECT_EQ(client->send("GET", "/v1/identity", {}, 3).error(),
              api::ApiError::http(404, "not_found"));
    const json id{{"signingKey", "a"},
                  {"receivingKey", "b"},
                  {"wrappedSigningSeed", "c"},
                  {"wrappedReceivingSeed", "d"}};
    ASSERT_TRUE(client->send_json("PUT", "/v1/identity", id, 3));
    auto back = client->send("GET", "/v1/identity", {}, 3);
    ASSERT_TRUE(back);
    EXPECT_EQ(json::parse(back->body.begin(), back->body.end()), id);

    // A link that is not a chain link is refused before it reaches the chain.
    auto bad = client->exchange_json("POST", "/v1/devices", json{{"link", "AAAA"}}, 3);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

TEST_F(Integration, UnsignedAndReplayedRequestsAreRefused) {
    auto signed_req = client->signed_request("GET", "/v1/session", {}, net::kApiCall);
    ASSERT_TRUE(signed_req);
    net::HttpRequest copy = *signed_req;
    auto first = transport->send(std::move(*signed_req));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    auto replay = transport->send(std::move(copy));
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->status, 401);

    auto plain = transport->send(net::HttpRequest("GET", server.base() + "/v1/session"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 401);
}

TEST_F(Integration, UnavailableIsRetriedAfterRetryAfter) {
    test_switch(
        "/test/faults",
        json{{"path", "/v1/session"}, {"status", 503}, {"retryAfter", 2}, {"error", "busy"}});
    auto reply = client->send("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_GE(clock->skipped(), 2000u);
}

TEST_F(Integration, RedirectIsNotFollowed) {
    test_switch(
        "/test/faults",
        json{{"path", "/v1/session"}, {"status", 302}, {"location", server.base() + "/v1/quota"}});
    auto reply = client->exchange("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
}

TEST_F(Integration, BodyOverTheCapIsUnexpected) {
    test_switch("/test/faults",
                json{{"path", "/v1/session"}, {"status", 200}, {"bodyBytes", 8388609}});
    auto reply = client->exchange("GET", "/v1/session", {}, 3);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), api::ApiError::unexpected());
}

// Reads the stream until `needle` arrives; false when the stream ends first.
bool read_until(net::HttpResponse& stream, std::string_view needle) {
    std::string seen;
    while (seen.find(needle) == std::string::npos) {
        auto chunk = stream.chunk();
        if (!chunk || !*chunk) return false;
        seen.append((*chunk)->begin(), (*chunk)->end());
    }
    return true;
}

TEST_F(Integration, EventStreamDeliversAndReconnectsAfterACut) {
    auto stream = client->open_stream();
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->status, 200);
    test_switch("/test/events",
                json{{"event", "change"}, {"username", "alice"}, {"data", json::object()}});
    EXPECT_TRUE(read_until(*stream, "event: change\ndata: {\"last\":1}\n\n"));

    test_switch("/test/faults", json{{"cutEvents", true}});
    EXPECT_FALSE(read_until(*stream, "never"));

    auto again = client->open_stream();
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, 200);
    test_switch("/test/events",
                json{{"event", "change"}, {"username", "alice"}, {"data", json::object()}});
    EXPECT_TRUE(read_until(*again, "data: {\"last\":2}"));
}

}  // namespace
