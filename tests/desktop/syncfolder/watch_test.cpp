/*
 * Tests the loop that settles a folder pair, waits, and settles again, along with the wake channel
 * and the folder watcher that feed it. A scripted pair supplies the state, settings and recheck
 * time after each settle and records when it happened, so waits can be compared exactly on a fake
 * clock. Timing tests use a watcher factory that fails, which leaves only deadlines and hand-sent
 * wakes to drive the loop. The folder tests use real watchers and real files, with generous
 * real-time limits where they wait for events.
 */
#include "syncfolder/watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "desktop/lanes/eventually.hpp"
#include "desktop/support/on_fake_clock.hpp"

namespace watch_test_unit {

namespace fs = std::filesystem;
namespace watch = ridez_desktop::syncfolder::watch;
using ridez_desktop::lanes::FakeClock;
using ridez_desktop::lanes::SystemClock;
using ridez_desktop::testing::eventually;
using ridez_desktop::testing::on_fake_clock;
using Got = watch::WakeReceiver::Got;

// Stands in for the sync's ignored names.
bool ignored(std::string_view name) {
    // Covers both forms the tests need: endings, as in "x.swp" or "b.qel-part", and a beginning,
    // as in ".qel-move-1".
    return name.ends_with(".swp") || name.ends_with(".qel-part") || name.starts_with(".qel-");
}

// A scripted pair: each settle takes the next state of the script (the last
// one repeats) and notes the time; the loop is stopped after `settles`.
struct Pair {
    Pair(FakeClock& c, std::vector<std::string> s) : clock(c), states(std::move(s)) {}

    // Held by reference, so the clock must outlive the pair; the tests declare it first.
    FakeClock& clock;
    std::vector<std::string> states;
    // One entry is enough for a whole run, since the last one repeats. The scripts must not be
    // empty by the time the loop reads them.
    std::vector<std::optional<std::uint64_t>> rechecks{std::nullopt};
    std::vector<std::optional<watch::Settings>> settings{std::nullopt};
    // With this default the script never stops the loop, so a test that leaves it alone needs
    // another way to end it.
    std::size_t settles = SIZE_MAX;
    std::function<void(std::size_t)> on_settle = [](std::size_t) {};

    // Guards the records below, which the loop's thread writes while a test may be counting
    // settles from its own.
    std::mutex m;
    std::vector<std::uint64_t> at;
    std::size_t announced = 0;
    std::vector<std::size_t> rested;  // the settles that were followed by a rest
    std::stop_source stop;

