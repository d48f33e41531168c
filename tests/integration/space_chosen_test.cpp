// Chosen spaces against the test server through the client's own code:
// carol makes an album for bob and dave and a folder for bob, refusals leave
// nothing behind, she takes dave out with a copy window, bob leaves the
// folder, and her leaving the family keeps the album readable to bob: the
// records, the list and the people screen, and the openings that the copy
// windows allow.
#include "integration/family_fixture.hpp"

#include "card.hpp"
#include "family/error.hpp"
#include "family/leave.hpp"
#include "i18n/i18n.hpp"
#include "spaces/chosen.hpp"
#include "spaces/open.hpp"

namespace integration::space_chosen_unit {
namespace {

namespace chosen = family::chosen;

class ChosenStack : public FamilyWorld {
  protected:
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

    core::Id made(std::string_view name, std::vector<std::string> people, std::uint8_t kind) {
        auto id = chosen::create_chosen(*c.session, name, people, kind);
        EXPECT_TRUE(id) << family::explain(id.error());
        return id.value_or(core::Id{});
    }

    std::size_t count(const std::vector<Seen>& log, const std::string& method,
                      const std::string& path) {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Seen& s) {
            return s.method == method && s.path == path;
        }));
    }

    std::string links_of(const core::Id& share) {
        return "/v1/shares/" + core::prim::base64url(share) + "/links";
    }

    std::vector<std::string> names(const std::vector<chosen::ChosenSpace>& spaces) {
        std::vector<std::string> out;
        for (const auto& s : spaces) out.push_back(s.name.value_or("-"));
        return out;
    }

    core::Id spaces_root(FamilyPerson& p) {
        auto roots = p.session->roots();
        EXPECT_TRUE(roots && (*roots)[core::roots::Root::Spaces].chosen);
        return roots ? (*roots)[core::roots::Root::Spaces].chosen.value_or(core::Id{}) : core::Id{};
    }
};

}  // namespace

