// The backup's run loop against the test server: a chosen folder scanned and
// backed up with its subfolder album, a round that meets both an unreachable
// server and a stop, and a pause that drops the steps in the middle of an
// upload and gives back everything they held.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "backup/engine.hpp"
#include "backup/step.hpp"
#include "cloud/cloud.hpp"
#include "desktop/lanes/eventually.hpp"
#include "desktop/support/cloud_folder.hpp"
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
        e->ledger.entries[entry.key] = entry;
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

    std::vector<core::feed::LocalNode> photos_in() {
        const auto at = *session->roots().value()[Root::Photos].chosen;
        return session->with_index([&](index::Index& index) { return index.children(at); }).value();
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
    test_switch("/test/faults", json{{"path", "/put/"}, {"pass", 2}, {"status", 0}, {"stallMs", 600000},
                                     {"count", 1000}});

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
