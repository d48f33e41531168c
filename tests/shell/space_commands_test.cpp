// The chosen-space commands through the dispatcher against the loopback test
// server, each family member's session behind a page of its own: the
// choices, a folder for the whole family and spaces for chosen members,
// their people, adding, taking out and leaving, closing and releasing; and
// what each refusal answers and announces.
#include "integration/family_fixture.hpp"
#include "shell/page_fixture.hpp"

#include "family/leave.hpp"
#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "notify/notifications.hpp"
#include "notify/rebuild.hpp"
#include "spaces/change.hpp"
#include "spaces/chosen.hpp"
#include "spaces/folder.hpp"
#include "spaces/open.hpp"

namespace shell_test::space_commands_test_unit {
namespace {

namespace main = kovra_ridez::main;
namespace chosen = family::chosen;
using integration::FamilyPerson;
using core::notify::NoticeKind;

const std::vector<std::string> announced{"spaces", "tree", "shares"};

class SpaceCommands : public integration::FamilyWorld {
  protected:
    void SetUp() override {
        FamilyWorld::SetUp();
        if (HasFatalFailure()) return;
        i18n::set(i18n::Lang::English);
    }

    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    void listed(FamilyPerson& p) {
        auto r = share::refresh(p.api(), p.shares());
        ASSERT_TRUE(r) << share::explain(r.error());
    }

    // Bob, carol and dave are members; everyone holds the checked family.
    void everyone_joined() {
        ASSERT_NO_FATAL_FAILURE(set_up());
        for (FamilyPerson* p : {&b, &c, &d}) {
            ASSERT_NO_FATAL_FAILURE(invite(*p));
            ASSERT_NO_FATAL_FAILURE(refreshed(*p));
            ASSERT_NO_FATAL_FAILURE(accept(*p));
        }
        for (FamilyPerson* p : {&a, &b, &c, &d}) ASSERT_NO_FATAL_FAILURE(refreshed(*p));
    }

    // Alice takes the person out of the family and its own two spaces.
    void remove_from_family(FamilyPerson& p) {
        auto access = family::owner_access(*a.session);
        auto owned = family::owned(access);
        ASSERT_TRUE(owned) << family::explain(owned.error());
        const auto& chain = owned->second;
        const auto signer = alice_signer();
        const auto link =
            core::family::append(chain, core::family::RemoveMember{p.id()}, signer).value();
        nlohmann::json spaces = nlohmann::json::array();
        for (const auto& space : chain.spaces) {
            auto state = share::chain(a.api(), a.shares(), space.share);
            ASSERT_TRUE(state);
            const auto out =
                core::share_chain::append(*state, core::share_chain::Remove{p.id()}, signer)
                    .value();
            spaces.push_back({{"share", core::prim::base64url(space.share)},
                              {"link", core::prim::base64url(out)}});
        }
        auto r = a.api().exchange_json(
            "POST", "/v1/family/" + fid() + "/members/" + p.uuid() + "/remove",
            nlohmann::json{
                {"copyWindow", false}, {"link", core::prim::base64url(link)}, {"spaces", spaces}},
            3);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << std::string(r->body.begin(), r->body.end());
        owner_refresh();
    }

    // The person's program, signed in with the person's session.
    std::shared_ptr<RecordingPage> page_of(FamilyPerson& p) {
        auto& page = pages[p.name];
        if (!page) {
            page = std::make_shared<RecordingPage>();
            auto held = std::make_shared<shell::Shell>(env_of(p.computer));
            {
                std::lock_guard g(held->phase_m);
                held->phase = shell::phase::Ready{p.connection, p.session};
            }
            page->manage(std::move(held));
        }
        return page;
    }

    // {"ok": …} or {"err": text}, with the events the call sent.
    struct Called {
        Json answer;
        std::vector<std::string> events;
    };
    Called call(FamilyPerson& p, const std::string& cmd, Json args) {
        auto page = page_of(p);
        page->clear();
        Called out{page_answer(table, page, cmd, std::move(args)), {}};
        for (const auto& e : page->events()) {
            out.events.push_back(e.name);
            EXPECT_TRUE(e.payload.is_null()) << e.name;
        }
        return out;
    }
    static Json err(std::string_view key) { return Json{{"err", std::string(i18n::t(key))}}; }
    static Json ok(Json value) { return Json{{"ok", std::move(value)}}; }

