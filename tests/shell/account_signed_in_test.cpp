// Signing out from each phase, the step-up password and the account summary
// against the loopback test server.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "shell/commands/devices.hpp"
#include "shell/commands/pairing.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/live.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::account_signed_in_test_unit {
namespace {

namespace commands = shell::commands;

// Copies the translated text into a std::string, the form in which the tests compare it with a
// command's error().
std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// Compared as a whole object, so a sign-out that reports the right stage but still carries a
// username, an address or a message fails too.
const Json signed_out = {
    {"stage", "signed-out"}, {"username", nullptr}, {"address", nullptr}, {"message", nullptr}};

class SignedIn : public ShellTest {};

// Signs out while the account server answers 503. The local state must go regardless: the step-up
// token, the stored session, the device item, the account key and the index file.
TEST_F(SignedIn, SignOutFromReadyForgetsTheAccountEvenWithoutTheAccountServer) {
    Computer here;
    auto page = start(here);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto shell = page->shell();
    const auto session = session_of(*shell);
    // Takes a step-up token first, so that its absence after the sign-out proves it was dropped
    // and not merely never held.
    ASSERT_TRUE(commands::step_up(*shell, secret(password)));
    ASSERT_TRUE(session->api().step_ups().current());
    // The id and the index path are taken from the session before the sign-out, because the checks
    // afterwards need them to look for what should be gone.
    const auto id = session->context().id;
    const auto index_file = index::Index::path_for(here.data->path, session->context().account);
    ASSERT_TRUE(std::filesystem::exists(index_file));

    // Set only now, after sign-up and step-up, so that the fault meets the sign-out and not the
    // preparation.
    test_switch("/test/faults", Json{{"path", "/api/app/session"}, {"status", 503}});
    EXPECT_EQ(Json(commands::sign_out(*shell).to_json()), signed_out);
    EXPECT_EQ(shell->kept(), 0u);
    EXPECT_FALSE(session->api().step_ups().current());
    EXPECT_FALSE(has_item(here, std::string(secrets::item::app_session)));
    EXPECT_FALSE(has_item(here, std::string(secrets::item::device)));
    EXPECT_FALSE(has_item(here, secrets::item::account_key(id)));
    EXPECT_FALSE(std::filesystem::exists(index_file));

    // Already signed out: the same answer.
    EXPECT_EQ(Json(commands::sign_out(*shell).to_json()), signed_out);
    EXPECT_EQ(commands::summary(*shell).error(), text_of("common.sign_in_first"));
}

// The first computer completes its sign-up so that the second finds an account that already has a
// device and lands in needs-pairing. The count from kept() goes from 1 while pairing waits to 0
// after the sign-out, and pairing can't be started again from there.
TEST_F(SignedIn, SignOutWhileWaitingForPairingEndsTheWaitAndForgetsTheAccount) {
    Computer first, second;
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(start(first)));
    auto page = start(second);
    auto joined = commands::sign_in(page, "alice", secret(password));
    ASSERT_TRUE(joined);
    ASSERT_EQ((*joined)["stage"], "needs-pairing");
    auto shell = page->shell();
    ASSERT_TRUE(commands::start_pairing(page));
    ASSERT_EQ(shell->kept(), 1u);

    EXPECT_EQ(Json(commands::sign_out(*shell).to_json()), signed_out);
    EXPECT_EQ(shell->kept(), 0u);
    EXPECT_FALSE(has_item(second, std::string(secrets::item::app_session)));
    EXPECT_FALSE(has_item(second, std::string(secrets::item::device)));
    EXPECT_EQ(commands::start_pairing(page).error(), text_of("pairing.not_waiting"));
}

