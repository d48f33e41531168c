#include <filesystem>

#include "backup/dedupe.hpp"
#include "backup/engine.hpp"
#include "backup/step.hpp"
#include "cloud/cloud.hpp"
#include "integration/family_fixture.hpp"
#include "prim/hash.hpp"
#include "roots.hpp"
#include "share/sync.hpp"
#include "upload/engine.hpp"

namespace integration::backup_family_test_unit {
namespace {

namespace fs = std::filesystem;
namespace backup = ridez_desktop::backup;
namespace step = ridez_desktop::backup::step;
using backup::ledger::Entry;
using kovra_ridez_core::Id;
using backup::ledger::State;
using kovra_ridez_core::prim::sha256;

class BackupFamily : public FamilyWorld {
  protected:
    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    // The file at `path` put into the family album by its owner, then b
    // joined as a member; `node` is the photo's node in the album.
    void album_photo_then_member(const fs::path& path, Id& node) {
        set_up();
        auto space = family::space::open(*a.session, family::space::SpaceKind::Album);
        ASSERT_TRUE(space) << family::explain(space.error());
        upload::Options options;
        auto uploaded = upload::upload_new(a.session, path, space->root, nullptr, options);
        ASSERT_TRUE(uploaded) << upload::explain(uploaded.error());
        node = *uploaded;
        ASSERT_NO_FATAL_FAILURE(invite(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(accept(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
    }
};

// A photo that the owner put into the family album is one that a member's
// backup need not send again.
TEST_F(BackupFamily, AMembersCopyOfAFamilyAlbumPhotoIsADuplicate) {
    TempDir files;
    const auto path = write_file(files.path / "beach.jpg", content(4'000, 21));
    Id node{};
    ASSERT_NO_FATAL_FAILURE(album_photo_then_member(path, node));

    auto engine = backup::Backup::open_with(b.session, nullptr,
                                            cloud::Cloud(std::make_shared<cloud::SystemCloud>()));
    const auto nodes = step::known_nodes(*engine);
    EXPECT_TRUE(std::ranges::any_of(nodes, [&](const auto& n) { return n.id == node; }));

    Entry entry;
    entry.key = "folder:" + path.string();
    entry.name = "beach.jpg";
    entry.size = 4'000;
    {
        std::lock_guard g(engine->ledger_m);
        engine->ledger.put(entry);
    }
    EXPECT_EQ(step::one(entry, engine, engine->settings(), [](backup::Status) {}).kind,
              step::Stepped::Kind::Handled);
    std::lock_guard g(engine->ledger_m);
    EXPECT_EQ(engine->ledger.entries.at(entry.key).state, State::Duplicate);
    EXPECT_EQ(engine->ledger.entries.at(entry.key).node, node);

    // The owner's own album space is one of her roots, listed already.
    auto hers = backup::Backup::open_with(a.session, nullptr,
                                          cloud::Cloud(std::make_shared<cloud::SystemCloud>()));
    const auto own = step::known_nodes(*hers);
    EXPECT_EQ(std::ranges::count_if(own, [&](const auto& n) { return n.id == node; }), 1);
}

// Once the member's copy of the album space is synced, looking the known
// nodes up again reads only what this computer holds: the space's chain and
// cards are not read again for every item of a round.
TEST_F(BackupFamily, AMembersLaterLookUpsOfKnownNodesMakeNoRequest) {
    TempDir files;
    const auto path = write_file(files.path / "shore.jpg", content(3'000, 22));
    Id node{};
    ASSERT_NO_FATAL_FAILURE(album_photo_then_member(path, node));

    auto engine = backup::Backup::open_with(b.session, nullptr,
                                            cloud::Cloud(std::make_shared<cloud::SystemCloud>()));
    const auto has = [&](const auto& nodes) {
        return std::ranges::any_of(nodes, [&](const auto& n) { return n.id == node; });
    };
    EXPECT_TRUE(has(step::known_nodes(*engine)));
    (void)read_log();
    for (int call = 0; call < 2; ++call) EXPECT_TRUE(has(step::known_nodes(*engine)));
    for (const auto& r : read_log()) ADD_FAILURE() << r.method << " " << r.path;

    // The page's opening of the same space still reads its membership afresh.
    ASSERT_TRUE(family::space::open(*b.session, family::space::SpaceKind::Album));
    EXPECT_FALSE(read_log().empty());
}

// A member's map of the content the drive holds is made once for the items of
// a round, and again once his copy of the album or his own library changed;
// it answers as the map of the known nodes read afresh would.
TEST_F(BackupFamily, AMembersKnownMapIsKeptUntilHisAlbumCopyOrLibraryChanges) {
    TempDir files;
    const auto shore = content(3'000, 23);
    const auto pier = content(3'100, 24);
    const auto dune = content(3'200, 25);
    Id in_album{};
    ASSERT_NO_FATAL_FAILURE(album_photo_then_member(write_file(files.path / "shore.jpg", shore), in_album));

    auto engine = backup::Backup::open_with(b.session, nullptr,
                                            cloud::Cloud(std::make_shared<cloud::SystemCloud>()));
    const auto as_read_afresh = [&](const char* when) {
        const auto map = step::known_map(*engine);
        EXPECT_EQ(*map, backup::dedupe::library_map(step::known_nodes(*engine))) << when;
        return map;
    };
    const auto first = as_read_afresh("at first");
    EXPECT_EQ(first->at(sha256(shore)), in_album);
    EXPECT_FALSE(first->contains(sha256(pier)));
    for (int item = 0; item < 3; ++item) EXPECT_EQ(step::known_map(*engine).get(), first.get()) << item;

    // The owner adds a photo to the album: nothing changes here until his
    // copy of the album holds it.
    auto hers = family::space::open(*a.session, family::space::SpaceKind::Album);
    ASSERT_TRUE(hers) << family::explain(hers.error());
    upload::Options options;
    auto added = upload::upload_new(a.session, write_file(files.path / "pier.jpg", pier), hers->root, nullptr,
                                    options);
    ASSERT_TRUE(added) << upload::explain(added.error());
    EXPECT_EQ(step::known_map(*engine).get(), first.get());
    auto his = family::space::open_kept(*b.session, family::space::SpaceKind::Album);
    ASSERT_TRUE(his && his->tree);
    ASSERT_TRUE(share::sync(*his->tree, share::tree_link(*his->tree, *b.session)));
    const auto synced = as_read_afresh("after the album's sync");
    EXPECT_NE(synced.get(), first.get());
    EXPECT_EQ(synced->at(sha256(pier)), *added);
    EXPECT_EQ(step::known_map(*engine).get(), synced.get());

    // His own library gains a photo.
    const Id photos = *b.session->roots().value()[kovra_ridez_core::roots::Root::Photos].chosen;
    auto own = upload::upload_new(b.session, write_file(files.path / "dune.jpg", dune), photos, nullptr, options);
    ASSERT_TRUE(own) << upload::explain(own.error());
    const auto grown = as_read_afresh("after his upload");
    EXPECT_NE(grown.get(), synced.get());
    EXPECT_EQ(grown->at(sha256(dune)), *own);
    EXPECT_EQ(grown->at(sha256(shore)), in_album);
    EXPECT_EQ(step::known_map(*engine).get(), grown.get());
}

}  // namespace
}  // namespace integration::backup_family_test_unit
