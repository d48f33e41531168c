// Items that join notice batches through the client's own code against the
// test server: alice's "Trip" shared with bob, an upload of hers into it
// through her own tree and one of his through his copy of the share.
#include "integration/share_fixture.hpp"

#include "notify/notifications.hpp"
#include "notify/targets.hpp"
#include "share/error.hpp"
#include "share/sync.hpp"
#include "upload/engine.hpp"

namespace integration::notice_targets_unit {
namespace {

namespace notify = ridez_desktop::notify;
namespace sh = ridez_desktop::share;
using notify::sender::Batch;
using notify::sender::ItemClass;

// The account's batch of the share, if any.
std::optional<Batch> batch_of(Account& p, const core::Id& share) {
    for (auto& b : p.session->notifications().kept().batches.list)
        if (b.target.share == share) return b;
    return std::nullopt;
}

}  // namespace

TEST_F(TwoComputers, UploadsIntoTripJoinTheBatchOfItsShareOnEitherSide) {
    const auto trip = folder(alice(), "Trip");
    const auto day1 = folder(alice(), "Day 1", trip);
    const auto elsewhere = folder(alice(), "Elsewhere");
    auto share = share_with_bob(trip, sh::Role::Editor);
    ASSERT_TRUE(share) << sh::explain(share.error());
    auto invite = accept(*share);
    ASSERT_TRUE(invite) << sh::explain(invite.error());

    // Alice's own upload into Day 1.
    const auto photo = upload(alice(), day1, "beach.jpg", content(2000, 1));
    notify::own_added(*alice().session, photo, day1, "beach.jpg", notify::targets::file_kind("beach.jpg"),
                      notify::sender::Change::Added);
    auto mine = batch_of(alice(), *share);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->photos, 1u);
    EXPECT_EQ(mine->target.space_name, "Trip");
    EXPECT_EQ(mine->target.space_kind, 2);
    EXPECT_EQ(mine->target.sub, (std::pair{day1, std::string("Day 1")}));
    EXPECT_EQ(mine->target.folder, day1);

    // Nobody sees the other folder: nothing is recorded.
    const auto before = alice().session->notifications().kept().batches;
    const auto lone = upload(alice(), elsewhere, "lone.bin", content(100, 2));
    notify::own_added(*alice().session, lone, elsewhere, "lone.bin", ItemClass::File,
                      notify::sender::Change::Added);
    EXPECT_EQ(alice().session->notifications().kept().batches, before);

    // Bob's upload through his copy of the share.
    auto tree = this->tree(*share);
    ASSERT_TRUE(tree);
    ASSERT_TRUE(sh::sync(*tree, link(*tree)));
    upload::Options options;
    options.tree = tree;
    auto clip = upload::upload_new(bob().session, file("clip.mp4", content(3000, 3)), day1, nullptr,
                                   options);
    ASSERT_TRUE(clip) << upload::explain(clip.error());
    notify::shared_added(*bob().session, *tree, day1, "clip.mp4", notify::targets::file_kind("clip.mp4"),
                         notify::sender::Change::Added);
    auto his = batch_of(bob(), *share);
    ASSERT_TRUE(his);
    EXPECT_EQ(his->videos, 1u);
    EXPECT_EQ(his->item, "clip.mp4");
    EXPECT_EQ(his->target.space_name, "Trip");
    EXPECT_EQ(his->target.family, std::nullopt);
    EXPECT_EQ(his->target.sub, (std::pair{day1, std::string("Day 1")}));
    EXPECT_EQ(his->target.folder, day1);
}

}  // namespace integration::notice_targets_unit
