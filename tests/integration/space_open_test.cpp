// Opening the family's spaces through the client's own code: the owner's
// spaces live in her drive, a member's in shared trees that the first opening
// syncs; a dissolved family leaves members read-only and its owner her old
// roots; and a share that poses as a space never opens.
#include "integration/family_fixture.hpp"

#include <algorithm>

#include "family/error.hpp"
#include "family/leave.hpp"
#include "i18n/i18n.hpp"
#include "share/contacts.hpp"
#include "share/inbox.hpp"
#include "share/owner.hpp"
#include "share/people.hpp"
#include "spaces/chosen.hpp"
#include "spaces/open.hpp"
#include "spaces/space.hpp"

namespace integration::space_open_unit {
namespace {

using family::FamilyError;
using family::space::Space;
using family::space::SpaceKind;
using family::space::SpaceRole;

// Fixture for opening spaces by word. Helpers that use ASSERT return void, because a fatal gtest
// assertion leaves just the function it stands in; callers therefore wrap them in
// ASSERT_NO_FATAL_FAILURE to stop the test as well. Helpers that return a value use EXPECT and
// hand back a substitute.
class SpaceOpen : public FamilyWorld {
  protected:
    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    // A family with bob as a member, everyone up to date. Bob's first
    // refresh as a member opens both spaces: its requests are kept.
    void bob_joined() {
        set_up();
        ASSERT_NO_FATAL_FAILURE(invite(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(accept(b));
        (void)read_log();
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        // Reading the log empties it, and it was emptied just before bob's refresh, so this keeps
        // the requests of that one refresh. A test that counts the first listing of a tree must
        // look here, since a later read_log no longer holds it.
        first_opening = read_log();
        ASSERT_NO_FATAL_FAILURE(refreshed(a));
    }

    // Opens a space by its word and expects success. On failure it records the error and returns a
    // default Space, so the test runs on; a caller must assert on the tree or on verified before
    // it dereferences them.
    Space opened(FamilyPerson& p, std::string_view word) {
        auto space = family::space::named(*p.session, word);
        EXPECT_TRUE(space) << family::explain(space.error());
        return space ? std::move(*space) : Space{};
    }

    // The counterpart of opened: expects a refusal and returns its error for the caller to
    // classify. If the space opens after all, the failure is recorded here and NoFamily is
    // returned merely to have a value, so a caller's own check for NoFamily would pass and this
    // EXPECT is what fails the test.
    FamilyError refused(FamilyPerson& p, std::string_view word) {
        auto space = family::space::named(*p.session, word);
        EXPECT_FALSE(space) << word;
        return space ? FamilyError(family::FamilyError::NoFamily{}) : space.error();
    }

    // Counts requests with exactly this method whose path begins with the prefix, whatever status
    // they got. With the prefix ".../nodes/" two reads of different nodes count as 2, while a read
    // of ".../links" counts as 0.
    std::size_t count_prefix(const std::vector<Seen>& log, const std::string& method,
                             const std::string& prefix) {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Seen& s) {
            return s.method == method && s.path.starts_with(prefix);
        }));
    }

    // Renews the person's list of shares through share::refresh, not through the family's refresh.
    // Tests call it after a share was made, marked or changed by someone else, so that the
    // person's session holds the new state before a space is opened.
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
        // A second round is needed because the joins happen one after another: bob refreshed
        // before carol and dave were even invited, so without it his session would hold a family
        // that lacks them.
        for (FamilyPerson* p : {&a, &b, &c, &d}) ASSERT_NO_FATAL_FAILURE(refreshed(*p));
    }

    std::vector<Seen> first_opening;
};

}  // namespace

