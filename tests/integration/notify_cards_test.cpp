// Notify cards and the relay of notices through the test server: each
// account publishes its card through its own session, follows the
// generation the server holds, and sealed copies reach their recipients'
// event streams when sealed to the current card.
#include "integration/event_stream.hpp"
#include "integration/share_fixture.hpp"
#include "notify/key.hpp"
#include "notify/notifications.hpp"
#include "notify/seal.hpp"

namespace notify_cards_test_unit {

using namespace integration;
namespace notify = ridez_desktop::notify;
namespace b64 = ridez_desktop::b64;
using json = nlohmann::json;

namespace {

// The cards the server gives for `accounts`, as `from` asks for them.
std::vector<json> cards_of(Account& from, const std::vector<const Account*>& accounts) {
    // Joins the ids with commas and puts none before the first: two accounts x and y give "x,y".
    std::string asked;
    for (const auto* a : accounts) asked += (asked.empty() ? "" : ",") + a->context.account;
    auto reply = from.api().send("GET", "/v1/notify/cards?accounts=" + asked, {},
                                 api::RidezApi::kOrdinary);
    // A failed request looks like an answer without cards, so callers check the size before they
    // index.
    if (!reply) return {};
    const json answer = json::parse(reply->body.begin(), reply->body.end());
    return answer.at("cards").get<std::vector<json>>();
}

// Gives 0 when there is no single card or the card fails its check. Generations start at 1, so 0
// can't be mistaken for a real one.
std::uint32_t generation_served(Account& from, const Account& of) {
    const auto cards = cards_of(from, {&of});
    if (cards.size() != 1) return 0;
    const auto card = b64::decode(cards[0].at("card").get<std::string>()).value();
    const auto identity = of.session->identity().value();
    // The card is checked against the id and signing key of the account asked about, not those of
    // `from`. With 0 as the last argument an older generation passes too, which the "older" step
    // further down relies on.
    const auto checked =
        core::notify::key::check_card(card, of.id(), identity->signing_public, 0);
    return checked ? checked->generation : 0;
}

// Counts the card PUTs in one reading of the log. A reading covers what came since the one before,
// so the numbers expected in the tests are per step and not running totals.
std::size_t card_puts(const std::vector<Seen>& log) {
    std::size_t n = 0;
    for (const auto& s : log) n += s.method == "PUT" && s.path == "/v1/identity/notify-card";
    return n;
}

class NotifyCards : public TwoComputers {
  protected:
    api::ApiResult<void> publish(Account& p) { return notify::publish_card(*p.session); }
    void switch_notify(const json& body) {
        // The switch must answer 204. Without this check a step could run against a server that
        // still behaves normally.
        ASSERT_EQ(world->test_switch("/test/notify", body), 204);
    }
};

// One test, since the accounts' cards and generations carry from step to step.
TEST_F(NotifyCards, PublishedAtStartAndFollowingTheServersGeneration) {
    // A new account publishes generation 1, once per session.
    ASSERT_TRUE(publish(alice()));
    // The second call succeeds without a request, which is why the log shows one PUT. The later
    // steps restart the session before they publish again.
    ASSERT_TRUE(publish(alice()));
    EXPECT_EQ(card_puts(world->read_log()), 1u);
    EXPECT_EQ(alice().session->notifications().kept().revision, 1u);
    EXPECT_EQ(generation_served(bob(), alice()), 1u);

    // The server holds 5: the card of 5 goes out next, 1 stays the previous.
    switch_notify({{"username", "alice"}, {"conflicts", {5}}});
    // The fresh session sends its card of 1, is refused with 5, and sends one of 5: two PUTs.
    world->restart(alice());
    // Taken before publishing, so it gives a lower bound for the time until which the previous
    // generation is kept.
    const std::uint64_t now = clock().now_ms();
    ASSERT_TRUE(publish(alice()));
    EXPECT_EQ(card_puts(world->read_log()), 2u);
    auto kept = alice().session->notifications().kept();
    EXPECT_EQ(kept.revision, 5u);
    ASSERT_TRUE(kept.previous);
    EXPECT_EQ(kept.previous->generation, 1u);
    EXPECT_GE(kept.previous->until_ms, now + notify::previous_kept_ms);
    // The current generation comes first and the previous one after it.
    EXPECT_EQ(alice().session->notifications().cached_generations(),
              (std::vector<std::uint32_t>{5, 1}));
    EXPECT_EQ(generation_served(bob(), alice()), 5u);

    // 6, then 7: two PUTs and "exists"; 7 is kept and goes out at the next start.
    switch_notify({{"username", "alice"}, {"conflicts", {6, 7}}});
    // The session starts from 5. The first PUT is refused with 6 and the second with 7, and no
    // third follows. So 7 is kept with 6 as its previous, while the server still serves 5.
    world->restart(alice());
    auto refused = publish(alice());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), api::ApiError::http(409, "exists"));
    EXPECT_EQ(card_puts(world->read_log()), 2u);
    EXPECT_EQ(alice().session->notifications().kept().revision, 7u);
    EXPECT_EQ(alice().session->notifications().kept().previous->generation, 6u);
    EXPECT_EQ(generation_served(bob(), alice()), 5u);
    world->restart(alice());
    ASSERT_TRUE(publish(alice()));
    EXPECT_EQ(card_puts(world->read_log()), 1u);
    EXPECT_EQ(generation_served(bob(), alice()), 7u);

