// The backup's album mirror through the engine and the session against the
// test server: mirror albums made once, adopted, renamed with their source,
// the hidden album held back while it is in the trash, and backed-up items
// put into the albums they miss.
#include "integration/fixture.hpp"

#include <algorithm>
#include <thread>

#include "backup/engine.hpp"
#include "backup/mirror.hpp"
#include "changes/pending.hpp"
#include "feed/key.hpp"
#include "photos/albums.hpp"
#include "upload/engine.hpp"

namespace integration::backup_mirror_unit {
namespace {

using core::roots::Root;
using ridez_desktop::backup::Backup;
using ridez_desktop::backup::Settings;
using ridez_desktop::backup::ledger::Entry;
using ridez_desktop::backup::ledger::State;
using ridez_desktop::backup::mirror::NoAlbum;

// Each test calls mirror_ids or reconcile directly on ledger entries it made up itself; neither a
// scan nor the run loop is started. Where a test needs the state after a scan, it empties
// engine->resolved by hand.
class BackupMirror : public InDrive {
  protected:
    void SetUp() override {
        InDrive::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // engine would be opened on a session that may not exist.
        if (HasFatalFailure()) return;
        engine = Backup::open(session, nullptr);
        ASSERT_TRUE(engine);
        // These settings are handed to each call as an argument and are not stored in the engine,
        // so a test can change them freely before calling.
        settings.library = true;
        settings.library_albums = true;
        settings.subfolder_albums = true;
    }

    // Sets the name a source album has now. A second call with the same key replaces it, which is
    // how the tests play a rename in the library. The ledger is shared with the engine's threads,
    // hence the lock.
    void title(const std::string& key, const std::string& name) {
        std::lock_guard hold(engine->ledger_m);
        engine->ledger.album_names[key] = name;
    }

    // The order of `albums` matters to callers: mirror_ids returns the ids in the same order, and
    // the hidden album test picks them out by position.
    static Entry entry(std::string key, std::vector<std::string> albums) {
        Entry e;
        e.key = std::move(key);
        e.name = "IMG_1.JPG";
        e.albums = std::move(albums);
        return e;
    }

    // The album folders under the Albums roots, trashed ones too, oldest first.
    std::vector<core::albums::AlbumFolder> folders() {
        auto index = ridez_desktop::photos::albums::index(*session);
        EXPECT_TRUE(index);
        // A failed read is recorded by the EXPECT and becomes an empty list, so the callers' size
        // checks fail instead of an error being dereferenced.
        return index ? index->folders : std::vector<core::albums::AlbumFolder>{};
    }
    // Trashed folders stay in the result, so a size of 1 also shows that no second album was made
    // beside a trashed one.
    std::vector<core::albums::AlbumFolder> named(const std::string& name) {
        auto all = folders();
        std::erase_if(all, [&](const auto& a) { return a.name != name; });
        return all;
    }

    // Folder creations the server answered since the last look.
    std::size_t creations() {
        // Reading the log also uses it up. Tests therefore call read_log() and drop the result
        // first, so that requests from their own preparation are not counted.
        std::size_t n = 0;
        for (const auto& r : read_log())
            if (r.method == "POST" && r.path.ends_with("/nodes")) ++n;
        return n;
    }

