/*
 * Drives the mover's round loop with fake steps that stay open until a test releases them, so the
 * number of steps at work, the statuses sent out and the outcome of a round can be checked at
 * known moments. RunSteps hands out a step function that notes each start and then blocks; the
 * fixture opens a mover on a plan of small files, and the loop or a single round runs on a second
 * thread. The tests poll in real time with run_until, while the time between two statuses passes
 * on the fake clock.
 */
#include "icloud/run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "desktop/support/cloud_folder.hpp"
#include "desktop/support/session_world.hpp"

namespace run_test_unit {

namespace icloud = ridez_desktop::icloud;
namespace scan = ridez_desktop::icloud::scan;
namespace state = ridez_desktop::icloud::state;
namespace step = ridez_desktop::icloud::step;
using ridez_desktop::testing::CloudFolder;

// Steps that wait until the test lets them end, each with the outcome the
// test chose; a step without an outcome marks its item copied.
struct RunSteps {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::size_t> started;
    std::set<std::size_t> released;
    std::map<std::size_t, step::Stepped> outcome;
    // Steps that ended through the stop token and not through a release.
    std::size_t stopped = 0;

    void release(std::size_t i) {
        std::lock_guard g(m);
        released.insert(i);
        cv.notify_all();
    }
    std::size_t count() {
        std::lock_guard g(m);
        return started.size();
    }
    icloud::StepFn fn() {
        return [this](const icloud::Mover::Shared& mover, std::size_t i, state::PlannedItem,
                      state::PlannedRoot, std::stop_token stop) -> step::Stepped {
            // Made before the lock is taken, so it goes after the lock is let
            // go: its end waits for a callback running elsewhere, which takes
            // the lock.
            std::stop_callback wake(stop, [this] {
                std::lock_guard g(m);
                cv.notify_all();
            });
            std::unique_lock lock(m);
            started.push_back(i);
            cv.notify_all();
            // A condition variable knows nothing of the stop token, so the callback above has to
            // notify it; without that a stopped step would sleep on until its release.
            cv.wait(lock, [&] { return released.contains(i) || stop.stop_requested(); });
            // A release wins over a stop that comes at the same time: the step then still gives
            // its outcome.
            if (!released.contains(i)) {
                stopped += 1;
                return {};
            }
            // A chosen outcome leaves the plan untouched, so its item stays as it was.
            if (auto it = outcome.find(i); it != outcome.end()) return it->second;
            // Let go before plan_m is taken, so this step never holds both locks at once.
            lock.unlock();
            std::lock_guard g(mover->plan_m);
            mover->plan.copied(i, state::Id{static_cast<std::uint8_t>(i + 1)});
            return {};
        };
    }
};

// Checks first and sleeps after, so a condition that already holds costs no wait. After 20 real
// seconds it gives false, and the test fails instead of hanging.
template <class F>
bool run_until(F done) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > guard) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class RunTest : public ridez_desktop::testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        start();
        cloud = std::make_shared<CloudFolder>(data / "aside", clock);
    }
    // Plans the files f0, f1 and so on at one byte each. None of them is written to disk, as the
    // fake steps do not read them.
    icloud::Mover::Shared open(std::size_t items) {
        auto m = icloud::Mover::open_with(s, cloud, std::make_shared<scan::read::SystemDisk>(),
                                          {30'000, 15'000}, {120'000, 30'000});
        scan::Scanned found;
        for (std::size_t i = 0; i < items; ++i)
            found.items.push_back({.rel = "f" + std::to_string(i), .size = 1});
        EXPECT_TRUE(m->start({{scan::Root{"com~apple~CloudDocs", "iCloud Ridez", data}, found}}));
        return m;
    }

    std::shared_ptr<CloudFolder> cloud;
    RunSteps steps;
};