    // The server's own refusal of a card below the one it holds.
    switch_notify({{"username", "alice"}, {"generation", 9}});
    // No conflict is scripted here: the server now holds 9 itself. The card of 7 is refused, and
    // the one of 9 is taken, as it is not below what is held.
    world->restart(alice());
    ASSERT_TRUE(publish(alice()));
    EXPECT_EQ(card_puts(world->read_log()), 2u);
    EXPECT_EQ(alice().session->notifications().kept().revision, 9u);
    EXPECT_EQ(generation_served(bob(), alice()), 9u);

    // A refusal naming the generation held: one PUT, nothing adopted.
    switch_notify({{"username", "alice"}, {"conflicts", {9}}});
    // The client already keeps 9, so the refusal names nothing newer to move to. A retry would
    // send the same generation again, and publish fails after one PUT.
    world->restart(alice());
    EXPECT_FALSE(publish(alice()));
    EXPECT_EQ(card_puts(world->read_log()), 1u);
    EXPECT_EQ(alice().session->notifications().kept().revision, 9u);
}

TEST_F(NotifyCards, TheServerRefusesCardsItCannotCheck) {
    ASSERT_TRUE(publish(bob()));
    const auto identity = bob().session->identity().value();
    // Sends a card as bob without going through publish_card, so that faulty ones can be sent. No
    // reply gives 0, which matches neither 400 nor 200.
    const auto put = [&](const core::Bytes& card) {
        json body{{"card", b64::encode(card)}};
        auto reply = bob().api().exchange_json("PUT", "/v1/identity/notify-card", body,
                                               api::RidezApi::kOrdinary);
        return reply ? static_cast<int>(reply->status) : 0;
    };
    // Three ways to spoil a card: the right key signed by a stranger, alice's properly signed card
    // sent from bob's account, and bob's own card one byte short.
    const auto pair = core::notify::NotifyKey::derive(bob().account_key, bob().id(), 1).value();
    const auto stranger = core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
    const auto alices =
        core::notify::NotifyKey::derive(alice().account_key, alice().id(), 1).value();
    auto cut = pair.card(identity->signing);
    cut.pop_back();
    EXPECT_EQ(put(pair.card(stranger)), 400);
    EXPECT_EQ(put(alices.card(alice().session->identity().value()->signing)), 400);
    EXPECT_EQ(put(cut), 400);
    // The unspoiled card goes last. Its 200 shows that the refusals above came from the changes
    // and not from the request itself.
    EXPECT_EQ(put(pair.card(identity->signing)), 200);
}

