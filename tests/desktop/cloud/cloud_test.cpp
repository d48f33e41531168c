/*
 * Runs the cloud layer against real files in a temporary folder: the time limit for a fetch,
 * provider names, the Linux default, and the search for placeholders. CloudFolder plays the
 * provider, so several tests first pin down how it evicts, fetches and releases, because the later
 * ones rest on that. The last tests follow a Brought, which ties a fetched file to a promise of
 * room and has to release the file once, whether it is given back or just dropped. Limits and
 * delays run on a fake clock, while work on background threads is awaited in real time with a
 * bound.
 */
#include "cloud/cloud.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/support/cloud_folder.hpp"
#include "desktop/support/language.hpp"
#include "desktop/support/on_fake_clock.hpp"
#include "i18n/i18n.hpp"
#include "lanes/clock.hpp"
#include "lanes/lanes.hpp"
#include "package/dataless.hpp"

namespace cloud_test_unit {

namespace fs = std::filesystem;
namespace cloud = ridez_desktop::cloud;
namespace i18n = ridez_desktop::i18n;
namespace lanes = ridez_desktop::lanes;
using namespace std::chrono_literals;
using ridez_desktop::testing::CloudFolder;

namespace {

// Gives each test its own folder, named by process id and test name, so test processes running
// side by side do not meet. The provider is built on the same fake clock the tests read, so the
// delays it waits out can be measured exactly.
class CloudTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("cloud-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left by a run that died could still be here.
        fs::remove_all(root_);
        fs::create_directories(root_ / "pair");
        clock_ = std::make_shared<lanes::FakeClock>();
        // The provider's own folder lies beside pair/, not in it, so a walk of pair() cannot come
        // across it.
        cloud_ = std::make_shared<CloudFolder>(root_ / "aside", clock_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path pair() const { return root_ / "pair"; }

    static void write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Uses lstat, so a link would be described itself and not its target. A failed call is
    // reported with the path, but the test goes on with a zeroed struct.
    static struct stat look(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st;
    }

    fs::path root_;
    std::shared_ptr<lanes::FakeClock> clock_;
    std::shared_ptr<CloudFolder> cloud_;
};

// A provider whose release waits until the test lets it go.
class HeldRelease final : public cloud::CloudFiles {
  public:
    bool active() override { return true; }
    bool cloud_only(const fs::path&, const struct stat&) override { return false; }
    std::expected<void, std::string> fetch(const fs::path&, std::chrono::milliseconds) override {
        return {};
    }
    // Counts the start before it blocks and the end after it, so a test can tell a release under
    // way from one that is over. The wait gives up the mutex, which is what lets let_go() and the
    // two wait functions in meanwhile.
    std::expected<void, std::string> release(const fs::path&) override {
        std::unique_lock lock(m_);
        ++started_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return let_go_; });
        ++finished_;
        cv_.notify_all();
        return {};
    }
    std::optional<std::uint64_t> free_space(const fs::path&) override { return std::nullopt; }
    bool kept_by_cloud(const fs::path&) override { return false; }

    // Opens for good: the flag is not set back, so releases that come later pass without blocking.
    void let_go() {
        std::lock_guard g(m_);
        let_go_ = true;
        cv_.notify_all();
    }
    // Returns false after 20 real seconds instead of hanging the test run. The predicate is also
    // checked on entry, so a release that ended before the call still counts.
    bool wait_finished(int n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 20s, [&] { return finished_ >= n; });
    }
    bool wait_started(int n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 20s, [&] { return started_ >= n; });
    }

  private:
    // Guards the flag and both counts. One condition variable serves three different predicates,
    // so each change wakes all waiters; waking a single one could pick a thread whose condition
    // has not changed.
    std::mutex m_;
    std::condition_variable cv_;
    bool let_go_ = false;
    int started_ = 0;
    int finished_ = 0;
};

// Takes the promise out without checking it, so use it only for amounts the room grants, such as
// the 5 and 7 asked of new rooms below. The callback answers with no number.
lanes::Promise promise_of(lanes::Room& room, std::uint64_t amount) {
    return *room.promise(amount, 0, [] { return std::optional<std::uint64_t>(); });
}

