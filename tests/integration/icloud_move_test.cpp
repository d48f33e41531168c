#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "cloud/cloud.hpp"
#include "i18n/i18n.hpp"
#include "icloud/mover.hpp"
#include "icloud/run.hpp"
#include "integration/fixture.hpp"
#include "session/session.hpp"

namespace integration::icloud_move_test_unit {
namespace {

namespace fs = std::filesystem;
namespace icloud = ridez_desktop::icloud;
namespace scan = ridez_desktop::icloud::scan;
using session::RidezSession;

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class Move : public InDrive {
  protected:
    icloud::Mover::Shared open() {
        return icloud::Mover::open_with(session, std::make_shared<cloud::SystemCloud>(),
                                        std::make_shared<scan::read::SystemDisk>(),
                                        {30'000, 15'000}, {120'000, 30'000});
    }
    // Runs the loop until it shows `phase` with every folder made; gives every
    // status it sent.
    std::vector<icloud::Status> run_to(const icloud::Mover::Shared& m, std::string_view phase) {
        std::mutex em;
        std::vector<icloud::Status> sent;
        std::atomic<bool> reached{false};
        {
            std::jthread loop([&](std::stop_token stop) {
                icloud::run(m,
                            [&](icloud::Status st) {
                                std::lock_guard g(em);
                                if (st.phase == phase && !icloud::step::missing_folder(*m))
                                    reached = true;
                                sent.push_back(std::move(st));
                            },
                            stop);
            });
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!reached && std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            loop.request_stop();
            m->wake.notify_one();
        }
        EXPECT_TRUE(reached) << "no " << phase;
        return sent;
    }

    // The child of `parent` named `name` in `s`'s index, not in the trash.
    static std::optional<core::Id> child(RidezSession& s, const core::Id& parent,
                                         std::string_view name) {
        return s
            .with_index([&](index::Index& index) -> std::optional<core::Id> {
                for (const auto& c : index.children(parent))
                    if (!c.trashed && c.metadata.name == name) return c.id;
                return std::nullopt;
            })
            .value();
    }
    static std::optional<core::Id> at(RidezSession& s, core::Id from,
                                      std::initializer_list<std::string_view> names) {
        for (auto name : names) {
            auto next = child(s, from, name);
            if (!next) return std::nullopt;
            from = *next;
        }
        return from;
    }

    // The provider's own root and an app root; gives the own root.
    fs::path make_tree() {
        const fs::path own = provider.path / "com~apple~CloudDocs";
        write_text(own / "Docs/a.txt", "alpha");
        fs::create_directories(own / "Old/Empty");
        write_text(own / "Talk.key/Index.zip", "slides");
        write_text(own / "Talk.key/Data/pic.png", "png");
        write_text(own / "Sync/kept.txt", "not moved");
        write_text(provider.path / "iCloud~com~example~Pages/Documents/b.pages", "pages");
        return own;
    }
    bool scan_and_start(const icloud::Mover::Shared& m, const fs::path& own,
                        std::size_t roots = 2) {
        auto found = m->scan_with(scan::roots(provider.path), {own / "Sync"},
                                  std::make_shared<std::atomic<bool>>(false),
                                  [](const scan::Counts&) {});
        return found.size() == roots && m->start(found);
    }

    TempDir provider;
};

TEST_F(Move, AScannedMoveRunsToDoneAnotherComputerFindsItAndARestartShowsDone) {
    const fs::path own = make_tree();
    // A drive folder of the app root's name elsewhere does not take its files.
    ASSERT_TRUE(session->create_folder(root, "Pages"));

    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own));
    const auto sent = run_to(m, "done");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().totals.files, 3u);  // a.txt, the package, b.pages
    EXPECT_EQ(sent.back().totals.copied, 3u);
    EXPECT_EQ(sent.back().totals.failed, 0u);

    Computer elsewhere;
    auto theirs = open_session(second_computer(elsewhere));
    ASSERT_TRUE(theirs && theirs->sync());
    const auto top = child(*theirs, root, "iCloud Ridez");
    ASSERT_TRUE(top);
    EXPECT_TRUE(at(*theirs, *top, {"Docs", "a.txt"}));
    EXPECT_TRUE(at(*theirs, *top, {"Old", "Empty"}));
    const auto talk = at(*theirs, *top, {"Talk.key"});
    ASSERT_TRUE(talk);
    EXPECT_FALSE(theirs->local(*talk).value().folder);  // the package as one file
    EXPECT_TRUE(at(*theirs, *top, {"Pages", "b.pages"}));
    EXPECT_FALSE(child(*theirs, *top, "Sync"));
    EXPECT_FALSE(at(*theirs, root, {"Pages", "b.pages"}));

    m->persist();  // as the wind-down does
    m.reset();
    EXPECT_EQ(open()->status().phase, "done");
}

