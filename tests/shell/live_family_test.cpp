// The live loop's family follow-up against the loopback test server, on an
// account made ready through the account commands: which events refresh the
// family, what the page is told, and that refreshes never overlap.
#include <chrono>
#include <thread>

#include "family/notices.hpp"
#include "family/refresh.hpp"
#include "session/session.hpp"
#include "shell/commands/account.hpp"
#include "shell/live.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::live_family_test_unit {
namespace {

namespace live = shell::live;
using events::RidezEvent;

class LiveFamily : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (HasFatalFailure()) return;
        page = start(here);
        sign_up_ready(page);
        if (HasFatalFailure()) return;
        auto shell = page->shell();
        // The loop's own start steps end before the test's reactions begin.
        std::vector<std::jthread> stopped;
        shell->stop_background(&stopped);
        for (auto& t : stopped) t.join();
        {
            std::lock_guard g(shell->phase_m);
            session = std::get<phase::Ready>(shell->phase).session;
        }
        page->clear();
        (void)requests();
    }

    std::vector<Json> family_events() {
        std::vector<Json> out;
        for (const auto& e : page->events())
            if (e.name == "family") out.push_back(e.payload);
        return out;
    }

    std::size_t family_reads() {
        const auto seen = requests();
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), "GET /v1/family"));
    }

    // Waits (a bounded while) until the server's hold of the family read
    // reports what `ready` looks for.
    Json hold_until(const std::function<bool(const Json&)>& ready) {
        Json got;
        for (int i = 0; i < 6000; ++i) {
            got = test_read("/test/family/hold");
            if (ready(got)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return got;
    }

    Computer here;
    std::shared_ptr<RecordingPage> page;
    std::shared_ptr<session::RidezSession> session;
};

}  // namespace

TEST_F(LiveFamily, AConnectionReadsTheFamilyOnceAndHandsOverTheWaitingNotices) {
    session->families().add_notices({{"left", "Zed"}});
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Connected{}}));
    EXPECT_EQ(family_reads(), 1u);
    ASSERT_EQ(family_events().size(), 1u);
    EXPECT_EQ(family_events()[0],
              (Json{{"notices", Json::array({Json{{"kind", "left"}, {"name", "Zed"}}})}}));

    // Handed over once: the next follow-up has none left.
    page->clear();
    live::family(page, session);
    ASSERT_EQ(family_events().size(), 1u);
    EXPECT_EQ(family_events()[0], (Json{{"notices", Json::array()}}));
}

TEST_F(LiveFamily, AFamilyEventRefreshesOnlyAboveTheKeptSequence) {
    live::family(page, session);
    (void)requests();
    page->clear();
    // The server has told this account of no family change yet: 0 is kept.
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Family{0}}));
    EXPECT_EQ(family_reads(), 0u);
    EXPECT_TRUE(family_events().empty());
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Family{1}}));
    EXPECT_EQ(family_reads(), 1u);
    EXPECT_EQ(family_events().size(), 1u);
    // Other events never refresh the family.
    page->clear();
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Shares{0}}));
    EXPECT_EQ(family_reads(), 0u);
    EXPECT_TRUE(family_events().empty());
}

TEST_F(LiveFamily, AFailedRefreshTellsThePageNothing) {
    session->families().add_notices({{"nearly_full", std::nullopt}});
    test_switch("/test/faults", Json{{"path", "/v1/family"}, {"status", 500}, {"count", 20}});
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Connected{}}));
    EXPECT_TRUE(family_events().empty());
    // The notices wait for a refresh that works.
    EXPECT_EQ(session->families().take_notices().size(), 1u);
}

TEST_F(LiveFamily, ThreeFollowUpsAtOnceReadTheFamilyOneAfterAnother) {
    test_switch("/test/family", Json{{"hold", true}, {"resetCount", true}});
    std::vector<std::jthread> followers;
    for (int i = 0; i < 3; ++i) followers.emplace_back([&] { live::family(page, session); });
    for (std::uint64_t served = 1; served <= 3; ++served) {
        const auto held = hold_until([](const Json& h) { return h.value("waiting", 0) == 1; });
        EXPECT_EQ(held.value("inside", 0), 1) << "read " << served;
        test_switch("/test/family", Json{{"release", true}});
        (void)hold_until([&](const Json& h) { return h.value("served", 0u) >= served; });
    }
    test_switch("/test/family", Json{{"hold", false}});
    for (auto& t : followers) t.join();
    const auto report = test_read("/test/family/hold");
    EXPECT_EQ(report.value("served", 0), 3);
    EXPECT_EQ(report.value("most", 0), 1);
    EXPECT_EQ(report.value("overlaps", 0), 0);
    EXPECT_EQ(family_events().size(), 3u);
}

}  // namespace shell_test::live_family_test_unit
