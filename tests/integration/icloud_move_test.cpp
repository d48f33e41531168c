#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "cloud/cloud.hpp"
#include "desktop/icloud/disk_fake.hpp"
#include "desktop/lanes/eventually.hpp"
#include "desktop/support/cloud_folder.hpp"
#include "changes/names.hpp"
#include "i18n/i18n.hpp"
#include "icloud/mover.hpp"
#include "icloud/run.hpp"
#include "icloud/step.hpp"
#include "integration/fixture.hpp"
#include "session/session.hpp"
#include "upload/engine.hpp"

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
    // The names of a folder's children outside the trash, each with how
    // often it occurs.
    static std::map<std::string, int> names_in(RidezSession& s, const core::Id& folder) {
        std::map<std::string, int> out;
        const auto children =
            s.with_index([&](index::Index& index) { return index.children(folder); }).value();
        for (const auto& c : children)
            if (!c.trashed) out[c.metadata.name] += 1;
        return out;
    }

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

// Names equal after folding clash in the drive: the second of each goes up
// numbered, as the upload queue numbers it, beside the first. A move started
// again finds each under its name and sends nothing.
TEST_F(Move, ClashingNamesLandNumberedBesideEachOtherAndAreFoundAgain) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    const std::string nfc = "caf\u00e9.txt";
    const std::string nfd = "cafe\u0301.txt";
    const std::map<std::string, std::string> files{
        {"Photos/x.txt", "upper folder"}, {"photos/x.txt", "lower folder"},
        {"Report.txt", "upper"},          {"report.txt", "lower"},
        {nfc, "composed"},                {nfd, "decomposed"},
        {"same.txt", "twins"},            {"SAME.txt", "twins"},
    };
    for (const auto& [rel, text] : files) write_text(own / rel, text);
    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own, 1));
    const auto done = run_to(m, "done");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().totals.copied, files.size());
    EXPECT_EQ(done.back().totals.failed, 0u);

    auto [theirs, top] = elsewhere();
    ASSERT_TRUE(theirs && top);
    // The folded name of each node with its size; names clash only once folded.
    std::map<std::string, std::string> inside;
    for (const auto& [name, n] : names_in(*theirs, *top)) {
        EXPECT_EQ(n, 1) << name;
        const auto node = theirs->local(*child(*theirs, *top, name)).value();
        inside[core::changes::names::fold(name)] = node.folder ? "folder" : std::to_string(node.metadata.size);
    }
    // Composed and decomposed, of 8 and 10 bytes, may go up in either order.
    std::set<std::string> accented{inside["caf\u00e9.txt"], inside["caf\u00e9 (2).txt"]};
    EXPECT_EQ(accented, (std::set<std::string>{"8", "10"}));
    inside.erase("caf\u00e9.txt");
    inside.erase("caf\u00e9 (2).txt");
    // Two files of one name and the same content are one node.
    EXPECT_EQ(inside, (std::map<std::string, std::string>{
                          {"photos", "folder"}, {"report.txt", "5"}, {"report (2).txt", "5"}, {"same.txt", "5"}}));
    const auto photos = child(*theirs, *top, "Photos") ? child(*theirs, *top, "Photos") : child(*theirs, *top, "photos");
    ASSERT_TRUE(photos);
    std::set<std::string> in_photos;
    for (const auto& [name, n] : names_in(*theirs, *photos)) in_photos.insert(name);
    EXPECT_EQ(in_photos, (std::set<std::string>{"x.txt", "x (2).txt"}));

    m->forget();
    (void)read_log();
    ASSERT_TRUE(scan_and_start(m, own, 1));
    const auto again = run_to(m, "done");
    EXPECT_EQ(again.back().totals.copied, files.size());
    for (const auto& seen : read_log()) EXPECT_EQ(seen.path.find("upload"), std::string::npos) << seen.path;
}

