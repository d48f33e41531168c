// The backup's run loop against the test server: a chosen folder scanned and
// backed up with its subfolder album, the photo library (scripted, and the
// folder standing in for it on Linux) with its names, albums, hidden items,
// shared copies and favorites, a second computer finding everything there
// already, a round that meets both an unreachable server and a stop, and a
// pause that drops the steps in the middle of an upload and gives back
// everything they held.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "backup/apple.hpp"
#include "backup/engine.hpp"
#include "backup/stand_in.hpp"
#include "backup/step.hpp"
#include "cloud/cloud.hpp"
#include "desktop/lanes/eventually.hpp"
#include "desktop/support/cloud_folder.hpp"
#include "desktop/support/scripted_photos.hpp"
#include "favorites/favorites.hpp"
#include "i18n/i18n.hpp"
#include "integration/fixture.hpp"
#include "photos/albums.hpp"
#include "roots.hpp"
#include "session/session.hpp"
#include "upload/records.hpp"

namespace integration::backup_run_test_unit {
namespace {

namespace fs = std::filesystem;
namespace backup = ridez_desktop::backup;
namespace library = ridez_desktop::backup::library;
using backup::ledger::Entry;
using backup::ledger::State;
using ridez_desktop::testing::eventually;
using Root = core::roots::Root;

constexpr std::uint64_t gib = 1'073'741'824;

// Free space as the test says; nothing is only in the cloud.
class RunRoom final : public cloud::CloudFiles {
  public:
    std::optional<std::uint64_t> free;
    bool active() override { return false; }
    bool cloud_only(const fs::path&, const struct stat&) override { return false; }
    std::expected<void, std::string> fetch(const fs::path&, std::chrono::milliseconds) override { return {}; }
    std::expected<void, std::string> release(const fs::path&) override { return {}; }
    std::optional<std::uint64_t> free_space(const fs::path&) override { return free; }
    bool kept_by_cloud(const fs::path&) override { return false; }
};

// A library with no assets of its own whose exports write the given bytes.
class RunLibrary final : public library::Library {
  public:
    core::Bytes bytes;
    library::Access access() override { return library::Access::Full; }
    library::Access request_access() override { return library::Access::Full; }
    std::expected<std::vector<library::Asset>, std::string> assets(bool, bool, bool) override { return {}; }
    std::expected<void, library::ExportError> export_(const std::string&, library::Slot, const fs::path& to,
                                                      bool, std::uint64_t,
                                                      const std::function<void(double)>&) override {
        write_file(to, bytes);
        return {};
    }
    bool render(const std::string&, const fs::path&) override { return false; }
    bool render_file(const fs::path&, const fs::path&) override { return false; }
    library::AlbumNames album_names() override { return {}; }
};

// Every status the loop hands on, from whichever thread.
struct Seen {
    std::mutex m;
    std::vector<backup::Status> all;

    backup::Backup::OnStatus sink() {
        return [this](backup::Status s) {
            std::lock_guard g(m);
            all.push_back(std::move(s));
        };
    }
    std::optional<backup::Status> last() {
        std::lock_guard g(m);
        return all.empty() ? std::nullopt : std::optional(all.back());
    }
    // The phases in order, repeats folded.
    std::vector<std::string> phases() {
        std::lock_guard g(m);
        std::vector<std::string> out;
        for (const auto& s : all)
            if (out.empty() || out.back() != s.phase) out.emplace_back(s.phase);
        return out;
    }
    std::size_t size() {
        std::lock_guard g(m);
        return all.size();
    }
    // Whether a status from the `from`th on has the phase.
    bool reached(std::string_view phase, std::size_t from = 0) {
        std::lock_guard g(m);
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].phase == phase) return true;
        return false;
    }
    std::vector<backup::Status> copy() {
        std::lock_guard g(m);
        return all;
    }
};