    std::string made(FamilyPerson& p, const std::string& kind, const std::string& name,
                     std::vector<std::string> members) {
        const auto got =
            call(p, "space_create",
                 Json{{"kind", kind}, {"scope", "chosen"}, {"name", name}, {"members", members}});
        EXPECT_TRUE(got.answer.contains("ok")) << got.answer.dump();
        if (!got.answer.contains("ok")) return {};
        return got.answer["ok"]["share"].get<std::string>();
    }

    std::size_t count(const std::string& method, const std::string& path) {
        const auto log = read_log();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Seen& s) {
            return s.method == method && s.path == path;
        }));
    }

    std::vector<std::string> people_of(const Json& people) {
        std::vector<std::string> out;
        for (const auto& p : people["ok"]["people"]) out.push_back(p["account"].get<std::string>());
        return out;
    }
    std::vector<std::string> addable_of(const Json& people) {
        std::vector<std::string> out;
        for (const auto& p : people["ok"]["addable"])
            out.push_back(p["account"].get<std::string>());
        return out;
    }

    // The notices sealed for `p` since they were last cleared, as `p` opens
    // them; one that does not open counts as none.
    std::vector<std::optional<core::notify::Notice>> notices_for(FamilyPerson& p) {
        net::HttpRequest req("GET", server.base() + "/test/notify");
        req.header("Content-Type", "application/json");
        auto res = transport->send(std::move(req));
        EXPECT_TRUE(res && res->status == 200);
        std::vector<std::optional<core::notify::Notice>> out;
        if (!res || res->status != 200) return out;
        auto body = std::move(*res).bytes(1 << 22);
        if (!body) return out;
        const Json got = Json::parse(body->begin(), body->end());
        notify::rebuild_directory(*p.session);
        for (const auto& post : got["posts"])
            for (const auto& copy : post["notices"])
                if (copy["account"] == p.uuid()) {
                    const auto sealed =
                        *core::prim::from_base64url(copy["payload"].get<std::string>());
                    out.push_back(notify::open_notice(*p.session, sealed, clock->now_ms()));
                }
        return out;
    }
    void clear_notices() { test_switch("/test/notify", Json{{"clear", true}}); }

    std::string name_of(FamilyPerson& p, const core::Id& id) {
        auto node = p.session->local(id);
        EXPECT_TRUE(node);
        return node ? node->metadata.name : std::string();
    }

    main::Commands table = main::command_table();
    std::map<std::string, std::shared_ptr<RecordingPage>> pages;
};

}  // namespace

