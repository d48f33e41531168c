// A member about to leave, through the client's own code: the leave view
// counts the files bob added to each space and the room he has for them,
// the copy of his own files out of the spaces stops before anything moves
// when the room is too small, at the first refused file, and reports each
// file otherwise; and then the leave command's own order: the member check,
// the copy, the leave request, the kept answer dropped and a refresh.
#include <algorithm>
#include <future>

#include "desktop/lanes/eventually.hpp"
#include "family/leave.hpp"
#include "integration/family_fixture.hpp"
#include "share/sync.hpp"
#include "spaces/leave.hpp"
#include "spaces/open.hpp"
#include "spaces/space.hpp"
#include "spaces/transfer.hpp"
#include "upload/engine.hpp"

namespace integration::space_leave_unit {
namespace {

namespace space = family::space;
using space::SpaceKind;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class SpaceLeave : public FamilyWorld {
  protected:
    // A family with bob as a member, his card in both spaces.
    void bob_joined() {
        set_up();
        ASSERT_NO_FATAL_FAILURE(invite(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(accept(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(a));
        for (const auto& id : {album_share, folder_share}) {
            const auto kept = b.shares().share(id);
            ASSERT_TRUE(kept && kept->root_key);
            ASSERT_TRUE(share::write_card(*b.session, id, *kept->root_key, kept->key_version));
        }
    }

    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    core::Id upload(FamilyPerson& p, const core::Id& parent, const std::string& name,
                    const core::Bytes& bytes) {
        const auto at = files.path / p.name / name;
        std::filesystem::create_directories(at.parent_path());
        upload::Options options;
        auto node = upload::upload_new(p.session, write_file(at, bytes), parent, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node ? *node : core::Id{};
    }

    // Bob uploads a file to his drive and moves it to the root of a space.
    void bob_adds(SpaceKind kind, const std::string& name, std::uint64_t size) {
        auto opened = space::open(*b.session, kind);
        ASSERT_TRUE(opened) << family::explain(opened.error());
        ASSERT_TRUE(opened->tree && opened->verified);
        const core::Id node = upload(b, b.session->ridez_root().value(), name, content(size, size));
        auto names = space::shared_children(*opened->tree, opened->root);
        ASSERT_TRUE(names);
        std::vector<std::string> taken;
        for (const auto& c : *names) taken.push_back(c.metadata.name);
        space::TransferReport report;
        auto moved = space::member_in(*b.session, b.session->local(node).value(), *opened->verified,
                                      *opened->tree, taken, report, opened->root, kind);
        ASSERT_TRUE(moved) << family::explain(moved.error());
        ASSERT_EQ(report.done, 1u);
    }

    std::vector<std::string> own_names(const core::Id& folder) {
        auto names = space::own_names(*b.session, folder);
        EXPECT_TRUE(names);
        auto out = names.value_or(std::vector<std::string>{});
        std::sort(out.begin(), out.end());
        return out;
    }

    std::size_t transfers_sent(const std::vector<Seen>& log) {
        const std::string path = "/v1/family/" + fid() + "/transfers";
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const Seen& s) { return s.path == path; }));
    }

    family::FamilyResult<std::uint64_t> copy_own(bool album, bool folder, Progress& heard) {
        return family::member::copy_own(
            *b.session,
            [&](std::uint64_t done, std::uint64_t total) { heard.emplace_back(done, total); },
            album, folder);
    }

    TempDir files;
};

}  // namespace

TEST_F(SpaceLeave, BobSeesAndCopiesHisOwnFilesThenLeaves) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    // Alice's file in the album is not bob's to take along.
    const auto album_root = a.families().checked().space(true).value().root;
    upload(a, album_root, "alice.jpg", content(700, 1));
    ASSERT_NO_FATAL_FAILURE(bob_adds(SpaceKind::Album, "one.jpg", 300));
    ASSERT_NO_FATAL_FAILURE(bob_adds(SpaceKind::Album, "two.jpg", 200));
    ASSERT_NO_FATAL_FAILURE(bob_adds(SpaceKind::Folder, "notes.txt", 50));