TEST_F(ChosenStack, ASpaceIsMadeForThePickedPeopleAndRefusalsLeaveNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(everyone_joined());

    // Nothing is read or sent for a missing name or nobody chosen.
    const std::string stranger = "not-an-account";
    struct Refused {
        std::string name;
        std::vector<std::string> people;
        std::string_view text;
    };
    const std::vector<Refused> early = {
        {" \t ", {b.uuid()}, i18n::t("space.name")},
        {"Trip", {}, i18n::t("space.none_chosen")},
        {"Trip", {c.uuid(), c.uuid()}, i18n::t("space.none_chosen")},
        {"Trip", {b.uuid(), stranger}, i18n::t("space.someone_left")},
    };
    (void)read_log();
    for (const auto& r : early) {
        auto refused = chosen::create_chosen(*c.session, r.name, r.people, chosen::album_kind);
        ASSERT_FALSE(refused) << r.name;
        EXPECT_EQ(family::explain(refused.error()), r.text) << r.name;
    }
    EXPECT_TRUE(read_log().empty());

    // Carol knows dave by name; then his directory card names another key
    // than the family chain holds.
    auto carols_book = share::book_access(*c.session);
    ASSERT_TRUE(share::find(carols_book, c.shares().found_people(), "dave", clock->now_ms()));
    auto daves = d.session->identity();
    ASSERT_TRUE(daves);
    const auto other = core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
    const auto card = core::card::make_card(d.id(), other, (*daves)->receiving_public).value();
    test_switch("/test/sharing", json{{"directory",
                                       {{"account", d.uuid()},
                                        {"entry",
                                         {{"signingKey", core::prim::base64url(other.public_key())},
                                          {"card", core::prim::base64url(card)}}}}}});
    auto not_in = chosen::create_chosen(*c.session, "Trip", std::vector{b.uuid(), d.uuid()},
                                        chosen::album_kind);
    ASSERT_FALSE(not_in);
    const auto* named = not_in.error().as<family::FamilyError::NotInFamily>();
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "dave");
    EXPECT_EQ(family::explain(not_in.error()), i18n::tf("space.not_in_family", {{"name", "dave"}}));
    EXPECT_EQ(count(read_log(), "POST", "/v1/shares"), 0u);
    test_switch("/test/sharing", json{{"directory", {{"account", d.uuid()}, {"entry", nullptr}}}});

    // A refused creation: the folder goes to the trash, no share is kept.
    test_switch("/test/spaces", json{{"tooManySpaces", 1}});
    auto too_many =
        chosen::create_chosen(*c.session, "Refused", std::vector{b.uuid()}, chosen::folder_kind);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(family::explain(too_many.error()), i18n::t("space.too_many"));
    const auto kept_shares = c.shares().kept().shares;
    EXPECT_TRUE(std::none_of(kept_shares.begin(), kept_shares.end(),
                             [](const share::KeptShare& s) { return s.chosen; }));
    const core::Id spaces = spaces_root(c);
    auto in_spaces =
        c.session->with_index([&](const index::Index& index) { return index.children(spaces); });
    ASSERT_TRUE(in_spaces);
    ASSERT_EQ(in_spaces->size(), 1u);
    EXPECT_EQ((*in_spaces)[0].metadata.name, "Refused");
    EXPECT_TRUE((*in_spaces)[0].trashed);

    // Dave twice, carol herself: bob and dave, once each, in that order.
    const core::Id album =
        made("  Trip ", {b.uuid(), d.uuid(), c.uuid(), d.uuid()}, chosen::album_kind);
    const core::Id folder = made("Notes", {b.uuid()}, chosen::folder_kind);
    EXPECT_EQ(count(read_log(), "POST", "/v1/shares"), 3u);

    const auto kept = c.shares().share(album);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->chosen);
    EXPECT_EQ(kept->role, "owner");
    EXPECT_EQ(kept->my_card, 1u);
    EXPECT_FALSE(kept->my_card_devices.empty());
    // Genesis, the mark and two people: the last link is the fourth.
    ASSERT_TRUE(kept->checkpoint);
    EXPECT_EQ(kept->checkpoint->seq, 3u);
    auto root = c.session->local(kept->root);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->metadata.name, "Trip");
    EXPECT_EQ(root->parent, spaces);

    // The host's next read of the chain passes its checkpoint.
    auto state = share::chain(c.api(), c.shares(), album);
    ASSERT_TRUE(state) << share::explain(state.error());
    using core::share_chain::Role;
    EXPECT_EQ(state->members,
              (std::vector<core::share_chain::ShareMember>{
                  {Role::Editor, b.id(), b.session->identity().value()->signing_public},
                  {Role::Editor, d.id(), (*daves)->signing_public}}));
    ASSERT_TRUE(state->family);
    EXPECT_EQ(*state->family,
              (core::share_chain::FamilyTag{core::family::SpaceKind::Album, family_id}));

    // Bob's list tags both as chosen spaces of the family.
    ASSERT_NO_FATAL_FAILURE(listed(b));
    for (const auto& [id, word] : {std::pair{album, "album"}, std::pair{folder, "folder"}}) {
        const auto bobs = b.shares().share(id);
        ASSERT_TRUE(bobs && bobs->family);
        EXPECT_TRUE(bobs->chosen);
        EXPECT_EQ(bobs->family->id, family_id);
        EXPECT_EQ(bobs->family->space, word);
    }

    const auto carols = chosen::chosen_spaces(*c.session);
    EXPECT_EQ(names(carols), (std::vector<std::string>{"Notes", "Trip"}));
    ASSERT_EQ(carols.size(), 2u);
    EXPECT_EQ(carols[0].kind, "folder");
    EXPECT_EQ(carols[0].people, 2u);
    EXPECT_EQ(carols[1].kind, "album");
    EXPECT_EQ(carols[1].people, 3u);
    EXPECT_EQ(carols[1].share, core::prim::base64url(album));
    EXPECT_TRUE(carols[1].host);
    EXPECT_FALSE(carols[1].closed);

    auto choices = chosen::choices(*c.session);
    ASSERT_TRUE(choices);
    std::vector<std::string> accounts;
    for (const auto& choice : *choices) accounts.push_back(choice.account);
    EXPECT_EQ(accounts, (std::vector<std::string>{a.uuid(), b.uuid(), d.uuid()}));
}