TEST_F(SpaceOpen, OwnerSpacesLiveInHerDriveAndMembersInSyncedTrees) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    const auto roots = a.session->roots();
    ASSERT_TRUE(roots);

    // Each row ties a word to the kind, the share and the drive root it must lead to, so a mix-up
    // of album and folder fails in whichever field was swapped.
    const struct {
        const char* word;
        SpaceKind kind;
        core::Id share;
        core::roots::Root root;
    } cases[] = {
        {"album", SpaceKind::Album, album_share, core::roots::Root::FamilyPhotos},
        {"folder", SpaceKind::Folder, folder_share, core::roots::Root::FamilyRidez},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const Space owner = opened(a, c.word);
        EXPECT_EQ(owner.role, SpaceRole::Owner);
        EXPECT_TRUE(owner.in_own_drive());
        // The chosen root is an optional, and an empty optional never equals an id, so this also
        // proves that the root exists.
        EXPECT_EQ(owner.root, (*roots)[c.root].chosen);
        EXPECT_EQ(owner.share, c.share);
        EXPECT_EQ(owner.kind, c.kind);
        EXPECT_FALSE(owner.chosen);
        ASSERT_TRUE(owner.verified);
        EXPECT_EQ(owner.verified->share, c.share);

        const Space member = opened(b, c.word);
        EXPECT_EQ(member.role, SpaceRole::Member);
        ASSERT_FALSE(member.in_own_drive());
        // Both sides name the same folder id: alice finds it as a root of her own drive, bob as
        // the top of the shared tree.
        EXPECT_EQ(member.root, owner.root);
        EXPECT_EQ(member.share, c.share);
        ASSERT_TRUE(member.verified);
        EXPECT_EQ(member.verified->root, owner.root);
        const std::string base = "/v1/shares/" + core::prim::base64url(c.share);
        // The first opening, in the refresh after joining, listed the tree
        // whole; later ones read only its membership again.
        EXPECT_GE(count_prefix(first_opening, "GET", base + "/nodes/"), 1u);
        (void)read_log();
        const Space again = opened(b, c.word);
        // The second opening in the same session hands back the tree it already holds; the request
        // counts below show that it was not listed anew.
        EXPECT_EQ(again.tree, member.tree);
        const auto log = read_log();
        EXPECT_EQ(count_prefix(log, "GET", base + "/nodes/"), 0u);
        EXPECT_GE(count_prefix(log, "GET", base + "/links"), 1u);
        // Opening a space does not catch its tree up: no changes are asked for here. Code that
        // needs what others did meanwhile has to sync the tree itself after opening.
        EXPECT_EQ(count_prefix(log, "GET", base + "/changes"), 0u);
    }
}

// Words must match exactly: another case, a bare prefix or an id that does not decode names no
// space. Such a word is answered with NoFamily even though bob is in a family, so this error also
// means that there is no such space.
TEST_F(SpaceOpen, WordsThatNameNoSpaceAndOldSpacesOfALiveFamily) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    const std::string zero = "space:" + core::prim::base64url(core::Id{});
    // 17 bytes make 136 bits and so need 23 base64url characters, one more than the 22 in the
    // "Space:" word below, which stand for 16 bytes. An overlong id must be refused rather than
    // cut short.
    const std::string long_id = "space:" + core::prim::base64url(core::Bytes(17, 1));
    (void)read_log();
    // The braced list must deduce a single element type, const char*, which is why the two built
    // words are passed through c_str().
    for (const std::string word :
         {"Album", "FOLDER", "old-", "old-Album", "", "space:", "space",
          "Space:AAAAAAAAAAAAAAAAAAAAAA", zero.c_str(), long_id.c_str(), "space:not an id"}) {
        SCOPED_TRACE(word);
        const FamilyError error = refused(b, word);
        EXPECT_TRUE(error.is<FamilyError::NoFamily>());
        EXPECT_EQ(family::explain(error), i18n::t("family.none"));
    }
    // The language is a setting of the whole process. It is pinned to English to compare the
    // literal sentence and put back afterwards, so that tests that run later don't inherit it.
    const auto language = i18n::current();
    i18n::set(i18n::Lang::English);
    EXPECT_EQ(family::explain(refused(b, zero)), "You are not in a family.");
    i18n::set(language);
    // Nothing was logged since the read before the loop, so these words are turned down by the
    // client alone, without a request.
    EXPECT_TRUE(read_log().empty());

    // The owner of a live family has no old spaces, though the roots exist.
    for (const char* word : {"old-album", "old-folder"}) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(refused(a, word).is<FamilyError::NoFamily>());
    }
    // A chosen space id that no kept share has.
    EXPECT_TRUE(
        refused(b, "space:" + core::prim::base64url(album_share)).is<FamilyError::NoFamily>());
}

// A reopened session has not checked the family yet, so the first opening must refresh it. The
// outcome, good or bad, is then kept: the second opening reuses it and does not ask again.
TEST_F(SpaceOpen, TheFirstOpeningOfASessionRunsOneRefresh) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    struct Case {
        const char* name;
        bool break_chain;
    };
    for (const Case& c : {Case{"chain checks out", false}, Case{"chain cut", true}}) {
        SCOPED_TRACE(c.name);
        if (c.break_chain) family_switch(json{{"cut", true}});
        auto restarted = reopen(b);
        ASSERT_TRUE(restarted);
        (void)read_log();
        // Both spaces are opened before the log is read, so the count of one below covers the
        // pair.
        auto space = family::space::named(*restarted, "album");
        auto again = family::space::named(*restarted, "folder");
        const auto log = read_log();
        // The whole entry is compared, so paths below /v1/family don't count and the status must
        // be 200. That holds in the cut case too: the server answers normally, and it is the
        // client's check of the chain that fails.
        EXPECT_EQ(std::count(log.begin(), log.end(), Seen{"GET", "/v1/family", 200}), 1);
        if (c.break_chain) {
            ASSERT_FALSE(space);
            EXPECT_TRUE(space.error().is<FamilyError::Unverified>());
            ASSERT_FALSE(again);
            EXPECT_TRUE(again.error().is<FamilyError::Unverified>());
        } else {
            ASSERT_TRUE(space) << family::explain(space.error());
            EXPECT_EQ(space->role, SpaceRole::Member);
            ASSERT_TRUE(again) << family::explain(again.error());
            EXPECT_EQ(again->kind, SpaceKind::Folder);
        }
        family_switch(json{{"links", nullptr}});
    }
}

