// Notices sent through the real stack: alice shares "Trip" with bob and
// carol; bob's items go into one batch, which goes out sealed to alice's and
// carol's notify cards and reaches their event streams, where each opens it
// through its own notice service.
#include "events/events.hpp"
#include "integration/event_stream.hpp"
#include "integration/family_fixture.hpp"
#include "notify/events.hpp"
#include "notify/notifications.hpp"
#include "notify/rebuild.hpp"
#include "notify/sending.hpp"
#include "share/owner.hpp"
#include "share/shares.hpp"

namespace notify_send_test_unit {

using namespace integration;
namespace notify = ridez_desktop::notify;
namespace sender = ridez_desktop::notify::sender;
namespace b64 = ridez_desktop::b64;
using json = nlohmann::json;

namespace {

// A person's event stream, connected before anything is sent to it.
class Stream : public EventStream {
  public:
    explicit Stream(FamilyPerson& p) : EventStream(p.connection->api_ptr()) {
        EXPECT_TRUE(next<events::RidezEvent::Connected>());
    }
};

class NotifySend : public FamilyWorld {
  protected:
    void SetUp() override {
        FamilyWorld::SetUp();
        if (HasFatalFailure()) return;
        for (FamilyPerson* p : {&a, &b, &c}) ASSERT_TRUE(notify::publish_card(*p->session));
        const auto root = a.session->ridez_root();
        ASSERT_TRUE(root);
        auto made = a.session->create_folder(*root, "Trip");
        ASSERT_TRUE(made);
        trip_root = *made;
        for (FamilyPerson* p : {&b, &c}) {
            share_with(*p);
            if (HasFatalFailure()) return;
        }
        for (FamilyPerson* p : {&a, &b, &c}) notify::rebuild_directory(*p->session);
        (void)read_log();
        test_switch("/test/notify", json{{"clear", true}});
    }

    // Alice finds the person by name and shares "Trip" with them; they
    // take the share as the accept command does.
    void share_with(FamilyPerson& p) {
        namespace share = ridez_desktop::share;
        auto book = share::book_access(*a.session);
        auto found = share::find(book, a.shares().found_people(), p.name, clock->now_ms());
        ASSERT_TRUE(found) << share::explain(found.error());
        auto shared = share::share_with(*a.session, trip_root, p.id(), share::Role::Editor);
        ASSERT_TRUE(shared) << share::explain(shared.error());
        trip = *shared;
        ASSERT_TRUE(share::refresh(p.api(), p.shares()));
        auto invite = share::check_invite(*p.session, trip);
        ASSERT_TRUE(invite && !invite->problem);
        ASSERT_TRUE(share::set_view(p.api(), p.shares(), trip, "accepted"));
        const auto kept = p.shares().share(trip).value();
        ASSERT_TRUE(share::write_card(*p.session, trip, kept.root_key.value(), kept.key_version));
    }

    sender::Target trip_target() const {
        return sender::Target{trip, std::nullopt, 2, "Trip", std::nullopt, trip_root};
    }

    // The queries of the card requests since the last read of the log.
    std::vector<std::string> card_queries() {
        const json log = post("/test/requests", json::object());
        std::vector<std::string> out;
        for (const auto& r : log.value("requests", json::array()))
            if (r.at("path") == "/v1/notify/cards") out.push_back(r.value("query", ""));
        return out;
    }

    json posts() {
        net::HttpRequest req("GET", server.base() + "/test/notify");
        req.header("Content-Type", "application/json");
        auto res = transport->send(std::move(req));
        if (!res || res->status != 200) {
            ADD_FAILURE() << "no posts: " << (res ? res->status : 0);
            return json::array();
        }
        auto bytes = std::move(*res).bytes(1 << 24);
        if (!bytes) ADD_FAILURE() << "no body";
        return bytes ? json::parse(bytes->begin(), bytes->end()).at("posts") : json::array();
    }

    static std::vector<std::string> accounts_of(const json& post) {
        std::vector<std::string> out;
        for (const auto& n : post.at("notices")) out.push_back(n.at("account"));
        return out;
    }

    std::optional<core::notify::Notice> opened(FamilyPerson& p, Stream& s) {
        const auto notice = s.next<events::RidezEvent::Notice>();
        if (!notice) return std::nullopt;
        return notify::open_notice(*p.session, notice->sealed, clock->now_ms());
    }