TEST_F(SpaceCommands, AHostMakesSpacesManagesTheirPeopleClosesAndReleasesThem) {
    ASSERT_NO_FATAL_FAILURE(everyone_joined());

    // Whom carol can choose: the family but herself, in the record's order.
    const auto choices = call(c, "space_choices", Json::object());
    ASSERT_TRUE(choices.answer.contains("ok")) << choices.answer.dump();
    std::vector<std::string> choosable;
    for (const auto& ch : choices.answer["ok"]) choosable.push_back(ch["account"]);
    EXPECT_EQ(choosable, (std::vector<std::string>{a.uuid(), b.uuid(), d.uuid()}));
    EXPECT_TRUE(choices.events.empty());

    // A folder for the whole family: trimmed, at the top of the album space;
    // the members list plays no part.
    const auto whole = call(c, "space_create",
                            Json{{"kind", "album"},
                                 {"scope", "whole"},
                                 {"name", "  Trip "},
                                 {"members", {"not-an-account"}}});
    EXPECT_EQ(whole.answer, ok(Json{{"share", nullptr}}));
    EXPECT_EQ(whole.events, announced);
    auto album = family::space::open(*c.session, core::family::SpaceKind::Album);
    ASSERT_TRUE(album) << family::explain(album.error());
    auto names = family::space::names_in(*c.session, *album, album->root);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"Trip"}));

    // A folder for bob: listed, with its people and whom carol may still add.
    const std::string plans = made(c, "folder", "Plans", {b.uuid()});
    ASSERT_FALSE(plans.empty());
    const auto spaces = call(c, "chosen_spaces", Json::object());
    ASSERT_EQ(spaces.answer["ok"].size(), 1u);
    EXPECT_EQ(spaces.answer["ok"][0]["share"], plans);
    EXPECT_EQ(spaces.answer["ok"][0]["host"], true);
    auto people = call(c, "space_people", Json{{"share", plans}});
    EXPECT_EQ(people_of(people.answer), (std::vector<std::string>{c.uuid(), b.uuid()}));
    EXPECT_EQ(people.answer["ok"]["people"][0]["host"], true);
    EXPECT_EQ(people.answer["ok"]["people"][0]["me"], true);
    EXPECT_EQ(addable_of(people.answer), (std::vector<std::string>{a.uuid(), d.uuid()}));
    EXPECT_EQ(people.answer["ok"]["strict"], true);
    EXPECT_EQ(people.answer["ok"]["space"]["name"], "Plans");
    EXPECT_TRUE(people.events.empty());

    // Bob, a member, sees the people but may add nobody.
    ASSERT_NO_FATAL_FAILURE(listed(b));
    const auto bobs = call(b, "space_people", Json{{"share", plans}});
    EXPECT_EQ(people_of(bobs.answer), (std::vector<std::string>{c.uuid(), b.uuid()}));
    EXPECT_TRUE(bobs.answer["ok"]["addable"].empty());
    EXPECT_EQ(bobs.answer["ok"]["people"][1]["me"], true);
    // Nor may he close it, or add anyone himself.
    EXPECT_EQ(call(b, "space_close", Json{{"share", plans}}).answer, err("family.none"));
    EXPECT_EQ(
        call(b, "space_member", Json{{"share", plans}, {"account", d.uuid()}, {"action", "add"}})
            .answer,
        err("family.none"));

    // Carol adds dave; once more is refused with no link sent.
    (void)read_log();
    const auto added =
        call(c, "space_member", Json{{"share", plans}, {"account", d.uuid()}, {"action", "add"}});
    EXPECT_EQ(added.answer, ok(nullptr));
    EXPECT_EQ(added.events, announced);
    EXPECT_EQ(count("POST", "/v1/shares/" + plans + "/links"), 1u);
    const auto again =
        call(c, "space_member", Json{{"share", plans}, {"account", d.uuid()}, {"action", "add"}});
    EXPECT_EQ(again.answer, err("family.already_member"));
    EXPECT_EQ(again.events, announced);
    EXPECT_EQ(count("POST", "/v1/shares/" + plans + "/links"), 0u);
    people = call(c, "space_people", Json{{"share", plans}});
    EXPECT_EQ(people_of(people.answer), (std::vector<std::string>{c.uuid(), b.uuid(), d.uuid()}));
    EXPECT_EQ(addable_of(people.answer), (std::vector<std::string>{a.uuid()}));
    ASSERT_NO_FATAL_FAILURE(listed(d));
    EXPECT_TRUE(d.shares().share(b64::id(plans).value()));

    // Taken out with "copyWindow" null: as with true, dave keeps the window.
    const auto out = call(c, "space_member",
                          Json{{"share", plans},
                               {"account", d.uuid()},
                               {"action", "remove"},
                               {"copyWindow", nullptr}});
    EXPECT_EQ(out.answer, ok(nullptr));
    EXPECT_EQ(out.events, announced);
    ASSERT_NO_FATAL_FAILURE(listed(d));
    const auto daves = d.shares().share(b64::id(plans).value());
    ASSERT_TRUE(daves);
    EXPECT_TRUE(daves->closing_until);

    // Bob leaves, whatever account text the page sends.
    const auto left = call(b, "space_member",
                           Json{{"share", plans}, {"account", "whoever"}, {"action", "leave"}});
    EXPECT_EQ(left.answer, ok(nullptr));
    EXPECT_EQ(left.events, announced);
    people = call(c, "space_people", Json{{"share", plans}});
    EXPECT_EQ(people_of(people.answer), (std::vector<std::string>{c.uuid()}));

    // The host cannot leave: nothing is sent and the space stays hers.
    (void)read_log();
    const auto host_leaves =
        call(c, "space_member", Json{{"share", plans}, {"account", ""}, {"action", "leave"}});
    EXPECT_EQ(host_leaves.answer, err("family.none"));
    EXPECT_EQ(host_leaves.events, announced);
    EXPECT_EQ(count("POST", "/v1/shares/" + plans + "/links"), 0u);
    const auto kept = c.shares().share(b64::id(plans).value());
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->ended());
    EXPECT_EQ(call(c, "chosen_spaces", Json::object()).answer["ok"].size(), 1u);

    // An open space is not released; a closed one goes to the drive root,
    // under a numbered name when "Plans" is taken there.
    const auto open_release = call(c, "space_release", Json{{"share", plans}});
    EXPECT_EQ(open_release.answer, err("family.none"));
    EXPECT_EQ(open_release.events, announced);
    const auto closed = call(c, "space_close", Json{{"share", plans}});
    EXPECT_EQ(closed.answer, ok(nullptr));
    EXPECT_EQ(closed.events, announced);
    const auto root = c.session->ridez_root().value();
    ASSERT_TRUE(c.session->create_folder(root, "Plans"));
    const auto released = call(c, "space_release", Json{{"share", plans}});
    EXPECT_EQ(released.answer, ok(nullptr));
    EXPECT_EQ(released.events, announced);
    const auto folder = c.session->local(kept->root);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->parent, root);
    EXPECT_EQ(folder->metadata.name, "Plans (2)");
    EXPECT_TRUE(call(c, "chosen_spaces", Json::object()).answer["ok"].empty());
}

