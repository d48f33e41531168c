/*
 * Runs single steps of the mover and checks what each leaves in the plan. The fixture gives a
 * session, a cloud folder on disk and a transport that answers each request it handles with one
 * status the test picks, and counts them. Its method one copies item and root out of the plan,
 * runs step::one on another thread under step_driven, and the test then reads the item back for
 * state, attempts and retry time. Further tests cover twins on the server, a stop during a
 * bring-down, when the plan is written, and folders read only on their step.
 */
#include "icloud/step.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "desktop/support/cloud_folder.hpp"
#include "desktop/support/session_world.hpp"
#include "i18n/i18n.hpp"
#include "upload/records.hpp"

namespace step_test_unit {

namespace fs = std::filesystem;
namespace icloud = ridez_desktop::icloud;
namespace scan = ridez_desktop::icloud::scan;
namespace state = ridez_desktop::icloud::state;
namespace step = ridez_desktop::icloud::step;
namespace core = kovra_ridez_core;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::CloudFolder;
using ridez_desktop::testing::TreeWorld;

// Runs the step as a job of the clock and moves the fake clock only when no
// job is at work and a sleep stays parked for a while: a job the step waits
// for under a limit ends however long it takes on a busy machine, while a
// back-off, or a job that itself waits on the clock, lets the time move.
template <class F>
auto step_driven(ridez_desktop::lanes::FakeClock& clock, F task) {
    // Registered before the other thread starts, so the clock knows of the job from the beginning.
    // It is also declared before the future, whose end waits for the task, and so outlives it.
    const ridez_desktop::lanes::ClockJob working(clock);
    auto result = std::async(std::launch::async, [&clock, job = working.id(), task = std::move(task)]() mutable {
        const ridez_desktop::lanes::Carrying carrying(&clock, job);
        return task();
    });
    std::uint64_t seen = 0;
    int still = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > guard) {
            ADD_FAILURE() << "the step still runs";
            break;
        }
        const bool idle = clock.jobs_at_work() == 0;
        // Zero stands for nothing to move to: a job is at work or no one sleeps.
        const std::uint64_t next = idle && clock.sleepers() > 0 ? clock.next_deadline() : 0;
        // Counts polls that saw the same deadline. The first sight gives 0 and four more give 4,
        // so the clock moves at the fifth poll, after about 20 ms of quiet; another deadline or a
        // job at work starts the count over.
        still = next != 0 && next == seen ? still + 1 : 0;
        seen = next;
        if (still >= 4) {
            clock.advance_to_next();
            still = 0;
        }
    }
    return result.get();
}

// A file node named `name` whose metadata carries `hash`.
core::feed::RemoteNode step_file(const TreeWorld& world, std::uint32_t n, std::uint32_t parent,
                                 const std::string& name, const core::prim::Digest& hash) {
    auto r = world.file(n, parent);
    auto m = TreeWorld::metadata(n, false);
    m.name = name;
    m.hash = hash;
    // Name and hash live inside the sealed metadata, so it is sealed again under the node's own
    // key, id and version.
    r.metadata = *core::meta::seal(TreeWorld::key_of(r.id), r.id, r.meta_version, m);
    return r;
}

// The system's disk, except that one folder cannot be listed.
class StepUnlisted final : public scan::read::Disk {
  public:
    explicit StepUnlisted(fs::path dir) : dir_(std::move(dir)) {}
    std::expected<std::vector<std::string>, std::error_code> list(const fs::path& dir) override {
        // Compared by spelling after dots are resolved, so a/./Far matches a/Far; links are not
        // followed.
        if (dir.lexically_normal() == dir_.lexically_normal())
            return std::unexpected(std::make_error_code(std::errc::io_error));
        return system_.list(dir);
    }
    // The unlisted folder still answers here, so it is seen to exist and only its listing fails.
    std::expected<struct stat, std::error_code> stat(const fs::path& path) override {
        return system_.stat(path);
    }
    std::expected<core::Bytes, std::error_code> read(const fs::path& path,
                                                     std::uint64_t limit) override {
        return system_.read(path, limit);
    }
    scan::read::PackageFacts package(const fs::path& dir, const struct stat& meta,
                                     ridez_desktop::cloud::CloudFiles& cloud) override {
        return system_.package(dir, meta, cloud);
    }

  private:
    fs::path dir_;
    scan::read::SystemDisk system_;
};

