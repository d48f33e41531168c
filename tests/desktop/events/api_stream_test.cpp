// The stream task over a real Ridez API client and a scripted transport.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/ridez_api.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "events/events.hpp"
#include "lanes/clock.hpp"

namespace api_stream_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::events;
namespace support = ridez_desktop::testing;
using support::Answer;
using support::header_of;

namespace {

// Each token carries the number of its call, so a request's header shows which issue it used. The
// time given is an hour past now_ms, far more than the fake clock moves in this test.
class CountingIssuer final : public api::AssertionIssuer {
  public:
    std::atomic<int> calls{0};
    std::expected<accounts::Assertion, accounts::AccountError> ridez_assertion(
        std::string_view, const api::DeviceKey&, std::uint64_t now_ms, std::stop_token) override {
        int n = ++calls;
        return accounts::Assertion{"tok-" + std::to_string(n), "sub", "name", now_ms + 3'600'000};
    }
};

}  // namespace

TEST(EventStreamOverApi, SignedStreamRequestAndA401RenewsTheAssertion) {
    auto clock = std::make_shared<lanes::FakeClock>();
    auto transport = std::make_shared<support::ScriptedTransport>();
    auto issuer = std::make_shared<CountingIssuer>();
    kovra_ridez_core::Key seed;
    seed[0] = 3;
    auto identity = std::make_shared<const kovra_ridez_core::manifest::SigningIdentity>(
        kovra_ridez_core::manifest::SigningIdentity::from_seed(seed));
    auto assertions =
        std::make_shared<api::Assertions>(issuer, "session", identity->public_key(), clock);
    auto ridez = std::make_shared<api::RidezApi>("https://ridez.example/", transport, identity,
                                                 assertions, clock);

    // Both answers are queued before the task starts, since it may send its first request at once.
    transport->push(Answer::of(401));
    transport->push(Answer::of(200, "event: change\ndata: {\"last\":5}\n\n"));

    auto [tx, rx] = lanes::channel<RidezEvent>(32);
    // The lambda is mutable because the sender it owns is moved on into run.
    std::jthread task(
        [ridez, tx = std::move(tx)](std::stop_token st) mutable { run(ridez, std::move(tx), st); });

    // Time may move only once the task is asleep; advancing earlier would find no sleep to end.
    ASSERT_TRUE(clock->wait_for_sleepers(1));  // after the 401
    clock->advance_to_next();
    ASSERT_TRUE(clock->wait_for_sleepers(1));  // after the stream ended
    // Connected is the first event in the channel, so the 401 sent none of its own.
    EXPECT_EQ(rx.try_receive(), RidezEvent{RidezEvent::Connected{}});
    EXPECT_EQ(rx.try_receive(), RidezEvent{RidezEvent::Change{5}});
    // The task is asleep here. Stopping and joining it first keeps a third request out of the list
    // read below.
    task.request_stop();
    task.join();

    auto sent = transport->sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& r : sent) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.url, "https://ridez.example/v1/events");
        EXPECT_EQ(r.kind, net::kEventStream);
        EXPECT_TRUE(header_of(r, "X-QEL-Signature"));
    }
    // The second request has a new token, so the 401 made the client drop the first one; without
    // that, calls would stay at 1.
    EXPECT_EQ(header_of(sent[0], "Authorization"), "QEL tok-1");
    EXPECT_EQ(header_of(sent[1], "Authorization"), "QEL tok-2");
    EXPECT_EQ(issuer->calls, 2);
}

}  // namespace api_stream_test_unit