    template <class T>
    static const T& nth(const std::vector<T>& v, std::size_t i) {
        // Clamps to the last entry: with three states, settle 5 asks for index 4 and gets index 2.
        // An empty vector would make size() - 1 wrap round and read out of bounds.
        return v[std::min(i, v.size() - 1)];
    }
    std::size_t count() {
        std::lock_guard g(m);
        return at.size();
    }
    // The callbacks share one index, the number of settles so far minus one, so after settle 3
    // they all answer from entry 2. Settings are also asked for before the first settle, where
    // subtracting would wrap, hence the special case. Entry 0 therefore serves twice: before the
    // first settle and after it.
    watch::Engine engine() {
        return {
            [this] {
                std::size_t n;
                {
                    std::lock_guard g(m);
                    at.push_back(clock.now_ms());
                    n = at.size();
                }
                // Called with the lock released, because a callback that used count() would
                // otherwise deadlock on the same mutex.
                on_settle(n);
                // The stop is asked for from inside the settle, which still returns its state. The
                // loop therefore announces the last settle as well, and six settles give six
                // announcements.
                if (n >= settles) stop.request_stop();
                return nth(states, n - 1);
            },
            // Before the first settle: the settings it will start from.
            [this] { return nth(settings, count() == 0 ? 0 : count() - 1); },
            [this] { return nth(rechecks, count() - 1); },
            [this] {
                std::lock_guard g(m);
                rested.push_back(at.size());
            },
        };
    }
    // The gaps between settles, in ms.
    std::vector<std::uint64_t> gaps() {
        // Settles at 0, 5,000 and 15,000 give 5,000 and 10,000. There is one gap fewer than
        // settles, and none at all for zero or one.
        std::lock_guard g(m);
        std::vector<std::uint64_t> out;
        for (std::size_t i = 1; i < at.size(); ++i) out.push_back(at[i] - at[i - 1]);
        return out;
    }
    // Runs the loop on the calling thread until it ends. Without a factory each attempt to watch
    // fails, so no file event can disturb the timing.
    void run(watch::MakeWatcher make = nullptr) {
        if (!make)
            make = [](const fs::path&,
                      watch::WakeSender) -> std::expected<watch::Watcher, std::string> {
                return std::unexpected("no watcher here");
            };
        auto [sender, receiver] = watch::wake_channel();
        watch::run(
            clock, engine(),
            [this] {
                std::lock_guard g(m);
                ++announced;
            },
            sender, std::move(receiver), make, stop.get_token());
    }
};

TEST(WakeChannel, ClosesWhenEitherSideGoes) {
    SystemClock clock;
    {
        auto [sender, receiver] = watch::wake_channel();
        // A deadline of 0 has long passed on the system clock, so this only looks for a message
        // and does not wait.
        EXPECT_EQ(receiver.receive_until(clock, 0), Got::deadline);
        EXPECT_TRUE(sender.wake());
        EXPECT_TRUE(sender.wake());
        sender.close();
        EXPECT_FALSE(sender.wake()) << "nothing is sent once closed";
        // Closing stops new messages but keeps the queued ones. Both wakes come out before closed
        // is reported.
        EXPECT_EQ(receiver.receive_until(clock, 0), Got::wake) << "what was sent is still there";
        EXPECT_EQ(receiver.receive_until(clock, 0), Got::wake);
        EXPECT_EQ(receiver.receive_until(clock, 0), Got::closed);
    }
    {
        auto [sender, receiver] = watch::wake_channel();
        { auto gone = std::move(receiver); }
        EXPECT_TRUE(sender.closed());
        EXPECT_FALSE(sender.wake());
    }
    {
        // The channel counts its senders: moving one away leaves the copy, so the receiver merely
        // times out. Only when the copy goes too does it report closed.
        auto ends = watch::wake_channel();
        auto copy = ends.first;
        { auto gone = std::move(ends.first); }
        EXPECT_EQ(ends.second.receive_until(clock, 0), Got::deadline) << "a sender is left";
        { auto gone = std::move(copy); }
        EXPECT_EQ(ends.second.receive_until(clock, 0), Got::closed);
    }
}

TEST(WatchLoop, WaitChosenFromTheStateOfEachSettle) {
    FakeClock clock;
    const std::uint64_t start = clock.now_ms();
    // Each gap belongs to the settle before it. "off" and "paused" wait a day, and "idle" without
    // a recheck waits five minutes. The fourth settle, "syncing", takes its recheck of 500 and the
    // fifth, "idle", takes 3,000. The sixth ends the run.
    Pair pair{clock, {"off", "paused", "idle", "syncing", "idle", "idle"}};
    // recheck answers by settle: none gives the idle wait.
    pair.rechecks = {std::nullopt, std::nullopt, std::nullopt, 500, 3000, std::nullopt};
    pair.settles = 6;
    on_fake_clock(clock, [&] { pair.run(); });
    ASSERT_EQ(pair.count(), 6u);
    EXPECT_EQ(pair.at[0], start) << "the first settle does not wait";
    EXPECT_EQ(pair.gaps(),
              (std::vector<std::uint64_t>{86'400'000, 86'400'000, 300'000, 500, 3'000}));
    EXPECT_EQ(pair.announced, 6u);
}

TEST(WatchLoop, RestsOnlyAfterASettleThatEndedIdle) {
    FakeClock clock;
    Pair pair{clock, {"idle", "syncing", "error", "off", "paused", "idle"}};
    // A single short recheck that repeats for every settle.
    pair.rechecks = {1000};
    pair.settles = 6;
    on_fake_clock(clock, [&] { pair.run(); });
    ASSERT_EQ(pair.count(), 6u);
    // The numbers are settle counts, so only the first and the last settle, the two idle ones,
    // were followed by a rest. The last one rests even though the stop was already requested
    // during it.
    EXPECT_EQ(pair.rested, (std::vector<std::size_t>{1, 6}));
}

TEST(WatchLoop, FailuresBackOffUpToFiveMinutesAndASuccessResetsIt) {
    FakeClock clock;
    Pair pair{clock, {}};
    // Nine failures double the wait from 5,000 up to 160,000; the next doubling would be 320,000
    // and is cut to 300,000, which then holds. The tenth gap is also 300,000, but as the ordinary
    // wait after "idle". That success resets the series, so the following error waits 5,000 again.
    pair.states.assign(9, "error");
    pair.states.insert(pair.states.end(), {"idle", "error", "error"});
    pair.settles = pair.states.size();
    on_fake_clock(clock, [&] { pair.run(); });
    EXPECT_EQ(pair.gaps(),
              (std::vector<std::uint64_t>{5'000, 10'000, 20'000, 40'000, 80'000, 160'000, 300'000,
                                          300'000, 300'000, 300'000, 5'000}));
}

// The loop parked on the clock with exactly this deadline.
bool parked_until(FakeClock& clock, std::uint64_t deadline) {
    // Tests call this before they move the clock. A wake is handled on another thread, and
    // advancing before the loop had taken it and parked again would make the recorded times depend
    // on scheduling.
    return eventually([&] { return clock.sleepers() == 1 && clock.next_deadline() == deadline; });
}

// Runs the loop on its own thread while the test moves the clock and sends wakes by hand. The
// thread uses the members declared before it, so it is started in the constructor's body, once
// they are all built.
struct HandFed {
    FakeClock clock;
    Pair pair{clock, {"idle"}};
    std::pair<watch::WakeSender, watch::WakeReceiver> ends = watch::wake_channel();
    // A separate copy for the test's thread, since the loop's thread works with the pair of ends
    // itself.
    watch::WakeSender sender = ends.first;
    std::jthread loop;
    // Read before the constructor's body starts the loop, so it is also the time of the first
    // settle.
    std::uint64_t start = clock.now_ms();