// A name that clashes goes up numbered, and that numbered name may be the
// own name of another file of the folder, moving in a lane beside it: with
// every lane busy, every name of the folder stays distinct once folded, and
// every file lands once. Run over and over, each run into a fresh drive folder.
TEST_F(Move, NumberedNamesNeverClashWithOwnNamesOfFilesMovedAtTheSameTime) {
    namespace names = core::changes::names;
    const fs::path own = provider.path / "com~apple~CloudDocs";
    // Contents of distinct sizes, so each file is known by its size in the drive.
    const std::vector<std::pair<std::string, std::string>> files{
        {"Photo.jpg", "1"},
        {"photo.JPG", "22"},
        {"Photo (2).jpg", "333"},
        {"PHOTO.jpg", "4444"},
        {"Photo (3).jpg", "55555"},
        {"Caf\u00e9.txt", "666666"},
        {"Cafe\u0301.txt", "7777777"},
    };
    ASSERT_GT(files.size(), icloud::lanes_width);
    std::multiset<std::string> sizes;
    for (const auto& [rel, text] : files) {
        write_text(own / rel, text);
        sizes.insert(std::to_string(text.size()));
    }
    auto m = open();
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(scan_and_start(m, own, 1));
        const auto done = run_to(m, "done");
        ASSERT_FALSE(done.empty());
        ASSERT_EQ(done.back().totals.copied, files.size());
        const auto top = child(*session, root, "iCloud Ridez");
        ASSERT_TRUE(top);
        std::map<std::string, std::vector<std::string>> folded;
        std::multiset<std::string> landed;
        const auto children =
            session->with_index([&](index::Index& index) { return index.children(*top); }).value();
        for (const auto& c : children) {
            if (c.trashed) continue;
            folded[names::fold(c.metadata.name)].push_back(c.metadata.name);
            landed.insert(std::to_string(c.metadata.size));
        }
        for (const auto& [key, spelled] : folded)
            EXPECT_EQ(spelled.size(), 1u)
                << "clashing names: " << ::testing::PrintToString(spelled);
        EXPECT_EQ(landed, sizes);
        // The next run lands in a new folder; the trashed one is not used again.
        ASSERT_TRUE(session->move_to_trash(*top));
        m->forget();
    }
}

// The move killed at random moments, once while the server still held an
// upload's completion that it then made, and each time started again as the
// program starts it: the catch-up of the change feed running, slowly. Every
// file lands once.
TEST_F(Move, KilledAtRandomMomentsAndRestartedEveryFileLandsOnce) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    constexpr int count = 40;
    for (int i = 0; i < count; ++i)
        write_text(own / ("f" + std::to_string(i) + ".txt"), "file number " + std::to_string(i));
    {
        auto m = open();
        ASSERT_TRUE(scan_and_start(m, own, 1));
    }
    // A restart as the program's: a new session from the disk, its catch-up
    // of the feed beside the move, which waits for it.
    const auto restart = [&]() -> pid_t {
        // A child forked during a background index write would find its lock held.
        session->index_settled();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid != 0) return pid;
        transport = net::SystemTransport::create().value();
        auto own_session = open_session(restore(here));
        if (!own_session) _exit(2);
        std::promise<void> caught;
        std::shared_future<void> caught_up = caught.get_future().share();
        std::jthread feed([&] {
            (void)own_session->sync();
            caught.set_value();
        });
        auto m = icloud::Mover::open_with(own_session, cloud, disk, {30'000, 15'000}, {120'000, 30'000});
        icloud::run(m, [](icloud::Status) {}, {}, icloud::step::one,
                    [&](std::stop_token) { caught_up.wait(); });
        _exit(3);
    };
    const auto end = [&](pid_t pid) {
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    };
    const auto slow_feed = [&] {
        test_switch("/test/faults", json{{"path", "/v1/changes"}, {"status", 0}, {"stallMs", 400}, {"count", 1}});
    };

    // The fifth completion is held; the server makes its node after the kill.
    test_switch("/test/faults",
                json{{"path", "/complete"}, {"pathEnds", true}, {"status", 0}, {"stallMs", 600000}, {"pass", 4}});
    slow_feed();
    pid_t pid = restart();
    ASSERT_GT(pid, 0);
    const bool held = ridez_desktop::testing::eventually([&] { return stalled() == 1; });
    end(pid);
    ASSERT_TRUE(held);
    test_switch("/test/faults", json{{"release", true}, {"clear", true}});
    wait_until_puts_settle();

    std::mt19937 random(std::random_device{}());
    for (int kills = 0; kills < 3; ++kills) {
        slow_feed();
        pid = restart();
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::uniform_int_distribution<int>(300, 2000)(random)));
        end(pid);
        test_switch("/test/faults", json{{"clear", true}});
        wait_until_puts_settle();
    }

    ASSERT_TRUE(session->sync());
    auto m = open();
    const auto done = run_to(m, "done");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().totals.copied, static_cast<std::uint64_t>(count));
    ASSERT_TRUE(session->sync());
    const auto top = child(*session, root, "iCloud Ridez");
    ASSERT_TRUE(top);
    std::map<std::string, int> want;
    for (int i = 0; i < count; ++i) want["f" + std::to_string(i) + ".txt"] = 1;
    EXPECT_EQ(names_in(*session, *top), want);
}

