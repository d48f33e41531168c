// The notice sender's loop on a fake clock: it sends what is due when it
// starts, sleeps until the earliest due time, wakes when an item joins a
// batch, and ends at its stop request wherever it waits.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "lanes/clock.hpp"
#include "notify/batching.hpp"
#include "notify/notifications.hpp"
#include "notify/sending.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/notices/sender.hpp"
#include "shell/page_fixture.hpp"

namespace notice_sender_test_unit {
namespace {

namespace core = kovra_ridez_core;
namespace notify = ridez_desktop::notify;
namespace lanes = ridez_desktop::lanes;
namespace sender = ridez_desktop::notify::sender;
using kovra_ridez::shell::notices::run_sender;
using kovra_ridez::shell::notices::SenderLoop;

constexpr std::uint64_t t = 1'700'000'000'000;

core::Id id(std::uint8_t n) {
    core::Id out{};
    out.fill(n);
    return out;
}

sender::Target trip() {
    return sender::Target{id(2), std::nullopt, 2, "Trip",
                          std::pair{id(4), std::string("Day 1")}, id(5)};
}

struct Sent {
    std::uint64_t at;
    sender::Due due;
};

class NoticeSender : public ::testing::Test {
  protected:
    void SetUp() override {
        loop.send_due = [this](std::stop_token) {
            const std::uint64_t now = clock.now_ms();
            auto due = notices.update(
                [&](notify::Kept& k) { return sender::take_due(k.batches, now, "bob"); });
            std::lock_guard lock(sent_m);
            ++passes;
            for (auto& d : due) sent.push_back({now, std::move(d)});
        };
        loop.next_due = [this] { return notify::next_due(notices); };
        loop.wake = &notices.wake();
        loop.clock = &clock;
    }
    void TearDown() override {
        if (task.joinable()) {
            task.request_stop();
            task.join();
        }
    }

    void start() {
        task = std::jthread([this](std::stop_token stop) { run_sender(loop, stop); });
    }

    // Waits (in real time, only as a guard against a hang) until the sender
    // sleeps on what the batches call for: the earliest due time, or the wake
    // signal alone when nothing is open.
    void settle() {
        for (int i = 0; i < 20'000; ++i) {
            const auto due = notify::next_due(notices);
            if (!due ? notices.wake().waiting() == 1 && clock.sleepers() == 0
                     : *due > clock.now_ms() && clock.sleepers() == 1 &&
                           clock.next_deadline() == *due && notices.wake().waiting() == 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the sender did not settle";
    }

    void to(std::uint64_t at) {
        if (at > clock.now_ms()) clock.advance(at - clock.now_ms());
        settle();
    }

    void add_photo(std::uint64_t at, const std::string& name = "a.jpg") {
        to(at);
        notify::added(notices, clock.now_ms(), trip(), sender::ItemClass::Photo, name,
                      sender::Change::Added);
        settle();
    }

    std::vector<Sent> sends() {
        std::lock_guard lock(sent_m);
        return sent;
    }

    lanes::FakeClock clock{t};
    notify::Notifications notices =
        notify::Notifications::open("/nonexistent-notice-sender", "acc", std::nullopt, id(1));
    SenderLoop loop;
    std::mutex sent_m;
    std::vector<Sent> sent;
    int passes = 0;
    std::jthread task;
};

TEST_F(NoticeSender, PhotosSecondsApartGoOutOnceTwentySecondsAfterTheLast) {
    start();
    add_photo(t);
    add_photo(t + 2'000);
    add_photo(t + 5'000);
    to(t + 24'999);
    EXPECT_TRUE(sends().empty());
    to(t + 25'000);
    const auto out = sends();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].at, t + 25'000);
    EXPECT_EQ(out[0].due.seq, 1u);
    EXPECT_EQ(out[0].due.body.photos, 3u);
    EXPECT_EQ(out[0].due.body.item_name, std::nullopt);
    // Nothing open: the sender sleeps on the wake signal alone.
    to(t + 3'600'000);
    EXPECT_EQ(sends().size(), 1u);
}

TEST_F(NoticeSender, ABusyShareGoesOutEveryTwoMinutesUnderOneBatch) {
    start();
    for (std::uint64_t s = 0; s < 300; s += 10) add_photo(t + s * 1'000);
    while (const auto due = notify::next_due(notices)) to(*due);
    const auto out = sends();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].at, t + 120'000);
    EXPECT_EQ(out[1].at, t + 240'000);
    EXPECT_EQ(out[2].at, t + 310'000);
    for (std::size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].due.batch, out[0].due.batch);
        EXPECT_EQ(out[i].due.seq, i + 1);
    }
    EXPECT_EQ(out[2].due.body.photos, 30u);
}

TEST_F(NoticeSender, ALateItemOpensANewBatchAndTenMinutesExactlyJoins) {
    start();
    add_photo(t);
    to(t + 20'000);
    add_photo(t + 600'000);  // exactly 10 minutes after the last item
    to(t + 620'000);
    add_photo(t + 1'200'001);  // 10 minutes and 1 ms
    to(t + 1'220'001);
    const auto out = sends();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].due.batch, out[0].due.batch);
    EXPECT_EQ(out[1].due.seq, 2u);
    EXPECT_EQ(out[1].due.body.photos, 2u);
    EXPECT_NE(out[2].due.batch, out[0].due.batch);
    EXPECT_EQ(out[2].due.seq, 1u);
    EXPECT_EQ(out[2].due.body.photos, 1u);
    EXPECT_EQ(out[2].due.body.item_name, "a.jpg");
}

TEST_F(NoticeSender, WhatWasDueBeforeTheStartGoesOutAtOnce) {
    notify::added(notices, t - 60'000, trip(), sender::ItemClass::Video, "v.mov",
                  sender::Change::Added);
    start();
    settle();
    const auto out = sends();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].at, t);
    EXPECT_EQ(out[0].due.body.videos, 1u);
}

TEST_F(NoticeSender, AStopEndsEveryWait) {
    // On the wake signal alone.
    start();
    settle();
    task.request_stop();
    task.join();
    // On a due time that the fake clock never reaches.
    notify::added(notices, t, trip(), sender::ItemClass::Photo, "a.jpg", sender::Change::Added);
    start();
    settle();
    ASSERT_EQ(clock.sleepers(), 1u);
    task.request_stop();
    task.join();
    EXPECT_TRUE(sends().empty());
}

// The program's own sender: started when the account is ready, it takes a
// batch once it is due; signing out stops it with the other tasks.
class ReadySender : public shell_test::ShellTest {};

TEST_F(ReadySender, StartsAtReadyAndStopsAtSignOut) {
    shell_test::Computer here;
    auto page = start(here);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    const auto session = shell_test::session_of(*page->shell());
    ASSERT_TRUE(session);
    // A share nobody knows: the batch is taken and goes to nobody.
    notify::added(*session, trip(), sender::ItemClass::Photo, "a.jpg", sender::Change::Added);
    const auto taken = [&] {
        const auto kept = session->notifications().kept();
        return kept.batches.list.size() == 1 && kept.batches.list[0].seq == 1;
    };
    EXPECT_FALSE(taken());
    clock->sleep(20'000, {});
    EXPECT_TRUE(shell_test::eventually(taken));
    EXPECT_FALSE(session->notifications().kept().batches.list[0].open());

    EXPECT_EQ(kovra_ridez::shell::commands::sign_out(*page->shell()).stage, "signed-out");
    EXPECT_EQ(page->shell()->kept(), 0u);
}

}  // namespace
}  // namespace notice_sender_test_unit