    core::Id trip_root{};
    core::Id trip{};
};

TEST_F(NotifySend, BobsPhotosReachAliceAndCarolAsOneBatch) {
    Stream to_alice(a), to_carol(c);
    for (std::uint64_t gap : {0, 2'000, 3'000}) {
        clock->sleep(gap, {});
        notify::added(*b.session, trip_target(), sender::ItemClass::Photo, "beach.jpg",
                      sender::Change::Added);
    }
    // Not yet due: nothing is asked for.
    notify::send_due(*b.session);
    EXPECT_TRUE(card_queries().empty());
    clock->sleep(20'000, {});
    notify::send_due(*b.session);

    EXPECT_EQ(card_queries(), std::vector<std::string>{"accounts=" + a.uuid() + "," + c.uuid()});
    const json sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("from"), "bob");
    EXPECT_EQ(sent[0].at("kind"), "content");
    EXPECT_EQ(sent[0].at("share"), b64::encode(trip));
    EXPECT_EQ(sent[0].at("seq"), 1);
    EXPECT_EQ(accounts_of(sent[0]), (std::vector<std::string>{a.uuid(), c.uuid()}));
    const auto batch = b64::id(sent[0].at("batch").get<std::string>());
    ASSERT_TRUE(batch);

    for (auto [p, s] : {std::pair{&a, &to_alice}, std::pair{&c, &to_carol}}) {
        SCOPED_TRACE(p->name);
        const auto notice = opened(*p, *s);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->source, core::notify::NoticeSource::Signed);
        ASSERT_TRUE(notice->sender);
        EXPECT_EQ(notice->sender->account, b.id());
        EXPECT_EQ(notice->batch, *batch);
        EXPECT_EQ(notice->seq, 1u);
        EXPECT_EQ(notice->photos, 3u);
        EXPECT_EQ(notice->item_name, std::nullopt);
    }
    // Bob learned both cards.
    const auto seen = b.session->notifications().kept().cards_seen;
    EXPECT_EQ(seen.size(), 2u);

    // More photos within ten minutes: the same batch, seq 2, the totals so far.
    clock->sleep(60'000, {});
    notify::added(*b.session, trip_target(), sender::ItemClass::Video, "clip.mov",
                  sender::Change::Added);
    clock->sleep(20'000, {});
    notify::send_due(*b.session);
    const json again = posts();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].at("batch"), sent[0].at("batch"));
    EXPECT_EQ(again[1].at("seq"), 2);
    const auto second = opened(c, to_carol);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->seq, 2u);
    EXPECT_EQ(std::pair(second->photos, second->videos), std::pair(3u, 1u));
}

TEST_F(NotifySend, AStaleCopyGoesOnceMoreToTheNewerCard) {
    // Carol moves on to generation 2; the server then gives her card of
    // generation 1 once, so that copy comes back stale.
    test_switch("/test/notify", json{{"username", "carol"}, {"conflicts", {2}}});
    c.session = reopen(c);
    ASSERT_TRUE(c.session);
    ASSERT_TRUE(notify::publish_card(*c.session));
    ASSERT_EQ(c.session->notifications().kept().revision, 2u);
    notify::rebuild_directory(*c.session);
    test_switch("/test/notify", json{{"username", "carol"}, {"serve", "older"}, {"times", 1}});
    (void)card_queries();
    Stream to_carol(c);

    notify::added(*b.session, trip_target(), sender::ItemClass::File, "plan.pdf",
                  sender::Change::Added);
    clock->sleep(20'000, {});
    notify::send_due(*b.session);

    EXPECT_EQ(card_queries(), (std::vector<std::string>{"accounts=" + a.uuid() + "," + c.uuid(),
                                                        "accounts=" + c.uuid()}));
    const json sent = posts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(accounts_of(sent[0]), (std::vector<std::string>{a.uuid(), c.uuid()}));
    EXPECT_EQ(accounts_of(sent[1]), std::vector<std::string>{c.uuid()});
    EXPECT_EQ(sent[1].at("batch"), sent[0].at("batch"));
    EXPECT_EQ(sent[1].at("seq"), sent[0].at("seq"));
    EXPECT_EQ(sent[1].at("notices")[0].at("revision"), 2);
    // Carol's entry went up by one for the stale copy, then stayed at 2.
    const auto seen = b.session->notifications().kept().cards_seen;
    const auto carol = std::ranges::find(seen, c.id(), &std::pair<core::Id, std::uint32_t>::first);
    ASSERT_NE(carol, seen.end());
    EXPECT_EQ(carol->second, 2u);
    const auto notice = opened(c, to_carol);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->files, 1u);
    EXPECT_EQ(notice->item_name, "plan.pdf");
}