// The move killed while the server held the completions of six uploads,
// and started again at once, before the server made their nodes: each held
// upload goes on under its own ids, so every file lands once when the held
// completions go through after all.
TEST_F(Move, KilledWhileCompletionsAreHeldAndStartedAtOnceEveryFileLandsOnce) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    constexpr int count = 12;
    constexpr int held = 6;
    for (int i = 0; i < count; ++i)
        write_text(own / ("f" + std::to_string(i) + ".txt"), "file number " + std::to_string(i));
    {
        auto m = open();
        ASSERT_TRUE(scan_and_start(m, own, 1));
    }
    test_switch("/test/faults", json{{"path", "/complete"},
                                     {"pathEnds", true},
                                     {"status", 0},
                                     {"stallMs", 600000},
                                     {"count", held}});
    // A child forked during a background index write would find its lock held.
    session->index_settled();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        transport = net::SystemTransport::create().value();
        auto own_session = open_session(restore(here));
        if (!own_session) _exit(2);
        auto m =
            icloud::Mover::open_with(own_session, cloud, disk, {30'000, 15'000}, {120'000, 30'000});
        icloud::run(m, [](icloud::Status) {});
        _exit(3);
    }
    ASSERT_GT(pid, 0);
    const bool all_held = eventually([&] { return stalled() == held; });
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(all_held);

    ASSERT_TRUE(session->sync());
    auto m = open();
    const auto done = run_to(m, "done");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().totals.copied, static_cast<std::uint64_t>(count));

    (void)read_log();
    test_switch("/test/faults", json{{"release", true}});
    int answered = 0;
    EXPECT_TRUE(eventually([&] {
        for (const auto& seen : read_log()) answered += seen.path.ends_with("/complete");
        return answered >= held;
    }));
    ASSERT_TRUE(session->sync());
    const auto top = child(*session, root, "iCloud Ridez");
    ASSERT_TRUE(top);
    std::map<std::string, int> want;
    for (int i = 0; i < count; ++i) want["f" + std::to_string(i) + ".txt"] = 1;
    EXPECT_EQ(names_in(*session, *top), want);
}

// A completion the server carried out whose answer was lost: sent again, it
// hears "not open", the node it made is looked up, and the file lands once.
TEST_F(Move, ACompletionWhoseAnswerIsLostLandsTheFileOnce) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    write_text(own / "Docs/lost.pdf", "a pdf whose completion answer is lost");
    test_switch("/test/faults",
                json{{"path", "/complete"}, {"pathEnds", true}, {"method", "POST"}, {"lost", true}});
    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own, 1));
    const auto done = run_to(m, "done");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().totals.copied, 1u);
    EXPECT_EQ(done.back().totals.failed, 0u);
    ASSERT_TRUE(session->sync());
    const auto docs = at(*session, root, {"iCloud Ridez", "Docs"});
    ASSERT_TRUE(docs);
    EXPECT_EQ(names_in(*session, *docs), (std::map<std::string, int>{{"lost.pdf", 1}}));
}

// A completion that went through with its answer lost, and every resend
// refused for a while: the item waits with its upload. Meanwhile another file
// with the same bytes completes, so the content's latest node is that one.
// The next try asks its own node, and the file lands once, beside the other.
TEST_F(Move, ALostCompletionFindsItsOwnNodeAfterATwinCompleted) {
    const fs::path own = provider.path / "com~apple~CloudDocs";
    const std::string text = "a pdf whose twin completes while its answer is lost";
    write_text(own / "Docs/lost.pdf", text);
    test_switch("/test/faults",
                json{{"path", "/complete"}, {"pathEnds", true}, {"method", "POST"}, {"lost", true}});
    test_switch("/test/faults", json{{"path", "/complete"},
                                     {"pathEnds", true},
                                     {"method", "POST"},
                                     {"status", 503},
                                     {"count", 1'000'000}});
    auto m = open();
    ASSERT_TRUE(scan_and_start(m, own, 1));
    ASSERT_FALSE(run_to(m, "waiting").empty());
    test_switch("/test/faults", json{{"clear", true}});

    write_text(aside.path / "twin.pdf", text);
    upload::Options twin_options;
    auto twin = upload::upload_new(session, aside.path / "twin.pdf", root, nullptr, twin_options);
    ASSERT_TRUE(twin) << upload::explain(twin.error());
    (void)read_log();
    clock->sleep(icloud::step::offline_retry_ms, {});  // virtual time: the item is due again
    const auto done = run_to(m, "done");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().totals.copied, 1u);
    EXPECT_EQ(done.back().totals.failed, 0u);
    EXPECT_TRUE(logged("POST", "/v1/uploads").empty()) << "the file went up again";
    ASSERT_TRUE(session->sync());
    const auto docs = at(*session, root, {"iCloud Ridez", "Docs"});
    ASSERT_TRUE(docs);
    EXPECT_EQ(names_in(*session, *docs), (std::map<std::string, int>{{"lost.pdf", 1}}));
    EXPECT_EQ(names_in(*session, root)["twin.pdf"], 1);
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
    // The server answered: the words do not say it could not be reached.
    for (const std::string_view unreached : {"reach", "ulaşıl"})
        EXPECT_EQ(waiting.back().message->find(unreached), std::string::npos)
            << *waiting.back().message;
    EXPECT_FALSE(waiting.back().current);
    {
        std::lock_guard g(m->plan_m);
        EXPECT_EQ(m->plan.items.at(0).attempts, 0u);
    }
    test_switch("/test/faults", json{{"clear", true}});
    const auto done = run_to(m, "done");
    EXPECT_EQ(done.back().totals.copied, 1u);
}

