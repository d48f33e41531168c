/*
 * Runs the PhotoKit adapter against a scripted photo backend and a fake clock, so album keys,
 * export errors and time limits can be checked without a real library or real waiting. A test
 * fills the backend's assets, collections and per-resource behaviours, then calls the adapter and
 * looks at the outcome. Calls that wait on the clock run through `on_fake_clock` or on a second
 * thread, and the elapsed time is read from that same clock.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <memory>
#include <thread>

#include "backup/apple.hpp"
#include "desktop/support/on_fake_clock.hpp"
#include "desktop/support/scripted_photos.hpp"
#include "lanes/clock.hpp"

namespace apple_test_unit {

using namespace ridez_desktop::backup;
using ridez_desktop::lanes::FakeClock;
using ridez_desktop::testing::on_fake_clock;
using ridez_desktop::testing::ScriptedPhotos;
namespace raw = photokit::raw;
namespace fs = std::filesystem;

// The file name follows from the id, so asset "A" has the single resource "A.JPG" at index 0,
// which is the index the scripted behaviours are keyed by.
raw::Asset still(std::string id, double created_s) {
    raw::Asset a;
    a.local_id = std::move(id);
    a.created_s = created_s;
    a.resources = {{1, a.local_id + ".JPG", 10}};
    return a;
}

class AppleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run side by side out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("apple_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::shared_ptr<ScriptedPhotos> backend = std::make_shared<ScriptedPhotos>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Members are initialised in the order they are declared, so `backend` and `clock` have to
    // stay above `kit`, which takes both.
    apple::PhotoKit kit{backend, clock};
    fs::path dir;
};

TEST(AppleLimits, TheTotalTimeGrowsASecondPerMillionBytes) {
    // The base is 600,000 ms, and only whole millions add to it: 999,999 bytes add nothing, and
    // 2,500,000 bytes add 2 seconds, giving 602,000.
    EXPECT_EQ(apple::total_limit_ms(0), 600'000u);
    EXPECT_EQ(apple::total_limit_ms(999'999), 600'000u);
    EXPECT_EQ(apple::total_limit_ms(2'500'000), 602'000u);
    EXPECT_EQ(apple::total_limit_ms(7'000'000'000), 7'600'000u);
    EXPECT_EQ(apple::stall_limit_ms, 60'000u);
    EXPECT_EQ(apple::preview_size, 1600u);
}

TEST_F(AppleTest, AssetsCarryTheKeysOfTheirAlbumsInAlbumOrder) {
    backend->library = {still("A", 3), still("B", 2), still("C", 1)};
    backend->collections[raw::regular_album] = {{"L1", "Trip", {"B", "A"}}, {"L2", "Cats", {"A"}}};
    backend->collections[raw::cloud_shared_album] = {{"L3", "Family", {"A"}}};
    // Only L2 has a cloud id, so its key becomes "apple:C2", while L1 and L3 fall back to their
    // local ids.
    backend->clouds = {{"L2", "C2"}};
    EXPECT_TRUE(kit.album_names().empty());

    auto list = kit.assets(true, false, true);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    // The order is that of the albums, regular ones before shared ones, whatever place the asset
    // has inside each album.
    EXPECT_EQ((*list)[0].albums, (std::vector<std::string>{"apple:L1", "apple:C2", "apple:L3"}));
    EXPECT_EQ((*list)[1].albums, (std::vector<std::string>{"apple:L1"}));
    EXPECT_TRUE((*list)[2].albums.empty());
    EXPECT_EQ((*list)[0].created_ms, 3'000);
    EXPECT_EQ(kit.album_names(),
              (library::AlbumNames{{"apple:L1", "Trip"}, {"apple:C2", "Cats"}, {"apple:L3", "Family"}}));

    // With the last argument false the shared album is left out. The names are replaced by each
    // listing, not added to, so "apple:L3" is gone.
    ASSERT_TRUE(kit.assets(true, false, false));
    EXPECT_EQ(kit.album_names(), (library::AlbumNames{{"apple:L1", "Trip"}, {"apple:C2", "Cats"}}));

    backend->status = 2;
    EXPECT_EQ(kit.access(), library::Access::Denied);
    // Denied access gives an empty list, not an error, and clears the names of the listing before.
    auto none = kit.assets(true, true, true);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(kit.album_names().empty());
}

TEST_F(AppleTest, ExportOutcomesBecomeErrorsOfTheSameName) {
    raw::Asset a = still("A", 1);
    // Behaviours are keyed by asset and resource index. The slots find their resource by its type
    // number: Photo takes index 0, PairedVideo index 1 and EditedPhoto index 2. No resource fits
    // Video, which is why that export ends as Missing.
    a.resources = {{1, "a.jpg", 5}, {9, "a.mov", 5}, {5, "e.jpg", 5}};
    backend->library = {a};
    backend->behaviours[{"A", 0}] = ScriptedPhotos::fails("PHPhotosErrorDomain", 3164);
    backend->behaviours[{"A", 1}] = ScriptedPhotos::fails("PHPhotosErrorDomain", 3300);
    backend->behaviours[{"A", 2}] = ScriptedPhotos::bytes("edited");
    const auto dest = dir / "x";
    std::vector<double> seen;
    auto run = [&](library::Slot slot) {
        return on_fake_clock(*clock, [&] {
            return kit.export_("A", slot, dest, true, 0, [&](double v) { seen.push_back(v); });
        });
    };
    auto r = run(library::Slot::Photo);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<library::ExportError::NeedsNetwork>(r.error().kind));
    r = run(library::Slot::PairedVideo);
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<library::ExportError::Other>(r.error().kind));
    EXPECT_EQ(std::get<library::ExportError::Other>(r.error().kind).text, "PHPhotosErrorDomain 3300");
    r = run(library::Slot::Video);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<library::ExportError::Missing>(r.error().kind));
    // This has to come before the edited photo is exported, since that run succeeds with the same
    // destination.
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(run(library::Slot::EditedPhoto));
    EXPECT_FALSE(seen.empty());
}

TEST_F(AppleTest, SixtySilentSecondsTimeOutWithNoFile) {
    backend->library = {still("A", 1)};
    backend->behaviours[{"A", 0}] = ScriptedPhotos::stalls();
    const auto dest = dir / "x";
    const auto start = clock->now_ms();
    auto r = on_fake_clock(*clock, [&] { return kit.export_("A", library::Slot::Photo, dest, true, 0, {}); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<library::ExportError::TimedOut>(r.error().kind));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_GT(clock->now_ms() - start, 60'000u);
    // The fake clock may run up to 5,250 ms past the limit before the export returns.
    EXPECT_LE(clock->now_ms() - start, 60'000u + 250 + 5'000);
}

TEST_F(AppleTest, TheTotalLimitFollowsTheExpectedSize) {
    backend->library = {still("A", 1)};
    // Reports progress each time the clock has moved, so the limit for silence is never reached
    // and only the total limit can end the export. The fraction stays at 0.1: a repeated value
    // still counts as a sign of life.
    backend->behaviours[{"A", 0}] = [this](raw::Handlers& h, const std::atomic<bool>& cancelled, bool) {
        auto seen = clock->now_ms();
        while (!cancelled) {
            if (clock->now_ms() != seen) {
                seen = clock->now_ms();
                h.progress(0.1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The backend ends with an error of its own once it is cancelled, yet the caller must
        // still see TimedOut and not that error.
        h.finished(std::pair<std::string, long>("PHPhotosErrorDomain", 3072));
    };
    for (std::uint64_t size : {0ull, 2'500'000ull}) {
        const auto start = clock->now_ms();
        auto r = on_fake_clock(*clock, [&] {
            return kit.export_("A", library::Slot::Photo, dir / "x", true, size, {});
        });
        ASSERT_FALSE(r);
        EXPECT_TRUE(std::holds_alternative<library::ExportError::TimedOut>(r.error().kind));
        const auto waited = clock->now_ms() - start;
        EXPECT_GT(waited, apple::total_limit_ms(size));
        EXPECT_LE(waited, apple::total_limit_ms(size) + 250 + 5'000);
    }
}

TEST_F(AppleTest, RequestAccessAsksThroughTheBackend) {
    backend->status = 0;
    // The request blocks until it is answered, so it needs its own thread. Waiting for one sleeper
    // makes sure it is under way before the answer is given.
    auto got = std::async(std::launch::async, [&] { return kit.request_access(); });
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    ASSERT_TRUE(backend->answer(3));
    EXPECT_EQ(got.get(), library::Access::Full);
}

}  // namespace apple_test_unit