// Puts the shell into the Removed phase by hand, without the server taking the computer off its
// list. Unlike a sign-out from ready, this one clears the session and device items but must leave
// the account key and the index file in place.
TEST_F(SignedIn, SignOutFromRemovedForgetsTheSignInAndLeavesTheAccountsFiles) {
    Computer here;
    auto page = start(here);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto shell = page->shell();
    const auto session = session_of(*shell);
    const auto id = session->context().id;
    {
        std::vector<std::jthread> stopped;
        shell->stop_background(&stopped);
        // The background threads are joined before the phase is replaced, so none of those handed
        // over still runs while the test changes it. The lock is taken after the joins, so a
        // thread that needs phase_m to finish can't deadlock with this one.
        for (auto& t : stopped) t.join();
        std::lock_guard g(shell->phase_m);
        shell->change_phase(phase::Removed{session->connection_ptr()});
    }
    EXPECT_EQ(Json(commands::sign_out(*shell).to_json()), signed_out);
    EXPECT_FALSE(has_item(here, std::string(secrets::item::app_session)));
    EXPECT_FALSE(has_item(here, std::string(secrets::item::device)));
    EXPECT_TRUE(has_item(here, secrets::item::account_key(id)));
    EXPECT_TRUE(std::filesystem::exists(
        index::Index::path_for(here.data->path, session->context().account)));
}

// The live loop of a newly ready account, its first catch-up held by the
// server for ten minutes, far past any time-out of the client.
class StalledFeed : public ShellTest {
  protected:
    // Takes a new account to ready while its feed request hangs. The fault is set before
    // registering so that the very first catch-up runs into it. A failed ASSERT here leaves just
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void ready_while_the_feed_stalls(const std::shared_ptr<RecordingPage>& page,
                                     const std::string& user) {
        test_switch("/test/faults",
                    Json{{"path", "/v1/changes"}, {"status", 0}, {"stallMs", 600000}});
        ASSERT_TRUE(commands::register_account(page, user, secret(password)));
        const auto draft = draft_of(*page->shell());
        ASSERT_TRUE(draft);
        auto ready = commands::confirm_words(page, typed(*draft));
        ASSERT_TRUE(ready) << ready.error();
        ASSERT_EQ((*ready)["stage"], "ready");
        // Ready is answered without waiting for the catch-up, so the request may not have reached
        // the server yet. The tests must not go on until it is really held.
        ASSERT_TRUE(eventually([&] { return stalled() == 1; }));
    }

    // Runs even when a test stopped at a failed ASSERT. The held request is released and the
    // faults cleared before the base class tears down, so nothing there has to wait for the stall
    // to end.
    void TearDown() override {
        test_switch("/test/faults", Json{{"release", true}, {"clear", true}});
        ShellTest::TearDown();
    }
};

// Reads in binary so that the bytes compare exactly. A file that can't be opened gives an empty
// string, which is why the caller checks that its first reading isn't empty.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Three ways of stopping a live loop whose request is hanging. Each must answer while stalled() is
// still 1, which shows that it didn't wait for the request to end.
TEST_F(StalledFeed, SignOutOffTheListAndRetryAnswerWhileTheServerStillHoldsTheFeedRequest) {
    using Stop = std::function<std::string(const std::shared_ptr<RecordingPage>&)>;
    // The stop function returns the stage it reached, which is compared with the expected one.
    struct Case {
        const char* name;
        Stop stop;
        std::string stage;
    };
    const Case cases[] = {
        {"sign_out", [](const auto& page) { return commands::sign_out(*page->shell()).stage; },
         "signed-out"},
        {"off_the_list",
         [](const auto& page) {
             // off_the_list returns the text for the user and not a stage, so the text is checked
             // here and the stage is read from the shell.
             const auto shell = page->shell();
             const auto text = commands::off_the_list(
                 page, session_of(*shell),
                 roster::RosterError::of(roster::RosterError::Kind::NotOnList));
             EXPECT_EQ(text, text_of("devices.not_on_list"));
             return stage_of(*shell);
         },
         "removed"},
        {"retry",
         [](const auto& page) {
             (void)shell::live::removed(page, session_of(*page->shell()));
             // The retry is meant to start from removed, so the test waits until the page has been
             // told of that stage.
             EXPECT_TRUE(page->wait_for_stage("removed"));
             // A computer taken off the list starts over with a new identity.
             return commands::retry(page).stage;
         },
         "needs-pairing"},
    };
    // Gives user0, user1 and user2, so that no case registers a name an earlier one has taken.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Computer here;
        auto page = start(here);
        ASSERT_NO_FATAL_FAILURE(ready_while_the_feed_stalls(page, "user" + std::to_string(n++)));
        // Read while the session exists; after the stop there may be none to ask for the index
        // path.
        const auto account = session_of(*page->shell())->context().account;

        EXPECT_EQ(c.stop(page), c.stage);
        // The answer came while the server still held the feed request.
        EXPECT_EQ(stalled(), 1u);
        EXPECT_EQ(page->shell()->kept(), 0u);
        // The retry case makes no statement about the index file; the other two require it to be
        // gone.
        if (std::string(c.name) != "retry") {
            EXPECT_FALSE(std::filesystem::exists(index::Index::path_for(here.data->path, account)));
        }
        // Lets the held request end and waits for the count to return to 0. Otherwise the next
        // case could take this request for its own when it waits for stalled() to be 1.
        test_switch("/test/faults", Json{{"release", true}});
        ASSERT_TRUE(eventually([&] { return stalled() == 0; }));
    }
}

