#include "icloud/mover.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "cbor.hpp"

#include "desktop/support/cloud_folder.hpp"
#include "desktop/support/session_world.hpp"

namespace mover_test_unit {

namespace fs = std::filesystem;
namespace icloud = ridez_desktop::icloud;
namespace scan = ridez_desktop::icloud::scan;
namespace state = ridez_desktop::icloud::state;
using ridez_desktop::testing::CloudFolder;

// Gives each test a started session and a cloud folder. Anything opened through `open` works on
// that same session, so a second call acts like a restart of the program.
class MoverTest : public ridez_desktop::testing::SessionWorld {
  protected:
    // The base goes first, because the cloud folder is built from its `data` and `clock`.
    void SetUp() override {
        SessionWorld::SetUp();
        start();
        cloud = std::make_shared<CloudFolder>(data / "aside", clock);
    }
    icloud::Mover::Shared open() {
        return icloud::Mover::open_with(s, cloud, std::make_shared<scan::read::SystemDisk>(),
                                        {30'000, 15'000}, {120'000, 30'000});
    }
    // Puts all items under one root, so an item's place in the list is also its index in the plan.
    static icloud::Scan found(std::vector<scan::Item> items, std::vector<std::string> folders = {}) {
        scan::Scanned s;
        s.items = std::move(items);
        s.folders = std::move(folders);
        return {{scan::Root{"com~apple~CloudDocs", "iCloud Ridez", "/r"}, std::move(s)}};
    }

    std::shared_ptr<CloudFolder> cloud;
};

// The JSON is compared as text, so the order of its fields is fixed here too.
TEST_F(MoverTest, ANewMoverShowsNothing) {
    auto m = open();
    EXPECT_EQ(icloud::to_json(m->status()),
              R"({"phase":"none","totals":{"files":0,"copied":0,"failed":0,"bytes":0,"copiedBytes":0},)"
              R"("current":null,"going":0,"message":null,"failures":[]})");
}

TEST_F(MoverTest, TotalsFailuresAndPhasesFollowThePlan) {
    auto m = open();
    ASSERT_TRUE(m->start(found({{.rel = "a", .size = 10}, {.rel = "b", .size = 20}, {.rel = "c", .size = 30}})));
    EXPECT_FALSE(m->start(found({})));  // a move is going on
    {
        // The lock covers only the direct changes to the plan and ends with the block, before the
        // mover's own methods are called again.
        std::lock_guard g(m->plan_m);
        m->plan.copied(0, state::Id{1});
        m->plan.failed(1, "gone", 0, true);
    }
    m->began(2, "c");
    const auto st = m->status();
    // Of 10 + 20 + 30 = 60 bytes only the copied item's 10 count as copied; the failed one adds to
    // failures but not to copied bytes.
    EXPECT_EQ(st.totals, (state::Totals{3, 1, 1, 60, 10}));
    EXPECT_EQ(st.phase, "running");
    EXPECT_EQ(st.failures, (std::vector<icloud::Failure>{{1, "b", "gone"}}));
    m->pause(true);
    EXPECT_EQ(m->status().phase, "paused");
    m->forget();  // unfinished: stays
    EXPECT_EQ(m->status().totals.files, 3u);
    {
        std::lock_guard g(m->plan_m);
        m->plan.copied(2, state::Id{2});
    }
    // Two copied and one failed leave nothing open, so the plan is done, although an item failed
    // and the pause was never lifted.
    EXPECT_EQ(m->status().phase, "done");
    m->forget();
    EXPECT_EQ(m->status().phase, "none");
}

// The mover remembers the items that are going, not just the last name: when 7 ends, the name
// falls back to 3. Ending without an index leaves none going here, yet the stored phase stays
// "running".
TEST_F(MoverTest, BeganAndEndedKeepTheLatestCurrentItem) {
    auto m = open();
    m->began(3, "three");
    m->began(7, "seven");
    EXPECT_EQ(m->stored.current, "seven");
    EXPECT_EQ(m->stored.going, 2u);
    m->ended(7);
    EXPECT_EQ(m->stored.current, "three");
    m->ended(std::nullopt);
    EXPECT_FALSE(m->stored.current);
    EXPECT_EQ(m->stored.going, 0u);
    EXPECT_EQ(m->stored.phase, "running");
}

TEST_F(MoverTest, ThePlanComesBackFromItsFileAndAnUnreadableFileStays) {
    auto m = open();
    ASSERT_TRUE(m->start(found({{.rel = "Docs/a.txt", .size = 1}}, {"Docs"})));
    ASSERT_TRUE(fs::exists(m->file));
    state::Plan kept;
    {
        std::lock_guard g(m->plan_m);
        kept = m->plan;
    }
    // Lets go of the first mover, so the plan compared below can only come from the file.
    m.reset();
    auto again = open();
    {
        std::lock_guard g(again->plan_m);
        EXPECT_EQ(again->plan, kept);
    }
    const fs::path file = again->file;
    again.reset();
    // The temporary stream closes at the end of the statement, so the ten bytes are on disk before
    // the next mover opens.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "not sealed";
    auto broken = open();
    EXPECT_EQ(broken->status().phase, "none");
    EXPECT_TRUE(fs::exists(file));
    // Still the ten bytes written above: opening neither removed nor replaced the file it could
    // not read. Only the next start does.
    EXPECT_EQ(fs::file_size(file), 10u);
    // A scan without items makes a plan with nothing left to do, which is why the phase is "done"
    // at once.
    ASSERT_TRUE(broken->start(found({})));
    EXPECT_NE(fs::file_size(file), 10u);
    EXPECT_EQ(broken->status().phase, "done");
}

TEST_F(MoverTest, AnUploadIsOnDiskBeforeItOpensAndOnceOpenedItsOtherChangesGoWithTheNextWrite) {
    auto m = open();
    ridez_desktop::upload::Resumable r;
    r.version.fill(7);
    r.node.fill(8);
    r.name = "a.txt";
    r.plan = {1, 2, 3};
    m->keep_upload("0/a.txt", r);
    // Opens another mover while `m` lives on, so it shows what is on disk and not what `m` holds
    // in memory.
    const auto read_back = [&] { return open()->open_upload("0/a.txt"); };
    auto kept = read_back();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->version, r.version);
    EXPECT_FALSE(kept->upload);

