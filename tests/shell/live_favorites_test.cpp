// The favorites in the program against the loopback test server: the ready
// step's listener tells the page of each change, the live loop's start
// fetches the record, and a reconnection after a spell offline sends what
// waited and reads what changed meanwhile.
#include <chrono>
#include <thread>

#include "albums/favorites.hpp"
#include "b64/b64.hpp"
#include "favorites/favorites.hpp"
#include "prim/base64.hpp"
#include "session/session.hpp"
#include "share/shares.hpp"
#include "shell/commands/account.hpp"
#include "shell/live.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::live_favorites_test_unit {
namespace {

namespace commands = shell::commands;
namespace live = shell::live;
using events::RidezEvent;
using Record = kovra_ridez_core::favorites::Favorites;

// Fixture with one account signed up and ready on the computer `here`. Its background work still
// runs after SetUp, so a test that drives the loop or a reaction itself calls stop_background
// first.
class LiveFavorites : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be asked for before the page is used.
        if (HasFatalFailure()) return;
        page = start(here);
        ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
        auto shell = page->shell();
        {
            // The phase is read under its mutex because background threads may change it. std::get
            // throws if the phase is not Ready.
            std::lock_guard g(shell->phase_m);
            session = std::get<phase::Ready>(shell->phase).session;
        }
        // Waits up to 10 s (2000 turns of 5 ms) for the start steps to publish the card. A timeout
        // is not reported here; the test then simply goes on.
        for (int i = 0; i < 2000 && !session->shares().card_published().load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void stop_background() {
        std::vector<std::jthread> stopped;
        // The threads are handed out and joined before the page is cleared, so none of them can
        // add an event after the clearing.
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
        page->clear();
    }

    // Posts a change to the server's record of alice and returns the state it answers with. A
    // failed request gives a null Json, which then fails the caller's comparison.
    Json favorites_switch(Json body) {
        body["username"] = "alice";
        net::HttpRequest req("POST", server.base() + "/test/favorites");
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of(body.dump()));
        auto res = transport->send(std::move(req));
        if (!res || res->status != 200) return Json();
        auto bytes = std::move(*res).bytes(1 << 20);
        return bytes ? Json::parse(bytes->begin(), bytes->end()) : Json();
    }

    std::vector<Json> favorites_events() {
        std::vector<Json> out;
        for (const auto& e : page->events())
            if (e.name == "favorites") out.push_back(e.payload);
        return out;
    }

    // An id with n in each byte: different numbers give different ids, and they sort by number.
    static kovra_ridez_core::Id nth(std::uint8_t n) {
        kovra_ridez_core::Id id{};
        id.fill(n);
        return id;
    }

    Computer here;
    std::shared_ptr<RecordingPage> page;
    std::shared_ptr<session::RidezSession> session;
};

}  // namespace

TEST_F(LiveFavorites, EachChangeReachesThePageAndTheTaskSendsIt) {
    auto& favs = session->favorites();
    ASSERT_EQ(favs.set(*session, std::vector{nth(1)}, true, 1), favorites::Change::Changed);
    ASSERT_TRUE(page->wait_for([](const auto& e) { return e.name == "favorites"; }));
    // The wait above has seen such an event, so front() has one to return.
    const auto first = favorites_events().front();
    EXPECT_EQ(first["ids"], Json::array({b64::encode(nth(1))}));
    EXPECT_EQ(first["pending"], true);
    EXPECT_EQ(first["notice"], (Json{{"k", "added"}, {"n", 1}}));
    // The kept task sends it; the accepted PUT is told to the page too.
    ASSERT_TRUE(page->wait_for(
        [](const auto& e) { return e.name == "favorites" && e.payload["pending"] == false; }));
    // The empty object carries no record to store, so revision 1 in the answer comes from the PUT
    // that the task sent.
    EXPECT_EQ(favorites_switch(Json::object())["revision"], 1);
}

TEST_F(LiveFavorites, TheLoopsStartFetchesTheRecord) {
    stop_background();
    Record r;
    r.ids.insert(nth(4));
    // The revision goes into the seal as well as into the server's record, so the two numbers must
    // agree: 3 in both places.
    const auto sealed = r.seal(session->account_key(), session->context().id, 3).value();
    favorites_switch(
        Json{{"record", {{"revision", 3}, {"sealed", kovra_ridez_core::prim::base64url(sealed)}}}});
    // The loop uses the fixture's members through `this`. As a local, the jthread is stopped and
    // joined before TearDown, even when an assertion leaves the test early.
    std::jthread loop([this](std::stop_token stop) { live::run(page, session, stop); });
    ASSERT_TRUE(page->wait_for(
        [](const auto& e) { return e.name == "favorites" && e.payload["ids"].size() == 1; }));
    EXPECT_EQ(session->favorites().state().revision, 3u);
    loop.request_stop();
}

TEST_F(LiveFavorites, BackFromOfflineTheConnectionClearsTheMarkAndSendsAtOnce) {
    stop_background();
    auto& favs = session->favorites();
    ASSERT_EQ(favs.set(*session, std::vector{nth(2)}, true, std::nullopt),
              favorites::Change::Changed);
    test_switch("/test/offline", Json::object());
    // This attempt meets the offline server, which sets the mark that the connection must clear.
    favs.flush(*session);
    EXPECT_EQ(favs.view().to_json()["waiting"], "offline");
    ASSERT_TRUE(server.online());
    // Drops the events of the offline spell, so that front() below is the first one the reaction
    // sends.
    page->clear();
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Connected{}}));
    const auto told = favorites_events();
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.front()["waiting"].is_null());
    EXPECT_EQ(told.front()["pending"], true);
    // Due now, not after the 30 s retry of the lost PUT.
    EXPECT_LE(favs.due().value_or(UINT64_MAX), session->api().clock().now_ms());
}

TEST_F(LiveFavorites, AReconnectionReadsTheRecordChangedWhileTheStreamWasDown) {
    stop_background();
    // Another computer's change whose event this one never heard.
    Record r;
    r.ids.insert(nth(5));
    r.ids.insert(nth(6));
    const auto sealed = r.seal(session->account_key(), session->context().id, 2).value();
    favorites_switch(
        Json{{"record", {{"revision", 2}, {"sealed", kovra_ridez_core::prim::base64url(sealed)}}}});
    // The reaction is called directly and has read the record when it returns, so the checks below
    // need no wait.
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Connected{}}));
    EXPECT_EQ(session->favorites().state().revision, 2u);
    const auto told = favorites_events();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back()["ids"], Json::array({b64::encode(nth(5)), b64::encode(nth(6))}));
}

}  // namespace shell_test::live_favorites_test_unit