TEST_F(NotifySend, SingleNotices) {
    const auto people = notify::share_recipients(notify::recipients_access(*b.session), trip);
    ASSERT_TRUE(people);
    ASSERT_EQ(people->size(), 2u);
    EXPECT_EQ((*people)[0].account, a.id());
    EXPECT_EQ((*people)[1].account, c.id());

    core::notify::NoticeBody body;
    body.kind = core::notify::NoticeKind::Shared;
    body.share = trip;
    // To oneself alone: no request at all.
    (void)read_log();
    const std::vector<notify::Recipient> me{{b.id(), (*people)[0].key}};
    EXPECT_TRUE(notify::send_once(*b.session, me, notify::Topic{notify::Topic::About::ShareInvite, trip}, body));
    const auto log = read_log();
    EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
    // A card signed by another key than the one vouched for: nobody to post to.
    const std::vector<notify::Recipient> wrong{{a.id(), (*people)[1].key}};
    EXPECT_TRUE(notify::send_once(*b.session, wrong, notify::Topic{notify::Topic::About::ShareInvite, trip}, body));
    EXPECT_TRUE(posts().empty());
    // A family topic goes under "family".
    const core::Id family{7};
    EXPECT_TRUE(notify::send_once(*b.session, *people,
                                  notify::Topic{notify::Topic::About::FamilyInvite, family}, body));
    const json sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("kind"), "invite");
    EXPECT_EQ(sent[0].at("family"), b64::encode(family));
    EXPECT_FALSE(sent[0].contains("share"));
    EXPECT_EQ(sent[0].at("seq"), 1);
    (void)card_queries();

    // 150 recipients: the first 100 are asked for, in look-ups that each fit
    // the longest path a request signs.
    std::vector<notify::Recipient> many = *people;
    while (many.size() < 150) {
        core::Id stranger{};
        ASSERT_TRUE(core::random::fill(stranger));
        many.push_back({stranger, (*people)[0].key});
    }
    const auto to_many = notify::send_once(*b.session, many,
                                           notify::Topic{notify::Topic::About::ShareInvite, trip}, body);
    EXPECT_TRUE(to_many) << (to_many ? "" : api::explain(to_many.error()));
    const auto asked = card_queries();
    ASSERT_EQ(asked.size(), 2u);
    std::string all;
    for (const auto& q : asked) {
        EXPECT_LE(q.size() + std::string_view("/v1/notify/cards?").size(), 2048u);
        all += (all.empty() ? "" : ",") + q.substr(std::string_view("accounts=").size());
    }
    std::string want;
    for (std::size_t i = 0; i < 100; ++i)
        want += (i ? "," : "") + b64::uuid(many[i].account);
    EXPECT_EQ(all, want);
    ASSERT_EQ(posts().size(), 2u);
    EXPECT_EQ(accounts_of(posts()[1]), (std::vector<std::string>{a.uuid(), c.uuid()}));

    // Carol's answer is alice's card: she gets nothing, alice her copy, and
    // no error is told.
    test_switch("/test/notify", json{{"username", "carol"}, {"serve", "other"}, {"other", "alice"}});
    EXPECT_TRUE(notify::send_once(*b.session, *people,
                                  notify::Topic{notify::Topic::About::ShareInvite, trip}, body));
    ASSERT_EQ(posts().size(), 3u);
    EXPECT_EQ(accounts_of(posts()[2]), std::vector<std::string>{a.uuid()});
    // Only a card signed by another key: nothing posted.
    test_switch("/test/notify", json{{"username", "carol"}, {"serve", "forged"}});
    EXPECT_TRUE(notify::send_once(*b.session, std::span(*people).subspan(1),
                                  notify::Topic{notify::Topic::About::ShareInvite, trip}, body));
    EXPECT_EQ(posts().size(), 3u);
}

// A space whose root has no name is still told of, without the name; a body
// that cannot be sealed sends nothing and says so on the error stream.
TEST_F(NotifySend, ANoticeWhoseAnswerIsLostIsRelayedOnce) {
    const auto people = notify::share_recipients(notify::recipients_access(*b.session), trip);
    ASSERT_TRUE(people);
    core::notify::NoticeBody body;
    body.kind = core::notify::NoticeKind::Shared;
    body.share = trip;
    // The notice is relayed, its answer never comes: nothing tells a resend
    // from a second notice, so none goes.
    test_switch("/test/faults", json{{"path", "/v1/notify"}, {"method", "POST"}, {"lost", true}});
    auto sent = notify::send_once(*b.session, *people,
                                  notify::Topic{notify::Topic::About::ShareInvite, trip}, body);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), api::ApiError::network());
    ASSERT_EQ(posts().size(), 1u);

    // A refusal that says it was not taken (503) is sent again.
    test_switch("/test/faults", json{{"path", "/v1/notify"}, {"method", "POST"}, {"status", 503}});
    EXPECT_TRUE(notify::send_once(*b.session, *people,
                                  notify::Topic{notify::Topic::About::ShareInvite, trip}, body));
    EXPECT_EQ(posts().size(), 2u);
}