// Lies of the switch: the cards served in place of the account's own are
// refused by the core's check.
TEST_F(NotifyCards, ServedCardsThatDoNotCheck) {
    ASSERT_TRUE(publish(alice()));
    ASSERT_TRUE(publish(bob()));
    // Read from the server instead of assumed, since the steps below compare with it and build
    // held + 1 from it.
    const std::uint32_t held = generation_served(alice(), bob());
    ASSERT_GT(held, 0u);
    for (const char* serve : {"other", "forged"}) {
        SCOPED_TRACE(serve);
        // With "times" at 1 the lie covers a single answer. The first question below meets it and
        // gives 0, the second gets the real card again, so their order matters.
        switch_notify({{"username", "bob"}, {"serve", serve}, {"other", "alice"}, {"times", 1}});
        EXPECT_EQ(generation_served(alice(), bob()), 0u);
        EXPECT_EQ(generation_served(alice(), bob()), held);
    }
    // Once bob moved on, the card before is served once: it checks, but
    // only as the older generation.
    switch_notify({{"username", "bob"}, {"conflicts", {held + 1}}});
    // Publishing works once per session, so bob needs a new one to meet the scripted conflict.
    // With held = 1 he ends at 2.
    world->restart(bob());
    ASSERT_TRUE(publish(bob()));
    EXPECT_EQ(generation_served(alice(), bob()), held + 1);
    switch_notify({{"username", "bob"}, {"serve", "older"}, {"times", 1}});
    EXPECT_EQ(generation_served(alice(), bob()), held);
    EXPECT_EQ(generation_served(alice(), bob()), held + 1);
}

TEST_F(NotifyCards, CopiesOfTheCurrentGenerationReachTheStream) {
    ASSERT_TRUE(publish(alice()));
    ASSERT_TRUE(publish(bob()));
    const std::uint32_t current = generation_served(alice(), bob());
    // Also guards the `current - 1` below: with 0 the unsigned value would wrap around to a huge
    // revision.
    ASSERT_GT(current, 0u);

    EventStream stream(bob().connection->api_ptr());
    // No notice gives nullopt, which is unequal to every payload, so a missing event fails the
    // comparison.
    const auto next_notice = [&]() -> std::optional<core::Bytes> {
        const auto notice = stream.next<events::RidezEvent::Notice>();
        if (!notice) return std::nullopt;
        return notice->sealed;
    };
    // Waits for the connection before anything is posted, or a notice could go out before the
    // stream listens.
    ASSERT_TRUE(stream.next<events::RidezEvent::Connected>());

    // Plain test bytes, not a sealed notice: the server relays the payload without opening it and
    // here judges it by its size.
    const core::Bytes payload = content(1401, 3);
    const auto post = [&](json body) { return alice().api().exchange_json("POST", "/v1/notify", body, api::RidezApi::kOrdinary); };
    const auto copy = [&](std::uint32_t revision, const core::Bytes& bytes) {
        return json{{"account", bob().context.account},
                    {"revision", revision},
                    {"payload", b64::encode(bytes)}};
    };
    // Two copies for bob, one for his current card and one for the generation before. The post as
    // a whole is taken with 200, the outdated copy is reported under "stale", and the other is
    // relayed.
    json body{{"kind", "content"},
              {"share", b64::encode(core::Id{1})},
              {"batch", b64::encode(core::Id{2})},
              {"seq", 1},
              {"notices", json::array({copy(current, payload), copy(current - 1, payload)})}};
    auto answer = post(body);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(json::parse(answer->body.begin(), answer->body.end()),
              (json{{"stale", {bob().context.account}}}));
    // One notice is read here. If the stale copy were relayed too, it would turn up as the next
    // event and break the size checks at the end.
    EXPECT_EQ(next_notice(), payload);

    // Refused: other sizes, too many copies, a kind without its id, seq 0.
    const struct {
        const char* name;
        json change;
    } refused[] = {
        {"1402 bytes", {{"notices", {copy(current, content(1402, 1))}}}},
        {"2425 bytes", {{"notices", {copy(current, content(2425, 1))}}}},
        {"101 copies", {{"notices", json(std::vector<json>(101, copy(current, payload)))}}},
        {"no copies", {{"notices", json::array()}}},
        {"content by family", {{"share", nullptr}, {"family", b64::encode(core::Id{1})}}},
        {"seq 0", {{"seq", 0}}},
        {"seq past 2^31-1", {{"seq", 2147483648u}}},
        {"short batch", {{"batch", "AAAA"}}},
    };
    // The changes go onto a fresh copy of the valid body, so that a refusal has one cause. A null
    // removes the key: "content by family" loses its share and gains a family.
    for (const auto& r : refused) {
        json changed = body;
        for (const auto& [k, v] : r.change.items()) {
            if (v.is_null())
                changed.erase(k);
            else
                changed[k] = v;
        }
        auto refusal = post(changed);
        // exchange_json hands back a refusal as a reply with its status, so a false result here
        // would mean that no answer came.
        ASSERT_TRUE(refusal);
        EXPECT_GE(refusal->status, 400) << r.name;
        EXPECT_LT(refusal->status, 500) << r.name;
    }
    // Each of the four sizes is taken.
    for (std::size_t size : {1401u, 1657u, 1913u, 2169u}) {
        json changed = body;
        changed["notices"] = {copy(current, content(size, 2))};
        auto taken = post(changed);
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->status, 200) << size;
        EXPECT_EQ(next_notice(), content(size, 2));
    }
}

