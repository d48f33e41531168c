// The live loop's reactions, the held-change replay and the upload queue's
// start against the loopback test server, on an account made ready through
// the account commands; the background work is stopped first so that only the
// reaction under test talks to the page.
#include "shell/live.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "api/explain.hpp"
#include "i18n/i18n.hpp"
#include "session/session.hpp"
#include "share/shares.hpp"
#include "shell/commands/account.hpp"
#include "shell/page_fixture.hpp"
#include "shell/pending.hpp"
#include "shell/stage.hpp"
#include "shell/transfers.hpp"

namespace shell_test::live_test_unit {
namespace {

namespace commands = shell::commands;
namespace live = shell::live;
using events::RidezEvent;

// Fixture that takes one account through registration and recovery words to Ready, then stops its
// background work. The tests call the reactions on their own thread, so they can compare the exact
// list of events without waiting.
class Live : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (HasFatalFailure()) return;
        page = start(here);
        ASSERT_TRUE(commands::register_account(page, "alice", secret(password)));
        auto shell = page->shell();
        std::shared_ptr<const setup::RecoveryDraft> draft;
        {
            // Only the shared pointer to the draft is taken under the lock. The lock ends with the
            // block, before confirm_words moves the phase on.
            std::lock_guard g(shell->phase_m);
            draft = std::get<phase::FirstDevice>(shell->phase).draft;
        }
        std::vector<std::string> answers;
        // Positions count from 1 and the word list from 0: position 3 asks for word_list()[2].
        for (const auto p : draft->positions) answers.emplace_back(draft->word_list()[p - 1]);
        ASSERT_TRUE(commands::confirm_words(page, answers));
        // The first sync must have ended before the session is taken, as the phase is expected to
        // be Ready by then.
        ASSERT_TRUE(page->wait_for(
            [](const auto& e) { return e.name == "sync" && e.payload["state"] == "idle"; }));
        {
            std::lock_guard g(shell->phase_m);
            session = std::get<phase::Ready>(shell->phase).session;
        }
        // The loop's start steps end before the test's reactions begin: the
        // card is the last of them that this account sends.
        for (int i = 0; i < 2000 && !session->shares().card_published().load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Joining comes before clearing. In the other order a thread still at work could leave an
        // event in the list that the test compares.
        std::vector<std::jthread> stopped;
        shell->stop_background(&stopped);
        for (auto& t : stopped) t.join();
        page->clear();
    }

    // Event names in the order sent. A sync event carries its state as well, as in "sync:running",
    // so that the start and the end of one catch-up can be told apart.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : page->events())
            out.push_back(e.name +
                          (e.name == "sync" ? ":" + e.payload["state"].get<std::string>() : ""));
        return out;
    }

    // The change number the local index has reached. Events at or below it bring nothing new.
    std::uint64_t cursor() {
        return session->with_index([](index::Index& i) { return i.cursor; }).value();
    }

    Computer here;
    std::shared_ptr<RecordingPage> page;
    std::shared_ptr<session::RidezSession> session;
};

TEST_F(Live, AChangeAtTheCursorIsNoNewsAndOneAboveCatchesUp) {
    const auto at = cursor();
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Change{at}}));
    EXPECT_TRUE(names().empty());
    // One above the cursor is enough for a catch-up. The server has no such change, but the run is
    // still shown from start to end.
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Change{at + 1}}));
    EXPECT_EQ(names(), (std::vector<std::string>{"sync:running", "sync:idle"}));
}

TEST_F(Live, AFeedRefusedWhileStillListedEndsInASyncError) {
    // The fault answers one request with 403 and then ends, so whatever is asked next about the
    // account gets the server's real answer.
    test_switch("/test/faults", Json{{"path", "/v1/changes"}, {"status", 403}, {"count", 1}});
    live::sync(page, session);
    EXPECT_EQ(names(), (std::vector<std::string>{"sync:running", "sync:error"}));
    const auto last = page->events().back().payload;
    EXPECT_EQ(last["message"], api::explain(api::ApiError::http(403, std::nullopt)));
    // The refusal alone does not end the account here: the sync shows an error and the stage stays
    // ready.
    EXPECT_EQ(commands::stage(page).stage, "ready");
}