// A run killed while the server holds a file's completion, which then goes
// through: the next run asks the node for its version before sending the
// file again. While that request fails, with 500 or with an answer cut short, the
// item waits as after any server error, counting no attempt; then the node is
// found and the file is not sent a second time.
class MoveLookupFailing : public Move, public ::testing::WithParamInterface<bool> {};

TEST_P(MoveLookupFailing, AnItemSentUnheardWaitsForTheLookUpInsteadOfGoingUpTwice) {
    const bool cut = GetParam();
    const fs::path own = provider.path / "com~apple~CloudDocs";
    write_text(own / "a.txt", "alpha");
    {
        auto m = open();
        ASSERT_TRUE(scan_and_start(m, own, 1));
    }
    test_switch("/test/faults", json{{"path", "/complete"},
                                     {"pathEnds", true},
                                     {"status", 0},
                                     {"stallMs", 600000}});
    // A child forked during a background index write would find its lock held.
    session->index_settled();
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        transport = net::SystemTransport::create().value();
        auto own_session = open_session(restore(here));
        if (!own_session) _exit(2);
        auto m = icloud::Mover::open_with(own_session, cloud, disk, {30'000, 15'000},
                                          {120'000, 30'000});
        icloud::run(m, [](icloud::Status) {});
        _exit(3);
    }
    const bool held = eventually([&] { return stalled() == 1; });
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(held) << "the child ended with " << status;
    // The folders the killed run made, not the file it sent.
    ASSERT_TRUE(session->sync());
    test_switch("/test/faults", json{{"release", true}, {"clear", true}});
    const auto completed = [&] {
        const json report = post("/test/upload-report", json::object());
        for (const auto& u : report.at("uploads"))
            if (u.value("completed", false)) return true;
        return false;
    };
    ASSERT_TRUE(eventually(completed));

    json failing{{"path", "/versions"}, {"pathEnds", true}, {"method", "GET"}, {"count", 1'000'000}};
    if (cut)
        failing["cut"] = true;
    else
        failing["status"] = 500;
    test_switch("/test/faults", failing);
    read_log();
    auto m = open();
    const auto waiting = run_to(m, "waiting");
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting.back().message, std::string(i18n::t("icloud.offline")));
    {
        std::lock_guard g(m->plan_m);
        EXPECT_EQ(m->plan.items.at(0).state, icloud::state::ItemState::Waiting);
        EXPECT_EQ(m->plan.items.at(0).attempts, 0u);
    }
    test_switch("/test/faults", json{{"clear", true}});
    clock->sleep(icloud::step::offline_retry_ms, {});  // virtual time: the item is due again
    const auto done = run_to(m, "done");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().totals.copied, 1u);
    EXPECT_TRUE(logged("POST", "/v1/uploads").empty()) << "the file went up again";
    ASSERT_TRUE(session->sync());
    const auto top = child(*session, root, "iCloud Ridez");
    ASSERT_TRUE(top);
    EXPECT_EQ(names_in(*session, *top), (std::map<std::string, int>{{"a.txt", 1}}));
}

INSTANTIATE_TEST_SUITE_P(Answers, MoveLookupFailing, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "CutShort" : "Failing");
                         });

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
