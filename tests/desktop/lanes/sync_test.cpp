/*
 * Tests the tools threads use to hand each other work, values, turns and permits: a one-thread
 * worker, a bounded channel, locks served in arrival order, a counting semaphore and a notifier. A
 * wait that is stopped, or ended by closing, reports it with an empty optional or false. The usual
 * course is to park a thread in a wait, confirm through waiting() where there is one that it has
 * got there, then release it and join before reading what it left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/lanes/eventually.hpp"
#include "lanes/channel.hpp"
#include "lanes/notifier.hpp"
#include "lanes/semaphore.hpp"
#include "lanes/ticket_lock.hpp"
#include "lanes/worker.hpp"

namespace sync_test_unit {

using namespace ridez_desktop::lanes;
using ridez_desktop::testing::eventually;

TEST(Worker, RunsJobsInTurnOnOneThreadOfItsOwn) {
    // Neither vector needs a lock: one worker thread alone writes to them, and they are read after
    // the worker's scope has ended. Declared before the worker, they outlive its jobs.
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<std::future<void>> done;
    {
        Worker worker;
        EXPECT_FALSE(worker.started());  // no thread until the first job
        for (int i = 0; i < 20; ++i)
            done.push_back(worker.run([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }));
        EXPECT_TRUE(worker.started());
        auto failed = worker.run([] { throw std::runtime_error("broken job"); });
        EXPECT_THROW(failed.get(), std::runtime_error);
        // A job after a failed one still runs.
        worker.run([&] { order.push_back(20); }).get();
        // Jobs given before the worker goes still run.
        done.push_back(worker.run([&] { order.push_back(21); }));
    }
    // A wait of zero only looks: each future must be ready already, because the worker's
    // destructor lets the queued jobs run before it returns.
    for (auto& d : done) EXPECT_EQ(d.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(order.size(), 22u);
    for (int i = 0; i < 22; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(Channel, KeepsOrderAndWaitsWhileFull) {
    auto [tx, rx] = channel<int>(2);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    std::atomic<bool> third_sent{false};
    std::jthread sender([&, tx = tx]() mutable {
        EXPECT_TRUE(tx.send(3));
        third_sent = true;
    });
    EXPECT_FALSE(third_sent);
    EXPECT_EQ(rx.receive(), 1);
    sender.join();
    EXPECT_TRUE(third_sent);
    EXPECT_EQ(rx.receive(), 2);
    EXPECT_EQ(rx.receive(), 3);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(Channel, CloseWakesWaitersAndLeavesQueuedValues) {
    Channel<int> ch(1);
    std::atomic<int> received{-1};
    // Told apart by number: -1 is a receive that has not returned, 0 one that ended without a
    // value.
    std::jthread receiver([&] { received = ch.receive().value_or(0); });
    ch.close();
    receiver.join();
    EXPECT_EQ(received, 0);

    Channel<int> full(1);
    ASSERT_TRUE(full.send(7));
    std::atomic<int> sent{-1};
    std::jthread sender([&] { sent = full.send(8) ? 1 : 0; });
    ASSERT_TRUE(eventually([&] { return full.size() == 1; }));
    full.close();
    sender.join();
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(full.send(9));
    EXPECT_EQ(full.receive(), 7);
    EXPECT_EQ(full.receive(), std::nullopt);
}

TEST(Channel, StopRequestEndsWaitsOnBothSides) {
    Channel<int> empty(1);
    std::jthread receiver([&](std::stop_token st) { EXPECT_EQ(empty.receive(st), std::nullopt); });
    Channel<int> full(1);
    ASSERT_TRUE(full.send(1));
    std::jthread sender([&](std::stop_token st) { EXPECT_FALSE(full.send(2, st)); });
    receiver.request_stop();
    sender.request_stop();
    receiver.join();
    sender.join();
    // A stop ends one wait and nothing else: the channel stays open and the refused 2 was never
    // queued.
    EXPECT_FALSE(empty.closed());
    EXPECT_EQ(full.size(), 1u);
}

TEST(Channel, EitherEndGoingAwayClosesIt) {
    {
        auto [tx, rx] = channel<std::string>(4);
        // The end moved from is still in scope, yet it must not count as an end: the channel
        // closes when `dropped`, the last owner, goes.
        auto rx_gone = std::move(rx);
        { auto dropped = std::move(rx_gone); }
        EXPECT_TRUE(tx.closed());
        EXPECT_FALSE(tx.send("late"));
    }
    {
        auto [tx, rx] = channel<std::string>(4);
        {
            auto copy = tx;
            ASSERT_TRUE(copy.send("a"));
        }
        // One sending end is still there.
        ASSERT_TRUE(tx.send("b"));
        { auto last = std::move(tx); }
        EXPECT_EQ(rx.receive(), "a");
        EXPECT_EQ(rx.receive(), "b");
        EXPECT_EQ(rx.receive(), std::nullopt);
    }
}

TEST(TicketLock, HandsTheLockOutInArrivalOrder) {
    TicketLock lock;
    auto held = lock.lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(lock.try_lock());

    std::mutex order_m;
    std::vector<int> order;
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 5; ++i) {
        waiters.emplace_back([&, i] {
            auto g = lock.lock();
            // `g` is still held here, so the order in which numbers are added is the order in
            // which the lock was handed out.
            std::lock_guard og(order_m);
            order.push_back(i);
        });
        // The next waiter starts only once this one holds its ticket.
        ASSERT_TRUE(eventually([&] { return lock.waiting() == static_cast<std::size_t>(i + 1); }));
    }
    held.reset();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(lock.try_lock());
}

TEST(TicketLock, AWaiterThatGivesUpDoesNotHoldUpThoseBehind) {
    TicketLock lock;
    auto held = lock.lock();
    std::jthread quitter([&](std::stop_token st) { EXPECT_FALSE(lock.lock(st)); });
    ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
    std::atomic<bool> got{false};
    std::jthread next([&] {
        auto g = lock.lock();
        got = g.has_value();
    });
    ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
    // The quitter's ticket is ahead of the next one's. If it were not skipped, the release below
    // would pass the lock to nobody and the join would hang.
    quitter.request_stop();
    quitter.join();
    EXPECT_EQ(lock.waiting(), 1u);
    held.reset();
    next.join();
    EXPECT_TRUE(got);
    // The abandoned ticket left nothing behind.
    EXPECT_TRUE(lock.try_lock());
}

TEST(FairMutex, AThreadTakingItAgainAtOnceComesAfterTheOneWaiting) {
    FairMutex m;
    m.lock();
    std::atomic<bool> had{false};
    std::jthread waiter([&] {
        std::lock_guard g(m);
        had = true;
    });
    ASSERT_TRUE(eventually([&] { return m.waiting() == 1; }));
    // Let go and take it straight back, as a loop over parts does.
    m.unlock();
    // The waiter's turn comes first, so this call returns only after it has held the mutex and let
    // it go. A mutex without turns could be taken straight back here, with `had` still false.
    m.lock();
    EXPECT_TRUE(had.load());
    EXPECT_EQ(m.waiting(), 0u);
    EXPECT_FALSE(m.try_lock());
    m.unlock();
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

TEST(Semaphore, PermitsComeBackWhenDropped) {
    Semaphore permits(8);
    std::vector<Semaphore::Permit> taken;
    for (int i = 0; i < 8; ++i) taken.push_back(*permits.acquire());
    EXPECT_EQ(permits.available(), 0u);
    EXPECT_FALSE(permits.try_acquire());

    std::atomic<bool> ninth{false};
    std::jthread waiter([&] {
        auto p = permits.acquire();
        ninth = p.has_value();
    });
    // The ninth caller is inside the wait, with no permit to take.
    ASSERT_TRUE(eventually([&] { return permits.waiting() == 1; }));
    EXPECT_FALSE(ninth);
    // Seven permits stay in the vector and the eighth passes to the waiter, which drops it when
    // its function ends; hence 1 available after the join.
    taken.pop_back();
    waiter.join();
    EXPECT_TRUE(ninth);
    EXPECT_EQ(permits.waiting(), 0u);
    EXPECT_EQ(permits.available(), 1u);
}

TEST(Semaphore, CloseAndStopEndWaits) {
    Semaphore permits(1);
    auto only = permits.acquire();
    std::jthread stopped([&](std::stop_token st) { EXPECT_FALSE(permits.acquire(st)); });
    // `only` holds the single permit throughout both waits, so neither thread can get one: the
    // stop ends just the first wait and close ends the other.
    std::jthread closed([&] { EXPECT_FALSE(permits.acquire()); });
    stopped.request_stop();
    stopped.join();
    permits.close();
    closed.join();
    EXPECT_FALSE(permits.acquire());
    only.reset();
    // Closed stays closed even with a permit back.
    EXPECT_EQ(permits.available(), 1u);
    EXPECT_FALSE(permits.try_acquire());
}

TEST(Semaphore, APermitMayOutliveItsSemaphore) {
    // Declared outside the scope so that the permit is given back after its semaphore is gone;
    // what it returns to must not die with the semaphore.
    std::optional<Semaphore::Permit> permit;
    {
        Semaphore permits(1);
        permit = permits.acquire();
    }
    permit.reset();  // must not touch freed memory (checked under the sanitizers)
}

TEST(Notifier, AWakeUpBetweenLookingAndWaitingIsNotLost) {
    Notifier n;
    // The order for callers is to read the epoch, look at the condition, then wait on that epoch:
    // a notification in between has moved it on, so the wait returns at once. No other thread is
    // here to end the wait if it were missed.
    auto seen = n.epoch();
    n.notify_all();
    EXPECT_TRUE(n.wait(seen));

    std::jthread waiter([&](std::stop_token st) { EXPECT_FALSE(n.wait(n.epoch(), st)); });
    waiter.request_stop();
}

}  // namespace sync_test_unit
