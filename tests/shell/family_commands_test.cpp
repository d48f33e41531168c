// The family commands through the command table against the loopback test
// server, each account signed up through the account commands on a computer
// of its own: the frame, the plan offer, set-up, invitations and their
// answers, members and dissolving, with the request bodies as sent and the
// notices the follow-ups leave.
#include <algorithm>
#include <cctype>
#include <deque>
#include <future>
#include <thread>

#include "b64/b64.hpp"
#include "family/families.hpp"
#include "family/notices.hpp"
#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "notify/events.hpp"
#include "notify/notifications.hpp"
#include "notify/rebuild.hpp"
#include "session/session.hpp"
#include "share/cards.hpp"
#include "share/kept.hpp"
#include "share/shares.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/family/frame.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::family_commands_test_unit {
namespace {

namespace fam = shell::family;
using core::notify::NoticeKind;

// One account with a computer, page and session of its own, so that several people can act against
// one server within a test.
struct Person {
    explicit Person(std::string n) : name(std::move(n)) {}
    std::string name;
    Computer computer;
    std::shared_ptr<RecordingPage> page;
    std::shared_ptr<session::RidezSession> session;
    // Needs the session that person() fills in; someone who was only started, without signing up,
    // has none.
    std::string uuid() const { return session->context().account; }
    const core::Id& id() const { return session->context().id; }
};

// One logged request: its method, path and JSON body as sent (kept in order).
struct Sent {
    std::string method;
    std::string path;
    int status = 0;
    std::string query;
    // Empty when the server logged no text for the body, as with a request it refused before
    // reading. Check it before dereferencing.
    std::optional<Json> body;
    // The exact text that was sent, for checks where even the spelling of an empty body counts.
    std::string raw;
};

// Looks a text up in the language set at that moment, so expected messages follow i18n::set.
std::string t(std::string_view key) { return std::string(i18n::t(key)); }

// Runs commands as any of several people and looks at the result from three sides: the answer, the
// events on that person's page, and what the test server logged or holds. The usual pattern is to
// act, wait with follow_ups_done() for the notices, and then read them. Log, events and notices
// all pile up, so tests clear them just before the step they check.
class FamilyCommands : public ShellTest {
  protected:
    // The order matters: faults are cleared and held requests released first, because the wait for
    // follow-ups would otherwise sit behind a request that the server is still stalling.
    void TearDown() override {
        i18n::set(i18n::Lang::English);
        test_switch("/test/faults", Json{{"clear", true}, {"release", true}});
        // A follow-up still sending ends before its computer's folder goes.
        follow_ups_done();
        ShellTest::TearDown();
    }

    // A ready account whose background work has ended, with its notify card
    // on the server, so that notices can reach it.
    Person& person(const std::string& name) {
        auto& p = people.emplace_back(name);
        p.page = start(p.computer);
        sign_up_ready(p.page, name);
        auto shell = p.page->shell();
        std::vector<std::jthread> stopped;
        shell->stop_background(&stopped);
        // Joined here rather than left to the destructors at the end of the function, so the
        // background threads are done before the cards are published and cannot add requests to a
        // later log.
        for (auto& t : stopped) t.join();
        p.session = session_of(*shell);
        EXPECT_TRUE(p.session);
        if (p.session) {
            EXPECT_TRUE(share::publish_card(*p.session));
            EXPECT_TRUE(notify::publish_card(*p.session));
        }
        // Drops the events of signing up, so a test's first look at the page shows what its own
        // commands caused.
        p.page->clear();
        return p;
    }

    // Gives the whole answer, an object holding either "ok" or "err", for callers that accept both
    // outcomes; ok() and err() insist on one.
    Json call(Person& p, const std::string& name, Json args = Json::object()) {
        return page_answer(table, p.page, name, std::move(args));
    }
    Json ok(Person& p, const std::string& name, Json args = Json::object()) {
        const Json got = call(p, name, std::move(args));
        // A failure is recorded but does not stop the test; the caller gets null and goes on.
        // Commands with nothing to return also answer null, which is why many callers check
        // is_null() on top of this.
        EXPECT_TRUE(got.contains("ok")) << name << ": " << got.dump();
        return got.value("ok", Json());
    }
    std::string err(Person& p, const std::string& name, Json args = Json::object()) {
        const Json got = call(p, name, std::move(args));
        EXPECT_TRUE(got.contains("err")) << name << ": " << got.dump();
        return got.value("err", std::string());
    }

    // What reached the server since the last look, the test's own switches
    // left out.
    std::vector<Sent> log() {
        // Each look starts where the last one ended, so a call whose result is dropped marks a
        // starting point. Keep the result in a variable if two checks need the same requests,
        // since a second call will not show them again.
        const Json got = test_read("/test/requests");
        std::vector<Sent> out;
        for (const auto& r : got.value("requests", Json::array())) {
            Sent s{r.at("method"), r.at("path"), r.at("status"), r.value("query", ""),
                   std::nullopt, ""};
            // Setting faults, quotas and the like also goes through the server and would otherwise
            // show up among the requests under test.
            if (s.path.starts_with("/test/")) continue;
            if (r.contains("body") && r["body"].is_string()) {
                s.raw = r["body"].get<std::string>();
                // Assumes a logged body is JSON; any other text makes the parser throw and fails
                // the test.
                s.body = Json::parse(s.raw);
            }
            out.push_back(std::move(s));
        }
        return out;
    }
    // Matches the end of the path, so "/members" finds an invitation but not
    // "/members/<account>/remove". An empty ending matches all requests of that method.
    static std::vector<Sent> only(const std::vector<Sent>& all, std::string_view method,
                                  std::string_view path_end) {
        std::vector<Sent> out;
        for (const auto& s : all)
            if (s.method == method && s.path.ends_with(path_end)) out.push_back(s);
        return out;
    }
    // Lists keys in the order they were sent. Comparing the whole list pins down the order and
    // also shows that no further key was sent.
    static std::vector<std::string> keys(const Json& object) {
        std::vector<std::string> out;
        for (const auto& [k, v] : object.items()) out.push_back(k);
        return out;
    }

    // Replaces the quota the server reports for this one person, by username.
    void set_quota(Person& p, const Json& quota) {
        test_switch("/test/quota", Json{{"username", p.name}, {"quota", quota}});
    }