// The feed is answered after the stop has been asked for but before the threads are joined, the
// moment at which a loop that ignored the stop would still show an event or write to the index.
TEST_F(StalledFeed, AStoppedLiveLoopShowsAndWritesNothingOnceItsFeedAnswerComes) {
    Computer here;
    auto page = start(here);
    ASSERT_NO_FATAL_FAILURE(ready_while_the_feed_stalls(page, "alice"));
    auto shell = page->shell();
    const auto index_file =
        index::Index::path_for(here.data->path, session_of(*shell)->context().account);
    const auto before = read_file(index_file);
    ASSERT_FALSE(before.empty());
    // The backup's and the move's loops each tell their first status once
    // they run; only what comes after the stop counts.
    for (const char* loop : {"backup", "icloud"})
        ASSERT_TRUE(page->wait_for([&](const RecordingPage::Event& e) { return e.name == loop; }))
            << loop;
    // Cleared after both first statuses have arrived, so the later check for no events at all
    // isn't upset by them.
    page->clear();

    std::vector<std::jthread> stopped;
    shell->stop_background(&stopped);
    // The answer would come now to a loop that did not stop.
    test_switch("/test/faults", Json{{"release", true}});
    // Both checks below need the joins: once the threads have ended, nothing from them can still
    // arrive late.
    for (auto& t : stopped) t.join();

    EXPECT_TRUE(page->events().empty());
    EXPECT_EQ(read_file(index_file), before);
}

TEST_F(SignedIn, StepUpKeepsTheTokenOfTheRightPasswordAndAnswersEachRefusal) {
    Computer here;
    auto page = start(here);
    ASSERT_TRUE(commands::register_account(page, "alice", secret(password)));
    auto shell = page->shell();
    // Registered but with the words not yet confirmed, the shell has no ready session, so even the
    // right password is refused.
    EXPECT_EQ(commands::step_up(*shell, secret(password)).error(), text_of("common.sign_in_first"));
    auto draft = draft_of(*shell);
    ASSERT_TRUE(commands::confirm_words(page, typed(*draft)));
    const auto session = session_of(*shell);
    ASSERT_TRUE(session);

    auto answer = commands::step_up(*shell, secret(password));
    ASSERT_TRUE(answer) << answer.error();
    // Success answers with a null value; the token itself stays in the session and isn't handed to
    // the page.
    EXPECT_EQ(*answer, nullptr);
    const auto held = session->api().step_ups().current();
    ASSERT_TRUE(held);

    const std::string path = "/api/app/ridez-step-up";
    struct Case {
        const char* name;
        Json fault;  // none: the real server with a wrong password
        std::string text;
    };
    // The two 401 answers differ only in their error name, yet one blames the password and the
    // other the session. The last two are 200 answers that must still be refused, one without an
    // assertion and one whose assertion is "abc".
    const Case cases[] = {
        {"wrong password", nullptr, text_of("accounts.step_up_wrong")},
        {"wrong credentials",
         {{"path", path}, {"status", 401}, {"error", "invalid_credentials"}},
         text_of("accounts.wrong_password")},
        {"other 401 ends the session",
         {{"path", path}, {"status", 401}, {"error", "invalid_token"}},
         text_of("api.session_gone")},
        {"429", {{"path", path}, {"status", 429}}, text_of("accounts.too_many")},
        {"no assertion",
         {{"path", path}, {"status", 200}, {"body", Json::object({{"expiresAt", "x"}})}},
         text_of("accounts.unexpected")},
        {"assertion not a token",
         {{"path", path}, {"status", 200}, {"body", Json::object({{"assertion", "abc"}})}},
         text_of("accounts.unexpected")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.is_null()) test_switch("/test/faults", c.fault);
        // The faulted cases send the right password, so their refusal can come only from the
        // fault. The null case sends a wrong one and runs first, before this test has set any
        // fault.
        auto refused = commands::step_up(*shell, secret(c.fault.is_null() ? "wrong" : password));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.text);
        // A failed step-up leaves the token held before.
        EXPECT_EQ(session->api().step_ups().current(), held);
    }
}

