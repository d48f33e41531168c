#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "cloud/cloud.hpp"
#include "desktop/icloud/disk_fake.hpp"
#include "desktop/lanes/eventually.hpp"
#include "desktop/support/cloud_folder.hpp"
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
using ridez_desktop::testing::CloudFolder;
using ridez_desktop::testing::eventually;
using ridez_desktop::testing::HangingDisk;
using session::RidezSession;

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A placeholder's property list recording `size` bytes.
std::string size_plist(std::uint64_t size) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>NSURLFileSizeKey</key><integer>" +
           std::to_string(size) + "</integer></dict></plist>\n";
}

// The provider's folder as the reader sees it: listing a folder that is
// still in the cloud brings its entries down first, as the system does;
// listings of chosen folders hang until released.
class ProviderDisk final : public scan::read::Disk {
  public:
    ProviderDisk(std::shared_ptr<CloudFolder> cloud, std::shared_ptr<HangingDisk> disk)
        : cloud_(std::move(cloud)), disk_(std::move(disk)) {}
    std::expected<std::vector<std::string>, std::error_code> list(const fs::path& dir) override {
        if (cloud_->placeholder(dir)) (void)cloud_->fetch(dir, std::chrono::minutes(2));
        return disk_->list(dir);
    }
    std::expected<struct stat, std::error_code> stat(const fs::path& path) override {
        return disk_->stat(path);
    }
    std::expected<core::Bytes, std::error_code> read(const fs::path& path,
                                                     std::uint64_t limit) override {
        return disk_->read(path, limit);
    }
    scan::read::PackageFacts package(const fs::path& dir, const struct stat& meta,
                                     ridez_desktop::cloud::CloudFiles& cloud) override {
        return disk_->package(dir, meta, cloud);
    }

  private:
    std::shared_ptr<CloudFolder> cloud_;
    std::shared_ptr<HangingDisk> disk_;
};

// The mover's run loop on a thread of its own, keeping every status it sent.
class Loop {
  public:
    explicit Loop(icloud::Mover::Shared m) : m_(std::move(m)) {
        thread_ = std::jthread([this](std::stop_token stop) {
            icloud::run(m_,
                        [this](icloud::Status st) {
                            const bool settled = !icloud::step::missing_folder(*m_);
                            std::lock_guard g(em_);
                            sent_.emplace_back(std::move(st), settled);
                            cv_.notify_all();
                        },
                        stop);
        });
    }
    ~Loop() {
        thread_.request_stop();
        m_->wake.notify_one();
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Waits for a status showing `phase` sent after the `from`th, with every
    // folder made; false when none comes.
    bool until(std::string_view phase, std::size_t from = 0) {
        std::unique_lock lock(em_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (std::size_t i = from; i < sent_.size(); ++i)
                if (sent_[i].first.phase == phase && sent_[i].second) return true;
            return false;
        });
    }
    std::vector<icloud::Status> sent() {
        std::lock_guard g(em_);
        std::vector<icloud::Status> out;
        for (const auto& [st, settled] : sent_) out.push_back(st);
        return out;
    }

  private:
    icloud::Mover::Shared m_;
    std::mutex em_;
    std::condition_variable cv_;
    std::vector<std::pair<icloud::Status, bool>> sent_;
    std::jthread thread_;  // last: it ends before the rest goes
};

class Move : public InDrive {
  protected:
    ~Move() override { hanging->release(); }