    HandFed() {
        loop = std::jthread([this] {
            watch::run(
                clock, pair.engine(), [] {}, ends.first, std::move(ends.second),
                [](const fs::path&,
                   watch::WakeSender) -> std::expected<watch::Watcher, std::string> {
                    return std::unexpected("none");
                },
                pair.stop.get_token());
        });
    }
    ~HandFed() {
        // The loop listens to the pair's own stop source, not to the one inside the jthread.
        // Without this request the join would wait forever.
        pair.stop.request_stop();
        loop.join();
    }
};

TEST(WatchLoop, OneWakeSettlesAfterQuietTime) {
    HandFed f;
    ASSERT_TRUE(parked_until(f.clock, f.start + 300'000));
    f.clock.advance(1'000);
    f.sender.wake();
    // The wake replaces the five-minute deadline with 700 ms of quiet, counted from the wake at
    // 1,000.
    ASSERT_TRUE(parked_until(f.clock, f.start + 1'000 + 700));
    EXPECT_EQ(f.pair.count(), 1u);
    f.clock.advance(700);
    ASSERT_TRUE(eventually([&] { return f.pair.count() == 2; }));
    EXPECT_EQ(f.pair.at[1], f.start + 1'700);
}

TEST(WatchLoop, SteadyWakesSettleOnceMoreThanFourWholeSecondsPassed) {
    HandFed f;
    ASSERT_TRUE(parked_until(f.clock, f.start + 300'000));
    f.sender.wake();
    // Wakes come every 500 ms, sooner than the 700 ms of quiet, so each one pushes the deadline
    // on: the wake at 500 moves it from 700 to 1,200. Quiet time alone would never let this burst
    // settle.
    for (std::uint64_t t = 500; t <= 4'500; t += 500) {
        ASSERT_TRUE(parked_until(f.clock, f.start + t - 500 + 700)) << t;
        f.clock.advance(500);
        f.sender.wake();
    }
    ASSERT_TRUE(parked_until(f.clock, f.start + 4'500 + 700));
    EXPECT_EQ(f.pair.count(), 1u) << "4.5 s are four whole seconds";
    // At 5,000 five whole seconds have passed since the burst began, which is more than four. This
    // wake settles at once, without waiting until 5,700.
    f.clock.advance(500);
    f.sender.wake();
    ASSERT_TRUE(eventually([&] { return f.pair.count() == 2; }));
    EXPECT_EQ(f.pair.at[1], f.start + 5'000);
    // The next message starts a new burst.
    ASSERT_TRUE(parked_until(f.clock, f.start + 5'000 + 300'000));
    f.clock.advance(500);
    f.sender.wake();
    ASSERT_TRUE(parked_until(f.clock, f.start + 5'500 + 700));
    f.clock.advance(700);
    ASSERT_TRUE(eventually([&] { return f.pair.count() == 3; }));
    EXPECT_EQ(f.pair.at[2], f.start + 6'200);
}

TEST(WatchLoop, ClosedChannelEndsTheLoop) {
    FakeClock clock;
    Pair pair{clock, {"idle"}};
    auto [sender, receiver] = watch::wake_channel();
    // The callback holds its own sender and closes the channel during the third settle. No stop
    // token is passed and no settle limit is set, so the closed channel is what ends this loop.
    pair.on_settle = [&, s = sender](std::size_t n) {
        if (n == 3) s.close();
    };
    on_fake_clock(clock, [&] {
        watch::run(
            clock, pair.engine(), [] {}, sender, std::move(receiver),
            [](const fs::path&, watch::WakeSender) -> std::expected<watch::Watcher, std::string> {
                return std::unexpected("none");
            });
    });
    EXPECT_EQ(pair.count(), 3u);
}

class WatchFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() /
                ("watch-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        // Only "a" and "b" are made; tests use "missing" as a folder that cannot be watched.
        fs::create_directories(base_ / "a");
        fs::create_directories(base_ / "b");
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path base_;
};

// Which folders the loop built watchers for, by the settles done before: the
// first is watched before its first scan, so nothing made during it is missed.
TEST_F(WatchFolders, WatcherFollowsTheSettings) {
    FakeClock clock;
    Pair pair{clock, {"idle"}};
    const fs::path a = base_ / "a", b = base_ / "b", missing = base_ / "missing";
    auto at = [](fs::path p, bool paused = false) {
        return std::optional<watch::Settings>(watch::Settings{std::move(p), paused});
    };
    // Entry i holds the settings seen after settle i + 1. The pause after settle 3 gives up the
    // watcher, so "a" is built again after settle 4 although its path is the same. Settle 5
    // switches to "b", settle 6 has no pair, and settle 7 returns to "a". The missing folder fails
    // and is tried again, twice between settles 8 and 9 and once after 9.
    pair.settings = {at(a),        at(a), at(a, true), at(a),      at(b),
                     std::nullopt, at(a), at(missing), at(missing)};
    pair.settles = pair.settings.size();
    std::vector<std::pair<std::size_t, std::string>> built;
    on_fake_clock(clock, [&] {
        pair.run([&](const fs::path& p, watch::WakeSender s) {
            // Noted before the attempt, so failed builds are listed too.
            built.emplace_back(pair.count(), p.filename().string());
            return watch::watch(p, std::move(s), ignored);
        });
    });
    EXPECT_EQ(built, (std::vector<std::pair<std::size_t, std::string>>{
                         {0, "a"},
                         {4, "a"},
                         {5, "b"},
                         {7, "a"},
                         {8, "missing"},
                         {8, "missing"},
                         {9, "missing"}}));
}

TEST_F(WatchFolders, WatcherOfADeletedFolderIsBuiltAgain) {
    FakeClock clock;
    Pair pair{clock, {"idle"}};
    pair.settings = {watch::Settings{base_ / "a"}};
    pair.settles = 3;
    // Does not own the watcher, which is handed to the loop. It is read only during a settle,
    // while the loop still holds that watcher.
    ridez_desktop::fswatch::Watcher* last = nullptr;
    int builds = 0;
    pair.on_settle = [&](std::size_t n) {
        if (n != 2) return;
        // The folder is back under the same path when the settle ends, so neither the settings nor
        // a missing folder can explain the second build, only the dead watcher.
        fs::remove_all(base_ / "a");
        fs::create_directories(base_ / "a");
        // Waits for the watcher's own thread to notice the removal. Otherwise the loop might look
        // too early and still find it alive.
        ASSERT_TRUE(eventually([&] { return !last->alive(); }));
    };
    on_fake_clock(clock, [&] {
        pair.run([&](const fs::path& p, watch::WakeSender s) {
            ++builds;
            auto w = watch::watch(p, std::move(s), ignored);
            if (w) last = w->get();
            return w;
        });
    });
    EXPECT_EQ(builds, 2);
}

TEST(WatchHandler, WakesUnlessEveryNameIsIgnored) {
    using ridez_desktop::fswatch::Event;
    struct Row {
        const char* name;
        std::expected<Event, std::string> event;
        bool wakes;
    };
    auto paths = [](std::initializer_list<const char*> ps) {
        Event e;
        for (const char* p : ps) e.paths.emplace_back(p);
        return std::expected<Event, std::string>(e);
    };
    // One name that is not ignored is enough to wake, wherever it stands in the list. An error or
    // an empty list names nothing that could be ruled out, so both wake. A path ending in a slash
    // has an empty last component, which is not an ignored name either.
    const Row rows[] = {
        {"an error", std::unexpected("lost"), true},
        {"no paths", paths({}), true},
        {"an ordinary name", paths({"/r/a.txt"}), true},
        {"an ignored name", paths({"/r/a.swp"}), false},
        {"ignored names only", paths({"/r/.qel-move-1", "/r/b.qel-part"}), false},
        {"ignored then ordinary", paths({"/r/a.swp", "/r/a.txt"}), true},
        {"ordinary then ignored", paths({"/r/a.txt", "/r/a.swp"}), true},
        {"no last component", paths({"/r/a.swp", "/r/"}), true},
        {"not UTF-8, ignored", paths({"/r/\xff.swp"}), false},
    };
    for (const auto& row : rows) {
        auto [sender, receiver] = watch::wake_channel();
        watch::handle(row.event, sender, ignored);
        SystemClock clock;
        // The handler ran on this thread, so its message is already queued and a look without
        // waiting is enough.
        EXPECT_EQ(receiver.receive_until(clock, 0) == Got::wake, row.wakes) << row.name;
    }
}

// Takes every message that is already there.
std::size_t drain(watch::WakeReceiver& receiver) {
    SystemClock clock;
    std::size_t n = 0;
    while (receiver.receive_until(clock, 0) == Got::wake) ++n;
    // Ends on a passed deadline as well as on a closed channel, so it never blocks.
    return n;
}

TEST_F(WatchFolders, IgnoredNamesDoNotWake) {
    auto [sender, receiver] = watch::wake_channel();
    auto w = watch::watch(base_ / "a", sender, ignored);
    ASSERT_TRUE(w) << w.error();
    std::ofstream(base_ / "a" / "x.swp") << "x";
    // Both ends of this rename are ignored names, so it must stay silent, unlike the rename at the
    // end of the test.
    fs::rename(base_ / "a" / "x.swp", base_ / "a" / "y.swp");
    fs::create_directories(base_ / "a" / ".qel-move-1");
    fs::remove(base_ / "a" / ".qel-move-1");
    // One event, after all the others: once it woke, they were all handled.
    fs::create_directory(base_ / "a" / "sentinel");
    SystemClock clock;
    // The 20 seconds are only an upper limit; the wait ends as soon as the sentinel's event
    // arrives.
    EXPECT_EQ(receiver.receive_until(clock, clock.now_ms() + 20'000), Got::wake);
    EXPECT_EQ(drain(receiver), 0u);
    // A rename from an ignored name to an ordinary one wakes.
    std::ofstream(base_ / "a" / "z.swp") << "x";
    fs::rename(base_ / "a" / "z.swp", base_ / "a" / "z.txt");
    EXPECT_EQ(receiver.receive_until(clock, clock.now_ms() + 20'000), Got::wake);
}

TEST_F(WatchFolders, HandlerNeverWaitsForTheLoop) {
    auto [sender, receiver] = watch::wake_channel();
    auto w = watch::watch(base_ / "a", sender, ignored);
    ASSERT_TRUE(w) << w.error();
    // Nobody receives while 2,000 files come: every event is still handled.
    constexpr std::size_t files = 2'000;
    for (std::size_t i = 0; i < files; ++i) std::ofstream(base_ / "a" / std::to_string(i)) << "x";
    std::size_t woke = 0;
    // Draining removes the messages, so the sum is carried from one poll to the next. It may pass
    // 2,000, because creating and writing one file can raise several events.
    EXPECT_TRUE(eventually([&] { return (woke += drain(receiver)) >= files; }));
    // With the loop gone the handler drops its messages and goes on.
    auto [closed_sender, closed_receiver] = watch::wake_channel();
    { auto gone = std::move(closed_receiver); }
    auto orphan = watch::watch(base_ / "b", closed_sender, ignored);
    ASSERT_TRUE(orphan) << orphan.error();
    for (std::size_t i = 0; i < 100; ++i) std::ofstream(base_ / "b" / std::to_string(i)) << "x";
    std::ofstream(base_ / "a" / "sentinel") << "x";
    EXPECT_TRUE(eventually([&] { return drain(receiver) > 0; }));
    orphan->reset();
}

TEST_F(WatchFolders, SetUpErrorIsText) {
    auto [sender, receiver] = watch::wake_channel();
    auto w = watch::watch(base_ / "missing", sender, ignored);
    ASSERT_FALSE(w);
    // The text has to name the folder that could not be watched.
    EXPECT_NE(w.error().find("missing"), std::string::npos) << w.error();
}

}  // namespace watch_test_unit
