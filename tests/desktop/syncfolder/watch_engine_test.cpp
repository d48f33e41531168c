#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

#include "desktop/lanes/eventually.hpp"
#include "desktop/syncfolder/engine_support.hpp"
#include "lanes/clock.hpp"
#include "syncfolder/watch.hpp"

namespace watch_engine_test_unit {

namespace fs = std::filesystem;
namespace watch = ridez_desktop::syncfolder::watch;
using ridez_desktop::testing::eventually;
using Got = watch::WakeReceiver::Got;

namespace {

class WatchEngine : public ridez_desktop::testing::EngineWorld {
  protected:
    // Polls `condition` while moving the session's fake clock through the
    // short waits of a burst, never through the long wait of a settled pair.
    template <class F>
    bool until(F condition) {
        return eventually([&] {
            if (clock->sleepers() > 0 &&
                clock->next_deadline() <= clock->now_ms() + watch::quiet_ms)
                clock->advance_to_next();
            return condition();
        });
    }

    // Takes every message that is already there.
    static std::size_t drain(watch::WakeReceiver& receiver) {
        ridez_desktop::lanes::SystemClock real;
        std::size_t n = 0;
        while (receiver.receive_until(real, 0) == Got::wake) ++n;
        return n;
    }
};

}  // namespace

// The loop over a real engine: it settles at start, settles again when a file
// is written in the pair's folder, and ends on a stop.
TEST_F(WatchEngine, WrittenFileSettlesThePairAgainAndStopEndsTheLoop) {
    auto engine = make(pair_here());
    std::atomic<int> announced = 0;
    std::atomic<bool> ended = false;
    auto [sender, receiver] = watch::wake_channel();
    std::jthread loop(
        [&, engine, sender, receiver = std::move(receiver)](std::stop_token stop) mutable {
            watch::run(
                engine, [&] { ++announced; }, sender, std::move(receiver), stop);
            ended = true;
        });

    ASSERT_TRUE(until([&] { return passes->passes() == 1 && announced == 1; }));
    EXPECT_EQ(engine->status().state, ridez_desktop::syncfolder::PairState::Idle);

    // The watcher exists once the first upkeep is done: the loop then waits
    // for a whole idle wait, far beyond a burst.
    ASSERT_TRUE(until([&] {
        return clock->sleepers() > 0 && clock->next_deadline() > clock->now_ms() + watch::quiet_ms;
    }));
    std::ofstream(local / "note.txt") << "hello";
    ASSERT_TRUE(until([&] { return passes->passes() == 2 && announced == 2; }));

    loop.request_stop();
    loop.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(passes->passes(), 2u) << "a stop settles nothing more";
}

// The production watcher drops the names the sync never carries, so they
// never wake a pair's loop; an ordinary name after them does.
TEST_F(WatchEngine, IgnoredNamesNeverWakeThePair) {
    auto [sender, receiver] = watch::wake_channel();
    auto watcher = watch::make_watcher()(local, sender);
    ASSERT_TRUE(watcher) << watcher.error();
    std::ofstream(local / ".DS_Store") << "x";
    fs::remove(local / ".DS_Store");
    // One event, after the others: once it woke, they were all handled.
    fs::create_directory(local / "sentinel");
    ridez_desktop::lanes::SystemClock real;
    EXPECT_EQ(receiver.receive_until(real, real.now_ms() + 20'000), Got::wake);
    EXPECT_EQ(drain(receiver), 0u);
}

// The loop's view of an engine: the state it published, its settings, and
// no re-check for a pair that does not sync.
TEST_F(WatchEngine, ViewOfTheEngineGivesItsStateSettingsAndRecheck) {
    auto paused = pair_here();
    paused.paused = true;
    auto engine = make(paused);
    const auto view = watch::engine_of(engine);
    EXPECT_EQ(view.settle(), "paused");
    const auto settings = view.pair();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->local, local);
    EXPECT_TRUE(settings->paused);
    EXPECT_EQ(view.recheck_after_ms(), std::nullopt);
    EXPECT_TRUE(view.rest) << "an idle pair gives back what its settle freed";
    EXPECT_EQ(passes->passes(), 0u);

    auto off = make(std::nullopt);
    const auto none = watch::engine_of(off);
    EXPECT_EQ(none.settle(), "off");
    EXPECT_FALSE(none.pair());
}

}  // namespace watch_engine_test_unit
