// Opening the family's spaces through the client's own code: the owner's
// spaces live in her drive, a member's in shared trees that the first opening
// syncs; a dissolved family leaves members read-only and its owner her old
// roots; and a share that poses as a space never opens.
#include "integration/family_fixture.hpp"

#include <algorithm>

#include "family/error.hpp"
#include "i18n/i18n.hpp"
#include "share/contacts.hpp"
#include "share/owner.hpp"
#include "share/people.hpp"
#include "spaces/open.hpp"
#include "spaces/space.hpp"

namespace integration::space_open_unit {
namespace {

using family::FamilyError;
using family::space::Space;
using family::space::SpaceKind;
using family::space::SpaceRole;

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
        first_opening = read_log();
        ASSERT_NO_FATAL_FAILURE(refreshed(a));
    }

    Space opened(FamilyPerson& p, std::string_view word) {
        auto space = family::space::named(*p.session, word);
        EXPECT_TRUE(space) << family::explain(space.error());
        return space ? std::move(*space) : Space{};
    }

    FamilyError refused(FamilyPerson& p, std::string_view word) {
        auto space = family::space::named(*p.session, word);
        EXPECT_FALSE(space) << word;
        return space ? FamilyError(family::FamilyError::NoFamily{}) : space.error();
    }

    std::size_t count_prefix(const std::vector<Seen>& log, const std::string& method,
                             const std::string& prefix) {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Seen& s) {
            return s.method == method && s.path.starts_with(prefix);
        }));
    }

    std::vector<Seen> first_opening;
};

}  // namespace

TEST_F(SpaceOpen, OwnerSpacesLiveInHerDriveAndMembersInSyncedTrees) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    const auto roots = a.session->roots();
    ASSERT_TRUE(roots);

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
        EXPECT_EQ(owner.root, (*roots)[c.root].chosen);
        EXPECT_EQ(owner.share, c.share);
        EXPECT_EQ(owner.kind, c.kind);
        EXPECT_FALSE(owner.chosen);
        ASSERT_TRUE(owner.verified);
        EXPECT_EQ(owner.verified->share, c.share);

        const Space member = opened(b, c.word);
        EXPECT_EQ(member.role, SpaceRole::Member);
        ASSERT_FALSE(member.in_own_drive());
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
        EXPECT_EQ(again.tree, member.tree);
        const auto log = read_log();
        EXPECT_EQ(count_prefix(log, "GET", base + "/nodes/"), 0u);
        EXPECT_GE(count_prefix(log, "GET", base + "/links"), 1u);
        EXPECT_EQ(count_prefix(log, "GET", base + "/changes"), 0u);
    }
}

TEST_F(SpaceOpen, WordsThatNameNoSpaceAndOldSpacesOfALiveFamily) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    const std::string zero = "space:" + core::prim::base64url(core::Id{});
    const std::string long_id = "space:" + core::prim::base64url(core::Bytes(17, 1));
    (void)read_log();
    for (const std::string word :
         {"Album", "FOLDER", "old-", "old-Album", "", "space:", "space", "Space:AAAAAAAAAAAAAAAAAAAAAA",
          zero.c_str(), long_id.c_str(), "space:not an id"}) {
        SCOPED_TRACE(word);
        const FamilyError error = refused(b, word);
        EXPECT_TRUE(error.is<FamilyError::NoFamily>());
        EXPECT_EQ(family::explain(error), i18n::t("family.none"));
    }
    const auto language = i18n::current();
    i18n::set(i18n::Lang::English);
    EXPECT_EQ(family::explain(refused(b, zero)), "You are not in a family.");
    i18n::set(language);
    EXPECT_TRUE(read_log().empty());

    // The owner of a live family has no old spaces, though the roots exist.
    for (const char* word : {"old-album", "old-folder"}) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(refused(a, word).is<FamilyError::NoFamily>());
    }
    // A chosen space id that no kept share has.
    EXPECT_TRUE(refused(b, "space:" + core::prim::base64url(album_share))
                    .is<FamilyError::NoFamily>());
}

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
        auto space = family::space::named(*restarted, "album");
        auto again = family::space::named(*restarted, "folder");
        const auto log = read_log();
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
    const auto roots = a.session->roots();
    ASSERT_TRUE(roots);
    ASSERT_NO_FATAL_FAILURE(dissolve(true));
    ASSERT_NO_FATAL_FAILURE(refreshed(b));

    const Space album = opened(b, "album");
    EXPECT_EQ(album.role, SpaceRole::Leaving);
    EXPECT_EQ(family::space::word(album.role), "leaving");
    ASSERT_FALSE(album.in_own_drive());
    EXPECT_EQ(album.share, album_share);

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
    share::BookAccess daves_book = share::book_access(*d.session);
    ASSERT_TRUE(share::find(daves_book, d.shares().found_people(), "bob", clock->now_ms()));
    const auto foreign =
        share::share_with(*d.session, *folder, b.id(), core::share_chain::Role::Editor);
    ASSERT_TRUE(foreign) << share::explain(foreign.error());
    family_switch(
        json{{"foreign", {{"share", core::prim::base64url(*foreign)}, {"space", "album"}}}});
    ASSERT_NO_FATAL_FAILURE(refreshed(b));

    const auto space = family::space::named(*b.session, "album");
    ASSERT_FALSE(space);
    EXPECT_TRUE(space.error().is<FamilyError::Unverified>());
    EXPECT_FALSE(b.shares().open_tree(*foreign));
    // Nor as a chosen space: it is not marked as one.
    EXPECT_TRUE(refused(b, "space:" + core::prim::base64url(*foreign)).is<FamilyError::NoFamily>());
    // The true folder space still opens.
    EXPECT_EQ(opened(b, "folder").share, folder_share);
}

}  // namespace integration::space_open_unit