class BackupRun : public InDrive {
  protected:
    void SetUp() override {
        language = i18n::current();
        i18n::set(i18n::Lang::English);
        InDrive::SetUp();
    }
    void TearDown() override { i18n::set(language); }

    backup::Backup::Shared engine_of(std::shared_ptr<library::Library> lib = nullptr) {
        return backup::Backup::open_with(session, std::move(lib), cloud::Cloud(room));
    }

    static void put(const backup::Backup::Shared& e, const Entry& entry) {
        std::lock_guard g(e->ledger_m);
        e->ledger.put(entry);
    }
    static Entry kept(const backup::Backup::Shared& e, const std::string& key) {
        std::lock_guard g(e->ledger_m);
        return e->ledger.entries.at(key);
    }

    // A copy of a media fixture with `tag` after its end, so no two files
    // share their content.
    fs::path media(const fs::path& to, const std::string& fixture, const std::string& tag) {
        std::ifstream in(fs::path(KOVRA_FIXTURES_DIR) / "media" / fixture, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(bytes.empty()) << fixture;
        bytes += tag;
        return file(to, core::Bytes(bytes.begin(), bytes.end()));
    }

    std::vector<core::feed::LocalNode> photos_in(session::RidezSession& s) {
        const auto at = *s.roots().value()[Root::Photos].chosen;
        return s.with_index([&](index::Index& index) { return index.children(at); }).value();
    }
    std::vector<core::feed::LocalNode> photos_in() { return photos_in(*session); }

    // Runs the loop until a pass after the statuses seen so far ends "done";
    // false when none does in time. The loop is stopped and joined.
    static bool run_until_done(const backup::Backup::Shared& e, Seen& seen) {
        const std::size_t from = seen.size();
        std::jthread loop([&](std::stop_token stop) { backup::Backup::run(e, seen.sink(), stop); });
        return eventually([&] { return seen.reached(backup::phase::done, from); },
                          std::chrono::seconds(60));
    }

    // The node of each ledger entry, by key.
    static std::map<std::string, core::Id> nodes_of(const backup::Backup::Shared& e) {
        std::map<std::string, core::Id> out;
        std::lock_guard g(e->ledger_m);
        for (const auto& [key, entry] : e->ledger.entries) {
            EXPECT_TRUE(entry.state == State::Done || entry.state == State::Duplicate)
                << key << " " << entry.error.value_or("");
            if (entry.node) out[key] = *entry.node;
        }
        return out;
    }

    // The live album folders of that name.
    std::vector<core::albums::AlbumFolder> albums_named(const std::string& name) {
        auto index = ridez_desktop::photos::albums::index(*session);
        EXPECT_TRUE(index);
        if (!index) return {};
        std::vector<core::albums::AlbumFolder> out = index->folders;
        std::erase_if(out, [&](const auto& a) { return a.name != name || a.trashed; });
        return out;
    }
    std::set<core::Id> members(const core::Id& album) {
        auto index = ridez_desktop::photos::albums::index(*session);
        EXPECT_TRUE(index);
        std::set<core::Id> out;
        if (!index) return out;
        for (const auto& [photo, in] : index->photo_albums)
            if (std::ranges::find(in, album) != in.end()) out.insert(photo);
        return out;
    }

    std::shared_ptr<RunRoom> room = std::make_shared<RunRoom>();
    i18n::Lang language = i18n::Lang::English;
};

TEST_F(BackupRun, AChosenFolderIsScannedAndEachFileLandsOnceWithItsSubfolderAlbum) {
    const fs::path pictures = files.path / "Pictures";
    media("Pictures/dated.jpg", "photo.jpg", "dated");
    media("Pictures/dated.png", "photo.png", "");
    media("Pictures/IMG_0001.JPG", "local_time.jpg", "still");
    media("Pictures/IMG_0001.MOV", "video.mov", "");
    media("Pictures/IMG_0002.JPG", "photo.jpg", "original");
    media("Pictures/IMG_E0002.JPG", "photo.jpg", "edit");
    media("Pictures/IMG_0003.DNG", "photo.tif", "raw");
    media("Pictures/Trips/2023/x.jpg", "photo.jpg", "trip");
    // Only in the cloud until the step brings it down.
    const auto far = media("Pictures/far.jpg", "photo.jpg", "far");
    auto placeholders = std::make_shared<ridez_desktop::testing::CloudFolder>(files.path / "aside", clock);
    ASSERT_TRUE(placeholders->evict(far));
    constexpr std::size_t made = 9;

    auto e = backup::Backup::open_with(session, nullptr, cloud::Cloud(placeholders));
    ASSERT_TRUE(e->change([&](backup::Settings& s) {
        s.folders = {pictures};
        s.subfolder_albums = true;
    }));
    Seen seen;
    {
        std::jthread loop([&](std::stop_token stop) { backup::Backup::run(e, seen.sink(), stop); });
        ASSERT_TRUE(eventually(
            [&] {
                auto s = seen.last();
                return s && s->phase == backup::phase::done;
            },
            std::chrono::seconds(60)));
    }

    EXPECT_EQ(seen.phases(), (std::vector<std::string>{"scanning", "running", "done"}));
    const auto status = *seen.last();
    EXPECT_EQ(status.counts, (backup::ledger::Counts{made, made, 0, 0}));
    EXPECT_EQ(status.going, 0u);
    EXPECT_EQ(status.current, std::nullopt);

    ASSERT_TRUE(session->sync());
    const auto photos = photos_in();
    EXPECT_EQ(photos.size(), made);
    std::set<core::Id> nodes;
    std::optional<core::Id> trip;
    {
        std::lock_guard g(e->ledger_m);
        ASSERT_EQ(e->ledger.entries.size(), made);
        for (const auto& [key, entry] : e->ledger.entries) {
            EXPECT_EQ(entry.state, State::Done) << key << " " << entry.error.value_or("");
            if (entry.node) nodes.insert(*entry.node);
            if (key.ends_with("/Trips/2023/x.jpg")) trip = entry.node;
        }
    }
    EXPECT_EQ(nodes.size(), made) << "one node for each file";
    EXPECT_EQ(placeholders->fetched(), std::vector<fs::path>{far});
    ASSERT_TRUE(trip);

    auto index = ridez_desktop::photos::albums::index(*session);
    ASSERT_TRUE(index);
    std::vector<core::albums::AlbumFolder> albums = index->folders;
    std::erase_if(albums, [](const auto& a) { return a.name != "2023"; });
    ASSERT_EQ(albums.size(), 1u);
    std::vector<core::Id> members;
    for (const auto& [photo, in] : index->photo_albums)
        if (std::ranges::find(in, albums[0].id) != in.end()) members.push_back(photo);
    EXPECT_EQ(members, std::vector<core::Id>{*trip});
}

// A scripted photo library through the run loop: every file of an asset
// lands under the library's names, the hidden one in "Gizli", a shared copy
// of the same second folds into the own photo, a cloud-only photo shows its
// percentage while it comes down, and a favorite goes over once its parts
// are backed up. After a rename in the library and a rescan, the mirror
// album takes the new name and the favorite the user took back stays out.
TEST_F(BackupRun, TheScriptedLibraryLandsWithItsNamesAlbumsAndFavorites) {
    using ridez_desktop::testing::ScriptedPhotos;
    namespace raw = photokit::raw;
    auto photos = std::make_shared<ScriptedPhotos>();
    photos->rendered = false;
    auto resource = [&](const std::string& id, std::size_t at, int type, std::string name) {
        const std::string bytes = id + " resource " + std::to_string(at) + std::string(200, 'x');
        photos->behaviours[{id, at}] = ScriptedPhotos::bytes(bytes, 64);
        return raw::Resource{type, std::move(name), bytes.size()};
    };
    raw::Asset live;
    live.local_id = "L-1";
    live.created_s = 1'700'000'300.0;
    live.modified_s = 1'700'000'400.0;
    live.favorite = true;
    live.resources = {resource("L-1", 0, 1, "IMG_1234.HEIC"), resource("L-1", 1, 9, "IMG_1234.MOV"),
                      resource("L-1", 2, 5, "FullSizeRender.jpeg"),
                      resource("L-1", 3, 10, "FullSizeRender.mov")};
    raw::Asset hidden;
    hidden.local_id = "H-1";
    hidden.created_s = 1'700'000'200.0;
    hidden.hidden = true;
    hidden.resources = {resource("H-1", 0, 1, "IMG_2000.JPG")};
    raw::Asset own;
    own.local_id = "O-1";
    own.created_s = 1'700'000'100.2;
    own.resources = {resource("O-1", 0, 1, "IMG_3000.JPG")};
    raw::Asset copy;  // the same photo seen through a shared album
    copy.local_id = "S-1";
    copy.created_s = 1'700'000'100.7;
    copy.source_type = raw::cloud_shared;
    copy.resources = {resource("S-1", 0, 1, "shared.jpg")};
    raw::Asset far;
    far.local_id = "F-1";
    far.created_s = 1'700'000'000.0;
    far.resources = {resource("F-1", 0, 1, "IMG_4000.JPG")};
    photos->behaviours[{"F-1", 0}] =
        ScriptedPhotos::cloud_only("kept in the cloud" + std::string(300, 'c'));
    photos->library = {live, hidden, own, copy, far};
    photos->collections[raw::regular_album] = {raw::Album{"A-1", "Summer", {"L-1"}}};
    photos->collections[raw::cloud_shared_album] = {raw::Album{"SA-1", "Friends", {"S-1"}}};
    photos->clouds = {{"A-1", "C-1"}};

    auto e = engine_of(std::make_shared<backup::apple::PhotoKit>(photos, clock));
    ASSERT_TRUE(e->change([&](backup::Settings& s) {
        s.library = true;
        s.library_albums = true;
        s.library_hidden = true;
        s.library_shared = true;
        s.library_favorites = true;
    }));
    Seen seen;
    ASSERT_TRUE(run_until_done(e, seen));

    // The library's names; the shared copy is not a file of its own.
    ASSERT_TRUE(session->sync());
    std::multiset<std::string> names;
    for (const auto& n : photos_in()) names.insert(n.metadata.name);
    EXPECT_EQ(names, (std::multiset<std::string>{"IMG_1234.HEIC", "IMG_1234.MOV", "IMG_E1234.JPEG",
                                                 "IMG_E1234.MOV", "IMG_2000.JPG", "IMG_3000.JPG",
                                                 "IMG_4000.JPG"}));
    auto nodes = nodes_of(e);
    ASSERT_EQ(nodes.size(), 7u);
    EXPECT_FALSE(nodes.contains("apple:S-1:photo"));
    const std::set<core::Id> live_nodes{nodes.at("apple:L-1:photo"),
                                        nodes.at("apple:L-1:pairedVideo"),
                                        nodes.at("apple:L-1:editedPhoto"),
                                        nodes.at("apple:L-1:editedPairedVideo")};
    ASSERT_EQ(live_nodes.size(), 4u);

    auto summer = albums_named("Summer");
    ASSERT_EQ(summer.size(), 1u);
    EXPECT_EQ(summer[0].sources, std::vector<std::string>{"apple:C-1"});
    EXPECT_EQ(members(summer[0].id), live_nodes);
    const auto gizli = albums_named("Gizli");
    ASSERT_EQ(gizli.size(), 1u);
    EXPECT_TRUE(gizli[0].hidden());
    EXPECT_EQ(members(gizli[0].id), std::set<core::Id>{nodes.at("apple:H-1:photo")});
    const auto friends = albums_named("Friends");
    ASSERT_EQ(friends.size(), 1u);
    EXPECT_EQ(members(friends[0].id), std::set<core::Id>{nodes.at("apple:O-1:photo")});

    // Asked without the network first, then with it while its share shows.
    std::vector<std::uint8_t> percents;
    for (const auto& s : seen.copy())
        if (s.cloud_percent) percents.push_back(*s.cloud_percent);
    EXPECT_FALSE(percents.empty());
    EXPECT_EQ(seen.last()->cloud_percent, std::nullopt);
    const std::pair<std::string, std::size_t> far_photo{"F-1", 0};
    EXPECT_EQ(std::ranges::count(photos->requested, far_photo), 2);

    const auto handed = session->favorites().view().ids;
    EXPECT_EQ(std::set<core::Id>(handed.begin(), handed.end()), live_nodes);
    {
        std::lock_guard g(e->ledger_m);
        EXPECT_EQ(e->ledger.favorites_taken, std::set<std::string>{"L-1"});
    }

    // The user takes the favorite back and renames the album in the library.
    std::vector<core::Id> back(live_nodes.begin(), live_nodes.end());
    session->favorites().set(*session, back, false, std::nullopt);
    photos->collections[raw::regular_album][0].title = "Summer 2024";
    e->rescan();
    ASSERT_TRUE(run_until_done(e, seen));
    ASSERT_TRUE(session->sync());
    EXPECT_TRUE(session->favorites().view().ids.empty()) << "handed over once only";
    EXPECT_TRUE(albums_named("Summer").empty());
    summer = albums_named("Summer 2024");
    ASSERT_EQ(summer.size(), 1u);
    EXPECT_EQ(members(summer[0].id), live_nodes);
    EXPECT_EQ(photos_in().size(), 7u) << "nothing sent again";
}

// The folder standing in for the photo library on Linux, through the run
// loop: the stills of one shot make one asset whose files keep the library's
// names, a video is an asset of its own, and a subfolder is an album. The
// video and the HEIF picture get their previews from the library's
// renditions, which are gone afterwards.
TEST_F(BackupRun, TheStandInLibraryLandsWithItsNamesAndFolderAlbum) {
    const fs::path root = files.path / "Library";
    media("Library/IMG_1.JPG", "photo.jpg", "shot");
    media("Library/IMG_E1.JPG", "photo.jpg", "edit");
    media("Library/IMG_1.DNG", "photo.tif", "raw");
    media("Library/clip.mp4", "video.mp4", "");
    media("Library/IMG_5.HEIC", "photo.heic", "");
    media("Library/Trips/2023/x.jpg", "photo.jpg", "trip");
    auto lib = std::make_shared<backup::apple::PhotoKit>(
        std::make_shared<backup::stand_in::FolderLibrary>(root), clock);
    auto e = engine_of(lib);
    ASSERT_TRUE(e->change([&](backup::Settings& s) {
        s.library = true;
        s.library_albums = true;
    }));
    Seen seen;
    ASSERT_TRUE(run_until_done(e, seen));

    ASSERT_TRUE(session->sync());
    std::multiset<std::string> names;
    for (const auto& n : photos_in()) names.insert(n.metadata.name);
    EXPECT_EQ(names, (std::multiset<std::string>{"IMG_1.JPG", "IMG_E1.JPG", "IMG_1.DNG", "clip.mp4",
                                                 "IMG_5.HEIC", "x.jpg"}));
    for (const auto& n : photos_in()) {
        if (n.metadata.name == "clip.mp4" || n.metadata.name == "IMG_5.HEIC") {
            EXPECT_TRUE(n.metadata.thumbhash) << n.metadata.name;
        }
    }
    EXPECT_TRUE(fs::is_empty(e->store.staging()));
    const auto nodes = nodes_of(e);
    ASSERT_EQ(nodes.size(), 6u);
    namespace stand_in = ridez_desktop::backup::stand_in;
    const std::string shot = "apple:" + stand_in::id_of("IMG_1.JPG");
    EXPECT_TRUE(nodes.contains(shot + ":photo"));
    EXPECT_TRUE(nodes.contains(shot + ":alternatePhoto"));
    EXPECT_TRUE(nodes.contains(shot + ":editedPhoto"));
    const std::string trip = "apple:" + stand_in::id_of("Trips/2023/x.jpg") + ":photo";
    ASSERT_TRUE(nodes.contains(trip));

    const auto albums = albums_named("2023");
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].sources,
              std::vector<std::string>{"apple:" + stand_in::id_of("Trips/2023")});
    EXPECT_EQ(members(albums[0].id), std::set<core::Id>{nodes.at(trip)});
}