TEST_F(ChosenStack, ASpaceAndAnAdditionWhoseAnswersAreLostLandOnce) {
    ASSERT_NO_FATAL_FAILURE(everyone_joined());
    // The space is made, its answer never comes, and the resend hears "exists":
    // the space stands, with its folder out of the trash.
    test_switch("/test/faults", json{{"path", "/v1/shares"}, {"method", "POST"}, {"lost", true}});
    (void)read_log();
    const core::Id space = made("Lost", {b.uuid()}, chosen::folder_kind);
    ASSERT_NE(space, core::Id{});
    EXPECT_GE(count(read_log(), "POST", "/v1/shares"), 2u);
    const auto kept = c.shares().share(space);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->chosen);
    EXPECT_EQ(kept->my_card, 1u);
    auto root = c.session->local(kept->root);
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->trashed);
    EXPECT_EQ(names(chosen::chosen_spaces(*c.session)), (std::vector<std::string>{"Lost"}));

    // Dave is added; the resend of his link hears that the chain moved on by it.
    test_switch("/test/faults", json{{"path", links_of(space)}, {"method", "POST"}, {"lost", true}});
    auto added = chosen::space_add(*c.session, space, d.uuid());
    ASSERT_TRUE(added) << family::explain(added.error());
    EXPECT_GE(count(read_log(), "POST", links_of(space)), 2u);
    auto state = share::chain(c.api(), c.shares(), space);
    ASSERT_TRUE(state) << share::explain(state.error());
    EXPECT_EQ(state->members.size(), 2u);
    EXPECT_TRUE(state->member(d.id()));
}

TEST_F(ChosenStack, AMembersLeaveWhoseAnswerIsLostIsDone) {
    ASSERT_NO_FATAL_FAILURE(everyone_joined());
    const core::Id folder = made("Lost leave", {b.uuid()}, chosen::folder_kind);
    ASSERT_NE(folder, core::Id{});
    ASSERT_NO_FATAL_FAILURE(listed(b));
    ASSERT_TRUE(b.shares().share(folder));
    const auto before = share::chain(c.api(), c.shares(), folder);
    ASSERT_TRUE(before) << share::explain(before.error());
    // Bob's removal lands, its answer never comes, and the resend hears that
    // the share is no longer his to reach: what he asked.
    test_switch("/test/faults",
                json{{"path", links_of(folder)}, {"method", "POST"}, {"lost", true}});
    (void)read_log();
    auto left = chosen::space_remove(*b.session, folder, b.id(), false);
    ASSERT_TRUE(left) << family::explain(left.error());
    EXPECT_GE(count(read_log(), "POST", links_of(folder)), 2u);
    const auto bobs = b.shares().share(folder);
    ASSERT_TRUE(bobs);
    EXPECT_EQ(bobs->state, "left");
    EXPECT_FALSE(bobs->root_key);
    EXPECT_TRUE(chosen::chosen_spaces(*b.session).empty());
    auto state = share::chain(c.api(), c.shares(), folder);
    ASSERT_TRUE(state) << share::explain(state.error());
    EXPECT_FALSE(state->member(b.id()));
    EXPECT_EQ(state->head.seq, before->head.seq + 1) << "removed once";
}