// A notice sealed to the card the server gives reaches the recipient's
// stream and opens through the recipient's own service.
TEST_F(NotifyCards, ASealedNoticeOpensThroughTheRecipientsService) {
    // Bob's card must be on the server before alice asks for it, as the notice is sealed to it.
    ASSERT_TRUE(publish(bob()));
    EventStream stream(bob().connection->api_ptr());
    ASSERT_TRUE(stream.next<events::RidezEvent::Connected>());

    const auto cards = cards_of(alice(), {&bob()});
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].at("account"), bob().context.account);
    const auto bytes = b64::decode(cards[0].at("card").get<std::string>()).value();
    // The card is checked against bob's identity before use. The result carries the generation
    // that the post must name.
    const auto card =
        core::notify::key::check_card(bytes, bob().id(), bob().session->identity().value()->signing_public, 0);
    ASSERT_TRUE(card);
    core::notify::body::NoticeBody body;
    body.kind = core::notify::body::NoticeKind::Shared;
    body.share = core::Id{7};
    body.space_kind = 2;
    // Batch and sequence number go both into the seal and into the post around it. The checks at
    // the end read them back from the opened notice.
    const core::Id batch{0x33};
    // The same moment serves for sealing and opening, so the time the relay takes plays no part.
    const std::uint64_t now = clock().now_ms();
    const auto alice_identity = alice().session->identity().value();
    const auto sealed =
        core::notify::seal_notice(alice_identity->signing, alice().id(), *card, body, batch, 1, now);
    ASSERT_TRUE(sealed);
    // The post says "invite" and the sealed body says Shared. The server sees the first, and bob's
    // service takes the kind from the second.
    auto posted = alice().api().send_json(
        "POST", "/v1/notify",
        json{{"kind", "invite"},
             {"share", b64::encode(core::Id{7})},
             {"batch", b64::encode(batch)},
             {"seq", 1},
             {"notices", {{{"account", bob().context.account},
                           {"revision", card->generation},
                           {"payload", b64::encode(*sealed)}}}}},
        api::RidezApi::kOrdinary);
    ASSERT_TRUE(posted) << api::explain(posted.error());
    const auto relayed = stream.next<events::RidezEvent::Notice>();
    ASSERT_TRUE(relayed);
    // The server must pass the sealed bytes on unchanged.
    EXPECT_EQ(relayed->sealed, *sealed);

    // Alice is no one bob's directory knows: the notice opens bare.
    const auto opened = notify::open_notice(*bob().session, relayed->sealed, now);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->source, core::notify::NoticeSource::Bare);
    EXPECT_EQ(opened->kind, core::notify::body::NoticeKind::Shared);
    EXPECT_EQ(opened->batch, batch);
    EXPECT_EQ(opened->seq, 1u);
    EXPECT_FALSE(opened->sender);
}

}  // namespace
}  // namespace notify_cards_test_unit