TEST_F(SpaceCommands, RefusalsAnswerTheirTextsAndOnlyChecksOfTheCallSendNoEvents) {
    ASSERT_NO_FATAL_FAILURE(everyone_joined());

    // The kind and the scope are checked before anything else, quietly.
    struct Quiet {
        Json args;
        Json answer;
    };
    const std::vector<Quiet> quiet{
        {Json{{"kind", "Album"}, {"scope", "whole"}, {"name", "x"}, {"members", Json::array()}},
         err("family.none")},
        {Json{{"kind", "album"}, {"scope", "everyone"}, {"name", "x"}, {"members", Json::array()}},
         err("common.unknown_action")},
    };
    for (const auto& q : quiet) {
        const auto got = call(c, "space_create", q.args);
        EXPECT_EQ(got.answer, q.answer) << q.args.dump();
        EXPECT_TRUE(got.events.empty()) << q.args.dump();
    }

    // Refusals of the work itself are announced, their texts naming the kind.
    const auto blank = call(
        c, "space_create",
        Json{{"kind", "album"}, {"scope", "whole"}, {"name", " \t "}, {"members", Json::array()}});
    EXPECT_EQ(blank.answer, err("space.name_album"));
    EXPECT_EQ(blank.events, announced);
    (void)read_log();
    test_switch("/test/faults",
                nlohmann::json{
                    {"path", "/v1/shares"}, {"status", 429}, {"error", "whatever"}, {"count", 20}});
    const auto many = call(
        c, "space_create",
        Json{{"kind", "album"}, {"scope", "chosen"}, {"name", "Trip"}, {"members", {b.uuid()}}});
    EXPECT_EQ(many.answer, err("space.too_many_album"));
    test_switch("/test/faults", nlohmann::json{{"clear", true}});
    EXPECT_EQ(many.events, announced);
    test_switch(
        "/test/faults",
        nlohmann::json{{"path", "/v1/shares"}, {"status", 409}, {"error", "too_many_shares"}});
    EXPECT_EQ(call(c, "space_create",
                   Json{{"kind", "folder"},
                        {"scope", "chosen"},
                        {"name", "Plans"},
                        {"members", {b.uuid()}}})
                  .answer,
              err("space.too_many_folder"));

    // The family's own album space has no people screen here.
    EXPECT_EQ(call(c, "space_people", Json{{"share", core::prim::base64url(album_share)}}).answer,
              err("family.none"));

    const std::string trip = made(c, "album", "Trip", {b.uuid()});
    ASSERT_FALSE(trip.empty());

    // A bad share, an unknown action or a bad account to take out: no events.
    const std::vector<Quiet> members{
        {Json{{"share", "AAAAAAAAAAAAAAAAAAAAAA"}, {"account", d.uuid()}, {"action", "add"}},
         err("common.bad_item")},
        {Json{{"share", trip}, {"account", d.uuid()}, {"action", "Add"}},
         err("common.unknown_action")},
        {Json{{"share", trip}, {"account", "not-an-account"}, {"action", "remove"}},
         err("common.bad_item")},
    };
    for (const auto& q : members) {
        const auto got = call(c, "space_member", q.args);
        EXPECT_EQ(got.answer, q.answer) << q.args.dump();
        EXPECT_TRUE(got.events.empty()) << q.args.dump();
    }

    // A chain moved once is built anew; twice is the family's text.
    test_switch("/test/spaces", nlohmann::json{{"refuseLinks", 2}});
    const auto moved =
        call(c, "space_member", Json{{"share", trip}, {"account", d.uuid()}, {"action", "add"}});
    EXPECT_EQ(moved.answer, err("family.chain_moved"));
    EXPECT_EQ(moved.events, announced);
    test_switch("/test/spaces", nlohmann::json{{"refuseLinks", 1}});
    EXPECT_EQ(
        call(c, "space_member", Json{{"share", trip}, {"account", d.uuid()}, {"action", "add"}})
            .answer,
        ok(nullptr));

    // Taken out without a window, dave has none.
    EXPECT_EQ(call(c, "space_member",
                   Json{{"share", trip},
                        {"account", d.uuid()},
                        {"action", "remove"},
                        {"copyWindow", false}})
                  .answer,
              ok(nullptr));
    ASSERT_NO_FATAL_FAILURE(listed(d));
    const auto daves = d.shares().share(b64::id(trip).value());
    ASSERT_TRUE(daves);
    EXPECT_FALSE(daves->closing_until);

    // Naming herself adds nobody.
    EXPECT_EQ(
        call(c, "space_member", Json{{"share", trip}, {"account", c.uuid()}, {"action", "add"}})
            .answer,
        err("space.none_chosen"));
}

