// The backup's run loop on a fake clock with no server: what it waits for
// when nothing is chosen or it is paused, how long it sleeps after a round
// with nothing due, and a folder's scan that its file system holds up.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/engine.hpp"
#include "desktop/lanes/eventually.hpp"
#include "desktop/support/cloud_folder.hpp"
#include "desktop/support/held_folder.hpp"
#include "desktop/support/session_world.hpp"
#include "i18n/i18n.hpp"

namespace run_test_unit {

using namespace ridez_desktop;
using backup::Backup;
using backup::ledger::Entry;
using ridez_desktop::testing::eventually;
namespace fs = std::filesystem;

// A library the user has not let the program read.
class ClosedLibrary final : public backup::library::Library {
  public:
    backup::library::Access access() override { return backup::library::Access::Denied; }
    backup::library::Access request_access() override { return backup::library::Access::Denied; }
    std::expected<std::vector<backup::library::Asset>, std::string> assets(bool, bool, bool) override {
        ADD_FAILURE() << "listed without access";
        return {};
    }
    std::expected<void, backup::library::ExportError> export_(const std::string&, backup::library::Slot,
                                                              const fs::path&, bool, std::uint64_t,
                                                              const std::function<void(double)>&) override {
        return std::unexpected(backup::library::ExportError{backup::library::ExportError::Missing{}});
    }
    bool render(const std::string&, const fs::path&) override { return false; }
    bool render_file(const fs::path&, const fs::path&) override { return false; }
    backup::library::AlbumNames album_names() override { return {}; }
};

// A library of three photos whose listing waits until the test lets it go.
class HeldListing final : public backup::library::Library {
  public:
    backup::library::Access access() override { return backup::library::Access::Full; }
    backup::library::Access request_access() override { return backup::library::Access::Full; }
    std::expected<std::vector<backup::library::Asset>, std::string> assets(bool, bool,
                                                                           bool) override {
        std::unique_lock g(m_);
        ++asked_;
        cv_.notify_all();
        cv_.wait(g, [&] { return open_; });
        std::vector<backup::library::Asset> out;
        for (int i = 0; i < 3; ++i) {
            auto& a = out.emplace_back();
            a.id = "A" + std::to_string(i);
            a.created_ms = 1'000 + i;
            a.resources = {{.size = 5, .name = "IMG_" + std::to_string(i) + ".JPG"}};
        }
        return out;
    }
    std::expected<void, backup::library::ExportError> export_(
        const std::string&, backup::library::Slot, const fs::path&, bool, std::uint64_t,
        const std::function<void(double)>&) override {
        std::lock_guard g(m_);
        ++exported_;
        return std::unexpected(
            backup::library::ExportError{backup::library::ExportError::Missing{}});
    }
    bool render(const std::string&, const fs::path&) override { return false; }
    bool render_file(const fs::path&, const fs::path&) override { return false; }
    backup::library::AlbumNames album_names() override { return {}; }

    bool wait_asked() {
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::seconds(20), [&] { return asked_ > 0; });
    }
    void open() {
        std::lock_guard g(m_);
        open_ = true;
        cv_.notify_all();
    }
    int exported() {
        std::lock_guard g(m_);
        return exported_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int asked_ = 0;
    int exported_ = 0;
    bool open_ = false;
};

class RunLoop : public ridez_desktop::testing::SessionWorld {
  protected:
    void SetUp() override {
        language = i18n::current();
        i18n::set(i18n::Lang::English);
        SessionWorld::SetUp();
        start();
    }
    void TearDown() override {
        loop = {};
        i18n::set(language);
        SessionWorld::TearDown();
    }

    Backup::Shared open(std::shared_ptr<backup::library::Library> library = nullptr) {
        return Backup::open_with(s, std::move(library),
                                 cloud::Cloud(std::make_shared<ridez_desktop::testing::CloudFolder>(
                                     data / "aside", clock)));
    }

