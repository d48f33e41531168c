// A family against the test server through the client's own code: alice
// sets it up and invites; bob, carol and dave check, take, leave or decline
// their invitations; alice dissolves it; and a hostile server is caught by
// the chain checks after a good refresh.
#include "integration/family_fixture.hpp"

#include "family/error.hpp"
#include "family/invitations.hpp"
#include "family/leave.hpp"
#include "family/view.hpp"
#include "i18n/i18n.hpp"
#include "share/contacts.hpp"
#include "share/owner.hpp"
#include "share/people.hpp"

namespace integration::family_unit {
namespace {

using family::Notice;

class FamilyStack : public FamilyWorld {
  protected:
    // A refresh through the client's own code, which must work.
    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    family::FamilyView view_of(FamilyPerson& p) { return family::view(*p.session); }

    std::size_t count(const std::vector<Seen>& log, const std::string& method,
                      const std::string& path) {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Seen& s) {
            return s.method == method && s.path == path;
        }));
    }

    std::optional<share::KeptShare> kept_share(FamilyPerson& p, const core::Id& id) {
        return p.shares().share(id);
    }

    // A family with bob as a member, everyone up to date.
    void bob_joined() {
        set_up();
        ASSERT_NO_FATAL_FAILURE(invite(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(accept(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(a));
        (void)a.families().take_notices();
        (void)b.families().take_notices();
    }
};

}  // namespace

TEST_F(FamilyStack, InvitationsAreCheckedAgainstTheChainAndTheBook) {
    ASSERT_NO_FATAL_FAILURE(set_up());
    ASSERT_NO_FATAL_FAILURE(invite(b));
    ASSERT_NO_FATAL_FAILURE(invite(c));
    ASSERT_NO_FATAL_FAILURE(invite(d));
    ASSERT_NO_FATAL_FAILURE(refreshed(a));
    const auto owner_view = view_of(a);
    EXPECT_EQ(owner_view.status, "owner");
    EXPECT_TRUE(owner_view.album);
    EXPECT_TRUE(owner_view.folder);
    EXPECT_EQ(owner_view.people, 1u);
    EXPECT_EQ(owner_view.seats, 3u);

    // Dave's book pins another key for alice.
    {
        const auto other =
            core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
        const auto receiving =
            core::share::ReceivingKey::from_seed(core::keys::random_key().value()).public_key();
        const auto card = core::card::make_card(a.id(), other, receiving).value();
        share::BookAccess book = share::book_access(*d.session);
        ASSERT_TRUE(share::observe_person(book, *core::card::read_card(card), std::nullopt,
                                          clock->now_ms()));
    }

    (void)read_log();
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    auto invitations = b.families().invitations();
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(invitations[0].family, fid());
    EXPECT_EQ(invitations[0].owner, a.uuid());
    EXPECT_EQ(invitations[0].problem, std::nullopt);
    // One write pins alice's key from the chain and the directory; the
    // spaces' invitation check adds the name on her card once the directory
    // confirmed it.
    EXPECT_EQ(count(read_log(), "PUT", "/v1/contacts"), 2u);
    {
        share::BookAccess book = share::book_access(*b.session);
        const auto pinned = share::kept_book(book);
        EXPECT_EQ(pinned.trust_key(a.id(), alice_signer().public_key()), share::Trust::Pinned);
        EXPECT_EQ(share::known_name(book, a.id()), "alice");
    }
    // Alice is pinned now: a second check writes nothing.
    auto member = family::member_access(*b.session);
    auto again = family::check_invitation(member, family_id, a.uuid(), std::nullopt);
    ASSERT_TRUE(again) << family::explain(again.error());
    EXPECT_EQ(again->problem, std::nullopt);
    EXPECT_EQ(count(read_log(), "PUT", "/v1/contacts"), 0u);

    ASSERT_NO_FATAL_FAILURE(refreshed(d));
    invitations = d.families().invitations();
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(invitations[0].problem, "key_changed");
    EXPECT_EQ(count(read_log(), "PUT", "/v1/contacts"), 0u);

    ASSERT_NO_FATAL_FAILURE(accept(b));
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    const auto bobs = view_of(b);
    EXPECT_EQ(bobs.status, "member");
    EXPECT_TRUE(bobs.album);
    EXPECT_TRUE(bobs.folder);
    EXPECT_EQ(bobs.album_share, core::prim::base64url(album_share));
    EXPECT_EQ(bobs.folder_share, core::prim::base64url(folder_share));
    EXPECT_EQ(bobs.owner_name, "alice");
    EXPECT_TRUE(bobs.owner_checked);

    ASSERT_NO_FATAL_FAILURE(refreshed(a));
    EXPECT_EQ(a.families().take_notices(), (std::vector<Notice>{{"joined", "bob"}}));
}

TEST_F(FamilyStack, AnInvitationWhoseAnswerIsLostIsSentAndTakenOnce) {
    ASSERT_NO_FATAL_FAILURE(set_up());
    // The invitation lands, its answer never comes, and the resend hears that
    // the chain moved on: by this very invitation.
    const std::string members = "/v1/family/" + fid() + "/members";
    test_switch("/test/faults", json{{"path", members}, {"method", "POST"}, {"lost", true}});
    (void)read_log();
    ASSERT_NO_FATAL_FAILURE(invite(b));
    EXPECT_GE(count(read_log(), "POST", members), 2u);
    auto chain = family::verified_family(a.api(), a.families(), family_id);
    ASSERT_TRUE(chain) << family::explain(chain.error());
    EXPECT_TRUE(chain->member(b.id()));

    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    const auto invitations = b.families().invitations();
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(invitations[0].problem, std::nullopt);
    ASSERT_NO_FATAL_FAILURE(accept(b));
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    EXPECT_EQ(view_of(b).status, "member");
}

TEST_F(FamilyStack, ASetUpWhoseAnswerIsLostIsTakenOnce) {
    // The family is made, its answer never comes, and the resend hears that
    // alice is in a family now: the one of this set-up's id and links.
    test_switch("/test/faults", json{{"path", "/v1/family"}, {"method", "POST"}, {"lost", true}});
    (void)read_log();
    ASSERT_NO_FATAL_FAILURE(set_up());
    EXPECT_GE(count(read_log(), "POST", "/v1/family"), 2u);
    const auto owner_view = view_of(a);
    EXPECT_EQ(owner_view.status, "owner");
    EXPECT_TRUE(owner_view.album);
    EXPECT_TRUE(owner_view.folder);
    for (const auto& share : {album_share, folder_share}) {
        const auto kept = kept_share(a, share);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->role, "owner");
        EXPECT_EQ(kept->my_card, 1u);
    }

    // Another set-up is refused in words: its id is not the family alice is in.
    auto access = owner();
    auto again = family::setup(access);
    ASSERT_FALSE(again);
    EXPECT_EQ(family::explain(again.error()), i18n::t("family.in_family"));
}