TEST_F(SpaceCommands, SomeoneWhoLeftTheFamilyIsStaleAndTheSpaceNotStrict) {
    ASSERT_NO_FATAL_FAILURE(everyone_joined());
    const std::string trip = made(c, "album", "Trip", {b.uuid(), d.uuid()});
    ASSERT_FALSE(trip.empty());

    // Alice takes dave out of the family; carol's space still names him.
    ASSERT_NO_FATAL_FAILURE(remove_from_family(d));
    ASSERT_NO_FATAL_FAILURE(refreshed(c));

    const auto people = call(c, "space_people", Json{{"share", trip}});
    ASSERT_TRUE(people.answer.contains("ok")) << people.answer.dump();
    std::map<std::string, bool> stale;
    for (const auto& p : people.answer["ok"]["people"]) stale[p["account"]] = p["stale"];
    EXPECT_EQ(stale, (std::map<std::string, bool>{
                         {c.uuid(), false}, {b.uuid(), false}, {d.uuid(), true}}));
    EXPECT_EQ(people.answer["ok"]["strict"], false);
}

// Carol's chosen folder: bob and dave hear of it once each, alice once when
// she is added, and each of the three once of the close, its copy window
// ending 7 days from the close. Carol, the host, is never told.
TEST_F(SpaceCommands, ThePeopleOfASpaceHearOnceOfTheirAddingAndOfItsClose) {
    ASSERT_NO_FATAL_FAILURE(everyone_joined());
    for (FamilyPerson* p : {&a, &b, &c, &d}) {
        auto card = notify::publish_card(*p->session);
        ASSERT_TRUE(card) << p->name << ": " << api::explain(card.error());
    }
    constexpr std::uint64_t week = 604'800'000;

    // One notice of `kind` about the space for each of `told`, none for the others.
    auto heard = [&](const std::string& share, NoticeKind kind,
                     std::vector<FamilyPerson*> told) -> std::vector<core::notify::Notice> {
        std::vector<core::notify::Notice> out;
        for (FamilyPerson* p : {&a, &b, &c, &d}) {
            SCOPED_TRACE(p->name);
            const auto got = notices_for(*p);
            if (std::find(told.begin(), told.end(), p) == told.end()) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            EXPECT_EQ(got.size(), 1u);
            if (got.size() != 1 || !got[0]) {
                ADD_FAILURE() << "no notice that opens";
                continue;
            }
            const auto& n = *got[0];
            EXPECT_EQ(n.kind, kind);
            EXPECT_TRUE(n.sender && n.sender->account == c.id());
            EXPECT_TRUE(n.space && n.space->id == b64::id(share).value());
            if (n.space) {
                EXPECT_EQ(n.space->name, "Plans");
                EXPECT_EQ(n.space->kind, 2);
            }
            EXPECT_EQ(n.family, family_id);
            out.push_back(n);
        }
        clear_notices();
        return out;
    };

    clear_notices();
    const std::string plans = made(c, "folder", "Plans", {b.uuid(), d.uuid()});
    ASSERT_FALSE(plans.empty());
    for (const auto& n : heard(plans, NoticeKind::AddedToSpace, {&b, &d}))
        EXPECT_EQ(n.until_ms, std::nullopt);

    EXPECT_EQ(
        call(c, "space_member", Json{{"share", plans}, {"account", a.uuid()}, {"action", "add"}})
            .answer,
        ok(nullptr));
    EXPECT_EQ(heard(plans, NoticeKind::AddedToSpace, {&a}).size(), 1u);

    const std::uint64_t before = clock->now_ms();
    EXPECT_EQ(call(c, "space_close", Json{{"share", plans}}).answer, ok(nullptr));
    const std::uint64_t after = clock->now_ms();
    const auto closing = heard(plans, NoticeKind::SpaceClosed, {&a, &b, &d});
    EXPECT_EQ(closing.size(), 3u);
    for (const auto& n : closing) {
        ASSERT_TRUE(n.until_ms);
        EXPECT_GE(*n.until_ms, before + week);
        EXPECT_LE(*n.until_ms, after + week);
    }
}

}  // namespace shell_test::space_commands_test_unit
