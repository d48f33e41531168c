// An account server that stops answering the assertion fetch: requests and the
// event task that are stopped meanwhile return, over real curl, whether their
// own fetch is in flight or they wait for another's.
#include <future>
#include <thread>

#include "desktop/lanes/eventually.hpp"
#include "events/events.hpp"
#include "integration/fixture.hpp"

namespace integration::stalled_accounts_test_unit {
namespace {

using ridez_desktop::testing::eventually;

class StalledAccounts : public Integration {
  protected:
    std::future<api::ApiResult<api::Reply>> exchange(std::stop_token stop) {
        return std::async(std::launch::async, [api = client, stop] {
            return api->exchange("GET", "/v1/session", {}, api::RidezApi::kOrdinary, stop);
        });
    }
};

bool stopped_as_network(std::future<api::ApiResult<api::Reply>>& f) {
    if (!eventually(
            [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        return false;
    auto r = f.get();
    return !r && r.error().is<api::ApiError::Network>();
}

TEST_F(StalledAccounts, StoppedRequestsAndTheEventTaskLeaveAStalledFetch) {
    // Held for ten minutes, far past any time-out of the client.
    test_switch("/test/faults", json{{"path", "/api/app/ridez-assertion"},
                                     {"status", 0},
                                     {"stallMs", 600000},
                                     {"count", 10}});
    client->assertions().invalidate();

    std::stop_source first, second;
    auto fetching = exchange(first.get_token());
    auto waiting = exchange(second.get_token());
    auto [sender, receiver] = lanes::channel<events::RidezEvent>(32);
    std::jthread stream([this, sender = std::move(sender)](std::stop_token stop) mutable {
        events::run(client, std::move(sender), stop);
    });
    ASSERT_TRUE(eventually([&] { return client->assertions().waiting() == 2; }));

    stream.request_stop();
    ASSERT_TRUE(eventually([&] { return client->assertions().waiting() == 1; }));
    stream.join();
    EXPECT_FALSE(receiver.try_receive());

    second.request_stop();
    EXPECT_TRUE(stopped_as_network(waiting));
    first.request_stop();
    EXPECT_TRUE(stopped_as_network(fetching));
}

}  // namespace
}  // namespace integration