class StepTest : public ridez_desktop::testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        root = data / "root";
        fs::create_directories(root);
        cloud = std::make_shared<CloudFolder>(data / "aside", clock);
        // The status is read at each request, so a test may set it at any time before its step.
        // Both values are atomic because a request can arrive on the step's thread.
        transport->on_ridez([this](const ridez_desktop::net::HttpRequest&) {
            requests += 1;
            return Answer::of(answer.load());
        });
    }
    // A mover whose plan has one root with a remembered top folder (node 1).
    icloud::Mover::Shared open(
        std::vector<scan::Item> items,
        std::shared_ptr<scan::read::Disk> disk = std::make_shared<scan::read::SystemDisk>()) {
        auto m = icloud::Mover::open_with(s, cloud, std::move(disk), {30'000, 15'000},
                                          {120'000, 30'000});
        scan::Scanned found;
        found.items = std::move(items);
        EXPECT_TRUE(m->start({{scan::Root{"com~apple~CloudDocs", "iCloud Ridez", root}, found}}));
        std::lock_guard g(m->plan_m);
        // Ties the root's own folder, under the key of root 0 and an empty path, to node 1. Each
        // test puts that folder into the world with start before it opens the mover.
        m->plan.folders[state::folder_key(0, "")] = TreeWorld::id(1);
        return m;
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(root / name, std::ios::binary) << text;
    }
    // Gives a copy made under the lock, so a test can look at it while the plan moves on.
    state::PlannedItem item(const icloud::Mover::Shared& m, std::size_t i) {
        std::lock_guard g(m->plan_m);
        return m->plan.items[i];
    }
    state::PlannedRoot planned_root(const icloud::Mover::Shared& m) {
        std::lock_guard g(m->plan_m);
        return m->plan.roots[0];
    }
    step::Stepped one(const icloud::Mover::Shared& m, std::size_t i) {
        // Both helpers let go of plan_m before step::one is called, so the step does not start
        // under a lock held by its caller.
        return step_driven(*clock, [&] { return step::one(m, i, item(m, i), planned_root(m)); });
    }

    fs::path root;
    std::shared_ptr<CloudFolder> cloud;
    std::atomic<int> requests{0};
    std::atomic<std::uint16_t> answer{503};
};

