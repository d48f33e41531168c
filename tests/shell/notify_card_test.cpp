// The live loop's start publishes the account's notify card once, after the
// identity card, and follows a higher generation that the server holds.
#include "b64/b64.hpp"
#include "notify/key.hpp"
#include "notify/notifications.hpp"
#include "session/session.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::notify_card_test_unit {
namespace {

// Adds nothing to the shell fixture; it only gives the suite its own name.
class NotifyCardAtStart : public ShellTest {};

TEST_F(NotifyCardAtStart, PublishedOnceFollowingTheServersGeneration) {
    Computer here;
    auto page = start(here);
    ASSERT_TRUE(shell::commands::register_account(page, "alice", secret(password)));
    // Another device of the account already went on to generation 3.
    test_switch("/test/notify", Json{{"username", "alice"}, {"generation", 3}});
    // The generation was raised between registering and confirming, so the server already holds 3
    // when the confirmed account's live loop first publishes.
    const auto draft = draft_of(*page->shell());
    ASSERT_TRUE(draft);
    auto ready = shell::commands::confirm_words(page, typed(*draft));
    ASSERT_TRUE(ready) << ready.error();

    const auto s = session_of(*page->shell());
    ASSERT_TRUE(s);
    // Publishing runs in the background, so the revision and the request list are read only once
    // the flag is set.
    ASSERT_TRUE(eventually([&] { return s->notifications().card_published().load(); }));
    EXPECT_EQ(s->notifications().kept().revision, 3u);

    std::vector<std::string> seen;
    for (const auto& r : requests())
        if (r.ends_with("/v1/identity/notify-card") || r.ends_with("/v1/identity/card"))
            seen.push_back(r);
    // The whole list is compared, so order and count both matter: the identity card comes first,
    // then the notify card goes out twice, as the account moves up to the server's generation. A
    // further retry would fail here.
    EXPECT_EQ(seen, (std::vector<std::string>{"PUT /v1/identity/card",
                                              "PUT /v1/identity/notify-card",
                                              "PUT /v1/identity/notify-card"}));

    auto cards = s->api().send("GET", "/v1/notify/cards?accounts=" + s->context().account, {}, 3);
    ASSERT_TRUE(cards);
    const Json answer = Json::parse(cards->body.begin(), cards->body.end());
    ASSERT_EQ(answer["cards"].size(), 1u);
    const auto card = ridez_desktop::b64::decode(answer["cards"][0]["card"].get<std::string>());
    ASSERT_TRUE(card);
    const auto identity = s->identity();
    ASSERT_TRUE(identity);
    // Checks the card the server hands out against the account's id and public signing key, so the
    // generation of 3 is proved from the published bytes and not just from the session's local
    // state.
    const auto checked = kovra_ridez_core::notify::key::check_card(
        *card, s->context().id, (*identity)->signing_public, 0);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->generation, 3u);
}

}  // namespace
}  // namespace shell_test::notify_card_test_unit