    // The room is what the pool has free.
    family_switch(json{{"pool", {{"limit", 100'000}, {"used", 1'000}, {"reserved", 500}}}});
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    auto view = family::member::leave_view(*b.session);
    ASSERT_TRUE(view) << family::explain(view.error());
    EXPECT_EQ(view->owner_name, std::optional<std::string>("alice"));
    EXPECT_EQ(view->album_files, 2u);
    EXPECT_EQ(view->album_bytes, 500u);
    EXPECT_EQ(view->folder_files, 1u);
    EXPECT_EQ(view->folder_bytes, 50u);
    EXPECT_EQ(view->room, std::optional<std::uint64_t>(98'500));
    EXPECT_EQ(view->until_ms, std::nullopt);

    // Too little room for the album's files: refused before any transfer.
    family_switch(json{{"pool", {{"limit", 100'000}, {"used", 99'700}, {"reserved", 0}}}});
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    (void)read_log();
    Progress heard;
    auto short_room = copy_own(true, false, heard);
    ASSERT_FALSE(short_room);
    EXPECT_TRUE(short_room.error().is<family::FamilyError::NoRoom>());
    EXPECT_EQ(transfers_sent(read_log()), 0u);
    EXPECT_TRUE(heard.empty());
    // The folder's one file fits.
    auto folder_only = copy_own(false, true, heard);
    ASSERT_TRUE(folder_only) << family::explain(folder_only.error());
    EXPECT_EQ(*folder_only, 1u);
    EXPECT_EQ(heard, (Progress{{0, 1}, {1, 1}}));

    // Nothing ticked: nothing sent at all.
    heard.clear();
    (void)read_log();
    auto none = copy_own(false, false, heard);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(heard, (Progress{{0, 0}}));
    EXPECT_EQ(read_log(), std::vector<Seen>{});

    // Room again. A refusal at the second file ends the copy there.
    family_switch(json{{"pool", {{"limit", 100'000}, {"used", 0}, {"reserved", 0}}}});
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    test_switch("/test/transfers", json{{"answer", {{"status", 200}}}});
    test_switch("/test/transfers",
                json{{"answer", {{"status", 409}, {"error", "over_quota"}, {"scope", "family"}}}});
    heard.clear();
    (void)read_log();
    auto stopped = copy_own(true, true, heard);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), family::FamilyError(api::ApiError::http(409, "over_quota.family")));
    EXPECT_EQ(heard, (Progress{{0, 3}, {1, 3}}));
    EXPECT_EQ(transfers_sent(read_log()), 2u);

    // Each file is reported, album first.
    heard.clear();
    auto both = copy_own(true, true, heard);
    ASSERT_TRUE(both) << family::explain(both.error());
    EXPECT_EQ(*both, 3u);
    EXPECT_EQ(heard, (Progress{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(transfers_sent(read_log()), 3u);
    const auto roots = b.session->roots().value();
    const core::Id photos =
        roots[core::roots::Root::Photos].chosen.value_or(b.session->ridez_root().value());
    const core::Id ridez = b.session->ridez_root().value();
    auto in_photos = own_names(photos);
    EXPECT_EQ(std::count(in_photos.begin(), in_photos.end(), "one.jpg"), 1);
    EXPECT_EQ(std::count(in_photos.begin(), in_photos.end(), "two.jpg"), 1);
    EXPECT_EQ(std::count(in_photos.begin(), in_photos.end(), "alice.jpg"), 0);
    auto in_ridez = own_names(ridez);
    EXPECT_EQ(std::count(in_ridez.begin(), in_ridez.end(), "notes.txt"), 1);
    EXPECT_EQ(std::count(in_ridez.begin(), in_ridez.end(), "notes (2).txt"), 1);

    // The leave command: member check, copies done above, then the request.
    const auto record = b.families().current();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->role, "member");
    auto access = family::member_access(*b.session);
    auto left = family::remove_self(access, family_id);
    ASSERT_TRUE(left) << family::explain(left.error());
    b.families().drop_answer();
    ASSERT_NO_FATAL_FAILURE(refreshed(b));

    auto after = family::member::leave_view(*b.session);
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().is<family::FamilyError::NoFamily>());
    auto owner = family::owner_access(*a.session);
    auto owned = family::owned(owner);
    ASSERT_TRUE(owned);
    EXPECT_FALSE(owned->second.member(b.id()));
    // The copies stay in bob's drive.
    in_photos = own_names(photos);
    EXPECT_EQ(std::count(in_photos.begin(), in_photos.end(), "one.jpg"), 1);
}

TEST_F(SpaceLeave, InTheCopyWindowTheRoomIsTheOwnStorages) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    ASSERT_NO_FATAL_FAILURE(bob_adds(SpaceKind::Album, "kept.jpg", 400));
    ASSERT_NO_FATAL_FAILURE(dissolve(true));
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    const auto record = b.families().current();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->role, "leaving");

    const json small{{"limit", 10'000}, {"used", 9'500}, {"reserved", 200}};
    test_switch("/test/quota", json{{"username", "bob"}, {"quota", small}});
    auto view = family::member::leave_view(*b.session);
    ASSERT_TRUE(view) << family::explain(view.error());
    EXPECT_EQ(view->album_files, 1u);
    EXPECT_EQ(view->album_bytes, 400u);
    EXPECT_EQ(view->room, std::optional<std::uint64_t>(300));
    EXPECT_TRUE(view->until_ms);

    (void)read_log();
    Progress heard;
    auto refused = copy_own(true, false, heard);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<family::FamilyError::NoRoom>());
    EXPECT_EQ(transfers_sent(read_log()), 0u);

    const json wide{{"limit", 10'000}, {"used", 0}};
    test_switch("/test/quota", json{{"username", "bob"}, {"quota", wide}});
    auto copied = copy_own(true, false, heard);
    ASSERT_TRUE(copied) << family::explain(copied.error());
    EXPECT_EQ(*copied, 1u);
    EXPECT_EQ(heard, (Progress{{0, 1}, {1, 1}}));
}

TEST_F(SpaceLeave, OnlyAMemberLeavesAndItsCopiesComeFirst) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    ASSERT_NO_FATAL_FAILURE(bob_adds(SpaceKind::Folder, "mine.txt", 40));
    const std::string leave_path = "/v1/family/" + fid() + "/leave";
    auto leaves_sent = [&](const std::vector<Seen>& log) {
        return std::count_if(log.begin(), log.end(),
                             [&](const Seen& s) { return s.path == leave_path; });
    };

    // The owner ends the family instead: nothing copied, nothing sent.
    (void)read_log();
    Progress heard;
    auto hear = [&](std::uint64_t d, std::uint64_t t) { heard.emplace_back(d, t); };
    auto owner = family::member::leave(*a.session, hear, true, true);
    ASSERT_FALSE(owner);
    EXPECT_TRUE(owner.error().is<family::FamilyError::NoFamily>());
    EXPECT_EQ(read_log(), std::vector<Seen>{});
    EXPECT_TRUE(heard.empty());

    // A failed copy keeps bob in the family.
    test_switch("/test/transfers", json{{"answer", {{"status", 507}}}});
    auto stopped = family::member::leave(*b.session, hear, false, true);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), family::FamilyError(api::ApiError::http(507, "507")));
    EXPECT_EQ(leaves_sent(read_log()), 0);
    ASSERT_EQ(b.families().current().value().role, "member");

    heard.clear();
    auto left = family::member::leave(*b.session, hear, false, true);
    ASSERT_TRUE(left) << family::explain(left.error());
    EXPECT_EQ(heard, (Progress{{0, 1}, {1, 1}}));
    EXPECT_EQ(leaves_sent(read_log()), 1);
    EXPECT_EQ(own_names(b.session->ridez_root().value()), std::vector<std::string>{"mine.txt"});
    // The family as read again after leaving: none.
    EXPECT_EQ(b.families().current(), std::nullopt);
    auto owner_side = family::owner_access(*a.session);
    auto owned = family::owned(owner_side);
    ASSERT_TRUE(owned);
    EXPECT_FALSE(owned->second.member(b.id()));
}

TEST_F(SpaceLeave, AMemberInTheCopyWindowHasLeftAlready) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    ASSERT_NO_FATAL_FAILURE(bob_adds(SpaceKind::Album, "kept.jpg", 100));
    ASSERT_NO_FATAL_FAILURE(dissolve(true));
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    ASSERT_EQ(b.families().current().value().role, "leaving");
    (void)read_log();
    auto left = family::member::leave(*b.session, [](std::uint64_t, std::uint64_t) {}, true, false);
    ASSERT_FALSE(left);
    EXPECT_TRUE(left.error().is<family::FamilyError::NoFamily>());
    EXPECT_EQ(transfers_sent(read_log()), 0u);
}

// A refresh that read bob's record before alice dissolved the family and his
// share list after it (as when the live loop's refresh straddles the end):
// the record still names him a member while his spaces are closed. His copy
// window comes with the next record, and the spaces must still open for it.
TEST_F(SpaceLeave, ARecordOlderThanTheClosedSpacesLeavesThemForTheCopyWindow) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    ASSERT_NO_FATAL_FAILURE(bob_adds(SpaceKind::Album, "kept.jpg", 100));
    // The share list of bob's refresh waits until the family has ended.
    test_switch("/test/faults",
                json{{"path", "/v1/shares"}, {"method", "GET"}, {"status", 0}, {"stallMs", 60000}});
    auto straddling = std::async(std::launch::async, [&] { return family::refresh(*b.session); });
    ASSERT_TRUE(ridez_desktop::testing::eventually(
        [&] { return post("/test/stalled", json::object()).value("stalled", 0) == 1; }));
    ASSERT_NO_FATAL_FAILURE(dissolve(true));
    test_switch("/test/faults", json{{"release", true}, {"clear", true}});
    const auto straddled = straddling.get();
    ASSERT_TRUE(straddled) << family::explain(straddled.error());
    ASSERT_EQ(b.families().current().value().role, "member");
    EXPECT_EQ(b.shares().share(album_share).value().state, "closed");

    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    ASSERT_EQ(b.families().current().value().role, "leaving");
    auto opened = space::open(*b.session, SpaceKind::Album);
    ASSERT_TRUE(opened) << family::explain(opened.error());
    EXPECT_EQ(opened->role, space::SpaceRole::Leaving);
    Progress heard;
    auto copied = copy_own(true, true, heard);
    ASSERT_TRUE(copied) << family::explain(copied.error());
    EXPECT_EQ(*copied, 1u);
    const auto roots = b.session->roots().value();
    const auto in_photos = own_names(
        roots[core::roots::Root::Photos].chosen.value_or(b.session->ridez_root().value()));
    EXPECT_EQ(std::count(in_photos.begin(), in_photos.end(), "kept.jpg"), 1);
}

}  // namespace integration::space_leave_unit