    void run(const Backup::Shared& engine) {
        loop = std::jthread([this, engine](std::stop_token stop) {
            Backup::run(
                engine,
                [this](backup::Status status) {
                    std::lock_guard g(m);
                    seen.push_back(std::move(status));
                },
                stop);
        });
    }
    std::optional<backup::Status> last() {
        std::lock_guard g(m);
        return seen.empty() ? std::nullopt : std::optional(seen.back());
    }
    bool reaches(std::string_view phase) {
        return eventually([&] {
            auto s = last();
            return s && s->phase == phase;
        });
    }

    std::mutex m;
    std::vector<backup::Status> seen;
    std::jthread loop;
    i18n::Lang language = i18n::Lang::English;
};

TEST_F(RunLoop, NothingChosenOrPausedWaitsForTheWakeAloneWithNoTimer) {
    auto engine = open();
    run(engine);
    ASSERT_TRUE(reaches("off"));
    EXPECT_EQ(clock->sleepers(), 0u);

    ASSERT_TRUE(engine->change([](backup::Settings& st) {
        st.folders = {"/nowhere/here"};
        st.paused = true;
    }));
    ASSERT_TRUE(reaches("paused"));
    EXPECT_EQ(clock->sleepers(), 0u);
    EXPECT_TRUE(engine->rescan_asked.load()) << "no scan while paused";

    ASSERT_TRUE(engine->change([](backup::Settings& st) { st.paused = false; }));
    ASSERT_TRUE(reaches("done"));
    EXPECT_FALSE(engine->rescan_asked.load());
}

// The chosen folder is missing, so its scan leaves the ledger's entries as
// they are and the round finds the one entry not due yet.
TEST_F(RunLoop, AfterARoundWithNothingDueItSleepsUntilTheRetryWithinItsBounds) {
    const std::uint64_t hour = 3'600'000;
    const struct {
        const char* what;
        std::optional<std::uint64_t> ahead;  // none: no queued entry
        bool closed_library;
        std::uint64_t sleep;
        std::string_view phase;
    } cases[] = {
        {"300 ms ahead", 300, false, 1'000, "done"},
        {"1,000 ms ahead", 1'000, false, 1'000, "done"},
        {"1,001 ms ahead", 1'001, false, 1'001, "done"},
        {"three hours ahead", 3 * hour, false, 1'800'000, "done"},
        {"none queued", std::nullopt, false, 1'800'000, "done"},
        {"the library closed", std::nullopt, true, 1'800'000, "denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard g(m);
            seen.clear();
        }
        auto engine = open(c.closed_library ? std::make_shared<ClosedLibrary>() : nullptr);
        ASSERT_TRUE(engine->change([&](backup::Settings& st) {
            st.folders = {"/nowhere/here"};
            st.library = c.closed_library;
        }));
        if (c.ahead) {
            Entry e;
            e.key = "folder:/nowhere/here/a.jpg";
            e.name = "a.jpg";
            e.attempts = 1;
            e.retry_at = clock->now_ms() + *c.ahead;
            std::lock_guard g(engine->ledger_m);
            engine->ledger.put(e);
        }
        run(engine);
        ASSERT_TRUE(reaches(c.phase));
        ASSERT_TRUE(clock->wait_for_sleepers(1));
        EXPECT_EQ(clock->next_deadline() - clock->now_ms(), c.sleep);
        const auto status = *last();
        if (c.closed_library)
            EXPECT_EQ(status.message, std::string(i18n::t("backup.library_denied")));
        else
            EXPECT_EQ(status.message, std::nullopt);
        loop = {};
        EXPECT_EQ(clock->sleepers(), 0u);
    }
}

// The scan of a folder held up on its first file leaves the engine's other
// work alone, a change that keeps the folder lets it go on, and a stop
// returns at once; let go, the scan ends at its next entry, merging nothing.
TEST_F(RunLoop, AStopLeavesAHeldUpScanWhichEndsAtItsNextEntry) {
    const fs::path pics = data / "pics";
    fs::create_directories(pics);
    for (int i = 0; i < 5; ++i) std::ofstream(pics / ("IMG_" + std::to_string(i) + ".JPG")) << "photo";
    auto held = std::make_shared<ridez_desktop::testing::HeldFolder>();
    const ridez_desktop::testing::OpenedAtEnd opened{*held};
    auto engine = Backup::open_with(s, nullptr, cloud::Cloud(held));
    ASSERT_TRUE(engine->change([&](backup::Settings& st) { st.folders = {pics}; }));
    Entry failed;
    failed.key = "folder:" + (pics / "gone.jpg").string();
    failed.name = "gone.jpg";
    failed.state = backup::ledger::State::Failed;
    {
        std::lock_guard g(engine->ledger_m);
        engine->ledger.put(failed);
    }
    run(engine);
    ASSERT_TRUE(eventually([&] { return held->asked() == 1; }));

    const auto answers = [&](std::function<void()> work) {
        auto done = std::async(std::launch::async, std::move(work));
        const bool ready = eventually(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (!ready) held->open();
        EXPECT_TRUE(ready);
        done.get();
    };
    answers([&] { EXPECT_EQ(engine->status().phase, backup::phase::scanning); });
    answers([&] { EXPECT_EQ(engine->retry(std::nullopt), 1u); });
    answers([&] { EXPECT_TRUE(engine->change([](backup::Settings& st) { st.videos = false; })); });
    answers([&] { loop = {}; });
    EXPECT_EQ(held->asked(), 1u);

    held->open();
    ASSERT_TRUE(eventually([&] { return engine.use_count() == 1; }));
    EXPECT_EQ(held->asked(), 1u);
    std::lock_guard g(engine->ledger_m);
    EXPECT_EQ(engine->ledger.entries.size(), 1u);
}

// A scan held up in a folder read keeps nothing of the engine once the loop
// stopped: the engine, with the session and the sealer of its files, goes
// while the scan still waits; let go, the scan's thread ends at its next
// entry.
TEST_F(RunLoop, AScanLeftByAStopKeepsNothingOfTheEngineAndEndsOnceLetGo) {
    const fs::path pics = data / "pics";
    fs::create_directories(pics);
    for (int i = 0; i < 3; ++i) std::ofstream(pics / ("IMG_" + std::to_string(i) + ".JPG")) << "photo";
    auto held = std::make_shared<ridez_desktop::testing::HeldFolder>();
    const ridez_desktop::testing::OpenedAtEnd opened{*held};
    auto engine = Backup::open_with(s, nullptr, cloud::Cloud(held));
    ASSERT_TRUE(engine->change([&](backup::Settings& st) { st.folders = {pics}; }));
    run(engine);
    ASSERT_TRUE(eventually([&] { return held->asked() == 1; }));

    loop = {};
    const std::weak_ptr<Backup> left = engine;
    engine.reset();
    EXPECT_TRUE(eventually([&] { return left.expired(); })) << "the held scan keeps the engine";
    EXPECT_EQ(held->asked(), 1u);

    held->open();
    // The scan's thread holds the folder's file system until it ends.
    EXPECT_TRUE(eventually([&] { return held.use_count() == 1; }));
    EXPECT_EQ(held->asked(), 1u);
}

// The library switched off while it is listed: what the listing found is
// neither merged into the ledger nor sent.
TEST_F(RunLoop, ALibrarySwitchedOffWhileListedIsNeitherMergedBackNorSent) {
    auto library = std::make_shared<HeldListing>();
    auto engine = open(library);
    ASSERT_TRUE(engine->change([](backup::Settings& st) { st.library = true; }));
    run(engine);
    ASSERT_TRUE(library->wait_asked());
    ASSERT_TRUE(engine->change([](backup::Settings& st) { st.library = false; }));
    library->open();
    ASSERT_TRUE(reaches("off"));
    loop = {};
    EXPECT_EQ(library->exported(), 0);
    std::lock_guard g(engine->ledger_m);
    for (const auto& [key, e] : engine->ledger.entries) ADD_FAILURE() << key << " merged back";
}

}  // namespace run_test_unit