    // The copies sealed for `to` since the notices were last cleared: the
    // post's kind and the notice as `to` opens it (none when it does not).
    struct Copy {
        // The kind stands outside the sealed payload, so it can be read even where the notice does
        // not open.
        std::string kind;
        std::optional<core::notify::Notice> opened;
    };
    // Reads every post the server holds and keeps the copies addressed to one account. Reading
    // does not remove them, so a test that counts has to call clear_notices() first. Commands
    // answer before their notices are sent, so follow_ups_done() belongs before this as well.
    std::vector<Copy> notices_for(Person& to) {
        net::HttpRequest req("GET", server.base() + "/test/notify");
        req.header("Content-Type", "application/json");
        auto res = transport->send(std::move(req));
        EXPECT_TRUE(res && res->status == 200);
        std::vector<Copy> out;
        if (!res) return out;
        // Reads at most 1 << 22 bytes, which is 4 MiB.
        auto body = std::move(*res).bytes(1 << 22);
        if (!body) return out;
        const Json got = Json::parse(body->begin(), body->end());
        notify::rebuild_directory(*to.session);
        // One post can carry copies for several accounts; the filter on the account keeps other
        // people's copies out of the count.
        for (const auto& post : got["posts"])
            for (const auto& copy : post["notices"])
                if (copy["account"] == to.uuid()) {
                    const auto sealed =
                        *core::prim::from_base64url(copy["payload"].get<std::string>());
                    out.push_back(Copy{post.value("kind", ""),
                                       notify::open_notice(*to.session, sealed, clock->now_ms())});
                }
        return out;
    }
    void clear_notices() { test_switch("/test/notify", Json{{"clear", true}}); }

    // Waits until the follow-ups of every page have ended.
    void follow_ups_done() {
        // Goes through all people, not just the one who acted, because an answer by one person can
        // send a notice to another. Each person in the list must already have a page.
        for (auto& p : people)
            EXPECT_TRUE(p.page->shell()->follow_ups_done(UINT64_MAX, *clock));
    }

    std::vector<std::string> event_names(Person& p) {
        std::vector<std::string> out;
        for (const auto& e : p.page->events()) out.push_back(e.name);
        return out;
    }

    // The family's id text as the owner's page shows it.
    std::string family_of(Person& owner) {
        // Asks without a refresh, so it relies on the owner's side already knowing the family, as
        // it does right after family_setup.
        return ok(owner, "family_view", Json{{"refresh", false}}).value("family", std::string());
    }

    // One table serves everybody; the page handed over with a call decides whose account it runs
    // for.
    const kovra_ridez::main::Commands table = kovra_ridez::main::command_table();
    // A deque because person() hands out references: adding at the end of a deque leaves them
    // valid, while a vector could move its elements.
    std::deque<Person> people;
};

}  // namespace

TEST(FamilyFrame, IdsDecodeInOrderAndOneBadTextRefusesTheList) {
    const std::string valid = b64::encode(core::Id{1, 2, 3});
    const std::string zero = b64::encode(core::Id{});
    // One text that decodes to 15 bytes and one to 17; both have to be refused, as does the id
    // made of zeros alone.
    const std::string short_ = b64::encode(core::Bytes(15, 7));
    const std::string long_ = b64::encode(core::Bytes(17, 7));
    EXPECT_EQ(fam::ids({}), (std::vector<core::Id>{}));
    // Duplicates are kept, and the result has one id per text in the same order.
    EXPECT_EQ(fam::ids({valid, valid}), (std::vector<core::Id>{core::Id{1, 2, 3}, core::Id{1, 2, 3}}));
    // The bad text stands first, alone or last. In {valid, "="} the first id decodes, yet the list
    // as a whole is refused and no partial result comes back.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"", valid}, {zero}, {short_}, {long_}, {"="}, {valid, "="}}) {
        auto got = fam::ids(bad);
        ASSERT_FALSE(got) << ::testing::PrintToString(bad);
        EXPECT_EQ(got.error(), t("common.bad_item"));
    }
}

