// Received notices through the live loop: bob's program behind a recording
// page and notifier, alice sealing with her own session's keys to the card
// the server gives for bob and posting through "/v1/notify", and forged
// copies queued straight onto bob's stream.

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "notify/key.hpp"
#include "notify/notifications.hpp"
#include "notify/rebuild.hpp"
#include "notify/route.hpp"
#include "notify/seal.hpp"
#include "session/session.hpp"
#include "share/contacts.hpp"
#include "share/invite.hpp"
#include "share/people.hpp"
#include "shell/notices/click.hpp"
#include "shell/notices/commands.hpp"
#include "shell/notices/receive.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::notice_receive_test_unit {
namespace {

namespace nc = kovra_ridez_core::notify;
namespace body = kovra_ridez_core::notify::body;
namespace b64 = ridez_desktop::b64;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;
using Window = shell::AppHandle::WindowState;

constexpr Window in_front{true, true, false};
constexpr Window behind{false, true, false};
constexpr std::string_view fallback = "kovra Ridez has something new.";
// The marker's text: a bare family notice from someone bob does not know.
constexpr std::string_view marker_text = "Something changed in your family.";
constexpr std::uint64_t hour_ms = 3'600'000;

Id id_of(std::uint8_t b) {
    Id id{};
    id.fill(b);
    return id;
}

class NoticeReceive : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        ridez_desktop::i18n::set(ridez_desktop::i18n::Lang::English);
        bob_page = start(bob_computer);
        bob_page->manage(std::static_pointer_cast<shell::Notifier>(notifier));
        ASSERT_NO_FATAL_FAILURE(sign_up(bob_page, "bob"));
        alice_page = start(alice_computer);
        ASSERT_NO_FATAL_FAILURE(sign_up(alice_page, "alice"));
        bob = session_of(*bob_page->shell());
        alice = session_of(*alice_page->shell());
        ASSERT_TRUE(bob && alice);
        ASSERT_TRUE(eventually([&] { return bob->notifications().card_published().load(); }));
        bob->notifications().answer(true);