// A second computer of the account backs up the same folder and library
// after the first: everything is found in the drive already, nothing is sent
// and the server is not asked.
TEST_F(BackupRun, ASecondComputerFindsEverythingBackedUpAlready) {
    const fs::path pictures = files.path / "Pictures";
    media("Pictures/a.jpg", "photo.jpg", "a");
    media("Pictures/IMG_0001.JPG", "local_time.jpg", "still");
    media("Pictures/IMG_0001.MOV", "video.mov", "");
    media("Pictures/Trips/2023/x.jpg", "photo.jpg", "trip");
    const fs::path library = files.path / "Library";
    media("Library/IMG_7.JPG", "photo.jpg", "library");
    media("Library/clip.mp4", "video.mp4", "library");
    auto chosen = [&](backup::Settings& s) {
        s.folders = {pictures};
        s.subfolder_albums = true;
        s.library = true;
    };
    auto stand_in = [&] {
        return std::make_shared<backup::apple::PhotoKit>(
            std::make_shared<backup::stand_in::FolderLibrary>(library), clock);
    };
    constexpr std::size_t items = 6;
    auto mine = engine_of(stand_in());
    ASSERT_TRUE(mine->change(chosen));
    Seen seen;
    ASSERT_TRUE(run_until_done(mine, seen));
    const auto backed_up = nodes_of(mine);
    ASSERT_EQ(backed_up.size(), items);

    Computer other;
    auto theirs = open_session(second_computer(other));
    ASSERT_TRUE(theirs && theirs->sync());
    auto e = backup::Backup::open_with(theirs, stand_in(), cloud::Cloud(room));
    ASSERT_TRUE(e->change(chosen));
    read_log();
    Seen second;
    ASSERT_TRUE(run_until_done(e, second));
    std::size_t uploads = 0, lookups = 0;
    for (const auto& r : read_log()) {
        if (r.path.starts_with("/v1/uploads")) ++uploads;
        if (r.path == "/v1/fingerprints/lookup") ++lookups;
    }
    EXPECT_EQ(uploads, 0u);
    EXPECT_EQ(lookups, 0u);
    EXPECT_EQ(nodes_of(e), backed_up) << "each item settled with the first computer's node";
    EXPECT_EQ(second.last()->counts, (backup::ledger::Counts{items, items, 0, 0}));
    EXPECT_TRUE(fs::is_empty(e->store.staging()));
    ASSERT_TRUE(theirs->sync());
    EXPECT_EQ(photos_in(*theirs).size(), items);
}