TEST_F(FamilyCommands, EveryCommandAsksForASignInOutsideTheReadyPhase) {
    // Started but never signed up, so there is no session behind this person and uuid() must not
    // be used.
    auto& p = people.emplace_back("nobody");
    p.page = start(p.computer);
    const std::string some = b64::encode(core::Id{1});
    const std::string account = "00000000-0000-0000-0000-000000000001";
    // The arguments are well formed, so the sign-in error cannot be mistaken for a complaint about
    // an argument.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"family_view", {{"refresh", true}}},
        {"family_find", {{"username", "bob"}}},
        {"storage", Json::object()},
        {"family_plan", Json::object()},
        {"family_invitation", {{"family", some}}},
        {"family_answer", {{"family", some}, {"action", "accept"}}},
        {"family_report", {{"family", some}, {"reason", "other"}}},
        {"family_setup", Json::object()},
        {"family_invite", {{"account", account}}},
        {"family_member", {{"account", account}, {"action", "limit"}}},
        {"family_dissolve", {{"copyWindow", true}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(err(p, name, args), t("common.sign_in_first")) << name;
    // The log has not been read before in this test, so it also covers the start of the app:
    // neither that nor any of the refused commands sent a request.
    EXPECT_TRUE(log().empty());
}

TEST_F(FamilyCommands, AChangeAnnouncesFamilyTreeAndSharesAndHandsEachNoticeOverOnce) {
    auto& a = person("alice");
    a.session->families().add_notices({{"joined", "Bob"}});
    // Called twice on purpose. The first call carries the waiting notice; the second finds none
    // left, yet still announces all three events.
    fam::changed(*a.page, *a.session);
    fam::changed(*a.page, *a.session);
    const auto events = a.page->events();
    // Stops here if the number is off, since the checks below index up to the fourth event.
    ASSERT_EQ(events.size(), 6u);
    const std::vector<std::string> order = {"family", "tree", "shares", "family", "tree", "shares"};
    EXPECT_EQ(event_names(a), order);
    EXPECT_EQ(events[0].payload,
              (Json{{"notices", Json::array({Json{{"kind", "joined"}, {"name", "Bob"}}})}}));
    // With nothing to hand over, the list is there but empty, whereas the tree and shares events
    // carry no payload at all.
    EXPECT_EQ(events[3].payload, (Json{{"notices", Json::array()}}));
    EXPECT_TRUE(events[1].payload.is_null());
    EXPECT_TRUE(events[2].payload.is_null());
}

TEST_F(FamilyCommands, ThePlanOfferComesFromTheGrantOrTheQuotaAndTheCountrysPlans) {
    auto& a = person("alice");
    const std::uint64_t limit = 5'000'000;
    // The part the quota rows have in common, with no plan and no grant, so that each row adds
    // just what it is about.
    const Json base{{"limit", limit}, {"used", 0}, {"readOnly", false}, {"reserved", 0}};
    // Works on a copy: update() overwrites or adds top-level keys, and base stays as it is for the
    // next row.
    auto with = [&](Json extra) {
        Json q = base;
        q.update(extra);
        return q;
    };
    // Two offers chosen for their edges: "pro" has members but 0 bytes, and "solo" has bytes but
    // no members.
    test_switch("/test/family", Json{{"plans", Json::array({
                                          Json{{"code", "pro"}, {"bytes", 0}, {"familyMembers", 5}},
                                          Json{{"code", "solo"}, {"bytes", 777}, {"familyMembers", 0}},
                                      })}});
    struct Case {
        std::string what;
        Json quota;  // null: the quota cannot be read
        Json expected;
        // Whether the command has to fetch the plan list; a grant, or a quota that cannot be read,
        // settles the answer without it.
        bool asks_plans;
    };
    // What the page gets when the quota cannot be read: all five fields are present and null, and
    // the command still succeeds.
    const Json null5{{"code", nullptr}, {"name", nullptr}, {"bytes", nullptr},
                     {"eligible", nullptr}, {"familyMembers", nullptr}};
    // The expected record when there is no grant. The name is null here in each row, since the
    // offers above carry none.
    auto view = [](Json code, Json bytes, Json eligible, Json members) {
        return Json{{"code", code}, {"name", nullptr}, {"bytes", bytes}, {"eligible", eligible},
                    {"familyMembers", members}};
    };
    // A grant wins over the plan: the first row has plan "pro" and still answers "gift", eligible
    // only if its member count is above 0. Without a grant the code is looked up among the offers.
    // "pro" has 0 bytes there, so the quota's 5,000,000 stands, while "solo" replaces it with 777.
    // For codes that match no offer, "free2" is known not to be eligible, while "fre" and "gold"
    // leave that open as null.
    const std::vector<Case> cases = {
        {"a grant of no members",
         with({{"plan", "pro"},
               {"grant", {{"plan", "gift"}, {"name", {{"tr", "Hediye"}, {"en", "Gift"}}},
                          {"bytes", 42}, {"familyMembers", 0}}}}),
         Json{{"code", "gift"}, {"name", "Gift"}, {"bytes", 42}, {"eligible", false},
              {"familyMembers", 0}},
         false},
        {"a grant of members",
         with({{"grant", {{"plan", "gift"}, {"name", {{"tr", "Hediye"}, {"en", "Gift"}}},
                          {"bytes", 42}, {"familyMembers", 3}}}}),
         Json{{"code", "gift"}, {"name", "Gift"}, {"bytes", 42}, {"eligible", true},
              {"familyMembers", 3}},
         false},
        {"no quota", nullptr, null5, false},
        {"an offer of 0 bytes keeps the limit", with({{"plan", "pro"}}), view("pro", limit, true, 5), true},
        {"an offer without members", with({{"plan", "solo"}}), view("solo", 777, false, 0), true},
        {"an unmatched free plan", with({{"plan", "free2"}}), view("free2", limit, false, nullptr), true},
        {"an unmatched short plan", with({{"plan", "fre"}}), view("fre", limit, nullptr, nullptr), true},
        {"an unmatched other plan", with({{"plan", "gold"}}), view("gold", limit, nullptr, nullptr), true},
        {"no plan at all", base, view(nullptr, limit, nullptr, nullptr), true},
    };
    for (const auto& c : cases) {
        if (c.quota.is_null()) {
            // The count is far above what one command should need, so a repeated read of the quota
            // fails as well.
            test_switch("/test/faults",
                        Json{{"path", "/v1/quota"}, {"status", 500}, {"count", 100}});
        } else {
            set_quota(a, c.quota);
        }
        (void)log();
        EXPECT_EQ(ok(a, "family_plan"), c.expected) << c.what;
        const auto asked = only(log(), "GET", "/v1/billing/plans");
        // Also catches a plan list asked for twice, not just one asked for needlessly.
        EXPECT_EQ(asked.size(), c.asks_plans ? 1u : 0u) << c.what;
        // Must be cleared before the next row, whose quota has to be readable again.
        if (c.quota.is_null()) test_switch("/test/faults", Json{{"clear", true}});
    }

    // The storage sheet's record is the quota as read.
    set_quota(a, with({{"plan", "pro"}}));
    const Json storage = ok(a, "storage");
    EXPECT_EQ(storage["limit"], limit);
    EXPECT_EQ(storage["plan"], "pro");

    // The country follows the interface language.
    for (auto [lang, country] : {std::pair{i18n::Lang::English, "US"},
                                 std::pair{i18n::Lang::Turkish, "TR"}}) {
        // The language stays changed after the loop; TearDown sets it back to English for the
        // tests that follow.
        i18n::set(lang);
        (void)ok(a, "family_plan");
        const auto asked = only(log(), "GET", "/v1/billing/plans");
        // One request for each language shows that the plans are asked for anew after the switch
        // rather than answered from the earlier list.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].query, std::string("country=") + country);
    }
}

TEST_F(FamilyCommands, AliceSetsUpAFamilyInOneRequestAndKeepsWhatSheVerified) {
    auto& a = person("alice");
    (void)log();
    const Json view = ok(a, "family_setup");
    EXPECT_EQ(view["status"], "owner");
    EXPECT_EQ(event_names(a), (std::vector<std::string>{"family", "tree", "shares"}));

    const auto posts = only(log(), "POST", "/v1/family");
    // The whole set-up is a single request: the chain of the family and both spaces travel
    // together, so the server can take or refuse them as one.
    ASSERT_EQ(posts.size(), 1u);
    const Json& body = *posts[0].body;
    EXPECT_EQ(keys(body), (std::vector<std::string>{"id", "links", "spaces"}));
    ASSERT_EQ(body["links"].size(), 3u);
    ASSERT_EQ(body["spaces"].size(), 2u);
    // Set-up has chosen a root for each of the two spaces by now; value() throws if either is
    // still open.
    const auto roots = a.session->roots().value();
    const core::Id album_root = roots[core::roots::Root::FamilyPhotos].chosen.value();
    const core::Id folder_root = roots[core::roots::Root::FamilyRidez].chosen.value();
    for (std::size_t i = 0; i < 2; ++i) {
        const Json& space = body["spaces"][i];
        EXPECT_EQ(keys(space), (std::vector<std::string>{"card", "kind", "links", "root", "share"}));
        // The order is fixed, with the album first and the folder second, and each must name the
        // root that alice's own list holds for it.
        EXPECT_EQ(space["kind"], i == 0 ? "album" : "folder");
        EXPECT_EQ(space["root"], b64::encode(i == 0 ? album_root : folder_root));
        ASSERT_EQ(space["links"].size(), 1u);
        EXPECT_EQ(keys(space["card"]), (std::vector<std::string>{"revision", "sealed", "signature"}));
        // The first card of a new share starts at revision 1, which the kept my_card is compared
        // with further down.
        EXPECT_EQ(space["card"]["revision"], 1);
        EXPECT_EQ(core::prim::from_base64url(space["card"]["signature"].get<std::string>())->size(),
                  64u);
    }

    // The checkpoint is the chain's third link; both shares note my first card.
    const core::Id id = *b64::id(body["id"].get<std::string>());
    std::vector<core::Bytes> links;
    for (const auto& l : body["links"]) links.push_back(*core::prim::from_base64url(l.get<std::string>()));
    // Verifies the sent links from the start, with no earlier checkpoint to build on; value()
    // throws if the chain does not hold together.
    const auto chain = core::family::verify(id, links, std::nullopt).value();
    EXPECT_EQ(chain.spaces[1].share, *b64::id(body["spaces"][1]["share"].get<std::string>()))
        << "the folder space's link is the third";
    const auto checkpoint = a.session->families().checkpoint(id);
    ASSERT_TRUE(checkpoint);
    // Alice remembers the head of the full chain, not of an earlier link. A checkpoint taken too
    // early would leave the folder space outside what she has verified.
    EXPECT_EQ(*checkpoint, chain.head);
    const auto devices = share::my_device_ids(*a.session).value();
    for (const auto& space : chain.spaces) {
        const auto kept = a.session->shares().share(space.share);
        ASSERT_TRUE(kept);
        // Card revision and device list are noted together, as both describe the card that was
        // just sent.
        EXPECT_EQ(kept->my_card, 1u);
        EXPECT_EQ(kept->my_card_devices, devices);
    }
}

TEST_F(FamilyCommands, ARefusedSetUpKeepsNothing) {
    auto& a = person("alice");
    // The plan alone might allow a family, but the grant beside it allows 0 members, and that
    // makes the server refuse.
    set_quota(a, Json{{"limit", 1000}, {"used", 0}, {"readOnly", false}, {"plan", "pro"},
                      {"reserved", 0},
                      {"grant", {{"plan", "gift"}, {"name", {{"tr", "H"}, {"en", "G"}}},
                                 {"bytes", 1}, {"familyMembers", 0}}}});
    // Taken before the attempt, as an account may already hold shares; the test asks for no change
    // rather than for none.
    const auto before = a.session->shares().all().size();
    (void)log();
    EXPECT_FALSE(err(a, "family_setup").empty());
    const auto posts = only(log(), "POST", "/v1/family");
    // The request does go out and the refusal comes from the server, so this covers what happens
    // after a failed send, not a check made beforehand.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].status, 409);
    // The refused request still names the id it was made for, which is how the test can look for a
    // checkpoint left behind.
    const core::Id id = *b64::id((*posts[0].body)["id"].get<std::string>());
    EXPECT_FALSE(a.session->families().checkpoint(id));
    EXPECT_EQ(a.session->shares().all().size(), before);
    // A set-up that failed must not make the page reload anything.
    EXPECT_TRUE(a.page->events().empty());
}

TEST_F(FamilyCommands, AliceInvitesHerPeopleAndTheyAnswerThenSheDissolves) {
    // Each person takes a different way: bob and carol join, dave declines, erin hides, reports
    // and blocks and is then removed, and frank is never invited because his key changes.
    auto& a = person("alice");
    auto& b = person("bob");
    auto& c = person("carol");
    auto& d = person("dave");
    auto& e = person("erin");
    auto& f = person("frank");
    ASSERT_EQ(ok(a, "family_setup")["status"], "owner");
    const std::string fid = family_of(a);
    // From here on, the notices found belong to the invitations below.
    clear_notices();

    // Finding: an unknown name is an answer, not an error.
    EXPECT_EQ(ok(a, "family_find", {{"username", "nosuchperson"}}),
              (Json{{"candidate", nullptr}, {"notOnRidez", true}}));

    // Inviting, the account in either case.
    (void)log();
    for (Person* p : {&b, &c, &d, &e}) {
        const Json found = ok(a, "family_find", {{"username", p->name}});
        EXPECT_EQ(found["notOnRidez"], false);
        EXPECT_EQ(found["candidate"]["account"], p->uuid());
        std::string account = p->uuid();
        // Bob alone is invited in capitals, so the same checks cover both spellings of an account.
        if (p == &b) std::transform(account.begin(), account.end(), account.begin(), ::toupper);
        // Cleared for each person, so the three events below belong to this one invitation and not
        // to the find or the round before.
        a.page->clear();
        EXPECT_TRUE(ok(a, "family_invite", {{"account", account}}).is_null());
        EXPECT_EQ(event_names(a), (std::vector<std::string>{"family", "tree", "shares"}));
    }
    const auto invites = only(log(), "POST", "/members");
    ASSERT_EQ(invites.size(), 4u);
    for (const auto& sent : invites) {
        EXPECT_EQ(keys(*sent.body), (std::vector<std::string>{"link", "spaces"}));
        ASSERT_EQ((*sent.body)["spaces"].size(), 2u);
        for (const auto& space : (*sent.body)["spaces"])
            EXPECT_EQ(keys(space), (std::vector<std::string>{"link", "sealedKey", "share"}));
    }
    // Each space lists the invited people as editors.
    const auto album = *b64::id(ok(a, "family_view", {{"refresh", false}})["albumShare"].get<std::string>());
    const auto state = share::chain(a.session->api(), a.session->shares(), album).value();
    // The four invited people are listed before any of them has answered, and alice as the owner
    // is not among them.
    ASSERT_EQ(state.members.size(), 4u);
    for (const auto& m : state.members) EXPECT_EQ(m.role, core::share_chain::Role::Editor);

    // Account texts that are not one, and a person whose key changed.
    for (const std::string& bad : std::vector<std::string>{
             "", "00000000-0000-0000-0000-000000000000", std::string(b.uuid()).erase(8, 1)}) {
        EXPECT_EQ(err(a, "family_invite", {{"account", bad}}), t("common.bad_item")) << bad;
    }
    std::string plain = f.uuid();
    // All hyphens gone: the digits are right, but this spelling is refused as well.
    std::erase(plain, '-');
    EXPECT_EQ(err(a, "family_invite", {{"account", plain}}), t("common.bad_item"));
    // Alice has to see frank with his first keys before they are swapped; otherwise there would be
    // nothing to compare the new ones with.
    ASSERT_EQ(ok(a, "family_find", {{"username", "frank"}})["notOnRidez"], false);
    {
        // Fresh random keys under frank's own id, with a card properly made from them. The entry
        // is therefore well formed, and what is wrong with it is that the keys are not the ones
        // alice saw.
        const auto other = core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
        const auto receiving =
            core::share::ReceivingKey::from_seed(core::keys::random_key().value()).public_key();
        const auto card = core::card::make_card(f.id(), other, receiving).value();
        const Json entry{{"account", f.uuid()},
                         {"signingKey", core::prim::base64url(other.public_key())},
                         {"receivingKey", core::prim::base64url(receiving)},
                         {"card", core::prim::base64url(card)}};
        test_switch("/test/sharing", Json{{"directory", {{"account", f.uuid()}, {"entry", entry}}}});
    }
    EXPECT_EQ(ok(a, "family_find", {{"username", "frank"}})["candidate"]["trust"], "changed");
    (void)log();
    EXPECT_EQ(err(a, "family_invite", {{"account", f.uuid()}}), t("family.key_changed"));
    // The refusal comes before anything is sent, so no key gets sealed for the new receiving key.
    EXPECT_TRUE(only(log(), "POST", "/members").empty());

    // Each invited person got one invitation notice.
    follow_ups_done();
    for (Person* p : {&b, &c, &d, &e}) {
        const auto got = notices_for(*p);
        ASSERT_EQ(got.size(), 1u) << p->name;
        EXPECT_EQ(got[0].kind, "invite");
    }
    // Being looked up and then refused leaves no trace with frank.
    EXPECT_TRUE(notices_for(f).empty());
    clear_notices();

    // Bob and carol check and accept: their cards in both spaces, the trees synced.
    for (Person* p : {&b, &c}) {
        // The refresh fetches the invitation from the server; without it bob's and carol's side
        // would have no cause to know of it yet.
        const Json page = ok(*p, "family_view", {{"refresh", true}});
        ASSERT_EQ(page["invitations"].size(), 1u) << p->name;
        const Json invitation = ok(*p, "family_invitation", {{"family", fid}});
        // A null problem means the checks on the invitation passed, which the test requires before
        // it accepts.
        EXPECT_TRUE(invitation["problem"].is_null()) << invitation.dump();
        EXPECT_EQ(invitation["owner"], a.uuid());
        (void)log();
        p->page->clear();
        EXPECT_TRUE(ok(*p, "family_answer", {{"family", fid}, {"action", "accept"}}).is_null());
        const auto accepted = only(log(), "POST", "/accept");
        ASSERT_EQ(accepted.size(), 1u);
        // Accepting sends an empty object, not an empty body; the raw text is compared to tell the
        // two apart.
        EXPECT_EQ(accepted[0].raw, "{}");
        EXPECT_EQ(event_names(*p), (std::vector<std::string>{"family", "tree", "shares"}));
        // No refresh: the answer itself must already have brought the person's own view up to
        // date.
        const Json now = ok(*p, "family_view", {{"refresh", false}});
        EXPECT_EQ(now["status"], "member");
        for (const char* word : {"albumShare", "folderShare"}) {
            const auto share = *b64::id(now[word].get<std::string>());
            const auto kept = p->session->shares().share(share);
            ASSERT_TRUE(kept) << word;
            // At least 1, not exactly 1, since syncing may have published a newer card in the
            // meantime.
            EXPECT_GE(kept->my_card, 1u) << word;
            EXPECT_TRUE(p->session->shares().open_tree(share)) << word;
        }
    }
    follow_ups_done();
    // Alice's side learns of the two new members here, before her notices are opened.
    ASSERT_EQ(ok(a, "family_view", {{"refresh", true}})["status"], "owner");
    {
        const auto joined = notices_for(a);
        ASSERT_EQ(joined.size(), 2u) << "one from bob, one from carol";
        for (const auto& n : joined) {
            // Opening proves the copy was sealed for alice by someone her side can check, which
            // the kind on the outside alone would not show.
            ASSERT_TRUE(n.opened);
            EXPECT_EQ(n.opened->kind, NoticeKind::FamilyJoined);
        }
    }
    clear_notices();

    // Dave declines: his removal goes out and the invitation is gone.
    ASSERT_EQ(ok(d, "family_view", {{"refresh", true}})["invitations"].size(), 1u);
    (void)log();
    EXPECT_TRUE(ok(d, "family_answer", {{"family", fid}, {"action", "decline"}}).is_null());
    // Declining has no request of its own; it goes out as leaving the family.
    EXPECT_EQ(only(log(), "POST", "/v1/family/" + fid + "/leave").size(), 1u);
    EXPECT_TRUE(ok(d, "family_view", {{"refresh", false}})["invitations"].empty());

    // Erin hides, shows, reports and blocks.
    ASSERT_EQ(ok(e, "family_view", {{"refresh", true}})["invitations"].size(), 1u);
    EXPECT_TRUE(ok(e, "family_answer", {{"family", fid}, {"action", "hide"}}).is_null());
    Json page = ok(e, "family_view", {{"refresh", false}});
    EXPECT_TRUE(page["invitations"].empty());
    // Hiding moves the invitation to the other list and does not answer it, so it can be shown
    // again below.
    EXPECT_EQ(page["hiddenInvitations"].size(), 1u);
    EXPECT_EQ(ok(e, "family_invitation", {{"family", fid}})["family"], fid) << "found while hidden";
    EXPECT_TRUE(ok(e, "family_answer", {{"family", fid}, {"action", "show"}}).is_null());
    page = ok(e, "family_view", {{"refresh", false}});
    EXPECT_EQ(page["invitations"].size(), 1u);
    EXPECT_TRUE(page["hiddenInvitations"].empty());
    (void)log();
    EXPECT_TRUE(ok(e, "family_report", {{"family", fid}, {"reason", "other"}, {"note", "  "}}).is_null());
    {
        const auto reports = only(log(), "POST", "/report");
        ASSERT_EQ(reports.size(), 1u);
        // The report is made against the album's share rather than the family, so the path carries
        // the share's id.
        EXPECT_EQ(reports[0].path, "/v1/shares/" + b64::encode(album) + "/report");
        // A note of two spaces counts as no note and is sent as null, not as blank text.
        EXPECT_EQ(*reports[0].body, (Json{{"note", nullptr}, {"reason", "other"}}));
    }
    // Reasons are matched exactly, case included, and an unknown one is refused before a request
    // goes out.
    EXPECT_EQ(err(e, "family_report", {{"family", fid}, {"reason", "Other"}}), t("share.unknown"));
    EXPECT_TRUE(only(log(), "POST", "/report").empty());
    EXPECT_TRUE(ok(e, "family_answer", {{"family", fid}, {"action", "block"}}).is_null());
    // Blocking is aimed at the person, so the path names alice's account and not the family.
    EXPECT_EQ(only(log(), "PUT", "/v1/shares/blocks/" + a.uuid()).size(), 1u);
    // Actions spelled otherwise, and ids that do not decode.
    EXPECT_EQ(err(e, "family_answer", {{"family", fid}, {"action", "Accept"}}), t("common.unknown_action"));
    // Both the id and the action are wrong here; the answer names the item, so the id is checked
    // before the action.
    EXPECT_EQ(err(e, "family_answer", {{"family", "="}, {"action", "nonsense"}}), t("common.bad_item"));

    // Alice takes erin's invitation back: links, and no notice.
    (void)log();
    ASSERT_EQ(ok(a, "family_view", {{"refresh", true}})["status"], "owner");
    EXPECT_TRUE(ok(a, "family_member", {{"account", e.uuid()}, {"action", "remove"}, {"copyWindow", false}})
                    .is_null());
    {
        const auto removed = only(log(), "POST", "/members/" + e.uuid() + "/remove");
        ASSERT_EQ(removed.size(), 1u);
        const Json& body = *removed[0].body;
        EXPECT_EQ(keys(body), (std::vector<std::string>{"copyWindow", "link", "spaces"}));
        // The false that was passed in has to arrive as such; left out, the window would be
        // granted.
        EXPECT_EQ(body["copyWindow"], false);
        ASSERT_EQ(body["spaces"].size(), 2u);
        for (const auto& space : body["spaces"])
            EXPECT_EQ(keys(space), (std::vector<std::string>{"link", "share"}));
    }
    // And limits bob, then clears the limit: never resent.
    EXPECT_TRUE(ok(a, "family_member", {{"account", b.uuid()}, {"action", "limit"}, {"limit", 1234}}).is_null());
    EXPECT_TRUE(ok(a, "family_member", {{"account", b.uuid()}, {"action", "limit"}}).is_null());
    {
        const auto limits = only(log(), "PATCH", "/members/" + b.uuid());
        // Two commands, two requests. The second one left the limit out, which goes to the server
        // as an explicit null and clears the limit, instead of being dropped from the body.
        ASSERT_EQ(limits.size(), 2u);
        EXPECT_EQ(limits[0].path, "/v1/family/" + fid + "/members/" + b.uuid());
        EXPECT_EQ(*limits[0].body, (Json{{"limit", 1234}}));
        EXPECT_EQ(*limits[1].body, (Json{{"limit", nullptr}}));
    }
    EXPECT_EQ(err(a, "family_member", {{"account", b.uuid()}, {"action", "Remove"}}),
              t("common.unknown_action"));

    // A member cannot dissolve: nothing is sent.
    (void)log();
    // Bob belongs to the family but does not own it, and for dissolving that is the same as having
    // none.
    EXPECT_EQ(err(b, "family_dissolve", {{"copyWindow", true}}), t("family.none"));
    EXPECT_TRUE(only(log(), "POST", "/dissolve").empty());

    // Alice dissolves with a copy window: bob and carol hear of it once,
    // with its end.
    follow_ups_done();
    clear_notices();
    // The exact moment the command used is unknown, so it is bracketed. If this reads 1000 and the
    // later look reads 1400, the window must end between 1000 and 1400 plus copy_window_ms.
    const std::uint64_t before = clock->now_ms();
    EXPECT_TRUE(ok(a, "family_dissolve", {{"copyWindow", true}}).is_null());
    follow_ups_done();
    // Read after the follow-ups have ended, so no notice can have been stamped later than this.
    const std::uint64_t after = clock->now_ms();
    {
        const auto dissolved = only(log(), "POST", "/v1/family/" + fid + "/dissolve");
        ASSERT_EQ(dissolved.size(), 1u);
        const Json& body = *dissolved[0].body;
        EXPECT_EQ(keys(body), (std::vector<std::string>{"copyWindow", "link", "spaces"}));
        EXPECT_EQ(body["copyWindow"], true);
        EXPECT_EQ(body["spaces"].size(), 2u);
    }
    // Alice's own view shows the end at once, without asking the server again.
    EXPECT_EQ(ok(a, "family_view", {{"refresh", false}})["status"], "dissolved");
    for (Person* p : {&b, &c}) {
        ASSERT_TRUE(ok(*p, "family_view", {{"refresh", true}}).is_object());
        const auto got = notices_for(*p);
        ASSERT_EQ(got.size(), 1u) << p->name;
        ASSERT_TRUE(got[0].opened) << p->name;
        EXPECT_EQ(got[0].opened->kind, NoticeKind::FamilyDissolved);
        ASSERT_TRUE(got[0].opened->until_ms);
        EXPECT_GE(*got[0].opened->until_ms, before + notify::copy_window_ms);
        EXPECT_LE(*got[0].opened->until_ms, after + notify::copy_window_ms);
    }
    // Dave had declined and erin had been removed, so neither is told about a family they are no
    // longer in.
    for (Person* p : {&d, &e}) EXPECT_TRUE(notices_for(*p).empty()) << p->name;
}

// A first 409 "refused" is answered by exactly one resend on the chains read
// again; a second is "family.chain_moved". The limit is never resent.
TEST_F(FamilyCommands, AChainThatMovedIsSignedAnewOnceAndThenRefused) {
    auto& a = person("alice");
    auto& g = person("gina");
    ASSERT_EQ(ok(a, "family_setup")["status"], "owner");
    const std::string fid = family_of(a);
    ASSERT_EQ(ok(a, "family_find", {{"username", "gina"}})["notOnRidez"], false);
    const std::string base = "/v1/family/" + fid;
    // Makes the server refuse the next requests to one path as if the chain had moved on. Once the
    // count is used up, requests go through as usual.
    auto refuse = [&](const std::string& path, int times) {
        test_switch("/test/faults",
                    Json{{"path", path}, {"status", 409}, {"error", "refused"}, {"count", times}});
    };

    struct Row {
        std::string what;
        std::string command;
        Json args;
        std::string path;
        int refusals;
        bool succeeds;
    };
    const std::string remove_path = base + "/members/" + g.uuid() + "/remove";
    // The order matters, as all rows share one family. A command refused twice changes nothing, so
    // its second row can try the same again; gina has to be invited before she can be removed, and
    // dissolving comes last because it ends the family.
    const std::vector<Row> rows = {
        {"invite, refused twice", "family_invite", {{"account", g.uuid()}}, base + "/members", 2, false},
        {"invite, refused once", "family_invite", {{"account", g.uuid()}}, base + "/members", 1, true},
        {"remove, refused twice", "family_member", {{"account", g.uuid()}, {"action", "remove"}},
         remove_path, 2, false},
        {"remove, refused once", "family_member", {{"account", g.uuid()}, {"action", "remove"}},
         remove_path, 1, true},
        {"dissolve, refused twice", "family_dissolve", {{"copyWindow", false}}, base + "/dissolve", 2, false},
        {"dissolve, refused once", "family_dissolve", {{"copyWindow", false}}, base + "/dissolve", 1, true},
    };
    for (const auto& row : rows) {
        if (row.command == "family_member" && row.succeeds) {
            // Gina joins first, so that her removal tells her.
            ASSERT_EQ(ok(g, "family_view", {{"refresh", true}})["invitations"].size(), 1u);
            // By now the successful invitation is still open, because the removal refused twice
            // left it in place.
            ASSERT_TRUE(ok(g, "family_answer", {{"family", fid}, {"action", "accept"}}).is_null());
            ASSERT_EQ(ok(a, "family_view", {{"refresh", true}})["status"], "owner");
            // Clears the notices of inviting and joining once they have all arrived, so that the
            // single notice counted at the end can be the removal alone.
            follow_ups_done();
            clear_notices();
        }
        refuse(row.path, row.refusals);
        (void)log();
        // Uses the plain call, since whether "ok" or "err" is right depends on the row.
        const Json got = call(a, row.command, row.args);
        if (row.succeeds) {
            EXPECT_TRUE(got.contains("ok")) << row.what << ": " << got.dump();
        } else {
            EXPECT_EQ(got.value("err", ""), t("family.chain_moved")) << row.what;
        }
        const auto sent = only(log(), "POST", row.path);
        // Two requests in both cases. Refused once means a refusal and then a success; refused
        // twice means both failed and no third attempt followed.
        ASSERT_EQ(sent.size(), 2u) << row.what;
        if (row.succeeds && row.command == "family_member") {
            // The refused one's body is never read; the resent one's is.
            ASSERT_TRUE(sent[1].body);
            // The row passes no copyWindow, so the true in the body is the command's own default.
            EXPECT_EQ((*sent[1].body)["copyWindow"], true) << "left out, the window is granted";
        }
        // Leaves no fault behind for the next row, which may use the same path.
        test_switch("/test/faults", Json{{"clear", true}});
    }

    // The removed member heard of it once, with the window's end, since
    // "copyWindow" was left out.
    follow_ups_done();
    const auto removed = notices_for(g);
    // One notice also shows that the refused attempts told nobody, and that dissolving the family
    // afterwards did not reach someone already removed.
    ASSERT_EQ(removed.size(), 1u);
    ASSERT_TRUE(removed[0].opened);
    EXPECT_EQ(removed[0].opened->kind, NoticeKind::FamilyRemoved);
    EXPECT_TRUE(removed[0].opened->until_ms);
}

TEST_F(FamilyCommands, ALimitIsNeverResentAndTakesTheFamilyIdOnlyAsItDecodes) {
    auto& a = person("alice");
    auto& g = person("gina");
    ASSERT_EQ(ok(a, "family_setup")["status"], "owner");
    const std::string fid = family_of(a);
    ASSERT_EQ(ok(a, "family_find", {{"username", "gina"}})["notOnRidez"], false);
    ASSERT_TRUE(ok(a, "family_invite", {{"account", g.uuid()}}).is_null());

    const std::string path = "/v1/family/" + fid + "/members/" + g.uuid();
    test_switch("/test/faults",
                Json{{"path", path}, {"status", 409}, {"error", "refused"}, {"count", 2}});
    (void)log();
    // Two refusals are prepared although one request is expected, so a resend would be refused as
    // well and show up as a second entry in the log.
    EXPECT_EQ(err(a, "family_member", {{"account", g.uuid()}, {"action", "limit"}, {"limit", 5}}),
              t("family.chain_moved"));
    EXPECT_EQ(only(log(), "PATCH", path).size(), 1u);
    test_switch("/test/faults", Json{{"clear", true}});

    // A family id from the server that is not one never reaches a path.
    test_switch("/test/family", Json{{"family", fid}, {"record", {{"id", "../../v1/x?a=1"}}}});
    (void)ok(a, "family_view", {{"refresh", true}});
    (void)log();
    // The command would put this id into the request's path, so it has to be decoded as an id
    // first; the slashes, dots and question mark must not get that far.
    EXPECT_EQ(err(a, "family_member", {{"account", g.uuid()}, {"action", "limit"}, {"limit", 5}}),
              t("api.unexpected"));
    // With an empty ending this looks at every PATCH, because a request built from the bad id
    // could have gone to any path.
    EXPECT_TRUE(only(log(), "PATCH", "").empty());
}

TEST_F(FamilyCommands, AFollowUpStartedJustBeforeSignOutStillSends) {
    auto& a = person("alice");
    auto& b = person("bob");
    ASSERT_EQ(ok(a, "family_setup")["status"], "owner");
    ASSERT_EQ(ok(a, "family_find", {{"username", "bob"}})["notOnRidez"], false);
    clear_notices();
    // The notice waits in the server until alice has signed out.
    test_switch("/test/faults",
                Json{{"path", "/v1/notify"}, {"status", 0}, {"stallMs", 60'000}, {"count", 1}});
    // Answers although the notice is being held, which shows that the command does not wait for
    // its follow-up.
    ASSERT_TRUE(ok(a, "family_invite", {{"account", b.uuid()}}).is_null());
    // The sign-out must not start until the server really holds the notice, or the test would not
    // cover the overlap.
    ASSERT_TRUE(eventually([&] { return stalled() == 1; }));
    (void)log();
    // Runs on a thread of its own because sign_out has to wait for the held notice, and the
    // release happens further down on this one.
    std::jthread signing_out([&] { (void)shell::commands::sign_out(*a.page->shell()); });
    // Only to let the sign-out begin while the notice is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Released well before the minute of stalling is over, so the notice ends with a normal
    // answer.
    test_switch("/test/faults", Json{{"release", true}});
    signing_out.join();
    EXPECT_EQ(stage_of(*a.page->shell()), "signed-out");
    std::vector<std::string> order;
    for (const auto& s : log())
        if (s.path == "/v1/notify" || s.path == "/api/app/session")
            order.push_back(s.method + " " + s.path + " " + std::to_string(s.status));
    // The notice has to be through before the session is deleted. The other order would have it
    // sent for a session that has already ended.
    EXPECT_EQ(order, (std::vector<std::string>{"POST /v1/notify 200", "DELETE /api/app/session 204"}));
    const auto got = notices_for(b);
    // Bob's copy arrived despite the sign-out, and just once.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, "invite");
}

}  // namespace shell_test::family_commands_test_unit

namespace shell_test::family_commands_test_unit {

TEST_F(FamilyCommands, ADissolveWithoutACopyWindowTellsNoEnd) {
    auto& a = person("alice");
    auto& b = person("bob");
    ASSERT_EQ(ok(a, "family_setup")["status"], "owner");
    const std::string fid = family_of(a);
    ASSERT_EQ(ok(a, "family_find", {{"username", "bob"}})["notOnRidez"], false);
    ASSERT_TRUE(ok(a, "family_invite", {{"account", b.uuid()}}).is_null());
    ASSERT_EQ(ok(b, "family_view", {{"refresh", true}})["invitations"].size(), 1u);
    // Bob joins first, so that he is a member who has to be told when the family ends.
    ASSERT_TRUE(ok(b, "family_answer", {{"family", fid}, {"action", "accept"}}).is_null());
    ASSERT_EQ(ok(a, "family_view", {{"refresh", true}})["status"], "owner");
    // Lets the notices of inviting and joining arrive before they are cleared, so that none of
    // them slips into the count below.
    follow_ups_done();
    clear_notices();
    (void)log();

    EXPECT_TRUE(ok(a, "family_dissolve", {{"copyWindow", false}}).is_null());
    follow_ups_done();
    const auto dissolved = only(log(), "POST", "/v1/family/" + fid + "/dissolve");
    ASSERT_EQ(dissolved.size(), 1u);
    // The choice travels as an explicit false, the opposite of the default the command takes when
    // the argument is left out.
    EXPECT_EQ((*dissolved[0].body)["copyWindow"], false);
    ASSERT_TRUE(ok(b, "family_view", {{"refresh", true}}).is_object());
    const auto got = notices_for(b);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].opened);
    EXPECT_EQ(got[0].opened->kind, NoticeKind::FamilyDissolved);
    // The notice itself still comes; without a window there is simply no end to name, so the field
    // stays empty rather than holding zero or the current time.
    EXPECT_EQ(got[0].opened->until_ms, std::nullopt);
}

// An account typed in capitals is the same person: removed under the
// lowercase path, and told of it once.
TEST_F(FamilyCommands, ARemovalOfAnAccountInCapitalsTellsThePersonOnce) {
    auto& a = person("alice");
    auto& b = person("bob");
    ASSERT_EQ(ok(a, "family_setup")["status"], "owner");
    const std::string fid = family_of(a);
    ASSERT_EQ(ok(a, "family_find", {{"username", "bob"}})["notOnRidez"], false);
    ASSERT_TRUE(ok(a, "family_invite", {{"account", b.uuid()}}).is_null());
    ASSERT_EQ(ok(b, "family_view", {{"refresh", true}})["invitations"].size(), 1u);
    ASSERT_TRUE(ok(b, "family_answer", {{"family", fid}, {"action", "accept"}}).is_null());
    ASSERT_EQ(ok(a, "family_view", {{"refresh", true}})["status"], "owner");
    follow_ups_done();
    clear_notices();
    (void)log();

    std::string upper = b.uuid();
    // The character goes through unsigned char because std::toupper is undefined for negative
    // values.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Guards the test itself: an account made of digits alone would look the same in capitals and
    // prove nothing.
    ASSERT_NE(upper, b.uuid());
    EXPECT_TRUE(ok(a, "family_member", {{"account", upper}, {"action", "remove"}}).is_null());
    follow_ups_done();
    // The path is compared with the lowercase account, so the command must have brought the typed
    // text into the usual form before building it.
    EXPECT_EQ(only(log(), "POST", "/v1/family/" + fid + "/members/" + b.uuid() + "/remove").size(),
              1u);
    const auto got = notices_for(b);
    // Were the two spellings taken for two people, bob could be missed or told twice; exactly one
    // notice rules out both.
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].opened);
    EXPECT_EQ(got[0].opened->kind, NoticeKind::FamilyRemoved);
}

}  // namespace shell_test::family_commands_test_unit