    // The Albums root made by "another computer": on the server, not yet in
    // this session's index.
    void albums_root_made_elsewhere() {
        // The request is built and sent by hand instead of being submitted through the session,
        // which is what keeps the session from learning of the new root.
        const auto top = core::feed::NodeKey::for_account(context.id, account_key);
        auto made = core::changes::Pending::create_root(top, Root::Albums, 1'000);
        ASSERT_TRUE(made);
        const auto request = made->request();
        auto reply = session->api().exchange(request.method, request.path,
                                             core::Bytes(request.body.begin(), request.body.end()),
                                             api::RidezApi::kOrdinary);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(reply->ok());
    }

    // The fault matches the creation of a root and of an album alike, since both go to a path
    // ending in "/nodes". With the default count of 1 only the next creation is hit and the one
    // after it reaches the server.
    void fail_next_creation(int status, const std::string& code, int count = 1) {
        test_switch("/test/faults", json{{"path", "/nodes"},
                                         {"pathEnds", true},
                                         {"status", status},
                                         {"error", code},
                                         {"count", count}});
    }

    Backup::Shared engine;
    Settings settings;
};

TEST_F(BackupMirror, TwoItemsOfANewAlbumMakeOneAfterTheAlbumsRoot) {
    ASSERT_FALSE(session->roots().value()[Root::Albums].chosen) << "the account starts without one";
    title("apple:L1", "Summer");
    read_log();

    // Each thread writes only its own result, and both are read after the block's end has joined
    // the threads, so they need no lock.
    std::expected<std::vector<core::Id>, NoAlbum> first, second;
    {
        // Two different items name the same new album at the same time. Whichever call comes
        // second must end up with the first one's album, not make another "Summer" or another
        // root.
        std::jthread a([&] { first = engine->mirror_ids(entry("apple:A:photo", {"apple:L1"}), settings); });
        std::jthread b([&] { second = engine->mirror_ids(entry("apple:B:photo", {"apple:L1"}), settings); });
    }
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(*first, *second);

    const auto summer = named("Summer");
    ASSERT_EQ(summer.size(), 1u);
    EXPECT_EQ(summer[0].id, (*first)[0]);
    EXPECT_EQ(summer[0].sources, std::vector<std::string>{"apple:L1"});
    EXPECT_FALSE(summer[0].hidden());
    EXPECT_TRUE(session->roots().value()[Root::Albums].chosen);
    EXPECT_EQ(creations(), 2u) << "the root, then the one album";
}

TEST_F(BackupMirror, AnAlbumsRootThatExistsAlreadyIsMadeAndOneThatDoesNotIsTriedAgain) {
    title("apple:L1", "Summer");
    // 409 "exists" with no root anywhere: nothing to be had, nothing remembered.
    fail_next_creation(409, "exists");
    // An ordinary album that can't be made gives an empty list, not an error, so the item could
    // still be backed up without it. The hidden album is stricter, as its own test shows.
    EXPECT_EQ(engine->mirror_ids(entry("apple:A:photo", {"apple:L1"}), settings),
              (std::vector<core::Id>{}));
    // Since nothing was remembered, the next call tries again without a scan in between.
    EXPECT_EQ(engine->resolved.find("apple:L1"), std::nullopt);

    // Another computer made the root meanwhile: its 409 "exists" is success.
    ASSERT_NO_FATAL_FAILURE(albums_root_made_elsewhere());
    // The single fault is spent on the root, so the creation of the album that follows goes
    // through.
    fail_next_creation(409, "exists");
    auto ids = engine->mirror_ids(entry("apple:A:photo", {"apple:L1"}), settings);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 1u);
    const auto roots = session->roots().value();
    ASSERT_TRUE(roots[Root::Albums].chosen);
    // No second Albums root was made beside the one from the other computer.
    EXPECT_TRUE(roots[Root::Albums].others.empty());
    const auto album = session->local((*ids)[0]).value();
    EXPECT_EQ(album.parent, roots[Root::Albums].chosen);
    EXPECT_EQ(album.metadata.name, "Summer");
}

TEST_F(BackupMirror, ARenamedLibraryAlbumRenamesItsMirrorAfterAScanUnlessRenamedInTheDrive) {
    title("apple:L1", "Summer");
    const auto item = entry("apple:A:photo", {"apple:L1"});
    const auto ids = engine->mirror_ids(item, settings);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 1u);
    const core::Id album = (*ids)[0];
    auto name = [&] { return session->local(album).value().metadata.name; };

    title("apple:L1", "Summer 2024");
    EXPECT_EQ(engine->mirror_ids(item, settings), ids);
    EXPECT_EQ(name(), "Summer") << "resolved once until the next scan";

    // Emptying the remembered ids stands in for a scan. The next call looks the album up again,
    // finds it by its source key and compares the names.
    engine->resolved.clear();
    EXPECT_EQ(engine->mirror_ids(item, settings), ids);
    EXPECT_EQ(name(), "Summer 2024");

