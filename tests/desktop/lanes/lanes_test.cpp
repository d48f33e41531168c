/*
 * Tests the job lists, the key claims and the space promises that threads wait on. Lanes runs each
 * pushed job on a thread and hands out results through next, looking from the front of its list
 * and filling a taken place with the last entry. Claims and Room hand out movable holders that
 * give their key or share back when dropped, which makes waiters look again. Latches hold jobs
 * where a test needs them, and ready and waiting are polled to know that another thread has got
 * there before the test goes on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop/lanes/eventually.hpp"
#include "lanes/lanes.hpp"
#include "lanes/wake.hpp"

namespace lanes_test_unit {

using namespace ridez_desktop::lanes;
using ridez_desktop::testing::eventually;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::uint64_t MiB = 1ull << 20;

ClaimKey key(std::uint8_t b) {
    ClaimKey k{};
    k.fill(b);
    return k;
}

}  // namespace

TEST(Lanes, EmptyLanesGiveNothingWithoutWaiting) {
    Lanes<int> lanes;
    EXPECT_TRUE(lanes.empty());
    EXPECT_EQ(lanes.next(), std::nullopt);
}

TEST(Lanes, JobsNearerTheFrontComeFirstAndTheLastTakesTheFreedPlace) {
    Lanes<int> lanes;
    std::latch release_first(1);
    lanes.push([&](std::stop_token) {
        release_first.wait();
        return 1;
    });
    lanes.push([](std::stop_token) { return 2; });
    lanes.push([](std::stop_token) { return 3; });
    // Both short jobs must have finished before the first next, or the order would depend on
    // timing. The list is then [1, 2, 3] with 1 unfinished: taking 2 moves 3 into its place,
    // giving [1, 3].
    ASSERT_TRUE(eventually([&] { return lanes.ready() == 2; }));
    EXPECT_EQ(lanes.size(), 3u);

    EXPECT_EQ(lanes.next(), 2);
    EXPECT_EQ(lanes.next(), 3);
    release_first.count_down();
    EXPECT_EQ(lanes.next(), 1);
    EXPECT_EQ(lanes.next(), std::nullopt);
}

TEST(Lanes, SwapRemovalReordersTheList) {
    // Jobs 1 and 4 finish; 1 is taken and 4 moves into its place: [4, 2, 3].
    // When all have finished, 4 comes first and 3 moves into its place: [3, 2].
    Lanes<int> lanes;
    std::latch later(1);
    lanes.push([](std::stop_token) { return 1; });
    lanes.push([&](std::stop_token) {
        later.wait();
        return 2;
    });
    lanes.push([&](std::stop_token) {
        later.wait();
        return 3;
    });
    lanes.push([](std::stop_token) { return 4; });
    ASSERT_TRUE(eventually([&] { return lanes.ready() == 2; }));
    EXPECT_EQ(lanes.next(), 1);
    later.count_down();
    ASSERT_TRUE(eventually([&] { return lanes.ready() == 3; }));
    EXPECT_EQ(lanes.next(), 4);
    EXPECT_EQ(lanes.next(), 3);
    EXPECT_EQ(lanes.next(), 2);
}

TEST(Lanes, AJobsExceptionReachesTheOwner) {
    Lanes<int> lanes;
    lanes.push([](std::stop_token) -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(lanes.next(), std::runtime_error);
    EXPECT_TRUE(lanes.empty());
}

TEST(Lanes, DroppingTheLanesStopsRunningJobs) {
    std::atomic<bool> saw_stop{false};
    {
        Lanes<int> lanes;
        lanes.push([&](std::stop_token st) {
            while (!st.stop_requested()) std::this_thread::yield();
            saw_stop = true;
            return 0;
        });
    }
    // Read without polling: this holds only because the destructor of the lanes asks for the stop
    // and waits for the job to end.
    EXPECT_TRUE(saw_stop);
}

TEST(Lanes, EachJobStartsAtItsPushWhetherAThreadIsFreeOrNot) {
    // The first job waits for the latest; a freed thread takes a later job
    // and a busy one never holds a job back.
    Lanes<int> lanes;
    // Job 1 ends only when job 6 has run. Were job 6 queued behind job 1, neither would finish and
    // the last loop would hang.
    std::latch last_ran(1);
    lanes.push([&](std::stop_token) {
        last_ran.wait();
        return 1;
    });
    lanes.push([](std::stop_token) { return 2; });
    EXPECT_EQ(lanes.next(), 2);
    for (int round = 3; round < 6; ++round) {
        lanes.push([round](std::stop_token) { return round; });
        EXPECT_EQ(lanes.next(), round);
    }
    lanes.push([&](std::stop_token) {
        last_ran.count_down();
        return 6;
    });
    lanes.push([](std::stop_token) { return 7; });
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) got.push_back(lanes.next().value());
    std::ranges::sort(got);
    EXPECT_EQ(got, (std::vector<int>{1, 6, 7}));
}

TEST(Lanes, WhatAJobHoldsIsGoneOnceItsResultIsTaken) {
    Lanes<int> lanes;
    auto held = std::make_shared<int>(0);
    for (int i = 0; i < 3; ++i) {
        lanes.push([kept = held](std::stop_token) { return *kept; });
        EXPECT_EQ(lanes.next(), 0);
        // The list's closure and whatever the worker thread kept of it must be gone before next
        // returns; one left behind would make the count 2.
        EXPECT_EQ(held.use_count(), 1);
    }
}

TEST(Lanes, StopRequestEndsTheWaitForTheNextResult) {
    Lanes<int> lanes;
    std::latch never(1);
    lanes.push([&](std::stop_token) {
        never.wait();
        return 0;
    });
    std::stop_source stop;
    stop.request_stop();
    // Nullopt here means the wait was given up, not that nothing is left: the job keeps its place,
    // as the size shows, and its result can still be taken later.
    EXPECT_EQ(lanes.next(stop.get_token()), std::nullopt);
    EXPECT_EQ(lanes.size(), 1u);
    never.count_down();
    EXPECT_EQ(lanes.next(), 0);
}

// A wait with a deadline ends when the clock reaches it, the job left
// running; a job that finished is taken even when the deadline has passed.
TEST(Lanes, AWaitWithADeadlineEndsWhenTheClockReachesIt) {
    FakeClock clock;
    Lanes<int> lanes;
    std::latch release(1);
    lanes.push([&](std::stop_token) {
        release.wait();
        return 1;
    });
    const std::uint64_t due = clock.now_ms() + 250;
    auto waited = std::async(std::launch::async, [&] { return lanes.next_until(clock, due); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(249);
    EXPECT_EQ(clock.sleepers(), 1u);
    clock.advance(1);
    EXPECT_EQ(waited.get(), std::nullopt);
    EXPECT_EQ(lanes.size(), 1u);

    release.count_down();
    ASSERT_TRUE(eventually([&] { return lanes.ready() == 1; }));
    EXPECT_EQ(lanes.next_until(clock, due), 1);
    EXPECT_EQ(lanes.next_until(clock, due + 1'000), std::nullopt);
}

// A wait for a finished job ends on a wake-up: one kept from before at once,
// one given meanwhile when it comes; the wake-up stays kept for the owner
// either way, and once let go a wake-up stops nothing.
TEST(Lanes, AWatchedWakeUpEndsTheWaitForTheNextResult) {
    ridez_desktop::lanes::Lanes<int> lanes;
    std::latch release(1);
    lanes.push([&](std::stop_token) {
        release.wait();
        return 1;
    });
    ridez_desktop::lanes::Wake wake;

    wake.notify_one();
    std::stop_source kept;
    wake.watch(&kept);
    // The job is still held at the latch, so only the stop that watch passed on from the earlier
    // wake-up can end this wait.
    EXPECT_FALSE(lanes.next(kept.get_token()));
    wake.watch(nullptr);
    EXPECT_TRUE(wake.take());

    std::stop_source later;
    wake.watch(&later);
    // The wake-up may come before next starts waiting or during it. A stop source remembers its
    // request, so either order ends the wait.
    std::jthread waker([&] { wake.notify_one(); });
    EXPECT_FALSE(lanes.next(later.get_token()));
    wake.watch(nullptr);
    waker.join();
    EXPECT_TRUE(wake.take());

    std::stop_source unwatched;
    wake.watch(&unwatched);
    wake.watch(nullptr);
    wake.notify_one();
    EXPECT_FALSE(unwatched.stop_requested());
    release.count_down();
    EXPECT_EQ(lanes.next(unwatched.get_token()), 1);
    EXPECT_TRUE(wake.take());
}

TEST(Claims, SameKeyWaitsForTheHolderOtherKeysDoNot) {
    Claims claims;
    auto first = claims.claim(key(1));
    ASSERT_TRUE(first);
    auto other = claims.claim(key(2));
    ASSERT_TRUE(other);

    std::atomic<bool> second{false};
    std::jthread waiter([&] {
        auto c = claims.claim(key(1));
        second = c.has_value();
    });
    ASSERT_TRUE(eventually([&] { return claims.waiting() == 1; }));
    other.reset();
    // Woken by the give-back of another key, it looks again and waits on.
    ASSERT_TRUE(eventually([&] { return claims.waiting() == 1; }));
    EXPECT_FALSE(second);
    first.reset();
    waiter.join();
    EXPECT_TRUE(second);
}

TEST(Claims, OnlyOneOfManyWaitersGetsTheKeyAtATime) {
    Claims claims;
    auto held = claims.claim(key(9));
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::jthread> workers;
    for (int i = 0; i < 6; ++i) {
        workers.emplace_back([&] {
            auto c = claims.claim(key(9));
            int now = ++inside;
            int seen = most.load();
            // Raises `most` to `now` if that is larger. A failed exchange loads the current value
            // into `seen`, so the loop ends once this thread has stored its count or another has
            // stored one at least as high.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            // Counted down while `c` still holds the key; after the give-back the next worker
            // could enter first and be counted as a second one inside.
            --inside;
        });
    }
    held.reset();
    for (auto& w : workers) w.join();
    EXPECT_EQ(most, 1);
}

TEST(Claims, StopRequestEndsAWaitAndAMovedClaimGivesBackOnce) {
    Claims claims;
    auto held = claims.claim(key(3));
    std::jthread waiter([&](std::stop_token st) { EXPECT_FALSE(claims.claim(key(3), st)); });
    waiter.request_stop();
    waiter.join();

    auto moved = std::move(*held);
    // What is left in `held` has been moved from, so destroying it must not free the key.
    held.reset();
    // Still held by `moved`.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(claims.claim(key(3), stop.get_token()));
}

TEST(Room, ASecondPromiseWaitsForTheFirstAndMeasuresAgain) {
    Room room;
    std::atomic<std::uint64_t> free_space{5 * GiB};
    std::atomic<int> measured{0};
    Room::Measure measure = [&]() -> std::optional<std::uint64_t> {
        ++measured;
        return free_space.load();
    };

    // 4 GiB plus the floor of 1 GiB is exactly the 5 GiB free, so it fits. The single byte asked
    // for next then misses by one: 4 GiB + 1 + 1 GiB.
    auto big = room.promise(4 * GiB, GiB, measure);
    ASSERT_TRUE(big);
    EXPECT_EQ(room.promised(), 4 * GiB);

    std::atomic<bool> got{false};
    std::jthread waiter([&] {
        auto small = room.promise(1, GiB, measure);
        got = small.has_value();
        EXPECT_EQ(room.promised(), 1u);
    });
    ASSERT_TRUE(eventually([&] { return room.waiting() == 1; }));
    EXPECT_FALSE(got);
    // One measurement for each request so far; the third comes when the give-back makes the waiter
    // look again.
    EXPECT_EQ(measured, 2);
    big.reset();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(measured, 3);
    EXPECT_EQ(room.promised(), 0u);
}

TEST(Room, WithNothingOutAnAmountThatCannotFitGivesNothingAtOnce) {
    Room room;
    Room::Measure measure = [] { return std::optional<std::uint64_t>(500 * MiB); };
    // With nothing promised, no give-back can ever make room, so the call must refuse instead of
    // waiting. 500 MiB is already under the floor, so even 0 does not fit.
    EXPECT_FALSE(room.promise(0, GiB, measure));
    EXPECT_FALSE(room.promise(1, GiB, measure));
    EXPECT_EQ(room.promised(), 0u);

    // More than the disk holds does not fit, not even with no floor.
    EXPECT_FALSE(room.promise(600 * MiB, 0, measure));
    EXPECT_TRUE(room.promise(500 * MiB, 0, measure));
}

TEST(Room, UnknownFreeSpaceAlwaysFitsAndIsCounted) {
    Room room;
    Room::Measure unknown = [] { return std::optional<std::uint64_t>(); };
    auto a = room.promise(10 * GiB, 10'000'000'000, unknown);
    auto b = room.promise(UINT64_MAX, GiB, unknown);
    ASSERT_TRUE(a && b);
    // Held at the largest value instead of wrapping.
    EXPECT_EQ(room.promised(), UINT64_MAX);
    // Giving back more than is promised stops at zero.
    b.reset();
    EXPECT_EQ(room.promised(), 0u);
    // Giving b back took off UINT64_MAX and left 0; subtracting the 10 GiB of `a` from that would
    // wrap.
    a.reset();
    EXPECT_EQ(room.promised(), 0u);
}

TEST(Room, APromiseGivesItsShareBackOnceWhenDropped) {
    Room room;
    Room::Measure unknown = [] { return std::optional<std::uint64_t>(); };
    auto a = room.promise(100, 0, unknown);
    auto b = room.promise(50, 0, unknown);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->amount(), 100u);
    {
        Promise moved = std::move(*a);
        // The share now belongs to `moved`, so the sum stays 100 + 50 = 150 until the scope ends
        // and 100 go back.
        a.reset();
        EXPECT_EQ(room.promised(), 150u);
    }
    EXPECT_EQ(room.promised(), 50u);
}

TEST(Room, StopRequestEndsAWaitForRoom) {
    Room room;
    Room::Measure measure = [] { return std::optional<std::uint64_t>(2 * GiB); };
    // Half a GiB out makes the next request miss: 0.5 + 1 + 1 GiB is over the 2 free. Alone, 1 + 1
    // would fit, so the waiter waits for a give-back rather than being refused.
    auto out = room.promise(GiB / 2, GiB, measure);
    ASSERT_TRUE(out);
    std::jthread waiter(
        [&](std::stop_token st) { EXPECT_FALSE(room.promise(GiB, GiB, measure, st)); });
    waiter.request_stop();
    waiter.join();
    EXPECT_EQ(room.promised(), GiB / 2);
}

}  // namespace lanes_test_unit