TEST_F(FamilyStack, ALeaveWhoseAnswerIsLostIsDone) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    ASSERT_TRUE(kept_share(b, album_share) && kept_share(b, album_share)->root_key);
    // The leave lands, its answer never comes, and the resend hears that bob
    // is no longer in the family: what he asked.
    const std::string path = "/v1/family/" + fid() + "/leave";
    test_switch("/test/faults", json{{"path", path}, {"method", "POST"}, {"lost", true}});
    (void)read_log();
    auto bob = family::member_access(*b.session);
    auto left = family::remove_self(bob, family_id);
    ASSERT_TRUE(left) << family::explain(left.error());
    EXPECT_GE(count(read_log(), "POST", path), 2u);
    for (const auto& share : {album_share, folder_share}) {
        const auto kept = kept_share(b, share);
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->root_key);
    }
    ASSERT_NO_FATAL_FAILURE(refreshed(a));
    EXPECT_EQ(a.families().take_notices(), (std::vector<Notice>{{"left", "bob"}}));
    EXPECT_EQ(view_of(a).people, 1u);
}

TEST_F(FamilyStack, LeavingForgetsTheSpacesAndARefusedLeaveIsSentOnceMore) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    ASSERT_NO_FATAL_FAILURE(invite(c));
    ASSERT_NO_FATAL_FAILURE(invite(d));
    ASSERT_NO_FATAL_FAILURE(refreshed(d));
    ASSERT_NO_FATAL_FAILURE(accept(d));
    ASSERT_NO_FATAL_FAILURE(refreshed(d));
    ASSERT_NO_FATAL_FAILURE(refreshed(a));
    (void)a.families().take_notices();
    ASSERT_TRUE(kept_share(b, album_share) && kept_share(b, album_share)->root_key);

    auto bob = family::member_access(*b.session);
    auto left = family::remove_self(bob, family_id);
    ASSERT_TRUE(left) << family::explain(left.error());
    for (const auto& share : {album_share, folder_share}) {
        const auto kept = kept_share(b, share);
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->root_key);
        EXPECT_FALSE(kept->held_until);
    }
    ASSERT_NO_FATAL_FAILURE(refreshed(a));
    EXPECT_EQ(a.families().take_notices(), (std::vector<Notice>{{"left", "bob"}}));

    // Two refusals in a row: the chain moved on; one: sent once more.
    auto dave = family::member_access(*d.session);
    family_switch(json{{"refuseLeaves", 2}});
    auto refused = family::remove_self(dave, family_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(family::explain(refused.error()), i18n::t("family.chain_moved"));
    EXPECT_TRUE(kept_share(d, album_share)->root_key);
    family_switch(json{{"refuseLeaves", 1}});
    (void)read_log();
    auto resent = family::remove_self(dave, family_id);
    ASSERT_TRUE(resent) << family::explain(resent.error());
    EXPECT_EQ(count(read_log(), "POST", "/v1/family/" + fid() + "/leave"), 2u);
    // No longer in the chain: nothing to send.
    EXPECT_TRUE(family::remove_self(dave, family_id));
    EXPECT_EQ(count(read_log(), "POST", "/v1/family/" + fid() + "/leave"), 0u);

    // Carol declines: her invitation goes.
    ASSERT_NO_FATAL_FAILURE(refreshed(c));
    ASSERT_EQ(c.families().invitations().size(), 1u);
    auto carol = family::member_access(*c.session);
    ASSERT_TRUE(family::remove_self(carol, family_id));
    family::decline(c.families(), family_id);
    ASSERT_NO_FATAL_FAILURE(refreshed(c));
    EXPECT_TRUE(c.families().invitations().empty());
    EXPECT_EQ(view_of(c).status, "none");
}

