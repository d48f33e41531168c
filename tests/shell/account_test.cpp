// The account commands of the sign-in screens against the loopback test
// server: signing up to the drive window through the recovery words, the
// stored sign-in at the next start, recovery by the words on a second
// computer and the first computer's removal, and a device list made
// meanwhile while the words are confirmed.
#include "shell/commands/account.hpp"

#include "enrol/enrol.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"

#include "recovery.hpp"
#include "session/session.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::account_test_unit {
namespace {

namespace commands = shell::commands;
using shell::phase::FirstDevice;
using shell::phase::Ready;

class Account : public ShellTest {};

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(Account, SignUpWordsConfirmReadyThenRestoredThenRecoveredElsewhere) {
    Computer here;
    auto page = start(here);
    auto shell = page->shell();

    // Registration with the rule texts before anything is sent.
    EXPECT_EQ(commands::register_account(page, "a", secret(password)).error(),
              std::string(i18n::t("accounts.username_rule")));
    EXPECT_EQ(commands::register_account(page, "alice", secret("short")).error(),
              i18n::tf("accounts.password_rule", {{"min", "15"}, {"max", "128"}}));
    auto signed_up = commands::register_account(page, "  Alice ", secret(password));
    ASSERT_TRUE(signed_up) << signed_up.error();
    EXPECT_EQ(*signed_up, (Json{{"stage", "first-device"},
                                {"username", "alice"},
                                {"address", "alice@kovra.com"},
                                {"message", nullptr}}));

    // The same words and positions while the phase lasts.
    auto words = commands::recovery_words(*shell);
    ASSERT_TRUE(words);
    EXPECT_EQ(commands::recovery_words(*shell), words);
    ASSERT_EQ((*words)["words"].size(), 24u);
    const auto positions = (*words)["positions"].get<std::vector<int>>();
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_TRUE(positions[0] >= 1 && positions[0] < positions[1] && positions[1] < positions[2] &&
                positions[2] <= 24);

    const auto draft = draft_of(*shell);
    ASSERT_TRUE(draft);
    const std::string all_words(reinterpret_cast<const char*>(draft->words.data()),
                                draft->words.size());
    const auto mismatch = std::string(i18n::t("setup.words_mismatch"));
    auto answers = typed(*draft);
    EXPECT_EQ(commands::confirm_words(page, {answers[0], answers[1]}).error(), mismatch);
    auto wrong = answers;
    wrong[1].back() = 'x';
    wrong[1] += "q";
    EXPECT_EQ(commands::confirm_words(page, wrong).error(), mismatch);
    auto reordered = answers;
    std::swap(reordered[0], reordered[2]);
    EXPECT_EQ(commands::confirm_words(page, reordered).error(), mismatch);

    auto ready = commands::confirm_words(page, answers);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ((*ready)["stage"], "ready");
    const auto s = session_of(*shell);
    ASSERT_TRUE(s);
    const auto account = s->context().id;
    EXPECT_TRUE(has_item(here, secrets::item::account_key(account)));
    // The server took the recovery copy during the confirmation.
    EXPECT_FALSE(has_item(here, secrets::item::recovery_wrap(account)));
    EXPECT_TRUE(s->recovery_stored());
    // The live loop catches up at once.
    EXPECT_TRUE(page->wait_for(
        [](const auto& e) { return e.name == "sync" && e.payload["state"] == "idle"; }));
    EXPECT_EQ(commands::confirm_words(page, answers).error(),
              std::string(i18n::t("common.step_gone")));
    EXPECT_EQ(commands::recover(page, secret(all_words)).error(),
              std::string(i18n::t("common.step_gone")));
    {
        // The program ends: its tasks are gone before the next start.
        std::vector<std::jthread> stopped;
        shell->stop_background(&stopped);
        for (auto& t : stopped) t.join();
    }

    // The next start restores the stored sign-in once.
    auto again = start(here);
    EXPECT_EQ(commands::stage(again).stage, "ready");
    ASSERT_TRUE(here.secrets->remove(secrets::item::app_session));
    EXPECT_EQ(commands::stage(again).stage, "ready");
    EXPECT_EQ(commands::retry(again).stage, "ready");

    // A second computer is not the first device and recovers by the words;
    // a stale recovery copy it held goes.
    Computer other;
    auto there = start(other);
    auto joined = commands::sign_in(there, "alice", secret(password));
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ((*joined)["stage"], "needs-pairing");
    EXPECT_EQ(commands::recovery_words(*there->shell()).error(),
              std::string(i18n::t("setup.words_first_device")));
    EXPECT_EQ(commands::confirm_words(there, answers).error(),
              std::string(i18n::t("common.step_gone")));
    ASSERT_TRUE(other.secrets->write(secrets::item::recovery_wrap(account), core::Bytes(72, 7)));
    const auto foreign = core::recovery::to_words(core::keys::random_key().value());
    const auto refused =
        commands::recover(there, core::SecretBytes(foreign.begin(), foreign.end()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string(i18n::t("recovery.not_this_account")));
    EXPECT_EQ(commands::stage(there).stage, "needs-pairing");
    auto recovered = commands::recover(there, secret(all_words));
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ((*recovered)["stage"], "ready");
    EXPECT_FALSE(has_item(other, secrets::item::recovery_wrap(account)));

    // The chain now lists the second computer alone: the first one's live
    // loop hears of it, shows "removed" and forgets the account.
    ASSERT_TRUE(again->wait_for_stage("removed"));
    EXPECT_TRUE(eventually([&] { return !has_item(here, secrets::item::account_key(account)); }));
    EXPECT_TRUE(eventually([&] {
        return !std::filesystem::exists(
            index::Index::path_for(here.data->path, s->context().account));
    }));
    EXPECT_EQ(commands::stage(again).stage, "removed");
    EXPECT_EQ(commands::device_name(*again->shell()), "Test computer");
    // "Add it again": the computer, with a new device identity, waits to be
    // added like any new one.
    EXPECT_EQ(commands::retry(again).stage, "needs-pairing");
}

TEST_F(Account, ASignUpTheKeychainRefusedGoesOnWithTheSameNameAndPassword) {
    const std::string write_failed = std::string(i18n::t("secrets.write"));
    const auto refused_write = [&](const commands::Answer& a) {
        return !a && a.error().starts_with(write_failed.substr(0, write_failed.find('{')));
    };
    const struct {
        const char* what;
        const char* name;
        std::string again;  // the password typed the second time
        const char* stage;  // the stage reached, or nothing when refused
    } cases[] = {
        {"the same name, typed otherwise, and password", "alice", std::string(password),
         "first-device"},
        {"another password is a new sign-up", "bob", std::string(password) + "x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Computer here;
        auto page = start(here);
        here.secrets->fail_with("no Secret Service");
        EXPECT_TRUE(refused_write(commands::register_account(page, c.name, secret(password))));
        // While the keychain still refuses, pressing again is refused the same way.
        EXPECT_TRUE(refused_write(commands::register_account(page, c.name, secret(password))));
        here.secrets->fail_with(std::nullopt);
        auto again =
            commands::register_account(page, "  " + upper(c.name) + " ", secret(c.again));
        if (c.stage) {
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ((*again)["stage"], c.stage);
            EXPECT_EQ((*again)["username"], c.name);
            EXPECT_TRUE(draft_of(*page->shell()));
        } else {
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error(), std::string(i18n::t("accounts.address_unavailable")));
        }
    }
}

TEST_F(Account, AChainMadeByAnotherComputerDropsThisDraftsKeys) {
    Computer first, second;
    auto a = start(first);
    auto b = start(second);
    ASSERT_TRUE(commands::register_account(a, "alice", secret(password)));
    auto signed_in = commands::sign_in(b, "alice", secret(password));
    ASSERT_TRUE(signed_in);
    EXPECT_EQ((*signed_in)["stage"], "first-device");
    const auto draft_a = draft_of(*a->shell());
    const auto draft_b = draft_of(*b->shell());
    ASSERT_TRUE(draft_a && draft_b);
    ASSERT_TRUE(commands::confirm_words(a, typed(*draft_a)));

    auto answer = commands::confirm_words(b, typed(*draft_b));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["stage"], "needs-pairing");
    const auto id = draft_b->context.id;
    EXPECT_FALSE(has_item(second, secrets::item::account_key(id)));
    EXPECT_FALSE(has_item(second, secrets::item::recovery_wrap(id)));
    EXPECT_TRUE(has_item(first, secrets::item::account_key(id)));
}

TEST_F(Account, TheDraftsOwnChainKeepsItsKeysAndItsRecoveryCopyStillGoesUp) {
    Computer here;
    auto page = start(here);
    ASSERT_TRUE(commands::register_account(page, "alice", secret(password)));
    auto shell = page->shell();
    const auto draft = draft_of(*shell);
    ASSERT_TRUE(draft);
    phase::Connection connection;
    {
        std::lock_guard g(shell->phase_m);
        connection = std::get<FirstDevice>(shell->phase).connection;
    }
    // An earlier attempt got past the chain, but the server did not take the
    // recovery copy.
    test_switch("/test/faults", Json{{"path", "/v1/recovery"}, {"status", 500}, {"count", 4}});
    ASSERT_TRUE(setup::finish_first_device(connection, *draft));
    const auto id = draft->context.id;
    ASSERT_TRUE(has_item(here, secrets::item::recovery_wrap(id)));
    test_switch("/test/faults", Json{{"clear", true}});

    auto answer = commands::confirm_words(page, typed(*draft));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["stage"], "ready");
    EXPECT_TRUE(has_item(here, secrets::item::account_key(id)));
    // The kept copy reaches the server through the live loop.
    EXPECT_TRUE(eventually([&] { return !has_item(here, secrets::item::recovery_wrap(id)); }));
    auto stored = session_of(*shell)->api().send("GET", "/v1/recovery", {}, 3);
    ASSERT_TRUE(stored);
    EXPECT_NE(Json::parse(stored->body.begin(), stored->body.end()).value("wrappedAccountKey", ""),
              "");
}

}  // namespace
}  // namespace shell_test