TEST_F(StepTest, AnUploadAnswered503WaitsAMinuteWithoutCountingAnAttempt) {
    start({world.folder(1, std::nullopt)});
    write("a.txt", "hello");
    auto m = open({{.rel = "a.txt", .size = 5}});
    const std::uint64_t began = clock->now_ms();
    const auto stepped = one(m, 0);
    EXPECT_EQ(stepped,
              (step::Stepped{std::string(ridez_desktop::i18n::t("icloud.offline")), "waiting"}));
    const auto after = item(m, 0);
    EXPECT_EQ(after.retry_at, began + 60'000);
    // The server being out of reach is not held against the item: no attempt, no error, only a
    // later time. The outcome of the step carries the message instead.
    EXPECT_EQ(after.attempts, 0u);
    EXPECT_EQ(after.state, state::ItemState::Waiting);
    EXPECT_FALSE(after.error);
    EXPECT_GT(requests.load(), 0);
}

TEST_F(StepTest, AnUploadAnswered409CountsOneAttempt) {
    start({world.folder(1, std::nullopt)});
    write("a.txt", "hello");
    answer = 409;
    auto m = open({{.rel = "a.txt", .size = 5}});
    // A refusal concerns this one item, so the step's outcome is empty and the failure is written
    // to the item, with the first back-off of 30 seconds.
    EXPECT_EQ(one(m, 0), step::Stepped{});
    const auto after = item(m, 0);
    EXPECT_EQ(after.attempts, 1u);
    EXPECT_EQ(after.state, state::ItemState::Waiting);
    EXPECT_TRUE(after.error);
    EXPECT_EQ(after.retry_at, clock->now_ms() + 30'000);
}

TEST_F(StepTest, AFileOfTheSameNameAndContentIsATwinAndNothingIsSent) {
    // Written before start, because the hash of the file goes into the nodes of the world.
    write("Notes.txt", "the same bytes");
    const auto hash = *ridez_desktop::upload::sha256_of(root / "Notes.txt");
    auto other = hash;
    // One flipped bit is enough for a hash that surely differs. The third flips another byte, so
    // all three differ from each other.
    other[0] ^= 1;
    auto third = hash;
    third[1] ^= 1;
    start({world.folder(1, std::nullopt), step_file(world, 2, 1, "notes.TXT", hash),
           step_file(world, 3, 1, "Other.txt", hash), step_file(world, 4, 1, "Notes.txt", other),
           step_file(world, 5, 1, "NOTES (2).txt", third),
           step_file(world, 6, 1, "Solo (2).txt", third)});
    auto m = open({{.rel = "Notes.txt", .size = 0}, {.rel = "Else.txt", .size = 3}});

    // Folded name and equal hash; a differing hash or name is no twin.
    EXPECT_EQ(step::twin(*m, TreeWorld::id(1), "NOTES.txt", hash).value(), TreeWorld::id(2));
    EXPECT_EQ(step::twin(*m, TreeWorld::id(1), "Notes.txt", other).value(), TreeWorld::id(4));
    EXPECT_EQ(step::twin(*m, TreeWorld::id(1), "Else.txt", hash).value(), std::nullopt);
    // The name numbered, as a clashing name goes up, while the name itself
    // is taken; a numbered name beside a free one is some other file.
    EXPECT_EQ(step::twin(*m, TreeWorld::id(1), "notes.txt", third).value(), TreeWorld::id(5));
    // Node 6 has the hash and a numbered name, but no Solo.txt stands beside it.
    EXPECT_EQ(step::twin(*m, TreeWorld::id(1), "Solo.txt", third).value(), std::nullopt);

    EXPECT_EQ(one(m, 0), step::Stepped{});
    EXPECT_EQ(requests.load(), 0);
    const auto after = item(m, 0);
    EXPECT_EQ(after.state, state::ItemState::Copied);
    EXPECT_EQ(after.node, TreeWorld::id(2));
    EXPECT_EQ(after.size, 14u);  // measured, the plan knew none
}

TEST_F(StepTest, AStubIsBroughtDownAndHandedBackEvenWhenTheUploadFails) {
    start({world.folder(1, std::nullopt)});
    answer = 409;
    const fs::path file = root / "b.txt";
    cloud->stub(file, "bytes");
    auto m = open({{.rel = "b.txt", .size = 5, .cloud = true, .stub = CloudFolder::stub_of(file)}});
    EXPECT_EQ(one(m, 0), step::Stepped{});
    // Brought down once and handed back once, although the server refused the upload in between.
    EXPECT_EQ(cloud->fetched(), std::vector<fs::path>{file});
    EXPECT_EQ(cloud->released(), std::vector<fs::path>{file});
    // The placeholder is back and the bytes are gone from the disk, as before the step.
    EXPECT_TRUE(fs::exists(CloudFolder::stub_of(file)));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(item(m, 0).attempts, 1u);
    // No room stays promised after the failure, or later steps would find less than there is.
    EXPECT_EQ(s->room().promised(), 0u);
}

// A pause does not sit out a bring-down that hangs: the step stops waiting at
// once, records nothing and gives its room back; the fetch ends on its own.
TEST_F(StepTest, AStopEndsTheWaitForAHangingBringDownAndRecordsNothing) {
    start({world.folder(1, std::nullopt)});
    const fs::path file = root / "b.txt";
    cloud->stub(file, "bytes");
    cloud->fetch_as({.never = true});
    auto m = open({{.rel = "b.txt", .size = 5, .cloud = true, .stub = CloudFolder::stub_of(file)}});
    std::stop_source stop;
    // Started without step_driven, which would move the clock and let the fetch run into its
    // limit; here only the stop may end the wait.
    auto stepped = std::async(std::launch::async, [&] {
        return step::one(m, 0, item(m, 0), planned_root(m), stop.get_token());
    });
    // The fetch's sleep and the step's wait on it.
    EXPECT_TRUE(clock->wait_for_sleepers(2));
    stop.request_stop();
    // Noted and judged after the clock has moved: giving up here would leave the future waiting
    // for a step that might not end.
    const bool ended = stepped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The fetch runs into its limit either way, so a wait the stop missed ends.
    clock->advance(3'600'000);
    EXPECT_TRUE(ended) << "the stop did not end the wait";
    EXPECT_EQ(stepped.get(), step::Stepped{});
    EXPECT_EQ(item(m, 0).attempts, 0u);
    EXPECT_EQ(item(m, 0).state, state::ItemState::Waiting);
    EXPECT_FALSE(item(m, 0).error);
    EXPECT_EQ(s->room().promised(), 0u);
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(StepTest, ThePlanIsWrittenOnTheTenthOutcome) {
    start({world.folder(1, std::nullopt)});
    answer = 409;
    std::vector<scan::Item> items;
    for (int i = 0; i < 10; ++i) {
        write("f" + std::to_string(i), "x");
        items.push_back({.rel = "f" + std::to_string(i), .size = 1});
    }
    auto m = open(items);
    // Opening has left a plan file, so it is removed, and finding one later proves a new write.
    // The count of unsaved outcomes starts at zero for the same reason.
    fs::remove(m->file);
    m->unsaved = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        one(m, i);
        // Called after each step by the test itself, as no round is running here to do it.
        m->persisted();
        EXPECT_FALSE(fs::exists(m->file)) << i;
    }
    one(m, 9);
    m->persisted();
    EXPECT_TRUE(fs::exists(m->file));
    // A write sets the count back, so the next one is again a full number of outcomes away.
    EXPECT_EQ(m->unsaved.load(), 0u);
}

TEST_F(StepTest, ALongPlanIsWrittenOnceFor250ItemsOfOutcomes) {
    start({world.folder(1, std::nullopt)});
    answer = 409;
    // 5,000 items, all but the last 20 copied before: one write per 20 outcomes.
    std::vector<scan::Item> items(4'980, scan::Item{.rel = "earlier", .size = 1});
    for (int i = 0; i < 20; ++i) {
        write("f" + std::to_string(i), "x");
        items.push_back({.rel = "f" + std::to_string(i), .size = 1});
    }
    auto m = open(items);
    {
        std::lock_guard g(m->plan_m);
        // Marked straight in the plan without a step, since no file named earlier exists on disk.
        for (std::size_t i = 0; i < 4'980; ++i) m->plan.copied(i, TreeWorld::id(2));
    }
    fs::remove(m->file);
    m->unsaved = 0;
    // Nineteen outcomes stay unwritten and the twentieth writes: 5,000 / 250 = 20, where the short
    // plan above wrote at ten.
    for (std::size_t i = 4'980; i < 4'999; ++i) {
        one(m, i);
        m->persisted();
        EXPECT_FALSE(fs::exists(m->file)) << i;
    }
    one(m, 4'999);
    m->persisted();
    EXPECT_TRUE(fs::exists(m->file));
}

TEST_F(StepTest, ABackslashNameGoesUpUnderItsOwnNameAndIsRefused) {
    start({world.folder(1, std::nullopt)});
    fs::create_directories(root / "a");
    // A real file at a/b makes a mix-up visible: a step that took the backslash for a separator
    // would find this one and send it.
    write("a/b", "other file");
    write("a\\b", "its own");
    auto m = open({{.rel = "a\\b", .size = 7}});
    EXPECT_EQ(one(m, 0), step::Stepped{});
    const auto after = item(m, 0);
    EXPECT_EQ(after.state, state::ItemState::Failed);  // the safe-name rule, at once
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(StepTest, AnUnreadFolderThatStillCannotBeListedFailsAndIsTriedAgain) {
    start({world.folder(1, std::nullopt)});
    fs::create_directories(root / "Far");
    write("Far/c.txt", "c");
    auto m = open({{.rel = "Far", .unread = true}}, std::make_shared<StepUnlisted>(root / "Far"));
    EXPECT_EQ(one(m, 0), step::Stepped{});
    const auto after = item(m, 0);
    // Counted as an ordinary failure and tried again. Taking the folder for empty would settle it
    // as copied, and c.txt would never reach the plan.
    EXPECT_EQ(after.state, state::ItemState::Waiting);
    EXPECT_EQ(after.attempts, 1u);
    EXPECT_EQ(after.error, std::string(ridez_desktop::i18n::t("icloud.unreadable")));
    EXPECT_EQ(after.retry_at, clock->now_ms() + 30'000);
}

TEST_F(StepTest, AnUnreadFolderReadOnItsStepBringsItsFilesIntoThePlan) {
    start({world.folder(1, std::nullopt)});
    fs::create_directories(root / "Far/In");
    write("Far/In/c.txt", "c");
    auto m = open({{.rel = "Far", .unread = true}});
    EXPECT_EQ(one(m, 0), step::Stepped{});
    // Taken only after the step has returned, since item and planned_root, which one calls, lock
    // plan_m themselves.
    std::lock_guard g(m->plan_m);
    ASSERT_EQ(m->plan.items.size(), 2u);
    // The folder keeps its place and the file is appended, so indexes handed out earlier stay
    // right. The new path starts at the root, not at Far.
    EXPECT_EQ(m->plan.items[0].state, state::ItemState::Copied);
    EXPECT_EQ(m->plan.items[1].rel, "Far/In/c.txt");
}

}  // namespace step_test_unit