    // The user's own name outlives the source's.
    ASSERT_TRUE(session->rename_album(album, "Ours"));
    title("apple:L1", "Autumn");
    engine->resolved.clear();
    EXPECT_EQ(engine->mirror_ids(item, settings), ids);
    EXPECT_EQ(name(), "Ours");
    // The new source name did not lead to a second album either: "apple:L1" still belongs to the
    // one now called "Ours".
    EXPECT_EQ(named("Autumn").size(), 0u);
}

TEST_F(BackupMirror, AMirrorRenameWaitsBehindHeldChangesAndGoesOutWithThem) {
    title("apple:L1", "Summer");
    const auto item = entry("apple:A:photo", {"apple:L1"});
    const auto ids = engine->mirror_ids(item, settings);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 1u);
    auto other = session->create_album("Other");
    ASSERT_TRUE(other);

    ASSERT_NO_FATAL_FAILURE(go_offline());
    // The user's rename is queued first, so the mirror's rename has to line up behind it and can't
    // be sent on its own.
    auto held = session->rename_album(other->id, "Other 2");
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, changes::Submitted::queued());
    title("apple:L1", "Summer 2024");
    // Without this the remembered id would be returned at once, no rename would be queued, and the
    // pending count below would be 1 instead of 2.
    engine->resolved.clear();
    EXPECT_EQ(engine->mirror_ids(item, settings), ids) << "the album is used while its update waits";
    EXPECT_EQ(session->pending_count(), 2u);

    ASSERT_NO_FATAL_FAILURE(go_online());
    ASSERT_TRUE(session->begin());
    EXPECT_EQ(session->pending_count(), 0u);
    EXPECT_EQ(session->local((*ids)[0]).value().metadata.name, "Summer 2024");
    EXPECT_EQ(session->local(other->id).value().metadata.name, "Other 2");
}

TEST_F(BackupMirror, AnAlbumMadeByHandIsNotAdoptedAMirrorOfTheSameKindIs) {
    // This album has the right name but no source, so it must not be taken for a mirror, or
    // backed-up items would land in an album the user made for something else.
    auto by_hand = session->create_album("Trip");
    ASSERT_TRUE(by_hand);
    title("apple:L1", "Trip");
    title("apple:L2", "Trip");
    const auto one = engine->mirror_ids(entry("apple:A:photo", {"apple:L1"}), settings);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_NE((*one)[0], by_hand->id);

    const auto two = engine->mirror_ids(entry("apple:B:photo", {"apple:L2"}), settings);
    EXPECT_EQ(two, one) << "the library album of the same name and kind is adopted";
    const auto trips = named("Trip");
    // Two albums, not three: the one made by hand and one mirror shared by both library albums.
    // They have the same name, so the mirror is looked up by id below.
    ASSERT_EQ(trips.size(), 2u);
    const auto mirror = std::find_if(trips.begin(), trips.end(),
                                     [&](const auto& a) { return a.id == (*one)[0]; });
    ASSERT_NE(mirror, trips.end());
    EXPECT_EQ(mirror->sources, (std::vector<std::string>{"apple:L1", "apple:L2"}));
}