// The page follows a round file by file: the first step to end is shown at
// once, later ones together once the least time between two statuses is over.
TEST_F(RunTest, SixStepsOfTenDueASeventhAsOneEndsAndTheEndedStepsAreShownDuringTheRound) {
    auto m = open(10);
    std::mutex em;
    std::vector<icloud::Status> emitted;
    const auto sent = [&] {
        std::lock_guard g(em);
        return emitted;
    };
    const auto fn = steps.fn();
    // Declared after all it refers to, so it is destroyed first: its end requests a stop and
    // joins, and a failed ASSERT leaves no loop running on dead locals.
    std::jthread loop([&](std::stop_token stop) {
        icloud::run(
            m,
            [&](icloud::Status st) {
                std::lock_guard g(em);
                emitted.push_back(std::move(st));
            },
            stop, fn);
    });
    ASSERT_TRUE(run_until([&] { return steps.count() == 6; }));
    // Gives a seventh step real time to start; a count of six could otherwise be a moment on the
    // way up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(steps.count(), 6u);
    EXPECT_EQ(m->status().going, 6u);
    EXPECT_EQ(m->status().phase, "running");
    EXPECT_TRUE(sent().empty());
    // Taken from the order of starting, since steps on several threads need not start in plan
    // order.
    steps.release(steps.started[0]);
    ASSERT_TRUE(run_until([&] { return steps.count() == 7; }));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].totals.copied, 1u);
    EXPECT_EQ(sent()[0].phase, "running");

    // Two more end within the same quarter second: shown together after it.
    steps.release(steps.started[1]);
    steps.release(steps.started[2]);
    ASSERT_TRUE(run_until([&] { return steps.count() == 9; }));
    EXPECT_EQ(sent().size(), 1u);
    // The fake clock has stood still up to here, which held the second status back. It then shows
    // 1 + 2 = 3 copied.
    clock->advance(icloud::progress_ms);
    ASSERT_TRUE(run_until([&] { return sent().size() == 2; }));
    EXPECT_EQ(sent()[1].totals.copied, 3u);
    EXPECT_EQ(sent()[1].phase, "running");

    // Releases may repeat or come early: the set ignores a duplicate, and a step that starts later
    // finds its release there and ends at once.
    for (std::size_t i = 0; i < 10; ++i) steps.release(i);
    ASSERT_TRUE(run_until([&] {
        const auto all = sent();
        return all.back().phase == "done";
    }));
    const auto last = sent().back();
    EXPECT_EQ(last.totals.copied, 10u);
    EXPECT_EQ(last.going, 0u);
}

TEST_F(RunTest, StoppedBeatsWaitingInEitherOrder) {
    for (const bool waiting_first : {true, false}) {
        SCOPED_TRACE(waiting_first);
        // New for each turn, since the releases and starts of the first turn would otherwise count
        // in the second.
        RunSteps local;
        local.outcome[0] = {"W", "waiting"};
        local.outcome[1] = {"S", "stopped"};
        auto m = open(2);
        const auto fn = local.fn();
        auto round = std::async(std::launch::async, [&] { return icloud::round(m, {}, fn); });
        ASSERT_TRUE(run_until([&] { return local.count() == 2; }));
        const std::size_t first = waiting_first ? 0 : 1;
        local.release(first);
        // Waits until the first outcome has been taken in; releasing both at once would leave
        // their order to chance.
        ASSERT_TRUE(run_until([&] { return m->status().going == 1; }));
        local.release(1 - first);
        EXPECT_EQ(round.get(),
                  (icloud::RoundOutcome{icloud::RoundOutcome::Kind::Halted, 0, "S", "stopped"}));
        std::filesystem::remove(m->file);  // the next turn starts a plan of its own
    }
}

TEST_F(RunTest, APauseDropsTheRunningSteps) {
    auto m = open(3);
    const auto fn = steps.fn();
    auto round = std::async(std::launch::async, [&] { return icloud::round(m, {}, fn); });
    ASSERT_TRUE(run_until([&] { return steps.count() == 3; }));
    m->pause(true);
    // The round's end comes first, so no step is at work any more when stopped is read without the
    // lock.
    EXPECT_EQ(round.get().kind, icloud::RoundOutcome::Kind::Worked);
    EXPECT_EQ(steps.stopped, 3u);
    const auto st = m->status();
    EXPECT_EQ(st.phase, "paused");
    EXPECT_EQ(st.going, 0u);
    EXPECT_EQ(st.totals.copied, 0u);
}

TEST_F(RunTest, NothingDueSleepsUntilTheNextRetryAtLeastASecond) {
    auto m = open(2);
    {
        std::lock_guard g(m->plan_m);
        m->plan.items[0].retry_at = clock->now_ms() + 500;
        m->plan.items[1].retry_at = clock->now_ms() + 90'000;
    }
    // The nearest retry is 500 ms away and is raised to the least sleep of 1,000 ms. Below, with
    // item 0 moved to 120,000, item 1 is the nearest and its 90,000 stands as it is.
    EXPECT_EQ(icloud::round(m).ms, 1'000u);
    {
        std::lock_guard g(m->plan_m);
        m->plan.items[0].retry_at = clock->now_ms() + 120'000;
    }
    EXPECT_EQ(icloud::round(m), (icloud::RoundOutcome{icloud::RoundOutcome::Kind::Idle, 90'000, "", {}}));
}

}  // namespace run_test_unit