TEST_F(ChosenStack, PeopleTakenOutKeepACopyWindowAndAMemberLeavesOnItsOwn) {
    ASSERT_NO_FATAL_FAILURE(everyone_joined());
    const core::Id album = made("Trip", {b.uuid(), d.uuid()}, chosen::album_kind);
    const core::Id folder = made("Notes", {b.uuid()}, chosen::folder_kind);
    for (FamilyPerson* p : {&b, &d}) ASSERT_NO_FATAL_FAILURE(listed(*p));

    // Bob and dave open the album once, as members.
    for (FamilyPerson* p : {&b, &d}) {
        auto opened = family::space::chosen_space(*p->session, album);
        ASSERT_TRUE(opened) << family::explain(opened.error());
        EXPECT_EQ(opened->role, family::space::SpaceRole::Member);
    }

    // Carol takes dave out with a copy window; the chain moved once meanwhile.
    test_switch("/test/spaces", json{{"refuseLinks", 1}});
    (void)read_log();
    auto removed = chosen::space_remove(*c.session, album, d.id(), true);
    ASSERT_TRUE(removed) << family::explain(removed.error());
    EXPECT_EQ(count(read_log(), "POST", links_of(album)), 2u);
    auto state = share::chain(c.api(), c.shares(), album);
    ASSERT_TRUE(state) << share::explain(state.error());
    EXPECT_FALSE(state->member(d.id()));
    EXPECT_TRUE(state->member(b.id()));

    // Someone no longer in the share: nothing is sent.
    EXPECT_TRUE(chosen::space_remove(*c.session, album, d.id(), true));
    // Only the host takes others out.
    auto not_host = chosen::space_remove(*b.session, album, a.id(), false);
    ASSERT_FALSE(not_host);
    EXPECT_TRUE(not_host.error().is<family::FamilyError::NoFamily>());
    EXPECT_EQ(count(read_log(), "POST", links_of(album)), 0u);

    // Dave's record stays live until the window ends, and the album opens
    // read-only to him.
    ASSERT_NO_FATAL_FAILURE(listed(d));
    const auto daves = d.shares().share(album);
    ASSERT_TRUE(daves);
    EXPECT_FALSE(daves->ended());
    ASSERT_TRUE(daves->closing_until);
    const auto dave_list = chosen::chosen_spaces(*d.session);
    ASSERT_EQ(dave_list.size(), 1u);
    EXPECT_EQ(dave_list[0].closing_until, daves->closing_until);
    EXPECT_FALSE(dave_list[0].closed);
    EXPECT_EQ(dave_list[0].host_account, c.uuid());
    auto read_only = family::space::chosen_space(*d.session, album);
    ASSERT_TRUE(read_only) << family::explain(read_only.error());
    EXPECT_EQ(read_only->role, family::space::SpaceRole::Leaving);

    // Bob leaves the folder: his own removal, forgotten here.
    auto left = chosen::space_remove(*b.session, folder, b.id(), false);
    ASSERT_TRUE(left) << family::explain(left.error());
    EXPECT_EQ(count(read_log(), "POST", links_of(folder)), 1u);
    const auto bobs_folder = b.shares().share(folder);
    ASSERT_TRUE(bobs_folder);
    EXPECT_EQ(bobs_folder->state, "left");
    EXPECT_FALSE(bobs_folder->root_key);
    const auto bob_list = chosen::chosen_spaces(*b.session);
    ASSERT_EQ(bob_list.size(), 1u);
    EXPECT_EQ(bob_list[0].share, core::prim::base64url(album));
    EXPECT_FALSE(bob_list[0].host);

    // Carol's people screen of the album.
    ASSERT_NO_FATAL_FAILURE(listed(c));
    const auto carols = chosen::chosen_spaces(*c.session);
    ASSERT_EQ(carols.size(), 2u);
    EXPECT_EQ(carols[0].people, 1u);  // "Notes": bob left
    EXPECT_EQ(carols[1].people, 2u);  // "Trip": dave taken out
    std::vector<chosen::SpacePerson> people;
    chosen::add_people(people, *state, c.id(), std::vector{b.id()}, c.families(),
                       family::view_account(*c.session));
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].account, b.uuid());
    EXPECT_TRUE(people[0].stale);
    EXPECT_FALSE(people[0].me);
    auto choices = chosen::choices(*c.session);
    ASSERT_TRUE(choices);
    std::vector<std::string> addable;
    for (const auto& choice : chosen::addable(*choices, people)) addable.push_back(choice.account);
    EXPECT_EQ(addable, (std::vector<std::string>{a.uuid(), d.uuid()}));

    // Carol leaves the family: her spaces close, and bob keeps reading the
    // album through the window.
    auto carol = family::member_access(*c.session);
    auto gone = family::remove_self(carol, family_id);
    ASSERT_TRUE(gone) << family::explain(gone.error());
    ASSERT_NO_FATAL_FAILURE(listed(b));
    const auto bobs_album = b.shares().share(album);
    ASSERT_TRUE(bobs_album);
    EXPECT_FALSE(bobs_album->ended());
    EXPECT_TRUE(bobs_album->closing_until);
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    auto hosted_before = family::space::chosen_space(*b.session, album);
    ASSERT_TRUE(hosted_before) << family::explain(hosted_before.error());
    EXPECT_EQ(hosted_before->role, family::space::SpaceRole::Leaving);
    ASSERT_NO_FATAL_FAILURE(listed(c));
    const auto closed = chosen::chosen_spaces(*c.session);
    EXPECT_EQ(names(closed), (std::vector<std::string>{"Notes", "Trip"}));
    for (const auto& space : closed) EXPECT_TRUE(space.closed);
    // A closed space leaves the host's list once its folder leaves the Spaces root.
    const auto notes = c.shares().share(folder);
    ASSERT_TRUE(notes);
    ASSERT_TRUE(c.session->move_to_trash(notes->root));
    EXPECT_EQ(names(chosen::chosen_spaces(*c.session)), (std::vector<std::string>{"Trip"}));

    // Once the windows end, the records say how the spaces ended.
    test_switch("/test/spaces", json{{"endWindows", true}});
    for (FamilyPerson* p : {&b, &d}) ASSERT_NO_FATAL_FAILURE(listed(*p));
    EXPECT_TRUE(chosen::chosen_spaces(*b.session).empty());
    EXPECT_TRUE(chosen::chosen_spaces(*d.session).empty());
}

}  // namespace integration::space_chosen_unit