        auto reply = alice->api().send("GET", "/v1/notify/cards?accounts=" + bob->context().account,
                                       {}, 3);
        ASSERT_TRUE(reply);
        const Json answer = Json::parse(reply->body.begin(), reply->body.end());
        ASSERT_EQ(answer["cards"].size(), 1u);
        const auto bytes = b64::decode(answer["cards"][0]["card"].get<std::string>()).value();
        auto checked = nc::key::check_card(bytes, bob->context().id,
                                           bob->identity().value()->signing_public, 0);
        ASSERT_TRUE(checked);
        card = *checked;
        // Forged notices go onto bob's open stream; one queued before it is
        // open reaches nobody.
        ASSERT_TRUE(eventually([&] {
            const Json open = test_read("/test/streams");
            return open.is_object() && open.value("streams", Json::object()).value("bob", 0) > 0;
        }));
        // The stream's first reactions rebuild the directory; a test's own
        // entries go in once they are done.
        EXPECT_EQ(handled([] {}).size(), 0u);
    }

    void sign_up(const std::shared_ptr<RecordingPage>& page, const std::string& name) {
        ASSERT_TRUE(shell::commands::register_account(page, name, secret(password)));
        const auto draft = draft_of(*page->shell());
        ASSERT_TRUE(draft);
        auto ready = shell::commands::confirm_words(page, typed(*draft));
        ASSERT_TRUE(ready) << ready.error();
    }

    // Alice's notice to bob, signed with her identity unless another signer
    // is given.
    Bytes sealed(const body::NoticeBody& b, const Id& batch, std::int32_t seq,
                 std::optional<std::uint64_t> sent = std::nullopt,
                 const kovra_ridez_core::manifest::SigningIdentity* signer = nullptr) {
        const auto identity = alice->identity().value();
        auto out = nc::seal_notice(signer ? *signer : identity->signing, alice->context().id, card,
                                   b, batch, seq, sent.value_or(clock->now_ms()));
        EXPECT_TRUE(out);
        return out.value_or(Bytes{});
    }

    // Through the server's relay, as alice's sender posts it.
    void post(const Bytes& notice, const Id& share, const Id& batch, std::int32_t seq) {
        post_about(notice, "content", "share", share, batch, seq);
    }

    // The same under a topic of the caller's choice.
    void post_about(const Bytes& notice, const std::string& kind, const std::string& key,
                    const Id& topic, const Id& batch, std::int32_t seq) {
        auto posted = alice->api().send_json(
            "POST", "/v1/notify",
            Json{{"kind", kind},
                 {key, b64::encode(topic)},
                 {"batch", b64::encode(batch)},
                 {"seq", seq},
                 {"notices", {{{"account", bob->context().account},
                               {"revision", card.generation},
                               {"payload", b64::encode(notice)}}}}},
            3);
        ASSERT_TRUE(posted);
    }

    // Straight onto bob's stream, whatever the bytes.
    void forge(const Bytes& notice) {
        test_switch("/test/events",
                    Json{{"event", "notice"}, {"username", "bob"}, {"data", {{"b", b64::encode(notice)}}}});
    }

    // What bob's program raised: desktop notifications and "notice" events.
    struct Seen {
        std::vector<RecordingNotifier::Shown> desktop;
        std::vector<Json> page;
        std::size_t size() const { return desktop.size() + page.size(); }
    };
    Seen seen() {
        Seen s;
        s.desktop = notifier->shown();
        for (auto& e : bob_page->events())
            if (e.name == "notice") s.page.push_back(e.payload);
        return s;
    }

    // Notices are handled one after the other: once a marker queued after
    // `n` has been raised, `n` was handled. Gives what `n` raised.
    Seen handled(const std::function<void()>& n) {
        const Seen before = seen();
        n();
        body::NoticeBody joined;
        joined.kind = body::NoticeKind::FamilyJoined;
        forge(nc::seal_notice(marker_signer, id_of(0x99), card, joined, id_of(0x98), 1,
                              clock->now_ms())
                  .value());
        Seen after;
        EXPECT_TRUE(eventually([&] {
            after = seen();
            return (after.desktop.size() > before.desktop.size() &&
                    after.desktop.back().body == marker_text) ||
                   (after.page.size() > before.page.size() &&
                    after.page.back()["text"] == marker_text);
        })) << (after.desktop.empty() ? std::string("-") : after.desktop.back().body);
        Seen out;
        out.desktop.assign(after.desktop.begin() + static_cast<std::ptrdiff_t>(before.desktop.size()),
                           after.desktop.end());
        out.page.assign(after.page.begin() + static_cast<std::ptrdiff_t>(before.page.size()),
                        after.page.end());
        if (!out.desktop.empty() && out.desktop.back().body == marker_text)
            out.desktop.pop_back();
        else if (!out.page.empty())
            out.page.pop_back();
        return out;
    }

    // The place a click on notification `id` opens.
    Json click(std::int32_t id) {
        const auto before = bob_page->events().size();
        shell::notices::on_click(bob_page, id);
        const auto events = bob_page->events();
        for (auto i = before; i < events.size(); ++i)
            if (events[i].name == "notice-open") return events[i].payload;
        return Json();
    }

    // Alice in bob's directory under her signing key, by a name bob gave her.
    void trust_alice() {
        auto directory = bob->notifications().with_directory(
            [](const nc::directory::NotifyDirectory& d) { return d; });
        ASSERT_TRUE(directory);
        const auto identity = alice->identity().value();
        ridez_desktop::notify::put_account(*directory, alice->context().id,
                                           kovra_ridez_core::ByteView(identity->signing_public),
                                           "Alice", true);
        bob->notifications().keep_directory(std::move(*directory));
    }

    std::string share_text(const Id& share) { return b64::encode(share); }

    Computer bob_computer, alice_computer;
    std::shared_ptr<RecordingPage> bob_page, alice_page;
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<ridez_desktop::session::RidezSession> bob, alice;
    nc::NotifyCard card;
    const kovra_ridez_core::manifest::SigningIdentity marker_signer =
        kovra_ridez_core::manifest::SigningIdentity::from_seed(
            kovra_ridez_core::keys::random_key().value());
};

