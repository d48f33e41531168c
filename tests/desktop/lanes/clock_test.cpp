/*
 * Tests the two clocks that threads sleep and wait on: one whose time moves only when the test
 * advances it, and one that follows real time. Where a fake sleep must end by time, the order is
 * to start the thread, wait until the clock counts it as a sleeper, then move the time and join.
 * Advancing earlier would let the sleeper set its deadline from the later time, and the join could
 * hang. Outcomes of waits come back through atomics, with -1 for a wait that has not returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "lanes/clock.hpp"

namespace clock_test_unit {

using namespace ridez_desktop::lanes;

TEST(FakeClock, SleeperWakesOnlyWhenItsDeadlineIsReached) {
    FakeClock clock(1000);
    std::atomic<bool> woke{false};
    std::jthread sleeper([&] {
        EXPECT_TRUE(clock.sleep(500));
        woke = true;
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(clock.next_deadline(), 1500u);
    // The deadline is 1000 + 500 = 1500, so 499 stops at 1499, one millisecond short.
    clock.advance(499);
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_FALSE(woke);
    clock.advance(1);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_EQ(clock.now_ms(), 1500u);
}

TEST(FakeClock, ZeroSleepAndPastDeadlineReturnAtOnce) {
    FakeClock clock(1000);
    EXPECT_TRUE(clock.sleep(0));
    EXPECT_TRUE(clock.sleep_until(999));
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(FakeClock, StopRequestEndsASleep) {
    FakeClock clock;
    std::atomic<int> result{-1};
    std::jthread sleeper([&](std::stop_token st) { result = clock.sleep(60'000, st) ? 1 : 0; });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    sleeper.request_stop();
    sleeper.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(FakeClock, AdvanceToNextWakesTheEarliestSleeperOnly) {
    FakeClock clock(0);
    std::jthread a([&] { clock.sleep(100); });
    std::jthread b([&] { clock.sleep(300); });
    ASSERT_TRUE(clock.wait_for_sleepers(2));
    ASSERT_TRUE(clock.advance_to_next());
    a.join();
    EXPECT_EQ(clock.now_ms(), 100u);
    EXPECT_EQ(clock.sleepers(), 1u);
    ASSERT_TRUE(clock.advance_to_next());
    b.join();
    EXPECT_EQ(clock.now_ms(), 300u);
    EXPECT_FALSE(clock.advance_to_next());
}

TEST(FakeClock, TimedWaitEndsByNotificationOrByDeadline) {
    FakeClock clock(0);
    std::mutex m;
    std::condition_variable_any cv;
    bool flag = false;

    std::atomic<int> first{-1};
    std::jthread notified([&] {
        std::unique_lock lock(m);
        first = clock.wait_until(lock, cv, 1000, {}, [&] { return flag; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    {
        // The flag changes under the mutex the waiter holds while it tests the predicate;
        // otherwise the notification could fall between its test and its wait and be lost.
        std::lock_guard g(m);
        flag = true;
    }
    cv.notify_all();
    notified.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(clock.sleepers(), 0u);

    flag = false;
    std::atomic<int> second{-1};
    std::jthread timed_out([&] {
        std::unique_lock lock(m);
        second = clock.wait_until(lock, cv, 1000, {}, [&] { return flag; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // The first wait ended by notification and left the time at 0, so 1000 reaches the deadline
    // exactly while the predicate is still false.
    clock.advance(1000);
    timed_out.join();
    EXPECT_EQ(second, 0);
}

// A job is at work from its beginning to its end, except while its own thread
// waits on the clock; woken by the clock, it is at work again at once, before
// its thread runs, so a test never moves the time between the two.
TEST(FakeClock, AJobIsAtWorkUnlessItsThreadWaitsOnTheClock) {
    FakeClock clock(0);
    EXPECT_EQ(clock.jobs_at_work(), 0u);
    const std::uint64_t job = clock.job_begun();
    EXPECT_EQ(clock.jobs_at_work(), 1u) << "begun before its thread runs";
    // The gate holds the worker between its wake-up and its end, so the count after the advance is
    // read while the thread is alive and still carrying the job.
    std::promise<void> go;
    std::jthread worker([&, gate = go.get_future()] {
        const Carrying carrying(&clock, job);
        clock.sleep(100);
        gate.wait();
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(clock.jobs_at_work(), 0u);
    clock.advance(100);
    EXPECT_EQ(clock.jobs_at_work(), 1u);
    go.set_value();
    worker.join();
    // Another thread's sleep is no wait of the job's.
    std::jthread other([&] { clock.sleep(100); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(clock.jobs_at_work(), 1u);
    clock.advance(100);
    other.join();
    clock.job_ended(job);
    EXPECT_EQ(clock.jobs_at_work(), 0u);
}

TEST(SystemClock, StopRequestEndsALongSleepAndATimedWait) {
    SystemClock clock;
    EXPECT_GT(clock.now_ms(), 1'600'000'000'000u);
    std::atomic<int> slept{-1};
    std::atomic<int> waited{-1};
    // Added to the present time, UINT64_MAX does not fit in 64 bits; a sum that wrapped would lie
    // in the past and end the sleep with true instead of waiting for the stop.
    std::jthread sleeper([&](std::stop_token st) { slept = clock.sleep(UINT64_MAX, st) ? 1 : 0; });
    std::jthread waiter([&](std::stop_token st) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        waited = clock.wait_until(lock, cv, UINT64_MAX, st, [] { return false; }) ? 1 : 0;
    });
    sleeper.request_stop();
    waiter.request_stop();
    sleeper.join();
    waiter.join();
    EXPECT_EQ(slept, 0);
    EXPECT_EQ(waited, 0);
}

}  // namespace clock_test_unit
