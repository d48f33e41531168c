// Opening the family's spaces through the client's own code: the owner's
// spaces live in her drive, a member's in shared trees that the first opening
// syncs; a dissolved family leaves members read-only and its owner her old
// roots; and a share that poses as a space never opens.
#include "integration/family_fixture.hpp"

#include <algorithm>

#include "family/error.hpp"
#include "spaces/open.hpp"
#include "spaces/space.hpp"

namespace integration::space_open_unit {
namespace {

using family::space::Space;
using family::space::SpaceKind;
using family::space::SpaceRole;

class SpaceOpen : public FamilyWorld {
  protected:
    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    // A family with bob as a member, everyone up to date.
    void bob_joined() {
        set_up();
        ASSERT_NO_FATAL_FAILURE(invite(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(accept(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(a));
    }

    Space opened(FamilyPerson& p, std::string_view word) {
        auto space = family::space::named(*p.session, word);
        EXPECT_TRUE(space) << family::explain(space.error());
        return space ? std::move(*space) : Space{};
    }

    std::size_t count_prefix(const std::vector<Seen>& log, const std::string& method,
                             const std::string& prefix) {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Seen& s) {
            return s.method == method && s.path.starts_with(prefix);
        }));
    }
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

        (void)read_log();
        const Space member = opened(b, c.word);
        EXPECT_EQ(member.role, SpaceRole::Member);
        ASSERT_FALSE(member.in_own_drive());
        EXPECT_EQ(member.root, owner.root);
        EXPECT_EQ(member.share, c.share);
        ASSERT_TRUE(member.verified);
        const std::string base = "/v1/shares/" + core::prim::base64url(c.share);
        // The refresh that accepted the invitation left the tree unsynced
        // or synced; either way, a second opening lists nothing again.
        (void)read_log();
        const Space again = opened(b, c.word);
        EXPECT_EQ(again.tree, member.tree);
        const auto log = read_log();
        EXPECT_EQ(count_prefix(log, "GET", base + "/changes"), 0u);
        EXPECT_EQ(count_prefix(log, "GET", base + "/nodes"), 0u);
    }
}

}  // namespace integration::space_open_unit