// One step finds the server out of reach, the other has no room to export:
// the round ends stopped with the stop's text whichever ends first.
TEST_F(BackupRun, AnOfflineStepAndAStopInOneRoundEndItStopped) {
    auto lib = std::make_shared<RunLibrary>();
    auto e = engine_of(lib);
    ASSERT_TRUE(e->change([&](backup::Settings& s) {
        s.folders = {files.path};
        s.library = true;
    }));
    const auto path = file("a.jpg", content(2'000, 1));
    Entry folder_item;
    folder_item.key = "folder:" + path.string();
    folder_item.name = "a.jpg";
    folder_item.size = 2'000;
    Entry library_item;
    library_item.key = "apple:ABC-1:photo";
    library_item.name = "IMG_1.JPG";
    library_item.size = 3 * gib / 2;
    put(e, folder_item);
    put(e, library_item);
    room->free = 2 * gib;
    (void)e->wake.take();
    e->rescan_asked.store(false);
    ASSERT_NO_FATAL_FAILURE(go_offline());

    Seen seen;
    const auto end = backup::Backup::round(e, e->settings(), seen.sink());
    EXPECT_EQ(end, (backup::RoundEnd{backup::RoundEnd::Kind::Stopped, std::string(i18n::t("backup.low_space"))}));
    EXPECT_GT(kept(e, folder_item.key).retry_at, 0u) << "the offline item waits";
    EXPECT_EQ(kept(e, library_item.key), library_item);
    EXPECT_EQ(e->status().going, 0u);
    ASSERT_NO_FATAL_FAILURE(go_online());
}

// A pause while an upload stalls on the server: the step is dropped and
// joined; its staged copy, disk room and claim are given back, and its kept
// upload stays in the journal for the next run.
TEST_F(BackupRun, APauseMidRoundDropsTheStepsAndGivesBackWhatTheyHeld) {
    constexpr std::uint64_t part = 8'388'608;
    auto lib = std::make_shared<RunLibrary>();
    lib->bytes = content(4 * part + 100, 7);
    auto e = engine_of(lib);
    ASSERT_TRUE(e->change([&](backup::Settings& s) { s.library = true; }));
    Entry item;
    item.key = "apple:ABC-1:photo";
    item.name = "IMG_1.JPG";
    item.size = lib->bytes.size();
    put(e, item);
    (void)e->wake.take();
    e->rescan_asked.store(false);
    test_switch("/test/faults", json{{"path", "/put/"}, {"pathStarts", true}, {"pass", 2}, {"status", 0},
                                     {"stallMs", 600000}, {"count", 1000}});

    Seen seen;
    std::optional<backup::RoundEnd> end;
    {
        std::jthread round([&] { end = backup::Backup::round(e, e->settings(), seen.sink()); });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard g(e->journal_m);
            const auto it = e->journal.open.find(item.key);
            return it != e->journal.open.end() && it->second.progress.has_value();
        }));
        EXPECT_EQ(e->status().going, 1u);
        ASSERT_TRUE(e->change([](backup::Settings& s) { s.paused = true; }));
    }
    EXPECT_EQ(end, backup::RoundEnd{});
    test_switch("/test/faults", json{{"release", true}, {"clear", true}});

    EXPECT_TRUE(fs::is_empty(e->store.staging()));
    EXPECT_EQ(session->room().promised(), 0u);
    EXPECT_EQ(e->status().going, 0u);
    const auto planned = upload::Planned::read(write_file(files.path / "same", lib->bytes));
    ASSERT_TRUE(planned);
    std::stop_source give_up;
    std::jthread guard([&](std::stop_token st) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        if (!cv.wait_for(l, st, std::chrono::seconds(20), [] { return false; })) give_up.request_stop();
    });
    EXPECT_TRUE(e->claims.claim(planned->sha256, give_up.get_token())) << "the claim was given back";
    guard.request_stop();
    EXPECT_TRUE(e->store.journal().open.contains(item.key)) << "the kept upload stays for the next run";
    EXPECT_EQ(kept(e, item.key), item) << "nothing recorded";

    // The next pass shows the pause.
    {
        std::jthread loop([&](std::stop_token stop) { backup::Backup::run(e, seen.sink(), stop); });
        ASSERT_TRUE(eventually([&] {
            auto s = seen.last();
            return s && s->phase == backup::phase::paused;
        }));
    }
}

}  // namespace
}  // namespace integration::backup_run_test_unit
