#include "lanes/timed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "desktop/lanes/eventually.hpp"

namespace timed_test_unit {

using namespace ridez_desktop::lanes;
using ridez_desktop::testing::eventually;

// A job that blocks until the test lets it go. Whatever it and its result
// hold is counted by `alive`, so a test sees when the thread dropped both.
struct Held {
    std::shared_ptr<std::promise<void>> go = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = go->get_future().share();
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);

    auto job() {
        return [gate = gate, alive = alive, started = started] {
            *started = true;
            gate.wait();
            // A result big enough that a write into freed state shows.
            return std::string(4096, 'x') + std::to_string(alive.use_count());
        };
    }
    void release() { go->set_value(); }
    // Only the test's own pointer is left once the thread has ended.
    bool dropped() { return alive.use_count() == 1; }
};

TEST(Timed, AJobThatEndsInTimeGivesItsResult) {
    FakeClock clock;
    auto got = timed<int>(clock, 1'000, [] { return 7; });
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, 7);
}

TEST(Timed, AJobThatThrowsGivesAnEmptyResult) {
    FakeClock clock;
    auto got = timed<int>(clock, 1'000, []() -> int { throw std::runtime_error("broken"); });
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

TEST(Timed, TheWaitEndsAtItsLimitAndTheLateJobDropsItsResult) {
    auto clock = std::make_shared<FakeClock>(0);
    Held held;
    std::optional<std::optional<std::string>> got{std::in_place, std::nullopt};
    {
        std::jthread waiter([&] { got = timed<std::string>(*clock, 5'000, held.job()); });
        EXPECT_TRUE(clock->wait_for_sleepers(1));
        EXPECT_EQ(clock->next_deadline(), 5'000u);
        clock->advance(4'999);
        EXPECT_EQ(clock->sleepers(), 1u) << "still waiting a millisecond before the limit";
        clock->advance(1);
    }
    EXPECT_FALSE(got);
    // The caller's frame is gone; the job ends now and writes only into the
    // state it shares with the thread, which goes with it.
    held.release();
    EXPECT_TRUE(eventually([&] { return held.dropped(); }));
}

// The job waited for is at work for the fake clock, so a test moves the time
// to the limit only while the job itself waits on the clock, as a slow job on
// a busy machine never does.
TEST(Timed, TheJobIsAtWorkWhileItRunsAndNotWhileItWaitsOnTheClock) {
    FakeClock clock(0);
    Held held;
    std::optional<std::optional<std::string>> got;
    {
        std::jthread waiter([&] { got = timed<std::string>(clock, 5'000, held.job()); });
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        EXPECT_EQ(clock.jobs_at_work(), 1u);
        held.release();
    }
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(clock.jobs_at_work(), 0u);

    std::optional<std::optional<int>> slept;
    {
        std::jthread waiter([&] {
            slept = timed<int>(clock, 5'000, [&clock] { return clock.sleep(1'000) ? 1 : 0; });
        });
        ASSERT_TRUE(clock.wait_for_sleepers(2));
        EXPECT_EQ(clock.jobs_at_work(), 0u);
        EXPECT_EQ(clock.next_deadline(), 1'000u);
        clock.advance_to_next();
    }
    ASSERT_TRUE(slept && *slept);
    EXPECT_EQ(**slept, 1);
    EXPECT_EQ(clock.jobs_at_work(), 0u);
}

TEST(Timed, AStopEndsTheWaitAtOnce) {
    FakeClock clock;
    Held held;
    std::stop_source stop;
    std::optional<std::optional<std::string>> got{std::in_place, std::nullopt};
    {
        std::jthread waiter(
            [&] { got = timed<std::string>(clock, 3'600'000, held.job(), stop.get_token()); });
        EXPECT_TRUE(clock.wait_for_sleepers(1));
        // The clock never moves: only the stop can end this wait.
        stop.request_stop();
    }
    EXPECT_FALSE(got);
    EXPECT_EQ(clock.sleepers(), 0u);
    held.release();
    EXPECT_TRUE(eventually([&] { return held.dropped(); }));
}

TEST(Timed, AStopAlreadyRequestedDoesNotWaitForTheJob) {
    FakeClock clock;
    Held held;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(timed<std::string>(clock, 3'600'000, held.job(), stop.get_token()));
    held.release();
    EXPECT_TRUE(eventually([&] { return held.dropped(); }));
}

// The real clock: a stop cuts a wait of an hour short, so the join returns.
TEST(Timed, AStopEndsAWaitOnTheSystemClock) {
    SystemClock clock;
    Held held;
    std::promise<bool> answered;
    auto answer = answered.get_future();
    std::jthread waiter([&](std::stop_token stop) {
        answered.set_value(timed<std::string>(clock, 3'600'000, held.job(), stop).has_value());
    });
    EXPECT_TRUE(eventually([&] { return held.started->load(); }));
    waiter.request_stop();
    const bool ended = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Let go of the job either way, so a wait the stop missed still ends.
    held.release();
    ASSERT_TRUE(ended) << "the stop did not end the wait";
    EXPECT_FALSE(answer.get());
    waiter.join();
    EXPECT_TRUE(eventually([&] { return held.dropped(); }));
}

}  // namespace timed_test_unit