    icloud::Mover::Shared open(icloud::Waits scan_waits = {30'000, 15'000}) {
        return icloud::Mover::open_with(session, cloud, disk, scan_waits, {120'000, 30'000});
    }
    // Runs the loop until it shows `phase` with every folder made; gives every
    // status it sent.
    std::vector<icloud::Status> run_to(const icloud::Mover::Shared& m, std::string_view phase) {
        Loop loop(m);
        const bool reached = loop.until(phase);
        auto sent = loop.sent();
        std::string seen;
        for (const auto& st : sent) seen += std::string(st.phase) + " " + st.message.value_or("") + "; ";
        EXPECT_TRUE(reached) << "no " << phase << ", only " << seen << "now " << icloud::to_json(m->status());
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
    // The drive as another computer of the account finds it, below "iCloud Ridez".
    std::pair<std::shared_ptr<RidezSession>, std::optional<core::Id>> elsewhere() {
        auto theirs = open_session(second_computer(other));
        EXPECT_TRUE(theirs && theirs->sync());
        if (!theirs) return {nullptr, std::nullopt};
        auto top = child(*theirs, root, "iCloud Ridez");
        return {theirs, top};
    }

    // The provider's own root and an app root; gives the own root. Besides
    // plain files: an empty folder, a package, a file waiting in the cloud
    // behind its placeholder, a folder still in the cloud and a sync folder.
    fs::path make_tree() {
        const fs::path own = provider.path / "com~apple~CloudDocs";
        write_text(own / "Docs/a.txt", "alpha");
        fs::create_directories(own / "Old/Empty");
        write_text(own / "Talk.key/Index.zip", "slides");
        write_text(own / "Talk.key/Data/pic.png", "png");
        write_text(own / "Sync/kept.txt", "not moved");
        cloud->stub(own / "Docs/s.txt", "stub bytes", size_plist(10));
        write_text(own / "Later/c.txt", "gamma");
        EXPECT_TRUE(cloud->evict(own / "Later"));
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
    // Requests of `method` and `path` in the server's log since the last read.
    std::vector<Seen> logged(std::string_view method, std::string_view path) {
        std::vector<Seen> out;
        for (auto& seen : read_log())
            if (seen.method == method && seen.path == path) out.push_back(std::move(seen));
        return out;
    }
    int stalled() { return post("/test/stalled", json::object()).value("stalled", 0); }

    TempDir provider;
    TempDir aside;
    Computer other;
    std::shared_ptr<CloudFolder> cloud = std::make_shared<CloudFolder>(aside.path / "aside", clock);
    std::shared_ptr<HangingDisk> hanging = std::make_shared<HangingDisk>();
    std::shared_ptr<ProviderDisk> disk = std::make_shared<ProviderDisk>(cloud, hanging);
};

TEST_F(Move, AScannedMoveRunsToDoneAnotherComputerFindsItAndARestartShowsDone) {
    const fs::path own = make_tree();
    // A drive folder of the app root's name elsewhere does not take its files.
    ASSERT_TRUE(session->create_folder(root, "Pages"));

    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own));
    const auto sent = run_to(m, "done");
    ASSERT_FALSE(sent.empty());
    // a.txt, s.txt, the package, c.txt once its folder was read, b.pages
    EXPECT_EQ(sent.back().totals.files, 5u);
    EXPECT_EQ(sent.back().totals.copied, 5u);
    EXPECT_EQ(sent.back().totals.failed, 0u);
    EXPECT_EQ(sent.back().totals.copied_bytes, sent.back().totals.bytes);

    // The stub's file was brought down and given back.
    const fs::path stubbed = own / "Docs/s.txt";
    EXPECT_EQ(cloud->released(), std::vector<fs::path>{stubbed});
    EXPECT_TRUE(fs::exists(CloudFolder::stub_of(stubbed)));
    EXPECT_FALSE(fs::exists(stubbed));

    auto [theirs, top] = elsewhere();
    ASSERT_TRUE(theirs && top);
    EXPECT_TRUE(at(*theirs, *top, {"Docs", "a.txt"}));
    const auto s = at(*theirs, *top, {"Docs", "s.txt"});
    ASSERT_TRUE(s);
    EXPECT_EQ(theirs->local(*s).value().metadata.size, 10u);
    EXPECT_TRUE(at(*theirs, *top, {"Later", "c.txt"}));
    EXPECT_TRUE(at(*theirs, *top, {"Old", "Empty"}));
    const auto talk = at(*theirs, *top, {"Talk.key"});
    ASSERT_TRUE(talk);
    EXPECT_FALSE(theirs->local(*talk).value().folder);  // the package as one file
    EXPECT_TRUE(at(*theirs, *top, {"Pages", "b.pages"}));
    EXPECT_FALSE(child(*theirs, *top, "Sync"));
    EXPECT_FALSE(at(*theirs, root, {"Pages", "b.pages"}));

    m->persist();  // as the wind-down does
    m.reset();
    const auto restarted = open()->status();
    EXPECT_EQ(restarted.phase, "done");
    EXPECT_EQ(restarted.totals, sent.back().totals);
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
    EXPECT_EQ(sent.back().totals.copied, 5u);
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

TEST_F(Move, AFolderTheDriveRefusesIsDroppedAndNotTriedAgain) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    fs::create_directories(own / "Refused");
    fs::create_directories(own / "Wanted");
    ASSERT_TRUE(session->create_folder(root, "iCloud Ridez"));
    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own, 1));
    (void)read_log();
    test_switch("/test/faults", json{{"path", "/v1/nodes"}, {"status", 400},
                                     {"error", "bad_request"}, {"count", 1}});
    run_to(m, "done");
    const auto made = logged("POST", "/v1/nodes");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].status, 400);  // "Refused", first in order
    EXPECT_LT(made[1].status, 300);
    {
        std::lock_guard g(m->plan_m);
        EXPECT_EQ(m->plan.roots.at(0).folders, std::vector<std::string>{"Wanted"});
    }
    m->wake.notify_one();
    run_to(m, "done");
    EXPECT_TRUE(logged("POST", "/v1/nodes").empty());

    auto [theirs, top] = elsewhere();
    ASSERT_TRUE(theirs && top);
    EXPECT_TRUE(child(*theirs, *top, "Wanted"));
    EXPECT_FALSE(child(*theirs, *top, "Refused"));
}

