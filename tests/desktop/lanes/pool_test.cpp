/*
 * Tests a pool that runs posted jobs on threads of its own, with a limit on how many are at work
 * and a stall time after which a job still going no longer holds back the next. Stalls are
 * measured on a fake clock, so a test moves that time itself; progress on the real threads is
 * polled with eventually. The end of the pool asks running jobs to stop and drops waiting ones
 * without waiting, so what a job may touch later must be shared with it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "desktop/lanes/eventually.hpp"
#include "lanes/pool.hpp"

namespace pool_test_unit {

using namespace ridez_desktop::lanes;
using ridez_desktop::testing::eventually;

namespace {

// A door the jobs wait at until the test opens it (or their stop comes).
struct Door {
    std::mutex m;
    std::condition_variable_any cv;
    bool open = false;
    void wait(std::stop_token stop) {
        std::unique_lock lock(m);
        // The wait also ends when the pool asks for a stop; the result is ignored, so a job goes
        // on either way.
        cv.wait(lock, stop, [&] { return open; });
    }
    void let_through() {
        {
            std::lock_guard g(m);
            open = true;
        }
        cv.notify_all();
    }
};

constexpr std::uint64_t stall_ms = 5'000;

}  // namespace

TEST(Pool, NoMoreThanTheLimitAtWorkAndEveryJobRuns) {
    auto clock = std::make_shared<FakeClock>();
    Pool pool(4, stall_ms, clock);
    Door door;
    std::atomic<int> at_work{0}, most{0}, done{0};
    for (int i = 0; i < 200; ++i)
        pool.post([&](std::stop_token stop) {
            const int now = ++at_work;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            door.wait(stop);
            --at_work;
            ++done;
        });
    ASSERT_TRUE(eventually([&] { return pool.running() == 4; }));
    // Four jobs stand at the door and hold the places, so 200 - 4 = 196 are left.
    EXPECT_EQ(pool.waiting(), 196u);
    door.let_through();
    ASSERT_TRUE(eventually([&] { return done == 200; }));
    EXPECT_LE(most.load(), 4);
    // The threads stay for later jobs, a few and no more.
    EXPECT_LE(pool.threads(), 5u);
}

TEST(Pool, ThreadsAreKeptForJobsOneAfterAnother) {
    auto clock = std::make_shared<FakeClock>();
    Pool pool(4, stall_ms, clock);
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i) {
        pool.post([&](std::stop_token) { ++done; });
        ASSERT_TRUE(eventually([&] { return done == i + 1; }));
    }
    ASSERT_TRUE(eventually([&] { return pool.running() == 0; }));
    // `done` rises inside the job, before its thread is free again, so the next post may find no
    // idle thread. The bound is therefore the limit and not 1.
    EXPECT_LE(pool.threads(), 4u);
}

TEST(Pool, AStalledJobLeavesItsPlaceToTheNextOnceTheStallTimePassed) {
    auto clock = std::make_shared<FakeClock>();
    Pool pool(1, stall_ms, clock);
    Door stalled;
    std::atomic<bool> next_ran{false};
    pool.post([&](std::stop_token stop) { stalled.wait(stop); });
    ASSERT_TRUE(eventually([&] { return pool.running() == 1; }));
    pool.post([&](std::stop_token) { next_ran = true; });
    // The next one waits for the stall time, not for the stalled job.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_FALSE(next_ran);
    // 4999 of the 5000 ms leaves the stalled job its place; the last millisecond frees it.
    clock->advance(stall_ms - 1);
    EXPECT_FALSE(next_ran);
    clock->advance(1);
    ASSERT_TRUE(eventually([&] { return next_ran.load(); }));
    EXPECT_EQ(pool.running(), 1u);
    stalled.let_through();
    ASSERT_TRUE(eventually([&] { return pool.running() == 0; }));
}

TEST(Pool, ItsEndStopsRunningJobsAndDropsWaitingOnesWithoutWaiting) {
    auto clock = std::make_shared<FakeClock>();
    auto pool = std::make_unique<Pool>(1, stall_ms, clock);
    // The job's own: it may still read them after the test has returned.
    struct Flags {
        std::atomic<bool> stopped{false}, leave{false};
    };
    auto flags = std::make_shared<Flags>();
    auto& stopped = flags->stopped;
    auto& leave = flags->leave;
    std::atomic<bool> waiting_ran{false};
    auto kept = std::make_shared<int>(0);
    pool->post([flags](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
        flags->stopped = true;
        // Still at work after its stop: the pool's end does not wait for it.
        while (!flags->leave) std::this_thread::yield();
    });
    // The first job must hold the only place before the second is posted; then the second is sure
    // to be waiting when the pool goes.
    ASSERT_TRUE(eventually([&] { return pool->running() == 1; }));
    pool->post([&, kept](std::stop_token) { waiting_ran = true; });
    EXPECT_EQ(kept.use_count(), 2);
    pool.reset();
    // One count is the test's own and the other was in the waiting job, so 1 shows that the pool's
    // end destroyed that job.
    EXPECT_EQ(kept.use_count(), 1);
    ASSERT_TRUE(eventually([&] { return stopped.load(); }));
    EXPECT_FALSE(waiting_ran);
    leave = true;
}

TEST(Pool, AJobThatThrowsLeavesThePoolAtWork) {
    auto clock = std::make_shared<FakeClock>();
    Pool pool(1, stall_ms, clock);
    std::atomic<bool> ran{false};
    pool.post([](std::stop_token) { throw std::runtime_error("broken"); });
    // With one place, this job runs only if the throw before it neither ended the process nor kept
    // the place taken.
    pool.post([&](std::stop_token) { ran = true; });
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
}

}  // namespace pool_test_unit
