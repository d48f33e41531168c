#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/lanes/eventually.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "events/events.hpp"

namespace stream_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::events;
using kovra_ridez_core::Bytes;
using ridez_desktop::testing::eventually;
namespace support = ridez_desktop::testing;

namespace {

struct Attempt {
    std::optional<OpenError> error;
    support::Answer answer;
};

Attempt answer(std::uint16_t status, std::optional<std::string> retry_after = {}) {
    Attempt a{{}, support::Answer::of(status)};
    if (retry_after) a.answer.headers.emplace_back("retry-after", *retry_after);
    return a;
}
Attempt stream(const std::vector<std::string>& pieces, bool fail_at_end = false) {
    Attempt a{{}, support::Answer::of(200)};
    for (const auto& p : pieces) a.answer.pieces.push_back(kovra_ridez_core::to_bytes(p));
    a.answer.body_fails = fail_at_end;
    return a;
}
Attempt failure(OpenError e) {
    return Attempt{e, {}};
}

class ScriptedApi final : public StreamApi {
  public:
    explicit ScriptedApi(std::vector<Attempt> script) : script_(script.begin(), script.end()) {}

    std::expected<net::HttpResponse, OpenError> open_stream(std::stop_token stop) override {
        Attempt a;
        {
            std::unique_lock lock(m_);
            ++opened_;
            // Out of script: hang like a server that never answers, until stopped.
            if (!cv_.wait(lock, stop, [&] { return !script_.empty(); }))
                return std::unexpected(OpenError::Other);
            a = std::move(script_.front());
            script_.pop_front();
        }
        if (a.error) return std::unexpected(*a.error);
        return support::respond(std::move(a.answer));
    }
    void invalidate_assertion() override {
        std::lock_guard g(m_);
        ++invalidated_;
    }
    lanes::Clock& clock() override { return clock_; }

    int invalidated() {
        std::lock_guard g(m_);
        return invalidated_;
    }
    int opened() {
        std::lock_guard g(m_);
        return opened_;
    }

    lanes::FakeClock clock_;

  private:
    std::mutex m_;
    std::condition_variable_any cv_;
    std::deque<Attempt> script_;
    int invalidated_ = 0;
    int opened_ = 0;
};

// Runs the stream task over a script; the test steps it through its sleeps.
class StreamTest : public ::testing::Test {
  protected:
    void start(std::vector<Attempt> script) {
        api_ = std::make_shared<ScriptedApi>(std::move(script));
        channel_ = std::make_shared<lanes::Channel<RidezEvent>>(32);
        lanes::Sender<RidezEvent> tx(channel_);
        rx_.emplace(channel_);
        task_ = std::jthread([api = api_, tx = std::move(tx)](std::stop_token st) mutable {
            run(api, std::move(tx), st);
        });
    }

    // Waits until the task sleeps and gives the length of that sleep. What the
    // task sent before it is in the channel by then.
    std::uint64_t parked() {
        EXPECT_TRUE(api_->clock_.wait_for_sleepers(1));
        return api_->clock_.next_deadline() - api_->clock_.now_ms();
    }
    // Ends the sleep the task is in.
    void resume() { EXPECT_TRUE(api_->clock_.advance_to_next()); }
    // The length of the next sleep, which is then ended.
    std::uint64_t wake() {
        auto ms = parked();
        resume();
        return ms;
    }

    std::vector<RidezEvent> drain() {
        std::vector<RidezEvent> out;
        while (auto ev = rx_->try_receive()) out.push_back(std::move(*ev));
        return out;
    }

    std::shared_ptr<ScriptedApi> api_;
    std::shared_ptr<lanes::Channel<RidezEvent>> channel_;  // seen from outside
    std::optional<lanes::Receiver<RidezEvent>> rx_;
    std::jthread task_;
};

const RidezEvent connected{RidezEvent::Connected{}};
const RidezEvent session_gone{RidezEvent::SessionGone{}};
const RidezEvent forbidden{RidezEvent::Forbidden{}};

}  // namespace