TEST_F(FamilyStack, ADissolvedFamilyKeepsTheSpacesReadableThroughTheCopyWindow) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    ASSERT_NO_FATAL_FAILURE(dissolve(true));

    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    EXPECT_EQ(b.families().take_notices(), (std::vector<Notice>{{"dissolved", std::nullopt}}));
    const auto bobs = view_of(b);
    EXPECT_EQ(bobs.status, "leaving");
    ASSERT_TRUE(bobs.me && bobs.me->leaving_until_ms);
    for (const auto& share : {album_share, folder_share}) {
        const auto kept = kept_share(b, share);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->root_key);
        EXPECT_EQ(kept->held_until, bobs.me->leaving_until_ms);
    }

    ASSERT_NO_FATAL_FAILURE(refreshed(a));
    const auto alices = view_of(a);
    EXPECT_EQ(alices.status, "dissolved");
    EXPECT_TRUE(alices.old_album);
    EXPECT_TRUE(alices.old_folder);
    EXPECT_FALSE(alices.album);

    // The server ends the window: the spaces go.
    family_switch(json{{"endWindows", true}});
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    for (const auto& share : {album_share, folder_share}) {
        const auto kept = kept_share(b, share);
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->root_key);
        EXPECT_FALSE(kept->held_until);
    }
}

TEST_F(FamilyStack, AHostileServerIsCaughtAfterAGoodRefresh) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    ASSERT_EQ(view_of(b).status, "member");

    struct Case {
        const char* what;
        json lie;
        const char* status;
        bool album;
        bool folder;
    };
    const Case cases[] = {
        {"a chain cut by one link", json{{"cut", true}}, "unverified", false, false},
        {"a chain with one link rewritten", json{{"rewrite", 1}}, "unverified", false, false},
        {"a record naming another owner", json{{"record", {{"owner", c.uuid()}}}}, "unverified",
         false, false},
    };
    for (const auto& row : cases) {
        family_switch(row.lie);
        ASSERT_NO_FATAL_FAILURE(refreshed(b)) << row.what;
        const auto v = view_of(b);
        EXPECT_EQ(v.status, row.status) << row.what;
        EXPECT_EQ(v.album, row.album) << row.what;
        EXPECT_EQ(v.folder, row.folder) << row.what;
        // The answer is stored whatever the check found.
        const auto kept = b.families().current();
        ASSERT_TRUE(kept) << row.what;
        EXPECT_EQ(kept->role, "member") << row.what;
        // The truth again, and the family checks out again.
        family_switch(json{{"links", nullptr}, {"record", nullptr}});
        ASSERT_NO_FATAL_FAILURE(refreshed(b)) << row.what;
        EXPECT_EQ(view_of(b).status, "member") << row.what;
    }

    // The cut chain stays caught after a restart: the checkpoint was kept.
    family_switch(json{{"cut", true}});
    auto restarted = reopen(b);
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(family::refresh(*restarted));
    const auto v = family::view(*restarted);
    EXPECT_EQ(v.status, "unverified");
    EXPECT_FALSE(v.album);
    EXPECT_TRUE(restarted->families().current());
    family_switch(json{{"links", nullptr}});

    // An answer with a key given twice is refused: nothing changes.
    const auto before = b.families().answer();
    family_switch(json{{"repeatKey", "state"}});
    auto refused = family::refresh(*b.session);
    ASSERT_FALSE(refused);
    EXPECT_EQ(b.families().answer(), before);
    EXPECT_EQ(view_of(b).status, "member");
    family_switch(json{{"repeatKey", nullptr}});

    // Dave's own share with bob listed as the album space: not shown.
    const auto folder = d.session->create_folder(d.session->ridez_root().value(), "Ours alone");
    ASSERT_TRUE(folder);
    share::BookAccess daves_book = share::book_access(*d.session);
    ASSERT_TRUE(share::find(daves_book, d.shares().found_people(), "bob", clock->now_ms()));
    const auto foreign =
        share::share_with(*d.session, *folder, b.id(), core::share_chain::Role::Editor);
    ASSERT_TRUE(foreign) << share::explain(foreign.error());
    family_switch(
        json{{"foreign", {{"share", core::prim::base64url(*foreign)}, {"space", "album"}}}});
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    const auto listed = view_of(b);
    EXPECT_EQ(listed.status, "member");
    EXPECT_FALSE(listed.album);
    EXPECT_TRUE(listed.folder);
}

}  // namespace integration::family_unit