TEST_F(Move, ACutConnectionWaitsAndTheMoveGoesOnOnceItIsBack) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    write_text(own / "a.txt", "alpha");
    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own, 1));
    go_offline();
    const auto waiting = run_to(m, "waiting");
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting.back().message, std::string(i18n::t("icloud.offline")));
    EXPECT_FALSE(waiting.back().current);
    {
        std::lock_guard g(m->plan_m);
        EXPECT_EQ(m->plan.items.at(0).state, icloud::state::ItemState::Waiting);
        EXPECT_EQ(m->plan.items.at(0).attempts, 0u);
    }
    go_online();
    const auto done = run_to(m, "done");
    EXPECT_EQ(done.back().totals.copied, 1u);
    EXPECT_FALSE(done.back().message);
    auto [theirs, top] = elsewhere();
    ASSERT_TRUE(theirs && top);
    EXPECT_TRUE(at(*theirs, *top, {"a.txt"}));
}

TEST_F(Move, APauseMidRoundDropsTheStepsAndAResumeFinishesTheMove) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    for (int i = 0; i < 8; ++i) write_text(own / ("f" + std::to_string(i)), std::to_string(i));
    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own, 1));
    // Every upload hangs on the server until released.
    test_switch("/test/faults", json{{"path", "/v1/uploads"}, {"status", 0},
                                     {"stallMs", 60'000}, {"count", 1000}});
    Loop loop(m);
    ASSERT_TRUE(eventually([&] { return stalled() == 6; }));
    EXPECT_EQ(m->status().going, 6u);
    EXPECT_TRUE(loop.sent().empty());  // nothing while the round runs

    m->pause(true);
    ASSERT_TRUE(loop.until("paused"));
    const auto paused = loop.sent().back();
    EXPECT_EQ(paused.going, 0u);
    EXPECT_FALSE(paused.current);
    EXPECT_EQ(paused.totals.copied, 0u);
    {
        std::lock_guard g(m->plan_m);
        for (const auto& item : m->plan.items) {
            EXPECT_EQ(item.state, icloud::state::ItemState::Waiting) << item.rel;
            EXPECT_EQ(item.attempts, 0u) << item.rel;
        }
    }

    test_switch("/test/faults", json{{"clear", true}, {"release", true}});
    const std::size_t before = loop.sent().size();
    m->pause(false);
    ASSERT_TRUE(loop.until("done", before));
    EXPECT_EQ(loop.sent().back().totals.copied, 8u);
}

TEST_F(Move, LowSpaceReportedByTheProviderStopsTheMoveUntilThereIsRoom) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    fs::create_directories(own);
    cloud->stub(own / "s.txt", "stub bytes", size_plist(10));
    // Nine bytes short of the floor and the file.
    cloud->set_free_space(icloud::step::room_floor + 1);
    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own, 1));
    const auto stopped = run_to(m, "stopped");
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.back().message, std::string(i18n::t("icloud.low_space")));
    EXPECT_FALSE(stopped.back().current);
    EXPECT_EQ(stopped.back().going, 0u);
    EXPECT_TRUE(cloud->fetched().empty());

    cloud->set_free_space(icloud::step::room_floor + 10);
    const auto done = run_to(m, "done");
    EXPECT_EQ(done.back().totals.copied, 1u);
    EXPECT_EQ(cloud->fetched(), std::vector<fs::path>{own / "s.txt"});
}

TEST_F(Move, ARootWhoseListingTimedOutAtTheScanIsReadOnItsStep) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    write_text(own / "a.txt", "alpha");
    const fs::path app = provider.path / "iCloud~com~example~Pages/Documents";
    write_text(app / "b.pages", "pages");
    write_text(app / "Inner/c.pages", "inner");
    hanging->hang_list(app);
    auto m = open({300, 300});
    auto found = m->scan_with(scan::roots(provider.path), {}, std::make_shared<std::atomic<bool>>(false),
                              [](const scan::Counts&) {});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[1].second.items.empty());
    EXPECT_EQ(found[1].second.unreadable, std::vector<std::string>{""});
    hanging->release();
    ASSERT_TRUE(m->start(found));

    const auto done = run_to(m, "done");
    EXPECT_EQ(done.back().totals.files, 3u);
    EXPECT_EQ(done.back().totals.copied, 3u);
    auto [theirs, top] = elsewhere();
    ASSERT_TRUE(theirs && top);
    EXPECT_TRUE(at(*theirs, *top, {"a.txt"}));
    EXPECT_TRUE(at(*theirs, *top, {"Pages", "b.pages"}));
    EXPECT_TRUE(at(*theirs, *top, {"Pages", "Inner", "c.pages"}));
}

}  // namespace
}  // namespace integration::icloud_move_test_unit