TEST_F(Move, AMoveStartedAgainFindsTwinsAndSendsNothing) {
    const fs::path own = make_tree();
    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own));
    run_to(m, "done");
    m->forget();
    EXPECT_EQ(m->status().phase, "none");
    (void)read_log();
    ASSERT_TRUE(scan_and_start(m, own));
    const auto sent = run_to(m, "done");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().totals.copied, 3u);
    for (const auto& seen : read_log()) EXPECT_EQ(seen.path.find("upload"), std::string::npos) << seen.path;
}

TEST_F(Move, AnUploadAnswered503WaitsAndGoesOnLater) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    write_text(own / "a.txt", "alpha");
    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own, 1));
    test_switch("/test/faults", json{{"path", "/v1/uploads"}, {"status", 503}, {"count", 1000}});
    const auto waiting = run_to(m, "waiting");
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting.back().message, std::string(i18n::t("icloud.offline")));
    EXPECT_FALSE(waiting.back().current);
    {
        std::lock_guard g(m->plan_m);
        EXPECT_EQ(m->plan.items.at(0).attempts, 0u);
    }
    test_switch("/test/faults", json{{"clear", true}});
    const auto done = run_to(m, "done");
    EXPECT_EQ(done.back().totals.copied, 1u);
}

TEST_F(Move, DriveFoldersAreFoundOrMadeOnceAndATrashedOneIsNotUsed) {
    auto existing = session->create_folder(root, "icloud RIDEZ");
    ASSERT_TRUE(existing);
    auto m = open();
    icloud::state::PlannedRoot own{"com~apple~CloudDocs", "iCloud Ridez", provider.path, {}};
    {
        std::lock_guard g(m->plan_m);
        m->plan.roots = {own};
    }
    namespace step = icloud::step;
    EXPECT_EQ(step::folder_for(*m, 0, own, "").value(), *existing);  // reused, case folded

    // Two steps at once for one new folder: one folder is made.
    std::optional<core::Id> one, two;
    {
        std::jthread a([&] { one = step::folder_for(*m, 0, own, "New/Deep").value(); });
        std::jthread b([&] { two = step::folder_for(*m, 0, own, "New/Deep").value(); });
    }
    EXPECT_EQ(one, two);
    const auto made = session->with_index([&](index::Index& index) {
        std::size_t n = 0;
        for (const auto& c : index.children(*existing)) n += c.metadata.name == "New" ? 1 : 0;
        return n;
    });
    EXPECT_EQ(made.value(), 1u);
    EXPECT_EQ(step::folder_for(*m, 0, own, "New//Deep").value(), *one);

    // A remembered folder in the trash gives way to a new one.
    const auto first = step::folder_for(*m, 0, own, "Docs").value();
    ASSERT_TRUE(session->move_to_trash(first));
    const auto second = step::folder_for(*m, 0, own, "Docs").value();
    EXPECT_NE(second, first);
    std::lock_guard g(m->plan_m);
    EXPECT_EQ(m->plan.folders.at(icloud::state::folder_key(0, "Docs")), second);
}

}  // namespace
}  // namespace integration::icloud_move_test_unit