TEST_F(StreamTest, EventsFollowConnectedAndAnEndedStreamWaitsTheJitteredBase) {
    start({stream({"event: change\ndata: {\"la", "st\":7}\n\n: keep-alive\n"}),
           stream({"event: devices\r\ndata: {\"seq\":2}\r\n\r\n"})});
    auto first = parked();
    EXPECT_GE(first, 3750u);
    EXPECT_LE(first, 5000u);
    EXPECT_EQ(drain(), (std::vector<RidezEvent>{connected, RidezEvent{RidezEvent::Change{7}}}));
    resume();
    parked();
    EXPECT_EQ(drain(), (std::vector<RidezEvent>{connected, RidezEvent{RidezEvent::Devices{2}}}));
}

TEST_F(StreamTest, BackOffGrowsWithFailuresAndResetsAfterAnEndedStream) {
    start({failure(OpenError::Other), stream({"data: x\n"}, true), answer(500), answer(502),
           stream({}), failure(OpenError::Other)});
    struct Range {
        std::uint64_t lo, hi;
    };
    // Accepted then broken still counts as a failure.
    const Range want[] = {{7500, 10'000},   {15'000, 20'000}, {30'000, 40'000},
                          {60'000, 80'000}, {3750, 5000},     {7500, 10'000}};
    for (const auto& r : want) {
        auto ms = wake();
        EXPECT_GE(ms, r.lo);
        EXPECT_LE(ms, r.hi);
    }
}

TEST_F(StreamTest, RetryFieldSetsTheBaseWithinItsLimits) {
    start({stream({"retry: 500\n"}), stream({"retry: 999999\n"}), stream({"retry: 5s\nretry:\n"}),
           failure(OpenError::Other)});
    auto a = wake();  // base 1000
    EXPECT_GE(a, 750u);
    EXPECT_LE(a, 1000u);
    auto b = wake();  // base 300,000
    EXPECT_GE(b, 225'000u);
    EXPECT_LE(b, 300'000u);
    auto c = wake();  // unchanged
    EXPECT_GE(c, 225'000u);
    auto d = wake();  // one failure on a base of 300,000: held at the cap
    EXPECT_GE(d, 225'000u);
    EXPECT_LE(d, 300'000u);
}

TEST_F(StreamTest, ThirdUnauthorisedInARowEndsTheSession) {
    start({answer(401), failure(OpenError::SessionGone), answer(401), answer(401), stream({}),
           answer(401)});
    // What each attempt sends, read while the task sleeps after it.
    const std::vector<std::vector<RidezEvent>> sent = {
        {}, {}, {session_gone}, {session_gone}, {connected}, {},
    };
    const int invalidated[] = {1, 2, 3, 4, 4, 5};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        parked();
        EXPECT_EQ(drain(), sent[i]) << i;
        EXPECT_EQ(api_->invalidated(), invalidated[i]) << i;
        resume();
    }
}

TEST_F(StreamTest, ForbiddenIsSentAndTheTaskKeepsTrying) {
    start({answer(403), stream({})});
    parked();
    EXPECT_EQ(drain(), std::vector<RidezEvent>{forbidden});
    resume();
    parked();
    EXPECT_EQ(drain(), std::vector<RidezEvent>{connected});
    EXPECT_EQ(api_->invalidated(), 0);
}

TEST_F(StreamTest, RetryAfterLengthensTheWaitUpToAnHour) {
    start({failure(OpenError::Other), answer(503, "60"), failure(OpenError::Other),
           answer(503, "1"), failure(OpenError::Other), answer(429, "7200"),
           answer(503, "Wed, 21 Oct 2015 07:28:00 GMT")});
    wake();
    EXPECT_EQ(wake(), 60'000u);  // more than the back-off of at most 20,000 ms
    wake();
    auto back_off = wake();  // fourth failure: 60,000 to 80,000, more than 1 s
    EXPECT_GE(back_off, 60'000u);
    EXPECT_LE(back_off, 80'000u);
    wake();
    EXPECT_EQ(wake(), 3'600'000u);  // capped at an hour
    auto date = wake();             // a date is not a number: the back-off alone
    EXPECT_LE(date, 300'000u);
}

TEST_F(StreamTest, ALineTooLongEndsTheConnectionAsNoAnswer) {
    const std::string longest(LineReader::max_line - 1, 'x');
    start({stream({": " + longest.substr(1) + "\n", "event: change\ndata: {\"last\":1}\n\n"}),
           stream({"event: change\ndata: {\"last\":2}\n\n:" + longest, "y\n"})});
    auto ended = wake();
    EXPECT_LE(ended, 5000u);
    auto broken = parked();
    EXPECT_GE(broken, 7500u);
    EXPECT_EQ(drain(), (std::vector<RidezEvent>{connected, RidezEvent{RidezEvent::Change{1}},
                                                connected, RidezEvent{RidezEvent::Change{2}}}));
}

TEST_F(StreamTest, AnEventOverSixtyFourKiBOfDataEndsTheConnectionAsNoAnswer) {
    // {"last":n}, a line feed, then blanks up to `size` bytes of data.
    auto event = [](int n, std::size_t size) {
        std::string first = "{\"last\":" + std::to_string(n) + "}";
        return "event: change\ndata: " + first +
               "\ndata: " + std::string(size - first.size() - 1, ' ') + "\n\n";
    };
    // Many short data lines add up the same way.
    std::string lines = "event: change\n";
    for (std::size_t i = 0; i <= SseParser::max_data + 1; ++i) lines += "data:\n";
    start({stream({event(1, SseParser::max_data)}),
           stream({event(2, SseParser::max_data + 1), event(3, 20)}),
           stream({lines + "\n", event(4, 20)})});
    EXPECT_LE(wake(), 5000u);     // the largest event is read; the stream ended
    EXPECT_GE(wake(), 7500u);     // one byte more: no answer
    EXPECT_GE(parked(), 15000u);  // and again, with the failure count at two
    EXPECT_EQ(drain(), (std::vector<RidezEvent>{connected, RidezEvent{RidezEvent::Change{1}},
                                                connected, connected}));
}

TEST_F(StreamTest, AFullChannelHoldsTheReaderBack) {
    std::string many;
    for (int i = 1; i <= 40; ++i)
        many += "event: change\ndata: {\"last\":" + std::to_string(i) + "}\n\n";
    start({stream({many})});
    // Connected and 31 changes fill the 32 places; the task waits for room
    // with the 32nd change in hand, not sleeping.
    ASSERT_TRUE(eventually([&] { return channel_->waiting_senders() == 1; }));
    EXPECT_EQ(channel_->size(), 32u);
    EXPECT_EQ(api_->clock_.sleepers(), 0u);
    std::vector<std::uint64_t> lasts;
    for (int i = 0; i < 41; ++i) {
        auto ev = rx_->receive();
        ASSERT_TRUE(ev);
        if (auto* c = std::get_if<RidezEvent::Change>(&ev->value)) lasts.push_back(c->last);
    }
    EXPECT_EQ(lasts.size(), 40u);
    EXPECT_EQ(lasts.back(), 40u);
    EXPECT_LE(parked(), 5000u);
}

TEST_F(StreamTest, TheTaskEndsWhenTheReceivingEndIsGone) {
    start({stream({"event: change\ndata: {\"last\":1}\n\n"}), stream({})});
    parked();
    rx_.reset();
    api_->clock_.advance_to_next();
    task_.join();
    EXPECT_EQ(api_->opened(), 1);
}

TEST_F(StreamTest, AStopRequestEndsTheTaskWhileItSleepsOrWaits) {
    start({failure(OpenError::Other)});
    parked();
    task_.request_stop();
    task_.join();

    start({});  // waiting for an answer that never comes
    ASSERT_TRUE(eventually([&] { return api_->opened() == 1; }));
    task_.request_stop();
    task_.join();
}

}  // namespace stream_test_unit
