/*
 * Checks how a shell ends its work, and the queue that carries events between threads. Each shell
 * test builds a Fixture, whose fake clock the shell shares, so limits pass only when a test
 * advances that clock. Kept tasks and follow-ups run on real threads; promises and stop tokens
 * decide when they end, and real time serves only as a generous bound against a hang. The queue
 * tests stand apart and need neither shell nor clock.
 */
#include "shell/wind_down.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "main/event_queue.hpp"

namespace wind_down_test_unit {

namespace {

using namespace kovra_ridez::shell;
using ridez_desktop::lanes::FakeClock;

// The clock must stay declared before the shell: members are initialised in order, and the shell's
// initialiser copies the clock into its Env.
struct Fixture {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<Shell> shell = [this] {
        auto env = std::make_shared<ridez_desktop::setup::Env>();
        env->clock = clock;
        return std::make_shared<Shell>(env);
    }();
};

// An app whose emit always reports false, so the wind-down runs with nobody receiving events.
class NoPage : public AppHandle {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return false; }
};

TEST(WindDown, StopsKeptTasksWithoutWaitingAndForgetsMedia) {
    Fixture f;
    // Shared with the task, since the wind-down may return while the thread is still running.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    f.shell->keep(std::jthread([stopped](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
        *stopped = true;
    }));
    f.shell->photos.add_media("t", "/tmp/x.png");
    const kovra_ridez_core::Id photo{7};
    f.shell->photos.previews.put(photo, std::make_shared<const kovra_ridez_core::Bytes>(3, 1));
    NoPage app;
    app.manage(f.shell);
    wind_down(app);
    // Zero here says the shell has let go of the thread, not that it has ended; the loop further
    // down waits for that.
    EXPECT_EQ(f.shell->kept(), 0u);
    EXPECT_FALSE(f.shell->photos.media_path("t"));
    EXPECT_EQ(f.shell->photos.previews.get(photo), nullptr);
    while (!*stopped) std::this_thread::yield();
    // A second run finds nothing left to stop.
    wind_down(app);
    EXPECT_EQ(f.shell->kept(), 0u);
}

TEST(WindDown, WithoutShellDoesNothing) {
    NoPage app;
    // No shell was given to this app through manage, so the wind-down meets a null one.
    wind_down(app);
    EXPECT_EQ(app.shell(), nullptr);
}

TEST(WindDown, OneLimitCoversAllEnginesInOrder) {
    Fixture f;
    const std::uint64_t start = f.clock->now_ms();
    std::vector<std::uint64_t> deadlines;
    std::vector<IdleWait> engines = {
        [&](std::uint64_t d) {
            deadlines.push_back(d);
            f.clock->advance(2000);  // idle after two seconds
            return true;
        },
        [&](std::uint64_t d) {
            deadlines.push_back(d);
            f.clock->advance(3000);  // still busy at the limit
            return false;
        },
        [&](std::uint64_t d) {
            deadlines.push_back(d);
            return true;
        },
    };
    // The limit is one absolute time, not a fresh allowance per engine. The first engine leaves
    // the clock at start + 2000 and the second still gets start + 5000; it uses the remaining 3000
    // and returns false, so the third is never asked and only two deadlines are recorded.
    wind_down(*f.shell, engines, *f.clock);
    EXPECT_EQ(deadlines, (std::vector<std::uint64_t>{start + 5000, start + 5000}));
}