TEST_F(Live, ALostSignInShowsSignedOutAndEndsTheLoop) {
    // The stored sign-in must exist at first, otherwise its absence at the end would prove
    // nothing.
    ASSERT_TRUE(here.secrets->read(secrets::item::app_session).value());
    // False tells the loop to end; the other reactions tested here return true and let it go on.
    EXPECT_FALSE(live::react(page, session, RidezEvent{RidezEvent::SessionGone{}}));
    ASSERT_EQ(page->events().size(), 1u);
    EXPECT_EQ(page->events()[0].name, "stage");
    EXPECT_EQ(page->events()[0].payload,
              (Json{{"stage", "signed-out"},
                    {"username", nullptr},
                    {"address", nullptr},
                    {"message", std::string(i18n::t("api.session_gone"))}}));
    EXPECT_FALSE(here.secrets->read(secrets::item::app_session).value());
    EXPECT_EQ(commands::stage(page).stage, "signed-out");
}

TEST_F(Live, ASecondRemovalWaitsForTheWritersTheFirstWaitsFor) {
    auto shell = page->shell();
    const auto index_file = index::Index::path_for(here.data->path, session->context().account);
    ASSERT_TRUE(std::filesystem::exists(index_file));
    // A writer of the account that ends only when the test lets it, and
    // notes whether the account's files were still there until then.
    std::promise<void> gate;
    std::atomic<bool> kept_its_files{false};
    // The shell keeps this thread, so a removal has to wait for it. The lambda refers to locals of
    // the test, which is why both removals are waited for before the test returns. The future is
    // moved into the lambda and can be waited on there without `mutable`, as wait() is const.
    shell->keep(std::jthread([&, open = gate.get_future()](std::stop_token) {
        open.wait();
        // Looked at only after the gate opens: a removal that deleted the files without waiting
        // would leave false here.
        kept_its_files = std::filesystem::exists(index_file);
    }));

    const auto first = live::removed(page, session);
    ASSERT_TRUE(page->wait_for_stage("removed"));
    const auto second = live::removed(page, session);
    // Room for a second removal that would not wait to do its harm; then the
    // writer ends.
    (void)second.wait_for(std::chrono::milliseconds(300));
    // Both removals are under way and the writer is still held. Waiting for either of them before
    // this line would block for good.
    gate.set_value();
    first.wait();
    second.wait();

    EXPECT_TRUE(kept_its_files);
    EXPECT_FALSE(std::filesystem::exists(index_file));
    const auto events = page->events();
    // The second removal joins in the waiting but tells the page nothing, so one stage event
    // stands for both.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.name == "stage"; }),
              1);
    EXPECT_EQ(commands::stage(page).stage, "removed");
}

TEST_F(Live, AReplayWithNothingHeldStartsNothing) {
    auto shell = page->shell();
    // The number of kept threads is compared before and after, which shows that the replay did not
    // start one.
    const auto before = shell->kept();
    shell::pending::replay(page, session);
    EXPECT_FALSE(shell->replaying.load());
    EXPECT_EQ(shell->kept(), before);
    // An announcement is made even for nothing held, with the count 0.
    shell::pending::announce(*page, *session);
    ASSERT_EQ(page->events().size(), 1u);
    EXPECT_EQ(page->events()[0].payload, (Json{{"count", 0}}));
}

TEST_F(Live, AWrongPasswordLeavesThePhaseAndALostSessionSignsOut) {
    // A second computer with its own secrets, so that signing in here leaves the first computer's
    // stored session alone.
    Computer other;
    auto there = start(other);
    EXPECT_EQ(commands::sign_in(there, "alice", secret("not the password at all")).error(),
              std::string(i18n::t("accounts.wrong_password")));
    EXPECT_EQ(commands::stage(there).stage, "signed-out");
    // The server no longer takes the sign-in while the stage is decided.
    test_switch("/test/faults", Json{{"path", "/v1/session"}, {"status", 401}, {"count", 20}});
    auto answer = commands::sign_in(there, "alice", secret(password));
    // The error text is read only when the assertion fails, as a success has none.
    ASSERT_TRUE(answer) << answer.error();
    // The password was right, so the call succeeds, and the lost session shows as the stage in its
    // answer.
    EXPECT_EQ((*answer)["stage"], "signed-out");
    EXPECT_FALSE(other.secrets->read(secrets::item::app_session).value());
}

