/*
 * Exercises access, listing, export and rendering against a scripted photo library and a fake
 * clock, so limits of many minutes pass without waiting them out. A fixture test first fills the
 * library and scripts what a resource delivers, keyed by asset id and the resource's position in
 * its list. It then calls run(), which exports to the fixture's destination and gathers the
 * progress reports. Outcomes are read from the returned value, the file on disk, the backend's
 * counters and the fake time that went by.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <vector>

#include "desktop/support/on_fake_clock.hpp"
#include "desktop/support/scripted_photos.hpp"
#include "lanes/clock.hpp"
#include "photokit.hpp"

namespace photokit_test_unit {

using namespace photokit;
using ridez_desktop::lanes::FakeClock;
using ridez_desktop::testing::on_fake_clock;
using ridez_desktop::testing::ScriptedPhotos;
namespace fs = std::filesystem;

// A minimal photo asset with a single resource of type 1. Left without created_s it counts as
// undated.
raw::Asset still(std::string id, std::optional<double> created_s = std::nullopt) {
    raw::Asset a;
    a.local_id = std::move(id);
    a.created_s = created_s;
    // The name is built from a.local_id because `id` has been moved from by now.
    a.resources = {{1, a.local_id + ".HEIC", 100}};
    return a;
}

// Binary mode keeps the bytes as they are, so contents can be compared exactly.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PhotokitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name together give each test its own folder, even when
        // tests run in parallel processes.
        dir = fs::temp_directory_path() /
              ("photokit_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The destination is only named here, not created, so a test can take its absence
        // afterwards as proof that no file was left.
        dest = dir / "out.bin";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Exports with a stall limit of one minute and a total limit of ten, unless a test passes its
    // own. Progress is appended and not cleared between calls, so a test that counts reports has
    // to do so before its next run.
    Export run(const std::string& id, Part part, bool network = true, std::uint64_t stall = 60'000,
               std::uint64_t total = 600'000) {
        return on_fake_clock(clock, [&] {
            return export_(backend, clock, id, part, dest, network, stall, total,
                           [&](double v) { progress.push_back(v); });
        });
    }

    ScriptedPhotos backend;
    FakeClock clock;
    fs::path dir;
    fs::path dest;
    std::vector<double> progress;
};

TEST(PhotokitRules, AccessStatusesMapAndAnythingElseIsDenied) {
    // 7 and -1 are no known status and give Denied, so an unexpected value never opens the
    // library.
    const std::vector<std::pair<long, Access>> cases{
        {0, Access::NotDetermined}, {1, Access::Restricted}, {2, Access::Denied}, {3, Access::Full},
        {4, Access::Limited},       {7, Access::Denied},     {-1, Access::Denied}};
    for (auto [status, want] : cases) EXPECT_EQ(access_of(status), want) << status;
}

TEST(PhotokitRules, ResourceTypesAndTheOnesLeftOut) {
    // A type that maps to nothing is dropped from an asset's resources, and an asset left with no
    // resource is not listed, as the listing test below shows.
    const std::vector<std::pair<int, std::optional<Part>>> cases{
        {1, Part::Photo},       {2, Part::Video},          {9, Part::PairedVideo},
        {4, Part::AlternatePhoto}, {5, Part::EditedPhoto}, {6, Part::EditedVideo},
        {10, Part::EditedPairedVideo}, {3, std::nullopt},  {7, std::nullopt},
        {8, std::nullopt},      {16, std::nullopt}};
    for (auto [type, want] : cases) EXPECT_EQ(part_of(type), want) << type;
}

TEST(PhotokitRules, LocationOnlyWhenFiniteInRangeAndNotBothZero) {
    using C = std::optional<std::pair<double, double>>;
    // NaN makes every ordered comparison false, so a check that only looks for values beyond the
    // limits would let it through; it needs its own case.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The limits themselves are allowed, as {90, -180} shows. Only both values being zero means no
    // location, so {0, 1} is kept.
    const std::vector<std::pair<C, bool>> cases{
        {C{{0, 0}}, false},     {C{{91, 10}}, false}, {C{{10, 181}}, false}, {C{{nan, 1}}, false},
        {C{{1, inf}}, false},   {std::nullopt, false}, {C{{90, -180}}, true}, {C{{0, 1}}, true},
        {C{{-33.9, 151.2}}, true}};
    for (const auto& [c, has] : cases) EXPECT_EQ(location_of(c).has_value(), has);
    EXPECT_EQ(location_of(C{{-33.9, 151.2}}), (Location{-33.9, 151.2}));
}

TEST(PhotokitRules, DatesAndDurationsRoundHalvesAwayFromZeroWithinRange) {
    // 0.0625 s is exactly 62.5 ms in binary floating point, so these are true halves: they go to
    // 63 and -63, not to the even 62.
    EXPECT_EQ(ms_of_date(0.0625), 63);
    EXPECT_EQ(ms_of_date(-0.0625), -63);
    EXPECT_EQ(ms_of_date(1'700'000'000.0), 1'700'000'000'000);
    EXPECT_EQ(ms_of_date(std::numeric_limits<double>::quiet_NaN()), 0);
    // Converting a double beyond the integer's range is undefined in C++, so such values have to
    // be held at the limits before the cast.
    EXPECT_EQ(ms_of_date(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ms_of_date(-1e300), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(ms_of_date(std::nullopt), std::nullopt);

    // Only a video has a duration, and a length of zero is reported as none rather than as 0.
    EXPECT_EQ(duration_of(true, 0.0625), 63u);
    EXPECT_EQ(duration_of(true, 0), std::nullopt);
    EXPECT_EQ(duration_of(false, 3), std::nullopt);
    EXPECT_EQ(duration_of(true, 1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(PhotokitTest, WithoutAccessNothingIsListedOrExportedAndTheLibraryIsNotTouched) {
    backend.library = {still("A", 1)};
    backend.collections[raw::regular_album] = {{"L1", "Trip", {"A"}}};
    for (long status : {0L, 1L, 2L}) {
        backend.status = status;
        EXPECT_TRUE(assets(backend, true, true, true).empty());
        EXPECT_TRUE(albums(backend, true, true).empty());
        EXPECT_EQ(run("A", Part::Photo).kind, Export::Kind::Missing);
        EXPECT_FALSE(render(backend, "A", dest, 1600));
    }
    // The status has to be looked at before the library is asked for anything; an empty result
    // after a fetch would fail here.
    EXPECT_EQ(backend.fetches, 0);
    EXPECT_FALSE(fs::exists(dest));
    backend.status = 4;  // limited is enough
    EXPECT_EQ(assets(backend, true, true, true).size(), 1u);
}

TEST_F(PhotokitTest, AssetsKeepTheirRulesAndComeNewestFirst) {
    raw::Asset video = still("V", 50);
    video.media_type = raw::video;
    video.duration_s = 2.5;
    // Type 3 has no part, so of these two resources only the clip is left in the listing.
    video.resources = {{2, "clip.mov", 9}, {3, "sound.m4a", 1}};
    raw::Asset adjustment_only = still("ADJ", 70);
    // Its only resource is of a type left out, so the whole asset disappears from the list.
    adjustment_only.resources = {{7, "Adjustments.plist", std::nullopt}};
    raw::Asset audio = still("AUD", 80);
    audio.media_type = 3;
    raw::Asset rich = still("R", 10);
    rich.resources = {{1, "IMG_1.HEIC", 5}, {16, "base.heic", 1}, {9, "IMG_1.MOV", std::nullopt},
                      {5, "FullSizeRender.jpeg", 7}};
    rich.coordinate = std::pair{0.0, 0.0};
    // 2^32 is one more than 32 bits can hold. The width is then expected as 0, while the height
    // beside it is kept.
    rich.pixel_width = 1ull << 32;
    rich.pixel_height = 3024;
    rich.hidden = true;
    rich.favorite = true;
    rich.modified_s = 20;
    raw::Asset shared = still("S", 10);
    shared.source_type = raw::cloud_shared;
    raw::Asset undated = still("U");
    // The order here is deliberately not the expected one. R and S share the time 10, so they show
    // that the sort is stable.
    backend.library = {undated, rich, video, adjustment_only, audio, shared, still("N", 99)};

    auto all = assets(backend, true, true, true);
    std::vector<std::string> ids;
    for (const auto& a : all) ids.push_back(a.id);
    // Equal times keep the library's order; no time goes last.
    EXPECT_EQ(ids, (std::vector<std::string>{"N", "V", "R", "S", "U"}));
    const auto& r = all[2];
    EXPECT_EQ(r.resources, (std::vector<Resource>{{5, "IMG_1.HEIC", Part::Photo},
                                                  {std::nullopt, "IMG_1.MOV", Part::PairedVideo},
                                                  {7, "FullSizeRender.jpeg", Part::EditedPhoto}}));
    EXPECT_EQ(r.location, std::nullopt);
    EXPECT_EQ(r.width, 0u);
    EXPECT_EQ(r.height, 3024u);
    EXPECT_EQ(r.created_ms, 10'000);
    EXPECT_EQ(r.modified_ms, 20'000);
    EXPECT_EQ(r.duration_ms, std::nullopt);
    EXPECT_TRUE(r.hidden && r.favorite && !r.shared && !r.video);
    EXPECT_TRUE(all[1].video);
    EXPECT_EQ(all[1].duration_ms, 2'500u);
    EXPECT_EQ(all[1].resources.size(), 1u);
    EXPECT_TRUE(all[3].shared);

    // With all three switches off, the video V, the hidden R and the shared S drop out, which
    // leaves N and the undated U.
    auto photos = assets(backend, false, false, false);
    ids.clear();
    for (const auto& a : photos) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"N", "U"}));
    // The first call asked for source types 7 and the second for 5, so shared assets are already
    // left out in the request to the library.
    EXPECT_EQ(backend.source_types_asked, (std::vector<unsigned>{7, 5}));
}

TEST_F(PhotokitTest, AlbumKeysUseTheCloudIdentifierWhenThereIsOne) {
    // L2 has neither a cloud identifier nor a title: its key falls back to the local id and its
    // title becomes empty. A cloud identifier is used whole, including its ':'.
    backend.collections[raw::regular_album] = {{"L1", "Trip", {"A", "B"}}, {"L2", std::nullopt, {}}};
    backend.collections[raw::cloud_shared_album] = {{"L3", "Family", {"C"}}};
    backend.clouds = {{"L1", "CLOUD:1"}, {"L3", "CLOUD:3"}};
    EXPECT_EQ(albums(backend, false, true),
              (std::vector<Album>{{"apple:CLOUD:1", "Trip", {"A", "B"}, false},
                                  {"apple:L2", "", {}, false},
                                  {"apple:CLOUD:3", "Family", {"C"}, true}}));
    EXPECT_EQ(albums(backend, false, false).size(), 2u);
}

TEST_F(PhotokitTest, AccessDecidedAlreadyIsReadWithoutAsking) {
    backend.status = 4;
    EXPECT_EQ(request_access(backend, clock), Access::Limited);
    // With a status already decided, the user must not be prompted again.
    EXPECT_FALSE(backend.prompted());
}

TEST_F(PhotokitTest, ThePromptsAnswerArrivingLaterIsTheAccess) {
    backend.status = 0;
    for (auto [answer, want] : {std::pair{3L, Access::Full}, {4L, Access::Limited}, {9L, Access::Denied}}) {
        // request_access blocks until the answer comes, so it runs on its own thread while the
        // test plays the user.
        auto got = std::async(std::launch::async, [&] { return request_access(backend, clock); });
        // The clock may move only once the request is waiting on it. Moved earlier, the time would
        // pass before the wait began and the test would prove nothing.
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        // One second short of the ten-minute limit, so the answer still counts.
        clock.advance(599'000);  // still waiting
        ASSERT_TRUE(backend.answer(answer));
        EXPECT_EQ(got.get(), want);
    }
}

TEST_F(PhotokitTest, APromptNeverAnsweredGivesNotDeterminedAfterTenMinutes) {
    backend.status = 0;
    const auto start = clock.now_ms();
    EXPECT_EQ(on_fake_clock(clock, [&] { return request_access(backend, clock); }), Access::NotDetermined);
    EXPECT_EQ(clock.now_ms() - start, 600'000u);
    // The prompt's handler can run after request_access has returned, so whatever it writes to has
    // to outlive that call.
    EXPECT_TRUE(backend.answer(3));  // a late answer goes nowhere
}

TEST_F(PhotokitTest, AnExportWritesTheFirstResourceOfThePartForThisUserOnly) {
    raw::Asset a = still("A", 1);
    // Two resources have the same type. The behaviour is set for position 1, the first edit, so
    // its bytes in the file show which one was picked.
    a.resources = {{1, "IMG_1.HEIC", 5}, {5, "first edit.jpg", 5}, {5, "second edit.jpg", 5}};
    backend.library = {a};
    backend.behaviours[{"A", 1}] = ScriptedPhotos::bytes("edited bytes");
    {
        // The inner block closes the stream, so the old content is on disk before the export
        // replaces it.
        std::ofstream old(dest);
        old << "an older and longer file that is replaced";
    }
    // The old file is readable by others, so the export has to narrow the rights of an existing
    // file too. The second run, after the remove, covers a file newly made.
    fs::permissions(dest, fs::perms(0644));
    EXPECT_EQ(run("A", Part::EditedPhoto), (Export{Export::Kind::Written, {}}));
    EXPECT_EQ(read(dest), "edited bytes");
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(progress.size(), 4u);

    fs::remove(dest);
    EXPECT_EQ(run("A", Part::Photo).kind, Export::Kind::Written);
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PhotokitTest, FailedExportsNameTheirOutcomeAndLeaveNoFile) {
    raw::Asset a = still("A", 1);
    a.resources = {{1, "a.jpg", 5}, {9, "a.mov", 5}, {5, "b.jpg", 5}, {4, "a.dng", 5}};
    raw::Asset only_shared = still("SH", 1);
    only_shared.source_type = raw::cloud_shared;
    backend.library = {a, only_shared};
    // The same resource is exported twice: without network it ends as NeedsNetwork, and at the end
    // of the test, with network allowed, it is written.
    backend.behaviours[{"A", 0}] = ScriptedPhotos::cloud_only("from the cloud");
    backend.behaviours[{"A", 1}] = ScriptedPhotos::fails("NSCocoaErrorDomain", 4);
    backend.behaviours[{"A", 2}] = ScriptedPhotos::drops();
    // This error gives NeedsNetwork even though the case allows the network, whereas an error of
    // another domain is passed on as its domain and code.
    backend.behaviours[{"SH", 0}] = ScriptedPhotos::fails("PHPhotosErrorDomain", 3164);
    struct Case {
        std::string id;
        Part part;
        bool network;
        Export want;
    };
    const std::vector<Case> cases{
        {"A", Part::Photo, false, {Export::Kind::NeedsNetwork, {}}},
        {"A", Part::PairedVideo, true, {Export::Kind::Other, "NSCocoaErrorDomain 4"}},
        {"A", Part::EditedPhoto, true, {Export::Kind::Other, "closed 0"}},
        {"A", Part::Video, true, {Export::Kind::Missing, {}}},
        {"GONE", Part::Photo, true, {Export::Kind::Missing, {}}},
        // Found among the shared-album assets when not among the own ones.
        {"SH", Part::Photo, true, {Export::Kind::NeedsNetwork, {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.id, c.part, c.network), c.want) << c.id << " " << static_cast<int>(c.part);
        // Checked after each case, so a file left by one failure cannot be mistaken for the work
        // of the next.
        EXPECT_FALSE(fs::exists(dest));
    }
    EXPECT_EQ(run("A", Part::Photo, true).kind, Export::Kind::Written);
    EXPECT_EQ(read(dest), "from the cloud");
}

TEST_F(PhotokitTest, ADestinationThatCannotBeMadeIsOtherWithItsError) {
    backend.library = {still("A", 1)};
    // The parent folder does not exist, so opening the destination fails with ENOENT. No resource
    // may have been requested by then, which means the file is opened before the library is asked
    // for data.
    dest = dir / "missing folder" / "out";
    const auto r = run("A", Part::Photo);
    EXPECT_EQ(r.kind, Export::Kind::Other);
    EXPECT_EQ(r.text, std::strerror(ENOENT));
    EXPECT_TRUE(backend.requested.empty());
}

TEST_F(PhotokitTest, SilenceBeyondTheStallLimitCancelsWithNoFile) {
    backend.library = {still("A", 1)};
    // The silence starts at the first chunk. Its delivery is a job, so the
    // time stands still until the exporter has it, however slow the machine.
    std::atomic<std::uint64_t> chunk_at{0};
    backend.behaviours[{"A", 0}] = [&](raw::Handlers& h, const std::atomic<bool>& cancelled, bool) {
        {
            // The job ends with this block. Held any longer, it would keep the clock still and the
            // stall limit would never be reached.
            const ridez_desktop::lanes::ClockJob delivering(clock);
            chunk_at = clock.now_ms();
            const std::string chunk = "a first chunk";
            h.data({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
        }
        while (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The library reports an error once cancelled. The outcome must stay TimedOut and not
        // become that error.
        h.finished(std::pair<std::string, long>("PHPhotosErrorDomain", 3072));
    };
    // The total limit is set far above the stall limit, so only the silence can end this export.
    EXPECT_EQ(run("A", Part::Photo, true, 60'000, 10'000'000).kind, Export::Kind::TimedOut);
    EXPECT_EQ(backend.cancels, 1);
    EXPECT_FALSE(fs::exists(dest));
    // Not before the limit; past it at most a poll, the one the chunk may have
    // missed, and the wait after the cancel.
    const auto waited = clock.now_ms() - chunk_at.load();
    EXPECT_GT(waited, 60'000u);
    // The upper bound comes to 60'000 + 500 + 5'000 = 65'500 ms.
    EXPECT_LE(waited, 60'000u + 2 * 250 + 5'000);
}

TEST_F(PhotokitTest, TheTotalLimitEndsAnExportThatKeepsMoving) {
    backend.library = {still("A", 1)};
    // A second way out of the loop below, besides the cancel flag.
    std::atomic<bool> stop{false};
    backend.behaviours[{"A", 0}] = [&](raw::Handlers& h, const std::atomic<bool>& cancelled, bool) {
        // Progress that arrives whenever the clock moves: never a stall.
        auto seen = clock.now_ms();
        while (!cancelled && !stop) {
            // One report for each move of the clock seen, so the silence starts anew each time and
            // the stall limit of 60'000 is not reached.
            if (clock.now_ms() != seen) {
                seen = clock.now_ms();
                h.progress(0.5);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        h.finished(std::pair<std::string, long>("PHPhotosErrorDomain", 3072));
    };
    const auto start = clock.now_ms();
    EXPECT_EQ(run("A", Part::Photo, true, 60'000, 602'000).kind, Export::Kind::TimedOut);
    stop = true;
    const auto waited = clock.now_ms() - start;
    EXPECT_GT(waited, 602'000u);
    // At most 602'000 + 250 + 5'000 = 607'250 ms: one poll and the wait after the cancel.
    EXPECT_LE(waited, 602'000u + 250 + 5'000);
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(PhotokitTest, AFailedWriteIsOtherWriteAndRemovesTheFile) {
    backend.library = {still("A", 1)};
    // The bytes come in pieces of 4096, so the very first write already crosses the limit of 1000.
    backend.behaviours[{"A", 0}] = ScriptedPhotos::bytes(std::string(8192, 'x'), 4096);
    // Writes past 1000 bytes fail with EFBIG while the limit holds.
    auto old = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. A lowered hard limit could not be raised again without
    // privileges.
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and the limit restored before anything is checked, since the limit holds
    // for the whole process and would also hit a report file the test framework writes.
    const auto r = run("A", Part::Photo);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old);
    EXPECT_EQ(r, (Export{Export::Kind::Other, "write"}));
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(PhotokitTest, RenderingNeedsTheAssetAndAFileRenderGoesStraightThrough) {
    backend.library = {still("A", 1)};
    EXPECT_TRUE(render(backend, "A", dest, 1600));
    // The backend would render, but the asset is not in the library, so the lookup alone decides.
    EXPECT_FALSE(render(backend, "GONE", dest, 1600));
    backend.rendered = false;
    EXPECT_FALSE(render(backend, "A", dest, 1600));
    // "x.heic" was never created: a file render looks up no asset and returns the backend's
    // answer.
    EXPECT_FALSE(render_file(backend, dir / "x.heic", dest, 1600));
}

}  // namespace photokit_test_unit

namespace photokit_test_unit {

TEST_F(PhotokitTest, EventsThatNeverPauseStillStopAtTheTotalLimit) {
    backend.library = {still("A", 1)};
    // A hundred progress reports and the end, all at once: the driver never
    // waits for one, so only a look at the clock between them can stop it.
    backend.behaviours[{"A", 0}] = [](raw::Handlers& h, const std::atomic<bool>&, bool) {
        for (int i = 1; i <= 100; ++i) h.progress(i / 100.0);
        // The end reports success, so without a look at the clock between events the export would
        // count as written.
        h.finished(std::nullopt);
    };
    // Each report comes a second after the one before.
    const auto r = export_(backend, clock, "A", Part::Photo, dest, true, 60'000, 10'000,
                           [&](double) { clock.advance(1'000); });
    // The reports would take 100 seconds of fake time against a total of 10. They come one second
    // apart, far below the stall limit of 60, so only the total limit can have ended the export.
    EXPECT_EQ(r.kind, Export::Kind::TimedOut);
    EXPECT_EQ(backend.cancels, 1);
    EXPECT_FALSE(fs::exists(dest));
}

}  // namespace photokit_test_unit