    r.upload = "upload-1";
    // With the upload's name added, the call returns a number for a write that may still be under
    // way; waiting on that number makes the read below certain.
    m->uploads_on_disk(m->keep_upload("0/a.txt", r));
    kept = read_back();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->upload, std::optional<std::string>("upload-1"));

    // Progress alone waits in memory until some other write takes it along.
    m->upload_progress("0/a.txt", r.version, kovra_ridez_core::Bytes{9});
    m->persist();  // the plan's write carries what waited
    kept = read_back();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->progress, std::optional<kovra_ridez_core::Bytes>(kovra_ridez_core::Bytes{9}));

    // Another item's new upload carries the drop.
    m->drop_upload("0/a.txt", r.version);
    // The drop counts at once for this mover, while the file still holds the entry until the next
    // write.
    EXPECT_FALSE(m->open_upload("0/a.txt"));
    r.version.fill(5);
    m->keep_upload("0/b.txt", r);
    EXPECT_FALSE(read_back());
    EXPECT_TRUE(open()->open_upload("0/b.txt"));
}

// A file of open uploads that holds each write while `holding`, and keeps
// what every write held.
class HeldUploads final : public icloud::Mover::UploadsFile {
  public:
    // Decodes the whole map before taking the lock. Input that cannot be decoded is recorded as an
    // empty map, so the write is still counted.
    void write(kovra_ridez_core::ByteView plain) override {
        auto top = kovra_ridez_core::cbor::decode(plain, kovra_ridez_core::cbor::Mode::Lenient);
        auto map = top ? ridez_desktop::upload::map_from_cbor(*top)
                       : kovra_ridez_core::Result<ridez_desktop::upload::ResumableMap>{};
        std::unique_lock g(m);
        // Counted before the hold, while `writes` grows after it: the first tells that a write
        // began, the second that it ended. The wait gives the mutex up, so a test can look or
        // release in the meantime.
        ++entered;
        cv.notify_all();
        cv.wait(g, [&] { return !holding; });
        writes.push_back(map ? std::move(*map) : ridez_desktop::upload::ResumableMap{});
    }
    void hold(bool held) {
        std::lock_guard g(m);
        holding = held;
        cv.notify_all();
    }
    // Counts all writes begun since the file was made, not those inside now, so a test must
    // include earlier ones in `n`.
    void wait_entered(std::size_t n) {
        std::unique_lock g(m);
        cv.wait(g, [&] { return entered >= n; });
    }
    // Whether a write that ended held `key` with `state`'s version and upload.
    bool written(const std::string& key, const ridez_desktop::upload::Resumable& state) {
        std::lock_guard g(m);
        return std::ranges::any_of(writes, [&](const auto& w) {
            const auto it = w.find(key);
            return it != w.end() && it->second.version == state.version &&
                   it->second.upload == state.upload;
        });
    }
    std::size_t count() {
        std::lock_guard g(m);
        return writes.size();
    }