TEST(KeptTasks, ATaskThatEndedIsLetGoAndARunningOneStays) {
    Fixture f;
    // Ends only when stopped, as the live loop does.
    f.shell->keep([](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Each ends by itself, as a run of the upload sender does.
    for (int i = 0; i < 5; ++i) f.shell->keep([](std::stop_token) {});
    bool settled = false;
    // Ended tasks drop out at some moment after their thread finishes, so the count is polled, for
    // at least 60 seconds (6000 waits of 10 ms), until it falls from up to six to one.
    for (int i = 0; i < 6000 && !settled; ++i) {
        settled = f.shell->kept() == 1;
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(settled);
    // Once stopped, the running one is still handed over to be waited for.
    std::vector<std::jthread> stopped;
    // With a vector passed in, the stopped threads move to the caller, who joins them; the shell
    // then counts none.
    f.shell->stop_background(&stopped);
    EXPECT_EQ(stopped.size(), 1u);
    for (auto& t : stopped) t.join();
    EXPECT_EQ(f.shell->kept(), 0u);
}

TEST(KeptTasks, ATaskOfAStoppedOwnerNeverStarts) {
    Fixture f;
    std::stop_source owner;
    owner.request_stop();
    std::atomic<bool> ran{false};
    // The owner's token is already stopped when the task is handed in, so no thread is kept and
    // none comes back from stop_background.
    f.shell->keep([&ran](std::stop_token) { ran = true; }, owner.get_token());
    EXPECT_EQ(f.shell->kept(), 0u);
    std::vector<std::jthread> stopped;
    f.shell->stop_background(&stopped);
    EXPECT_TRUE(stopped.empty());
    EXPECT_FALSE(ran);
}

// The ready step waits for the stopped tasks of engines, whose files it
// opens again, and for no other: a stopped task that waits on something
// the ready step holds (the phase) cannot hold it up, nor can a task that
// runs the ready step itself.
TEST(KeptTasks, TheEndsWaitedForAreThoseOfStoppedEngineTasksButTheCallers) {
    Fixture f;
    std::promise<void> release_plain;
    auto plain = release_plain.get_future().share();
    f.shell->keep([plain](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
        // Keeps this task alive after it has seen its stop, so waiting for it would block until
        // the promise is set.
        plain.wait();
    });
    auto engine_done = std::make_shared<std::atomic<bool>>(false);
    f.shell->keep(
        [engine_done](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            // A last write of its files.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            *engine_done = true;
        },
        Shell::Kind::engine);
    f.shell->stop_background();
    // Runs on its own thread so that a wait for the wrong task shows as a timeout instead of
    // hanging the test.
    auto waited = std::async(std::launch::async, [&] {
        f.shell->engines_ended();
        return engine_done->load();
    });
    const bool answered = waited.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Must come before the assertion: a failed one returns, and the future's destructor would then
    // block on a wait that still needs this release.
    release_plain.set_value();
    ASSERT_TRUE(answered) << "waited for a task that is not an engine's";
    EXPECT_TRUE(waited.get()) << "did not wait for the engine's task";

    // An engine task that starts the engines again itself.
    auto again = std::make_shared<std::promise<void>>();
    auto ran = again->get_future();
    // Calls engines_ended from inside an engine task that is itself stopped; if it counted its own
    // end, it would wait forever.
    f.shell->keep(
        [shell = f.shell, again](std::stop_token) {
            shell->stop_background();
            shell->engines_ended();
            again->set_value();
        },
        Shell::Kind::engine);
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(FollowUps, TheWindDownWaitsForThemWithinItsLimit) {
    Fixture f;
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::atomic<bool> sent{false};
    f.shell->follow_up([gate, &sent] {
        gate.wait();
        sent = true;
    });
    std::atomic<bool> returned{false};
    std::jthread down([&] {
        wind_down(*f.shell, {}, *f.clock);
        returned = true;
    });
    // Once the wind-down sleeps on the fake clock it is known to be waiting, so the check that it
    // has not returned is not merely early.
    ASSERT_TRUE(f.clock->wait_for_sleepers(1));
    EXPECT_FALSE(returned);
    // The clock has not moved, so it is the follow-up's end that lets the wind-down return.
    go.set_value();
    down.join();
    EXPECT_TRUE(sent);

    // One that never ends holds the wind-down only up to the limit.
    std::promise<void> never;
    std::shared_future<void> stuck = never.get_future().share();
    f.shell->follow_up([stuck] { stuck.wait(); });
    std::jthread again([&] { wind_down(*f.shell, {}, *f.clock); });
    ASSERT_TRUE(f.clock->wait_for_sleepers(1));
    f.clock->advance(wind_down_limit_ms);
    again.join();
    // Lets the stuck follow-up finish, and the next line waits for it with practically no
    // deadline.
    never.set_value();
    EXPECT_TRUE(f.shell->follow_ups_done(UINT64_MAX, *f.clock));
}

TEST(EventQueue, KeepsOrderAndAsksForOneBatchAtATime) {
    using kovra_ridez::main::EventQueue;
    EventQueue q;
    EXPECT_EQ(q.push("a"), EventQueue::Pushed::QueuedAndWake);
    EXPECT_EQ(q.push("b"), EventQueue::Pushed::Queued);
    EXPECT_EQ(q.take(), (std::deque<std::string>{"a", "b"}));
    EXPECT_EQ(q.push("c"), EventQueue::Pushed::QueuedAndWake);
    // Closing also discards what is queued: "c" was never taken, yet the last take is empty.
    q.close();
    EXPECT_EQ(q.push("d"), EventQueue::Pushed::Dropped);
    EXPECT_TRUE(q.take().empty());
}

TEST(EventQueue, EventsOfEachThreadArriveInTheirOrder) {
    using kovra_ridez::main::EventQueue;
    EventQueue q;
    constexpr int threads = 4, each = 500;
    {
        // The inner block joins all senders as it closes, so every push is done before the single
        // take.
        std::vector<std::jthread> senders;
        for (int t = 0; t < threads; ++t)
            senders.emplace_back([&q, t] {
                for (int i = 0; i < each; ++i) q.push(std::to_string(t) + ":" + std::to_string(i));
            });
    }
    std::vector<int> next(threads, 0);
    for (const auto& item : q.take()) {
        const int t = std::stoi(item.substr(0, item.find(':')));
        // An item such as "2:17" must find next[2] at 17 and moves it to 18; threads may
        // interleave freely, but a gap, repeat or swap within one thread fails.
        EXPECT_EQ(std::stoi(item.substr(item.find(':') + 1)), next[t]++);
    }
    EXPECT_EQ(next, std::vector<int>(threads, each));
}

}  // namespace

}  // namespace wind_down_test_unit