TEST_F(SignedIn, TheSummaryAddsTheFamilysReservedToItsUsedAndSurvivesAMissingQuota) {
    Computer here;
    auto page = start(here);
    ASSERT_TRUE(commands::register_account(page, "alice", secret(password)));
    auto shell = page->shell();
    EXPECT_EQ(commands::summary(*shell).error(), text_of("common.sign_in_first"));
    ASSERT_TRUE(commands::confirm_words(page, typed(*draft_of(*shell))));
    // Every expected summary says recoveryStored is true, so the test waits for that instead of
    // racing the upload.
    ASSERT_TRUE(eventually([&] { return session_of(*shell)->recovery_stored(); }));

    // The account's own reserved 3 is there to be ignored: used is expected as 10, not 13.
    // Reserved is added for the family alone.
    const auto quota = [](Json family) {
        Json q{
            {"limit", 1000}, {"used", 10}, {"plan", "free"}, {"readOnly", false}, {"reserved", 3}};
        if (!family.is_null()) q["family"] = std::move(family);
        return q;
    };
    const auto family = [](std::uint64_t used, std::uint64_t reserved) {
        return Json{{"id", "f1"},   {"role", "owner"},      {"limit", 5000},
                    {"used", used}, {"reserved", reserved}, {"readOnly", false}};
    };
    const auto summary = [](Json used, Json limit, Json family_used, Json family_limit) {
        return Json{{"username", "alice"},
                    {"address", "alice@kovra.com"},
                    {"files", 0},
                    {"used", used},
                    {"limit", limit},
                    {"deviceName", "Test computer"},
                    {"recoveryStored", true},
                    {"pending", 0},
                    {"familyUsed", family_used},
                    {"familyLimit", family_limit}};
    };
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        Json quota;  // null: the quota cannot be read
        Json expected;
    };
    // With a family, 5 used and 2 reserved give 7. At the largest 64-bit value, adding 2 would
    // wrap round to 1, so the sum must stay at the maximum. An unreadable quota turns the four
    // quota numbers to null, but the summary still succeeds.
    const Case cases[] = {
        {"no family", quota(nullptr), summary(10, 1000, nullptr, nullptr)},
        {"family used plus reserved", quota(family(5, 2)), summary(10, 1000, 7, 5000)},
        {"the family sum saturates", quota(family(most, 2)), summary(10, 1000, most, 5000)},
        {"quota unreadable", nullptr, summary(nullptr, nullptr, nullptr, nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unreadable case stands last, so its fault can't spoil the quota readings of the
        // others.
        if (c.quota.is_null())
            test_switch("/test/faults",
                        Json{{"path", "/v1/quota"}, {"status", 500}, {"count", 10}});
        else
            test_switch("/test/quota", Json{{"username", "alice"}, {"quota", c.quota}});
        auto got = commands::summary(*shell);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.expected);
    }
}

}  // namespace
}  // namespace shell_test
