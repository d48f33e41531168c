// A stop request reaches the assertion fetch: with an account server that
// never answers, stopped requests and a stopped event task still return, both
// the one whose fetch is in flight and those waiting for it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "accounts/client.hpp"
#include "api/ridez_api.hpp"
#include "desktop/lanes/eventually.hpp"
#include "events/events.hpp"
#include "lanes/clock.hpp"

namespace assertion_stop_test_unit {

using namespace ridez_desktop;
using api::ApiError;
using ridez_desktop::testing::eventually;

namespace {

// Holds every request until its stop is requested. A guard of a minute, or
// the end of the test, lets go, so that a broken build fails instead of
// hanging; it never measures anything.
class StalledTransport final : public net::Transport {
  public:
    using net::Transport::send;
    net::NetResult<net::HttpResponse> send(net::HttpRequest, std::stop_token stop) override {
        std::unique_lock lock(m_);
        ++in_flight_;
        cv_.wait_for(lock, stop, std::chrono::minutes(1), [&] { return released_; });
        --in_flight_;
        return std::unexpected(net::NetError::Failed);
    }
    int in_flight() {
        std::lock_guard lock(m_);
        return in_flight_;
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable_any cv_;
    int in_flight_ = 0;
    bool released_ = false;
};

struct Fixture {
    std::shared_ptr<StalledTransport> transport = std::make_shared<StalledTransport>();
    std::shared_ptr<lanes::FakeClock> clock = std::make_shared<lanes::FakeClock>();
    std::shared_ptr<api::Assertions> assertions;
    std::shared_ptr<api::RidezApi> api;

    Fixture() {
        auto client =
            std::make_shared<const accounts::AccountClient>(transport, "https://accounts.example");
        auto issuer = std::make_shared<accounts::DriveAssertions>(client);
        kovra_ridez_core::Key seed;
        seed[0] = 9;
        auto identity = std::make_shared<const kovra_ridez_core::manifest::SigningIdentity>(
            kovra_ridez_core::manifest::SigningIdentity::from_seed(seed));
        assertions = std::make_shared<api::Assertions>(issuer, "session-token",
                                                       identity->public_key(), clock);
        api = std::make_shared<api::RidezApi>("https://ridez.example", transport, identity,
                                              assertions, clock);
    }
    ~Fixture() { transport->release(); }

    // An exchange on its own thread, stopped by `stop`.
    std::future<api::ApiResult<api::Reply>> exchange(std::stop_token stop) {
        return std::async(std::launch::async, [api = api, stop] {
            return api->exchange("GET", "/v1/session", {}, api::RidezApi::kOrdinary, stop);
        });
    }
};

bool returns(std::future<api::ApiResult<api::Reply>>& f) {
    return eventually(
        [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
}

bool is_network(const api::ApiResult<api::Reply>& r) {
    return !r && r.error().is<ApiError::Network>();
}

}  // namespace

TEST(AssertionStop, AStoppedExchangeLeavesItsStalledFetch) {
    Fixture f;
    std::stop_source stop;
    auto fetching = f.exchange(stop.get_token());
    ASSERT_TRUE(eventually([&] { return f.transport->in_flight() == 1; }));

    stop.request_stop();
    ASSERT_TRUE(returns(fetching));
    EXPECT_TRUE(is_network(fetching.get()));
    EXPECT_EQ(f.transport->in_flight(), 0);
}

TEST(AssertionStop, WaitersForAFetchGiveUpOnStop) {
    Fixture f;
    std::stop_source first_stop, second_stop;
    auto first = f.exchange(first_stop.get_token());
    ASSERT_TRUE(eventually([&] { return f.transport->in_flight() == 1; }));

    // A second request and the event task wait for the fetch in flight.
    auto second = f.exchange(second_stop.get_token());
    auto [tx, rx] = lanes::channel<events::RidezEvent>(32);
    std::jthread stream([api = f.api, tx = std::move(tx)](std::stop_token st) mutable {
        events::run(api, std::move(tx), st);
    });
    ASSERT_TRUE(eventually([&] { return f.assertions->waiting() == 2; }));

    stream.request_stop();
    ASSERT_TRUE(eventually([&] { return f.assertions->waiting() == 1; }));
    stream.join();
    EXPECT_FALSE(rx.try_receive());  // not even Connected

    second_stop.request_stop();
    ASSERT_TRUE(returns(second));
    EXPECT_TRUE(is_network(second.get()));

    // The fetch in flight was never disturbed by the waiters leaving.
    EXPECT_EQ(f.transport->in_flight(), 1);
    first_stop.request_stop();
    ASSERT_TRUE(returns(first));
    EXPECT_TRUE(is_network(first.get()));
}

}  // namespace assertion_stop_test_unit