    std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    std::size_t entered = 0;
    std::vector<ridez_desktop::upload::ResumableMap> writes;
};

// Makes states that differ by one number: 7 gives version bytes of 7, node bytes of 107 and the
// name "f7". No upload name is set, which makes it a new upload that must be on disk before its
// call returns.
ridez_desktop::upload::Resumable upload_of(std::uint8_t version) {
    ridez_desktop::upload::Resumable r;
    r.version.fill(version);
    r.node.fill(static_cast<std::uint8_t>(version + 100));
    r.name = "f" + std::to_string(version);
    return r;
}

// Polls without a time limit, so a count that is never reached hangs the test instead of failing
// it.
void wait_for_waiting(icloud::Mover& m, std::size_t n) {
    while (m.uploads_waiting() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(MoverTest, NewUploadsWaitingAtOnceShareOneWriteAndEachIsOnDiskWhenItsCallReturns) {
    auto m = open();
    auto held = std::make_unique<HeldUploads>();
    // The mover owns the file from the next line on; this pointer is good for as long as the mover
    // keeps it.
    auto* file = held.get();
    m->use_uploads_file(std::move(held));
    file->hold(true);
    constexpr std::size_t lanes = 6;
    std::vector<ridez_desktop::upload::Resumable> states;
    for (std::size_t i = 0; i < lanes; ++i) states.push_back(upload_of(static_cast<std::uint8_t>(i + 1)));
    const auto key = [](std::size_t i) { return "0/f" + std::to_string(i); };
    // 0 means the step never got there, 1 that its state was on disk on return, -1 that it was
    // not. Whole ints let the threads write neighbouring entries at once, which the packed bits of
    // a vector<bool> would not.
    std::vector<int> on_disk(lanes, 0);
    std::vector<std::jthread> steps;
    const auto step = [&](std::size_t i) {
        // Copies the index, because the parameter is gone when the thread runs.
        steps.emplace_back([&, i] {
            (void)m->keep_upload(key(i), states[i]);
            on_disk[i] = file->written(key(i), states[i]) ? 1 : -1;
        });
    };
    step(0);
    file->wait_entered(1);  // the first write runs, holding the first upload alone
    for (std::size_t i = 1; i < lanes; ++i) step(i);
    // The first step still waits for its held write, so all six are counted. Releasing the file
    // earlier could let a late step miss the shared write and cause a third.
    wait_for_waiting(*m, lanes);
    file->hold(false);
    // Destroying the threads joins them, so every result is in before it is read.
    steps.clear();
    for (std::size_t i = 0; i < lanes; ++i) EXPECT_EQ(on_disk[i], 1) << i;
    ASSERT_EQ(file->count(), 2u);
    EXPECT_EQ(file->writes[0].size(), 1u);
    // Each write holds the full map: the second carries the five new uploads and the first one
    // again.
    EXPECT_EQ(file->writes[1].size(), lanes);
}

TEST_F(MoverTest, TheServersUploadGoesToDiskWhileTheStepGoesOnAndIsThereBeforeTheCompletion) {
    auto m = open();
    auto held = std::make_unique<HeldUploads>();
    auto* file = held.get();
    m->use_uploads_file(std::move(held));
    auto r = upload_of(7);
    // A new upload is written before the call returns, so there is nothing left to wait for and
    // the number is 0.
    EXPECT_EQ(m->keep_upload("0/a", r), 0u);
    ASSERT_TRUE(file->written("0/a", r));

    file->hold(true);
    r.upload = "upload-1";
    const auto number = m->keep_upload("0/a", r);
    ASSERT_NE(number, 0u);
    // The count includes the first write above, so 2 means the held one has begun.
    file->wait_entered(2);  // its write began; the step went on
    std::atomic<bool> returned{false};
    std::jthread completion([&] {
        m->uploads_on_disk(number);
        returned = true;
    });
    // Once the completion is known to be waiting, finding `returned` still false shows that the
    // held write blocks it, not that its thread was slow to start.
    wait_for_waiting(*m, 1);
    EXPECT_FALSE(returned);
    EXPECT_FALSE(file->written("0/a", r));
    file->hold(false);
    completion.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(file->written("0/a", r));
    // Once there, nothing more is waited for.
    m->uploads_on_disk(number);
    // The second wait on the same number returned without causing another write.
    EXPECT_EQ(file->count(), 2u);
}

TEST(RootViewTest, CountsOfAScannedRoot) {
    scan::Scanned s;
    s.items = {{.rel = "a"}, {.rel = "b"}, {.rel = "Far", .unread = true}};
    s.folders = {"x", "y", "z"};
    s.skipped = {"/r/Sync"};
    // The item marked unread is counted as later and not as a file, so three items give 2 and 1. A
    // skipped path is shown by its last part only.
    auto v = icloud::views({{scan::Root{"id", "Name", "/r"}, s}});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(icloud::to_json(v[0]),
              R"({"id":"id","name":"Name","files":2,"folders":4,"bytes":0,"cloudBytes":0,)"
              R"("skipped":["Sync"],"later":1,"unknownSize":0,"unreadable":0})");
    EXPECT_TRUE(icloud::views({}).empty());
}

}  // namespace mover_test_unit

#include "icloud/step.hpp"

namespace mover_test_unit {

// One second for each full mebibyte on top of 60, at most 7200: ten gibibytes would be 10240 + 60
// and are cut. One byte under a mebibyte adds nothing. A package gets 900 only when its size is 0;
// with a size it follows the same rule as a file.
TEST(StepLimitTest, SecondsGrowWithTheSize) {
    namespace step = ridez_desktop::icloud::step;
    const struct {
        std::uint64_t size;
        bool package;
        std::uint64_t seconds;
    } cases[] = {{0, false, 60},          {0, true, 900},        {1'048'575, false, 60},
                 {1'048'576, false, 61},  {10ull << 30, false, 7'200}, {1'048'576, true, 61}};
    for (const auto& c : cases) {
        state::PlannedItem item;
        item.size = c.size;
        item.package = c.package;
        EXPECT_EQ(step::limit_for(item), c.seconds) << c.size << " " << c.package;
    }
}

TEST_F(MoverTest, RoomForLeavesTenGigabytesFree) {
    namespace step = ridez_desktop::icloud::step;
    auto m = open();
    state::PlannedRoot root{"r", "R", data, {}};
    state::PlannedItem item;
    item.size = 5'000;
    // Bytes promised elsewhere in the session count as taken, so the item needs the floor, its own
    // 5000 and these 700.
    auto promise = s->room().promise(700, 0, [] { return std::nullopt; });
    ASSERT_TRUE(promise);
    cloud->set_free_space(step::room_floor + 5'000 + 700);
    EXPECT_TRUE(step::room_for(*m, root, item));
    // One byte short is refused, so the bound itself is still enough.
    cloud->set_free_space(step::room_floor + 5'000 + 700 - 1);
    EXPECT_FALSE(step::room_for(*m, root, item));
    // When the free space is not known, the item is let through.
    cloud->set_free_space(std::nullopt);
    EXPECT_TRUE(step::room_for(*m, root, item));
}

}  // namespace mover_test_unit