TEST_F(BackupMirror, TheHiddenAlbumHeldBackWhileInTheTrashOfflineWhileItCannotBeMade) {
    title("apple:L1", "Summer");
    // The hidden album comes first, so below ids[0] is the hidden album and ids[1] is "Summer".
    const auto hidden_item = entry("apple:H:photo", {"apple:hidden", "apple:L1"});

    // Not to be made: the item waits as offline; nothing is remembered.
    fail_next_creation(503, "unavailable", 20);
    // The whole item fails, although it also belongs to an ordinary album: a hidden item must not
    // go up without its hidden album.
    EXPECT_EQ(engine->mirror_ids(hidden_item, settings), std::unexpected(NoAlbum::Failed));
    EXPECT_EQ(engine->resolved.find("apple:hidden"), std::nullopt);
    test_switch("/test/faults", json{{"clear", true}});

    const auto ids = engine->mirror_ids(hidden_item, settings);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 2u);
    const auto gizli = named("Gizli");
    ASSERT_EQ(gizli.size(), 1u);
    EXPECT_EQ(gizli[0].id, (*ids)[0]);
    EXPECT_TRUE(gizli[0].hidden());

    // The user throws the hidden album away: after the next scan its items
    // are held back, no album is made again, and asking again costs nothing.
    ASSERT_TRUE(session->delete_album(gizli[0].id));
    // The id was remembered while the album was live; it has to be forgotten for the trashed state
    // to be noticed.
    engine->resolved.clear();
    read_log();
    EXPECT_EQ(engine->mirror_ids(hidden_item, settings), std::unexpected(NoAlbum::Trashed));
    EXPECT_EQ(engine->mirror_ids(hidden_item, settings), std::unexpected(NoAlbum::Trashed));
    EXPECT_EQ(creations(), 0u);
    const auto after = named("Gizli");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].trashed);
    // Items outside the hidden album still go into theirs.
    EXPECT_EQ(engine->mirror_ids(entry("apple:B:photo", {"apple:L1"}), settings),
              (std::vector<core::Id>{(*ids)[1]}));
}

TEST_F(BackupMirror, ReconcilePutsBackedUpItemsIntoTheAlbumsTheyMiss) {
    const core::Id photos_root = *session->roots().value()[Root::Photos].chosen;
    auto upload = [&](const std::string& name, int seed) {
        upload::Options options;
        // Uploaded past the backup, with no album given, so each node starts outside every album
        // and only reconcile can put it into one.
        auto node = upload::upload_new(session, file(name, content(600, seed)), photos_root,
                                       nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node.value_or(core::Id{});
    };
    const auto chosen = files.path / "Pictures";
    std::filesystem::create_directories(chosen);
    settings.folders = {chosen};
    settings.library = false;
    const std::string prefix = ridez_desktop::backup::folder_source(chosen);

    // Records an item as if an earlier run had backed it up. Reconcile works from these entries
    // and the drive; no file is ever written at the Trips/2023 paths they name.
    auto settled = [&](const std::string& key, const core::Id& node, State state,
                       std::vector<std::string> albums) {
        auto e = entry(key, std::move(albums));
        e.state = state;
        e.node = node;
        std::lock_guard hold(engine->ledger_m);
        engine->ledger.put(e);
    };
    const auto in_trips = upload("a.jpg", 1);
    const auto duplicate = upload("b.jpg", 2);
    const auto elsewhere = upload("c.jpg", 3);
    // The first two lie under the chosen folder, and both Done and Duplicate count as backed up.
    // The third names the same album, but its key is outside the chosen folder, so it must be left
    // alone.
    settled(prefix + "Trips/2023/a.jpg", in_trips, State::Done, {"folder:Trips/2023"});
    settled(prefix + "Trips/2023/b.jpg", duplicate, State::Duplicate, {"folder:Trips/2023"});
    settled("folder:/not/chosen/Trips/2023/c.jpg", elsewhere, State::Done, {"folder:Trips/2023"});

    engine->reconcile(settings);
    const auto albums = named("2023");
    ASSERT_EQ(albums.size(), 1u);
    // The ledger's "folder:Trips/2023" is not stored as it stands: the source key also takes in
    // the device, while the album's name is just the last part of the path.
    EXPECT_EQ(albums[0].sources,
              std::vector<std::string>{ridez_desktop::backup::mirror::folder_key(engine->device(),
                                                                              "Trips/2023")});
    const std::vector<core::Id> in_album{albums[0].id};
    EXPECT_EQ(session->local(in_trips).value().metadata.albums, in_album);
    EXPECT_EQ(session->local(duplicate).value().metadata.albums, in_album);
    EXPECT_TRUE(session->local(elsewhere).value().metadata.albums.empty());

    // Nothing is missing any more: a second reconcile changes nothing.
    read_log();
    // Forgotten again so that the second reconcile has to resolve the album afresh, and still
    // finds nothing to change.
    engine->resolved.clear();
    engine->reconcile(settings);
    for (const auto& r : read_log()) EXPECT_NE(r.method, "PATCH") << r.path;
}

}  // namespace
}  // namespace integration::backup_mirror_unit