TEST_F(SpaceOpen, ADissolvedFamilyLeavesMembersReadOnlyAndTheOwnerHerOldRoots) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    // Alice's roots are read while the family is still alive, so the old spaces are compared with
    // the very folders that were shared before.
    const auto roots = a.session->roots();
    ASSERT_TRUE(roots);
    ASSERT_NO_FATAL_FAILURE(dissolve(true));
    ASSERT_NO_FATAL_FAILURE(refreshed(b));

    const Space album = opened(b, "album");
    EXPECT_EQ(album.role, SpaceRole::Leaving);
    EXPECT_EQ(family::space::word(album.role), "leaving");
    ASSERT_FALSE(album.in_own_drive());
    EXPECT_EQ(album.share, album_share);

    // The plain words stop working for the owner once the family is gone; her folders answer just
    // to the "old-" words below, the reverse of a live family.
    EXPECT_TRUE(refused(a, "folder").is<FamilyError::NoFamily>());
    EXPECT_TRUE(refused(a, "album").is<FamilyError::NoFamily>());
    const struct {
        const char* word;
        core::roots::Root root;
        SpaceKind kind;
    } old[] = {{"old-folder", core::roots::Root::FamilyRidez, SpaceKind::Folder},
               {"old-album", core::roots::Root::FamilyPhotos, SpaceKind::Album}};
    for (const auto& c : old) {
        SCOPED_TRACE(c.word);
        const Space space = opened(a, c.word);
        EXPECT_EQ(space.role, SpaceRole::Old);
        EXPECT_TRUE(space.in_own_drive());
        EXPECT_EQ(space.root, (*roots)[c.root].chosen);
        EXPECT_EQ(space.kind, c.kind);
        // An old space is nothing more than a folder in the owner's drive: without a share there
        // is no chain to check, so verified stays empty and callers must not dereference it.
        EXPECT_FALSE(space.share);
        EXPECT_FALSE(space.verified);
        EXPECT_FALSE(space.chosen);
    }
}

TEST_F(SpaceOpen, AShareThatPosesAsASpaceNeverOpens) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    // Dave's own share with bob, listed as the family's album space.
    const auto folder = d.session->create_folder(d.session->ridez_root().value(), "Ours alone");
    ASSERT_TRUE(folder);
    // Dave is not in the family in this test, so he first looks bob up by name before he shares
    // the folder with him by id.
    share::BookAccess daves_book = share::book_access(*d.session);
    ASSERT_TRUE(share::find(daves_book, d.shares().found_people(), "bob", clock->now_ms()));
    const auto foreign =
        share::share_with(*d.session, *folder, b.id(), core::share_chain::Role::Editor);
    ASSERT_TRUE(foreign) << share::explain(foreign.error());
    family_switch(
        json{{"foreign", {{"share", core::prim::base64url(*foreign)}, {"space", "album"}}}});
    // The refresh itself succeeds despite the false listing. The refusal comes when the space is
    // opened, so one bad entry does not cost bob his family.
    ASSERT_NO_FATAL_FAILURE(refreshed(b));

    const auto space = family::space::named(*b.session, "album");
    ASSERT_FALSE(space);
    EXPECT_TRUE(space.error().is<FamilyError::Unverified>());
    // No tree may be left behind by the refused opening, or other code could read the foreign
    // share through it.
    EXPECT_FALSE(b.shares().open_tree(*foreign));
    // Nor as a chosen space: unmarked it names none, and marked as one of
    // the family its chain still says otherwise.
    const std::string word = "space:" + core::prim::base64url(*foreign);
    EXPECT_TRUE(refused(b, word).is<FamilyError::NoFamily>());
    test_switch(
        "/test/spaces",
        json{
            {"pose",
             {{"share", core::prim::base64url(*foreign)}, {"family", fid()}, {"space", "album"}}}});
    ASSERT_NO_FATAL_FAILURE(listed(b));
    const auto posing = b.shares().share(*foreign);
    // Confirms that the forged mark reached bob's list. Without it the next refusal would again be
    // NoFamily, for a share that is no chosen space, and would prove nothing about the chain.
    ASSERT_TRUE(posing && posing->chosen);
    // Bob accepts the share first, so that the refusal below cannot stem from an invitation he has
    // yet to take.
    ASSERT_TRUE(share::set_view(b.api(), b.shares(), *foreign, "accepted"));
    EXPECT_TRUE(refused(b, word).is<FamilyError::Unverified>());
    EXPECT_FALSE(b.shares().open_tree(*foreign));
    // The true folder space still opens.
    EXPECT_EQ(opened(b, "folder").share, folder_share);
}