body::NoticeBody added(const Id& share, std::uint32_t photos) {
    body::NoticeBody b;
    b.kind = body::NoticeKind::Added;
    b.share = share;
    b.space_kind = 2;
    b.photos = photos;
    return b;
}

body::NoticeBody shared(const Id& share) {
    body::NoticeBody b;
    b.kind = body::NoticeKind::Shared;
    b.share = share;
    b.space_kind = 2;
    return b;
}

// The outcomes in the order they meet a user: ids from 1, bare and signed
// texts and routes, repeats, a newer revision and the click on the one it
// replaced, the window in front, the share on the page, notifications off.
TEST_F(NoticeReceive, RoutesAndOutcomes) {
    const Id trip = id_of(0x51), work = id_of(0x52);
    bob_page->set_window(behind);

    // Alice is no one bob knows yet: bare, the first id, the shared list.
    auto s = handled([&] { post(sealed(shared(trip), id_of(1), 1), trip, id_of(1), 1); });
    ASSERT_EQ(s.desktop.size(), 1u);
    EXPECT_EQ(s.desktop[0].title, "kovra Ridez");
    EXPECT_EQ(s.desktop[0].body, "Something new was shared with you.");
    EXPECT_EQ(s.desktop[0].id, 1);
    EXPECT_EQ(click(1), (Json{{"to", "shared"}}));
    EXPECT_EQ(bob_page->forwarded(), 1);

    ASSERT_NO_FATAL_FAILURE(trust_alice());
    const auto first = sealed(added(trip, 3), id_of(2), 1);
    s = handled([&] { post(first, trip, id_of(2), 1); });
    ASSERT_EQ(s.desktop.size(), 1u);
    EXPECT_EQ(s.desktop[0].body, "Alice added 3 files to a folder.");
    const std::int32_t first_id = s.desktop[0].id;
    const Json to_trip{{"to", "space"}, {"share", share_text(trip)}, {"node", nullptr}};
    EXPECT_EQ(click(first_id), to_trip);

    // The same copy again, and an older revision after a newer: nothing.
    s = handled([&] { post(first, trip, id_of(2), 1); });
    EXPECT_EQ(s.size(), 0u);

    // Revision 2 takes a new id; the first one's click opens the window.
    s = handled([&] { post(sealed(added(trip, 5), id_of(2), 2), trip, id_of(2), 2); });
    ASSERT_EQ(s.desktop.size(), 1u);
    EXPECT_EQ(s.desktop[0].body, "Alice added 5 files to a folder.");
    EXPECT_GT(s.desktop[0].id, first_id);
    EXPECT_EQ(click(first_id), (Json{{"to", "window"}}));
    EXPECT_EQ(click(s.desktop[0].id), to_trip);
    s = handled([&] { post(first, trip, id_of(2), 1); });
    EXPECT_EQ(s.size(), 0u);

    // Window in front, the page on Trip: nothing shown, but the batch is
    // noted, so its copy stays silent behind the window too.
    bob_page->set_window(in_front);
    shell::notices::notice_viewing(*bob_page->shell(), share_text(trip));
    const auto in_view = sealed(added(trip, 1), id_of(3), 1);
    s = handled([&] { post(in_view, trip, id_of(3), 1); });
    EXPECT_EQ(s.size(), 0u);
    bob_page->set_window(behind);
    s = handled([&] { post(in_view, trip, id_of(3), 1); });
    EXPECT_EQ(s.size(), 0u);

    // In front, the page elsewhere: the page is told.
    bob_page->set_window(in_front);
    s = handled([&] { post(sealed(added(work, 1), id_of(4), 1), work, id_of(4), 1); });
    ASSERT_EQ(s.page.size(), 1u);
    EXPECT_TRUE(s.desktop.empty());
    EXPECT_EQ(s.page[0], (Json{{"text", "Alice added a file to a folder."},
                               {"route", {{"to", "space"}, {"share", share_text(work)}, {"node", nullptr}}},
                               {"share", share_text(work)}}));
    // A notice naming no share goes to the page with "share" null.
    body::NoticeBody invite;
    invite.kind = body::NoticeKind::FamilyInvite;
    invite.family = id_of(0x60);
    s = handled([&] { post_about(sealed(invite, id_of(5), 1), "invite", "family", id_of(0x60), id_of(5), 1); });
    ASSERT_EQ(s.page.size(), 1u);
    EXPECT_EQ(s.page[0]["text"], "Alice invited you to their family.");
    EXPECT_EQ(s.page[0]["route"], (Json{{"to", "familyInvitation"}, {"family", share_text(id_of(0x60))}}));
    EXPECT_TRUE(s.page[0]["share"].is_null());

    // Notifications off: nothing, even with the window behind; the revision
    // is noted, so its copy stays silent once they are on again.
    bob->notifications().answer(false);
    bob_page->set_window(behind);
    const auto while_off = sealed(added(trip, 2), id_of(6), 1);
    const auto shown_before = seen().size();
    post(while_off, trip, id_of(6), 1);
    ASSERT_TRUE(eventually([&] {
        return bob->notifications().with_shown([&](const ridez_desktop::notify::route::Shown& shown) {
            return shown.replace(alice->context().id, id_of(6), 1).answer ==
                   ridez_desktop::notify::route::Shown::Replace::Answer::Stale;
        });
    }));
    EXPECT_EQ(seen().size(), shown_before);
    bob->notifications().answer(true);
    s = handled([&] { post(while_off, trip, id_of(6), 1); });
    EXPECT_EQ(s.size(), 0u);

    // No window at all: the desktop.
    bob_page->set_window(std::nullopt);
    s = handled([&] { post(sealed(added(trip, 1), id_of(7), 1), trip, id_of(7), 1); });
    ASSERT_EQ(s.desktop.size(), 1u);

    // Ids wrap after 2,147,483,647 to 1.
    bob->notifications().with_shown(
        [](ridez_desktop::notify::route::Shown& shown) { shown.set_last_id(2'147'483'646); });
    s = handled([&] { post(sealed(added(trip, 1), id_of(8), 1), trip, id_of(8), 1); });
    ASSERT_EQ(s.desktop.size(), 1u);
    EXPECT_EQ(s.desktop[0].id, 2'147'483'647);
    EXPECT_EQ(notifier->shown().back().id, 1);  // the marker after it
    EXPECT_EQ(click(2'147'483'647), to_trip);
}

// Notices that are not what they claim, queued onto bob's stream: each is
// shown for what it can be trusted as, and none silences alice's batch.
TEST_F(NoticeReceive, ForgedNotices) {
    const Id trip = id_of(0x51);
    const Id batch = id_of(0x21);
    bob_page->set_window(behind);
    ASSERT_NO_FATAL_FAILURE(trust_alice());
    const std::uint64_t now = clock->now_ms();

    const auto stranger = kovra_ridez_core::manifest::SigningIdentity::from_seed(
        kovra_ridez_core::keys::random_key().value());
    // A card of an account that is not bob's.
    const Id carol = id_of(0x77);
    const auto carol_pair =
        nc::NotifyKey::derive(kovra_ridez_core::keys::random_key().value(), carol, 1).value();
    const auto carol_card =
        nc::key::check_card(carol_pair.card(stranger), carol,
                            kovra_ridez_core::ByteView(stranger.public_key()), 0)
            .value();
    auto tampered = sealed(added(trip, 1), batch, 2);
    tampered[700] ^= 1;
    body::NoticeBody dissolved;
    dissolved.kind = body::NoticeKind::DissolvedAlert;
    const auto unsigned22 =
        nc::seal(nullptr, Id{}, card, dissolved, id_of(0x22), 1, now).value();
    // Someone bob does not know names alice's batch with the highest revision.
    const Id someone = id_of(0x78);
    const auto squatter =
        nc::seal_notice(stranger, someone, card, shared(trip), batch, 2'147'483'647, now).value();

    const struct {
        const char* name;
        Bytes notice;
        std::string text;
    } rows[] = {
        {"another key signing as alice",
         sealed(added(trip, 1), batch, 2'147'483'647, std::nullopt, &stranger), std::string(fallback)},
        {"sealed to carol's card",
         nc::seal_notice(alice->identity().value()->signing, alice->context().id, carol_card,
                         added(trip, 1), batch, 2'147'483'647, now)
             .value(),
         std::string(fallback)},
        {"tampered", tampered, std::string(fallback)},
        {"25 h old", sealed(shared(trip), id_of(0x23), 1, now - 25 * hour_ms),
         "Something new was shared with you."},
        {"unsigned 22", unsigned22, "The family was dissolved."},
        {"a stranger naming alice's batch", squatter, "Something new was shared with you."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto s = handled([&] { forge(r.notice); });
        ASSERT_EQ(s.desktop.size(), 1u);
        EXPECT_EQ(s.desktop[0].body, r.text);
        if (r.text == fallback) {
            EXPECT_EQ(click(s.desktop[0].id), (Json{{"to", "window"}}));
        }
    }

    // Alice's own revision 1 of the batch still shows.
    auto s = handled([&] { post(sealed(added(trip, 4), batch, 1), trip, batch, 1); });
    ASSERT_EQ(s.desktop.size(), 1u);
    EXPECT_EQ(s.desktop[0].body, "Alice added 4 files to a folder.");
}

// A notice is about the share sealed inside it. A post under another share's
// id is dropped; a muted share is silenced by the server for posts under its
// id, and by bob's program for notices that name it under another id.
TEST_F(NoticeReceive, TheSealedShareDecides) {
    const Id trip = id_of(0x51), work = id_of(0x52);
    bob_page->set_window(behind);
    ASSERT_NO_FATAL_FAILURE(trust_alice());

    auto s = handled([&] { post(sealed(added(trip, 1), id_of(1), 1), work, id_of(1), 1); });
    EXPECT_EQ(s.size(), 0u) << "sealed for trip, posted under work";
    body::NoticeBody invite;
    invite.kind = body::NoticeKind::FamilyInvite;
    invite.family = id_of(0x60);
    s = handled([&] { post(sealed(invite, id_of(2), 1), trip, id_of(2), 1); });
    EXPECT_EQ(s.size(), 0u) << "naming no share, posted under trip";
    s = handled([&] { post(sealed(added(trip, 2), id_of(3), 1), trip, id_of(3), 1); });
    ASSERT_EQ(s.desktop.size(), 1u);
    EXPECT_EQ(s.desktop[0].body, "Alice added 2 files to a folder.");

    ASSERT_TRUE(shell::notices::notify_mute(bob_page, b64::encode(trip), true));
    // The server's mute: with bob's own copy of the settings emptied, a post
    // under trip still reaches nobody.
    const auto held = bob->notifications().settings();
    ASSERT_TRUE(held);
    auto emptied = *held;
    emptied.muted.clear();
    bob->notifications().keep_settings(emptied);
    s = handled([&] { post(sealed(added(trip, 3), id_of(4), 1), trip, id_of(4), 1); });
    EXPECT_EQ(s.size(), 0u) << "posted under the muted share";
    // Bob's own: a notice that names trip, relayed without the post's share.
    bob->notifications().keep_settings(*held);
    s = handled([&] { forge(sealed(added(trip, 4), id_of(5), 1)); });
    EXPECT_EQ(s.size(), 0u) << "naming the muted share";
    s = handled([&] { post(sealed(added(work, 1), id_of(6), 1), work, id_of(6), 1); });
    ASSERT_EQ(s.desktop.size(), 1u) << "work is not muted";
}

// A hostile server lists a share of its own making with bob as accepted:
// owned by alice under the server's key. Bob's book pins alice's own key, so
// the share feeds nothing into his directory: alice's own notices still
// open as hers and the server's signed as alice do not.
TEST_F(NoticeReceive, AForgedShareLendsNoKeyToItsOwner) {
    const Id trip = id_of(0x51);
    bob_page->set_window(behind);
    auto book = ridez_desktop::share::book_access(*bob);
    // Alice's identity card goes out in the background once she is signed in.
    ASSERT_TRUE(eventually([&] {
        return ridez_desktop::share::find(book, bob->shares().found_people(), "alice", clock->now_ms())
            .has_value();
    }));

    net::HttpRequest req("POST", server.base() + "/test/sharing");
    req.header("Content-Type", "application/json");
    req.with_body(bytes_of(Json{{"forge", {{"owner", "alice"}, {"member", "bob"}}}}.dump()));
    auto res = transport->send(std::move(req));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    auto answer_bytes = std::move(*res).bytes(1 << 16);
    ASSERT_TRUE(answer_bytes);
    const Json answer = Json::parse(answer_bytes->begin(), answer_bytes->end());
    const auto forged_share = b64::id(answer.at("share").get<std::string>());
    const auto seed = b64::decode(answer.at("seed").get<std::string>());
    ASSERT_TRUE(forged_share && seed && seed->size() == 32);
    kovra_ridez_core::Key seed_key;
    std::copy(seed->begin(), seed->end(), seed_key.data());
    const auto server_key = kovra_ridez_core::manifest::SigningIdentity::from_seed(seed_key);
    // Bob's program has taken the listing and rebuilt his directory.
    ASSERT_TRUE(eventually([&] { return bob->shares().share(*forged_share).has_value(); }));
    EXPECT_EQ(handled([] {}).size(), 0u);
    const auto entry = bob->notifications().with_directory(
        [&](const nc::directory::NotifyDirectory& d) {
            const auto* e = d.known_account(alice->context().id);
            return e ? std::optional(e->key) : std::nullopt;
        });
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ(**entry, alice->identity().value()->signing_public);

    auto s = handled([&] { post(sealed(added(trip, 1), id_of(1), 1), trip, id_of(1), 1); });
    ASSERT_EQ(s.desktop.size(), 1u);
    EXPECT_NE(s.desktop[0].body, fallback) << "alice's own notice opens as hers";
    s = handled([&] {
        post(sealed(added(trip, 2), id_of(2), 1, std::nullopt, &server_key), trip, id_of(2), 1);
    });
    ASSERT_EQ(s.desktop.size(), 1u);
    EXPECT_EQ(s.desktop[0].body, fallback);
}

// The page's word on its share: only the unpadded base64url of 16 bytes
// that are not all zero names one.
TEST_F(NoticeReceive, TheSharePageShows) {
    auto& shell = *bob_page->shell();
    const auto viewing = [&] {
        std::lock_guard lock(shell.viewing_m);
        return shell.viewing;
    };
    const Id trip = id_of(0x51);
    Id fifteen_source{};
    fifteen_source.fill(0x51);
    const struct {
        const char* name;
        std::optional<std::string> text;
        std::optional<Id> held;
    } cases[] = {
        {"a share", b64::encode(trip), trip},
        {"none", std::nullopt, std::nullopt},
        {"zero id", b64::encode(Id{}), std::nullopt},
        {"15 bytes", b64::encode(kovra_ridez_core::ByteView(fifteen_source).first(15)), std::nullopt},
        {"padded", b64::encode(trip) + "==", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::notices::notice_viewing(shell, c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
        EXPECT_EQ(viewing(), c.held);
    }
}

}  // namespace
}  // namespace shell_test::notice_receive_test_unit