TEST_F(Live, TheStartPublishesTheIdentityCard) {
    EXPECT_TRUE(session->shares().card_published().load());
}

// The kept share-list cursor is set beyond the server's, which serves
// nothing after a cursor it has not reached.
TEST_F(Live, ShareListEventsCatchUpOnlyWhenNewerAndAConnectionReadsFromTheStart) {
    auto& shares = session->shares();
    shares.update_kept([](ridez_desktop::share::Kept& k) { k.seq = 42; });

    // 42 equals the kept cursor and is no news; 43 is above it and causes one read. That read
    // brings nothing, so the cursor stays at 42.
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Shares{42}}));
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Shares{43}}));
    EXPECT_EQ(names(), std::vector<std::string>{"shares"});
    EXPECT_EQ(page->events().back().payload, nullptr);
    EXPECT_EQ(shares.kept().seq, 42u);

    page->clear();
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Connected{}}));
    // The family follow-up comes after the shares.
    EXPECT_EQ(names(), (std::vector<std::string>{"shares", "family"}));
    // A connection does not trust the kept cursor: it reads from the start, and the server's empty
    // list leaves 0 in place of 42.
    EXPECT_EQ(shares.kept().seq, 0u);
}

TEST_F(Live, AShareListThatCannotBeReadTellsThePageNothing) {
    test_switch("/test/faults", Json{{"path", "/v1/shares"}, {"status", 500}, {"count", 20}});
    // The failed read still returns true: the loop goes on and the page is not told of a change
    // that was not read.
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Shares{1}}));
    EXPECT_TRUE(names().empty());
}

TEST_F(Live, AShareEventOfAShareNotHeldEmitsNothing) {
    core::Id share{};
    // A filled id that this account holds no share for.
    share.fill(0x5a);
    EXPECT_TRUE(live::react(page, session, RidezEvent{RidezEvent::Share{share, 9}}));
    EXPECT_TRUE(names().empty());
}

TEST_F(Live, ReadyReportsWaitingUploadsAsQueuedThenSendsThem) {
    const auto dir = here.data->path / "picked";
    std::filesystem::create_directories(dir);
    const auto root = session->ridez_root().value();
    {
        // Both files are queued before ready runs, so they are what it finds waiting. The local
        // `queue` ends with the block.
        auto queue = shell::transfers::queue(page, session);
        for (const char* name : {"a.txt", "b.txt"}) {
            std::ofstream(dir / name) << name;
            ASSERT_TRUE(queue->add(dir / name, root));
        }
    }
    (void)shell::ready(page, session->connection_ptr(), session);
    // Waits for the second upload only. The first has a wait of its own at the end, so the test
    // does not depend on which is done first.
    ASSERT_TRUE(page->wait_for([](const auto& e) {
        return e.name == "transfer" && e.payload["id"] == "u2" && e.payload["state"] == "done";
    }));
    std::vector<std::string> lines;
    for (const auto& e : page->events())
        if (e.name == "transfer" && e.payload["state"] != "running")
            lines.push_back(e.payload["id"].get<std::string>() + ":" +
                            e.payload["state"].get<std::string>());
    ASSERT_GE(lines.size(), 2u);
    // Running events were left out above, and only the first two lines are compared: both uploads
    // must be reported as queued before either one ends.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{"u1:queued", "u2:queued"}));
    const auto events = page->events();
    const auto first = std::find_if(events.begin(), events.end(),
                                    [](const auto& e) { return e.name == "transfer"; });
    // The whole payload is compared, so a field added, dropped or renamed fails here.
    EXPECT_EQ(first->payload, Json::parse(R"({"id":"u1","kind":"upload","name":"a.txt","done":0,)"
                                          R"("total":0,"state":"queued","message":null,)"
                                          R"("saved":null,"already":false})"));
    EXPECT_TRUE(page->wait_for([](const auto& e) {
        return e.name == "transfer" && e.payload["id"] == "u1" && e.payload["state"] == "done";
    }));
}

}  // namespace
}  // namespace shell_test