// Follows one chosen album through its life: hosted, opened by its people, closed to one of them,
// and left behind by its host. The steps build on each other, so their order matters.
TEST_F(SpaceOpen, ChosenSpacesOpenForTheirHostAndPeopleAndStayReadableWhileClosing) {
    ASSERT_NO_FATAL_FAILURE(everyone_joined());
    auto made = family::chosen::create_chosen(*c.session, "Trip", std::vector{b.uuid(), d.uuid()},
                                              family::chosen::album_kind);
    ASSERT_TRUE(made) << family::explain(made.error());
    const core::Id album = *made;
    const std::string word = "space:" + core::prim::base64url(album);
    const std::string card = "/v1/shares/" + core::prim::base64url(album) + "/card";
    // The test server seats a chosen space's people as invited: they take
    // it as any share before their copy can be opened.
    for (FamilyPerson* p : {&b, &d}) {
        ASSERT_NO_FATAL_FAILURE(listed(*p));
        auto taken = share::set_view(p->api(), p->shares(), album, "accepted");
        ASSERT_TRUE(taken) << share::explain(taken.error());
    }

    const Space hosted = opened(c, word);
    // The role belongs to the space, not to the family: carol is a plain member there, yet she is
    // the owner of the album she made.
    EXPECT_EQ(hosted.role, SpaceRole::Owner);
    EXPECT_TRUE(hosted.in_own_drive());
    EXPECT_TRUE(hosted.chosen);
    EXPECT_EQ(hosted.kind, SpaceKind::Album);
    ASSERT_TRUE(hosted.verified);
    EXPECT_EQ(hosted.root, hosted.verified->root);

    // Bob's first opening publishes his card into the space, once.
    (void)read_log();
    const Space bobs = opened(b, word);
    EXPECT_EQ(bobs.role, SpaceRole::Member);
    EXPECT_TRUE(bobs.chosen);
    EXPECT_EQ(bobs.kind, SpaceKind::Album);
    ASSERT_FALSE(bobs.in_own_drive());
    EXPECT_EQ(bobs.root, hosted.root);
    EXPECT_EQ(count_prefix(read_log(), "PUT", card), 1u);
    const auto after_first = b.shares().share(album);
    ASSERT_TRUE(after_first);
    // The card's publication is remembered with the kept share, which is why the second opening
    // sends no PUT.
    EXPECT_EQ(after_first->my_card, 1u);
    (void)opened(b, word);
    EXPECT_EQ(count_prefix(read_log(), "PUT", card), 0u);

    // Dave, taken out with a copy window, reads it and may change nothing.
    EXPECT_EQ(opened(d, word).role, SpaceRole::Member);
    ASSERT_TRUE(family::chosen::space_remove(*c.session, album, d.id(), true));
    ASSERT_NO_FATAL_FAILURE(listed(d));
    (void)read_log();
    const Space daves = opened(d, word);
    EXPECT_EQ(daves.role, SpaceRole::Leaving);
    EXPECT_FALSE(daves.in_own_drive());
    // A leaving person's opening must not write, so not even the card is sent.
    EXPECT_EQ(count_prefix(read_log(), "PUT", card), 0u);

    // Carol leaves the family: bob still opens the album, checked against
    // the family as it was while she was in it; she has her own folder.
    auto carol = family::member_access(*c.session);
    ASSERT_TRUE(family::remove_self(carol, family_id));
    for (FamilyPerson* p : {&b, &c}) {
        ASSERT_NO_FATAL_FAILURE(listed(*p));
        ASSERT_NO_FATAL_FAILURE(refreshed(*p));
    }
    (void)read_log();
    const Space after = opened(b, word);
    // Bob's refresh came before the log was emptied, so this read of the family's links belongs to
    // the opening itself.
    EXPECT_EQ(count_prefix(read_log(), "GET", "/v1/family/" + fid() + "/links"), 1u);
    EXPECT_EQ(after.role, SpaceRole::Leaving);
    ASSERT_TRUE(after.verified);
    EXPECT_EQ(after.verified->owner, c.id());
    const Space left_behind = opened(c, word);
    EXPECT_EQ(left_behind.role, SpaceRole::Old);
    EXPECT_TRUE(left_behind.in_own_drive());
    // Carol keeps the same folder she hosted from; leaving changes its role, not its place.
    EXPECT_EQ(left_behind.root, hosted.root);
    EXPECT_FALSE(left_behind.verified);
}

}  // namespace integration::space_open_unit