TEST_F(NotifySend, ASpaceWithoutANameIsToldAndAFailedSealIsLogged) {
    const auto people = notify::share_recipients(notify::recipients_access(*b.session), trip);
    ASSERT_TRUE(people);
    const notify::Recipient alice = (*people)[0];
    ASSERT_EQ(alice.account, a.id());
    Stream to_alice(a);
    const core::Id family{7};
    ASSERT_TRUE(notify::tell_share_invite(*b.session, alice, trip, false, ""));
    ASSERT_TRUE(notify::tell_added(*b.session, std::span(&alice, 1), trip, family, 2, ""));
    ASSERT_TRUE(notify::tell_closing(*b.session, std::span(&alice, 1), trip, family, 2, ""));
    EXPECT_EQ(posts().size(), 3u);
    for (const auto kind : {core::notify::NoticeKind::Shared, core::notify::NoticeKind::AddedToSpace,
                            core::notify::NoticeKind::SpaceClosed}) {
        const auto notice = opened(a, to_alice);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->kind, kind);
        ASSERT_TRUE(notice->space);
        EXPECT_EQ(notice->space->id, trip);
    }

    core::notify::NoticeBody unsafe = notify::events::share_invite_body("bob", trip, false, "a/b");
    ::testing::internal::CaptureStderr();
    const auto refused = notify::send_once(*b.session, std::span(&alice, 1),
                                           notify::Topic{notify::Topic::About::ShareInvite, trip}, unsafe);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(refused);
    EXPECT_NE(said.find("could not be sealed"), std::string::npos) << said;
    EXPECT_EQ(posts().size(), 3u);
}

// A sending pass that gets no answer: the batch stays closed until new items
// open it, and their revision carries the totals.
TEST_F(NotifySend, ALostRevisionIsCarriedByTheNext) {
    notify::added(*b.session, trip_target(), sender::ItemClass::Photo, "a.jpg",
                  sender::Change::Added);
    clock->sleep(20'000, {});
    go_offline();
    notify::send_due(*b.session);
    go_online();
    EXPECT_EQ(notify::next_due(b.session->notifications()), std::nullopt);
    notify::send_due(*b.session);
    EXPECT_TRUE(posts().empty());

    clock->sleep(60'000, {});
    notify::added(*b.session, trip_target(), sender::ItemClass::Photo, "b.jpg",
                  sender::Change::Added);
    clock->sleep(20'000, {});
    notify::send_due(*b.session);
    const json sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("seq"), 2);
    const auto batch = b.session->notifications().kept().batches.list.at(0);
    EXPECT_EQ(batch.photos, 2u);
}

// Bob, a member of alice's family, adds to the family's folder space: the
// batch goes to the space's people checked against the family chain.
class NotifyFamilySend : public FamilyWorld {};

TEST_F(NotifyFamilySend, AFamilySpaceBatchReachesTheFamily) {
    for (FamilyPerson* p : {&a, &b}) ASSERT_TRUE(notify::publish_card(*p->session));
    ASSERT_NO_FATAL_FAILURE(set_up());
    ASSERT_NO_FATAL_FAILURE(invite(b));
    ASSERT_TRUE(family::refresh(*b.session));
    ASSERT_NO_FATAL_FAILURE(accept(b));
    for (FamilyPerson* p : {&b, &a}) {
        ASSERT_TRUE(family::refresh(*p->session));
        notify::rebuild_directory(*p->session);
    }
    ASSERT_TRUE(b.session->families().checked().family_state);
    test_switch("/test/notify", json{{"clear", true}});
    Stream to_alice(a);

    const sender::Target space{folder_share, family_id, 2, std::nullopt, std::nullopt, std::nullopt};
    notify::added(*b.session, space, sender::ItemClass::File, "list.txt", sender::Change::Added);
    clock->sleep(20'000, {});
    notify::send_due(*b.session);

    net::HttpRequest req("GET", server.base() + "/test/notify");
    req.header("Content-Type", "application/json");
    auto res = transport->send(std::move(req));
    ASSERT_TRUE(res && res->status == 200);
    auto bytes = std::move(*res).bytes(1 << 24);
    ASSERT_TRUE(bytes);
    const json sent = json::parse(bytes->begin(), bytes->end()).at("posts");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("share"), b64::encode(folder_share));
    ASSERT_EQ(sent[0].at("notices").size(), 1u);
    EXPECT_EQ(sent[0].at("notices")[0].at("account"), a.uuid());
    const auto notice = to_alice.next<events::RidezEvent::Notice>();
    ASSERT_TRUE(notice);
    const auto opened = notify::open_notice(*a.session, notice->sealed, clock->now_ms());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->files, 1u);
    ASSERT_TRUE(opened->sender);
    EXPECT_EQ(opened->sender->account, b.id());
}

}  // namespace
}  // namespace notify_send_test_unit