// Waits in real time (bounded) until the fake saw `n` releases.
bool releases_reach(CloudFolder& cloud, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (cloud.released().size() < n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

// The limit is the base plus one second for each whole MiB, capped at two hours. One byte short of
// a MiB adds nothing, and 50 MiB on a base of 120 s gives 170 s. 100 GiB would add 102,400 s and
// so hits the cap of 7,200 s.
TEST(CloudPlaceholders, TimeoutForSize) {
    const struct Row {
        const char* name;
        std::uint64_t size;
        std::chrono::milliseconds want;
    } rows[] = {
        {"empty file", 0, 120s},
        {"just under one MiB", 1'048'575, 120s},
        {"one MiB", 1'048'576, 121s},
        {"50 MiB", 50ull << 20, 170s},
        {"100 GiB is capped", 100ull << 30, 7200s},
        {"the largest size", UINT64_MAX, 7200s},
    };
    for (const Row& row : rows) EXPECT_EQ(cloud::timeout_for(row.size, 120s), row.want) << row.name;
    // The cap holds for the base as well: three hours with an empty file still come down to two.
    EXPECT_EQ(cloud::timeout_for(0, 3h), 7200s);
}

// Each name leads back to its provider. The lookup is exact about case, and an unknown name gives
// nullopt, not a default.
TEST(CloudPlaceholders, ProviderNames) {
    EXPECT_EQ(cloud::provider_name(cloud::Provider::Icloud), "icloud");
    EXPECT_EQ(cloud::provider_name(cloud::Provider::Onedrive), "onedrive");
    EXPECT_EQ(cloud::provider_named("icloud"), cloud::Provider::Icloud);
    EXPECT_EQ(cloud::provider_named("onedrive"), cloud::Provider::Onedrive);
    EXPECT_EQ(cloud::provider_named("iCloud"), std::nullopt);
    EXPECT_EQ(cloud::provider_named("dropbox"), std::nullopt);
}

// The default provider here is inactive: it finds no placeholders and refuses both fetch and
// release with a translated text. The file must come through both refusals unchanged.
TEST_F(CloudTest, SystemCloudOnLinuxKnowsNoPlaceholders) {
    ridez_desktop::testing::ScopedLanguage english(i18n::Lang::English);
    write(pair() / "a.txt", "abc");
    cloud::Cloud system = cloud::Cloud::make_default();
    EXPECT_FALSE(system->active());
    EXPECT_FALSE(system->cloud_only(pair() / "a.txt", look(pair() / "a.txt")));
    EXPECT_FALSE(system->kept_by_cloud(pair()));
    EXPECT_FALSE(cloud::any_cloud(pair(), *system));
    EXPECT_EQ(system->fetch(pair() / "a.txt", 1s),
              std::unexpected(std::string(i18n::t("sync.cloud_refused"))));
    EXPECT_EQ(system->release(pair() / "a.txt"),
              std::unexpected(std::string(i18n::t("sync.cloud_refused"))));
    EXPECT_EQ(read(pair() / "a.txt"), "abc");

    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(pair().c_str(), &vfs), 0);
    const auto free = system->free_space(pair());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    // Free space can change between two calls, so the bound is the file system's total size,
    // blocks times fragment size, which stays put.
    EXPECT_LE(*free, static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize);
    // A folder that cannot be looked up gives no answer, which a caller can tell apart from a full
    // disk's zero.
    EXPECT_EQ(system->free_space(root_ / "no" / "such" / "folder"), std::nullopt);
}

TEST_F(CloudTest, AnyCloud) {
    write(pair() / "top.txt", "t");
    write(pair() / "one" / "two" / "three" / "far.txt", "far");
    write(root_ / "elsewhere" / "held.txt", "held");
    ASSERT_TRUE(cloud_->evict(root_ / "elsewhere" / "held.txt"));
    fs::create_directory_symlink(root_ / "elsewhere", pair() / "link");

    // A link to a folder full of placeholders is not followed.
    EXPECT_FALSE(cloud::any_cloud(pair(), *cloud_));
    // Shows that the placeholder really is there, so the false answer above comes from not
    // following the link.
    EXPECT_TRUE(cloud::any_cloud(root_ / "elsewhere", *cloud_));

    // Three folders down, so the walk has to go all the way and not stop at the first level.
    ASSERT_TRUE(cloud_->evict(pair() / "one" / "two" / "three" / "far.txt"));
    EXPECT_TRUE(cloud::any_cloud(pair(), *cloud_));
    // The path may also be a single file, which is then judged itself; a missing path counts as no
    // placeholder and is no error.
    EXPECT_TRUE(cloud::any_cloud(pair() / "one" / "two" / "three" / "far.txt", *cloud_));
    EXPECT_FALSE(cloud::any_cloud(pair() / "top.txt", *cloud_));
    EXPECT_FALSE(cloud::any_cloud(pair() / "missing", *cloud_));

    // A folder that is itself a placeholder.
    write(pair() / "album" / "p.jpg", "jpg");
    ASSERT_TRUE(cloud_->evict(pair() / "album"));
    EXPECT_TRUE(cloud::any_cloud(pair() / "album", *cloud_));
}

// An evicted file keeps its inode, size and modification time to the nanosecond, so only the
// provider's answer tells it from a file that is present.
TEST_F(CloudTest, FakeEvictKeepsTheItemButNotItsBytes) {
    write(pair() / "a.txt", "hello");
    const struct stat before = look(pair() / "a.txt");
    ASSERT_TRUE(cloud_->evict(pair() / "a.txt"));
    const struct stat after = look(pair() / "a.txt");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The size stays 5, so reading gives five zero bytes and not an empty or shorter file.
    EXPECT_EQ(read(pair() / "a.txt"), std::string(5, '\0'));
    EXPECT_TRUE(cloud_->cloud_only(pair() / "a.txt", after));

    // Moved, it stays a placeholder; the dataless flag answers the same.
    fs::rename(pair() / "a.txt", pair() / "b.txt");
    // The mark goes with the file and is not tied to the path it was evicted under.
    EXPECT_TRUE(cloud_->placeholder(pair() / "b.txt"));
    {
        // package::dataless asks this provider only while the returned guard lives. Once the block
        // ends, the same file no longer counts as dataless, as the check after it shows.
        auto scoped = cloud_->dataless_here();
        EXPECT_TRUE(ridez_desktop::package::dataless(pair() / "b.txt"));
        EXPECT_FALSE(ridez_desktop::package::dataless(pair()));
    }
    EXPECT_FALSE(ridez_desktop::package::dataless(pair() / "b.txt"));

    // An inactive provider denies placeholders even for a file that is still evicted.
    cloud_->set_active(false);
    EXPECT_FALSE(cloud_->active());
    EXPECT_FALSE(cloud_->cloud_only(pair() / "b.txt", look(pair() / "b.txt")));
}

TEST_F(CloudTest, FakeFetchBringsTheBytesAfterTheDelay) {
    write(pair() / "a.txt", "hello");
    const struct stat before = look(pair() / "a.txt");
    ASSERT_TRUE(cloud_->evict(pair() / "a.txt"));
    cloud_->fetch_as({.delay_ms = 5'000});
    const std::uint64_t start = clock_->now_ms();
    // The fetch waits on the fake clock, so the helper has to move that clock while the call runs.
    // The five seconds then show up as exactly 5,000 ms without being spent.
    const auto fetched = ridez_desktop::testing::on_fake_clock(
        *clock_, [&] { return cloud_->fetch(pair() / "a.txt", 120s); });
    EXPECT_TRUE(fetched.has_value());
    EXPECT_EQ(clock_->now_ms() - start, 5'000u);
    EXPECT_EQ(read(pair() / "a.txt"), "hello");
    const struct stat after = look(pair() / "a.txt");
    // The same inode means the bytes were filled into the existing file, not put in place by a new
    // one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_FALSE(cloud_->placeholder(pair() / "a.txt"));
    EXPECT_EQ(cloud_->fetched(), std::vector<fs::path>{pair() / "a.txt"});

    // Released, it is a placeholder again.
    EXPECT_TRUE(cloud_->release(pair() / "a.txt").has_value());
    EXPECT_TRUE(cloud_->placeholder(pair() / "a.txt"));
    EXPECT_EQ(cloud_->released(), std::vector<fs::path>{pair() / "a.txt"});
}

// A fetch ends at its delay or at the limit, whichever comes first. A delay of 90 s under a limit
// of 60 s costs 60,000 ms and gives the timeout text; a refusal after 2 s costs 2,000 ms and gives
// its own text. Either way the file stays a placeholder.
TEST_F(CloudTest, FakeFetchFailures) {
    ridez_desktop::testing::ScopedLanguage english(i18n::Lang::English);
    const std::string timeout(i18n::t("sync.cloud_timeout"));
    struct Row {
        const char* name;
        CloudFolder::Fetching how;
        std::uint64_t waited_ms;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"slower than the limit", {.delay_ms = 90'000}, 60'000, timeout},
        {"never comes", {.never = true}, 60'000, timeout},
        {"refused after a while", {.delay_ms = 2'000, .error = "no network"}, 2'000, "no network"},
    };
    for (const Row& row : rows) {
        // Each row needs a new file, since the failed fetch of the row before left its file
        // evicted; the end of the loop removes it.
        write(pair() / "a.txt", "hello");
        ASSERT_TRUE(cloud_->evict(pair() / "a.txt"));
        cloud_->fetch_as(pair() / "a.txt", row.how);
        const std::uint64_t start = clock_->now_ms();
        const auto fetched = ridez_desktop::testing::on_fake_clock(
            *clock_, [&] { return cloud_->fetch(pair() / "a.txt", 60s); });
        EXPECT_EQ(fetched, std::unexpected(row.error)) << row.name;
        EXPECT_EQ(clock_->now_ms() - start, row.waited_ms) << row.name;
        EXPECT_TRUE(cloud_->placeholder(pair() / "a.txt")) << row.name;
        fs::remove(pair() / "a.txt");
    }
    // A release can fail too; the file stays down.
    write(pair() / "b.txt", "b");
    cloud_->release_fails("the provider is busy");
    EXPECT_EQ(cloud_->release(pair() / "b.txt"),
              std::unexpected(std::string("the provider is busy")));
    EXPECT_FALSE(cloud_->placeholder(pair() / "b.txt"));
    EXPECT_EQ(read(pair() / "b.txt"), "b");
}

TEST_F(CloudTest, FakeFolderPlaceholdersComeBackWhole) {
    write(pair() / "album" / "p.jpg", "jpg");
    write(pair() / "album" / "inner" / "q.jpg", "qq");
    ASSERT_TRUE(cloud_->evict(pair() / "album" / "inner" / "q.jpg"));
    // The inner file is evicted first and the folder after it, so the folder's placeholder covers
    // one that already existed. Fetching the folder must bring back both files with their bytes
    // and leave no placeholder inside.
    ASSERT_TRUE(cloud_->evict(pair() / "album"));
    EXPECT_TRUE(fs::is_empty(pair() / "album"));
    const auto fetched = cloud_->fetch(pair() / "album", 10s);
    EXPECT_TRUE(fetched.has_value());
    EXPECT_EQ(read(pair() / "album" / "p.jpg"), "jpg");
    EXPECT_EQ(read(pair() / "album" / "inner" / "q.jpg"), "qq");
    EXPECT_FALSE(cloud::any_cloud(pair() / "album", *cloud_));
}

// give_back releases the file and frees the promised room; the destructor at the end of the block
// must then add no second release. That is why the list of releases is read only after the block.
TEST_F(CloudTest, BroughtGivenBackIsReleasedOnce) {
    write(pair() / "a.txt", "hello");
    lanes::Room room;
    {
        cloud::Brought brought(pair() / "a.txt", cloud::Cloud(cloud_), promise_of(room, 5));
        EXPECT_EQ(room.promised(), 5u);
        EXPECT_FALSE(brought.done());
        std::move(brought).give_back(60s, *clock_);
        EXPECT_TRUE(brought.done());
        EXPECT_EQ(room.promised(), 0u);
    }
    EXPECT_EQ(cloud_->released(), std::vector<fs::path>{pair() / "a.txt"});
    EXPECT_TRUE(cloud_->placeholder(pair() / "a.txt"));
}

TEST_F(CloudTest, BroughtDroppedIsReleasedInTheBackground) {
    write(pair() / "a.txt", "hello");
    lanes::Room room;
    {
        cloud::Brought brought(pair() / "a.txt", cloud::Cloud(cloud_), promise_of(room, 5));
        // The duty to release moves with the object, so of the two destructors that run here only
        // the new owner's may release the file.
        cloud::Brought moved = std::move(brought);
    }
    // The room is free as soon as the object is gone, while the release itself may still be
    // running on another thread and has to be awaited.
    EXPECT_EQ(room.promised(), 0u);
    ASSERT_TRUE(releases_reach(*cloud_, 1));
    EXPECT_EQ(cloud_->released(), std::vector<fs::path>{pair() / "a.txt"});
}

// With a release that does not end, give_back returns after exactly its 60 s limit on the fake
// clock and frees the promise all the same. The file is never created, since HeldRelease does not
// look at the path.
TEST_F(CloudTest, BroughtWaitsForTheReleaseAtMostTheLimit) {
    auto held = std::make_shared<HeldRelease>();
    lanes::Room room;
    cloud::Brought brought(pair() / "a.txt", cloud::Cloud(held), promise_of(room, 7));
    const std::uint64_t start = clock_->now_ms();
    ridez_desktop::testing::on_fake_clock(*clock_, [&] {
        std::move(brought).give_back(60s, *clock_);
        return 0;
    });
    EXPECT_EQ(clock_->now_ms() - start, 60'000u);
    EXPECT_EQ(room.promised(), 0u);
    EXPECT_TRUE(held->wait_started(1));
    // The release goes on after the wait and ends on its own.
    held->let_go();
    EXPECT_TRUE(held->wait_finished(1));
}

}  // namespace cloud_test_unit
