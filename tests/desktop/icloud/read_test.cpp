#include "icloud/scan/read.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "desktop/icloud/disk_fake.hpp"
#include "desktop/support/cloud_folder.hpp"
#include "icloud/scan.hpp"
#include "lanes/clock.hpp"

namespace read_test_unit {

namespace fs = std::filesystem;
namespace read = ridez_desktop::icloud::scan::read;
namespace lanes = ridez_desktop::lanes;
using ridez_desktop::testing::CloudFolder;
using ridez_desktop::testing::HangingDisk;
using namespace std::chrono_literals;

class ReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("icloud-read-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "d");
        clock_ = std::make_shared<lanes::FakeClock>();
        disk_ = std::make_shared<HangingDisk>();
        cloud_ = std::make_shared<CloudFolder>(root_ / "aside", clock_);
        cancel_ = std::make_shared<std::atomic<bool>>(false);
        reader_ = read::Reader{disk_, cloud_, cancel_, clock_, 30'000, 15'000};
    }
    void TearDown() override {
        disk_->release();
        fs::remove_all(root_);
    }

    void file(const fs::path& p, std::string_view bytes = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // Lists `dir` on a thread; each time one more disk call hangs and the
    // reader waits, the clock jumps by `jump_ms`.
    // Lists `dir` on a thread of its own and, while every thread that reached
    // the disk hangs there, steps the clock from one parked wait to the next,
    // so the reader gives the entry up (a new thread takes the rest) or the
    // listing ends. One jump past the limit could land before the reader
    // starts waiting on the hung entry and leave it waiting for good.
    read::Listing drive(const fs::path& dir,
                        const std::optional<std::vector<std::string>>& names = std::nullopt) {
        auto filter = std::make_shared<const std::function<bool(std::string_view)>>(
            [](std::string_view n) { return n.starts_with("."); });
        auto job = std::async(std::launch::async,
                              [&] { return reader_.list_folder(dir, names, filter); });
        while (job.wait_for(1ms) != std::future_status::ready) {
            const auto blocked = disk_->blocked();
            if (blocked > 0 && blocked >= disk_->threads() && clock_->sleepers() > 0)
                clock_->advance_to_next();
        }
        return job.get();
    }

    static std::vector<std::string> names_of(const read::Listing& l) {
        std::vector<std::string> out;
        for (const auto& r : l.reads) out.push_back(r.name);
        return out;
    }

    fs::path root_;
    std::shared_ptr<lanes::FakeClock> clock_;
    std::shared_ptr<HangingDisk> disk_;
    std::shared_ptr<CloudFolder> cloud_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    read::Reader reader_;
};

TEST_F(ReadTest, AListingThatHangsIsUnlistedWithNoReads) {
    file(root_ / "d" / "a");
    disk_->hang_list(root_ / "d");
    auto listing = drive(root_ / "d");
    EXPECT_TRUE(listing.unlisted);
    EXPECT_TRUE(listing.reads.empty());
    EXPECT_FALSE(listing.cancelled);
}

TEST_F(ReadTest, ASecondEntryThatHangsIsTimedOutAndASecondThreadReadsTheRest) {
    const std::vector<std::string> names{"1", "2", "3", "4", "5"};
    for (const auto& n : names) file(root_ / "d" / n);
    disk_->hang_stat(root_ / "d" / "2");
    auto listing = drive(root_ / "d", names);
    EXPECT_EQ(names_of(listing), (std::vector<std::string>{"1", "3", "4", "5"}));
    EXPECT_EQ(listing.timed_out, (std::vector<std::string>{"2"}));
    EXPECT_EQ(disk_->threads(), 2u);
}

TEST_F(ReadTest, ThreeHangingEntriesStartNoFourthThread) {
    const std::vector<std::string> names{"1", "2", "3", "4", "5"};
    for (const auto& n : names) file(root_ / "d" / n);
    for (const auto* n : {"1", "2", "3"}) disk_->hang_stat(root_ / "d" / n);
    auto listing = drive(root_ / "d", names);
    EXPECT_TRUE(listing.reads.empty());
    EXPECT_EQ(listing.timed_out, names);
    EXPECT_EQ(disk_->threads(), 3u);
}

TEST_F(ReadTest, CancelEndsAWaitOnAHangingEntry) {
    file(root_ / "d" / "1");
    disk_->hang_stat(root_ / "d" / "1");
    auto filter = std::make_shared<const std::function<bool(std::string_view)>>(
        [](std::string_view) { return false; });
    auto job = std::async(std::launch::async, [&] {
        return reader_.list_folder(root_ / "d", std::vector<std::string>{"1"}, filter);
    });
    while (disk_->blocked() == 0 || clock_->sleepers() == 0) std::this_thread::sleep_for(1ms);
    cancel_->store(true);
    clock_->advance(100);
    auto listing = job.get();
    EXPECT_TRUE(listing.cancelled);
    EXPECT_TRUE(listing.timed_out.empty());
}

// A whole scan hands each folder to a thread that read its own folder
// through; the hanging rules of one folder stay as they are.
TEST_F(ReadTest, AScanGivesTheNextFolderToAThreadThatReadItsFolderThrough) {
    struct Case {
        const char* what;
        std::vector<std::string> hanging;
        bool listing_hangs;
        std::vector<std::string> items;
        std::vector<std::string> unreadable;
        std::size_t threads;
    };
    const std::vector<Case> cases{
        // The root's thread reads both folders but hangs in d; one more
        // thread reads the rest of d, and the other folder whichever way.
        {"second hangs", {"2"}, false, {"a/x", "d/1", "d/3", "d/4", "d/5"}, {"d/2"}, 2},
        // Three attempts at d, the first by the root's thread: no fourth.
        {"three hang", {"1", "2", "3"}, false, {}, {"d/1", "d/2", "d/3", "d/4", "d/5"}, 3},
        // The folder queued behind a listing that hangs still gets read, by
        // a thread of its own.
        {"listing hangs", {}, true, {"a/x"}, {"d"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const fs::path r = root_ / c.what;
        fs::create_directories(r / "d");
        for (const auto* n : {"1", "2", "3", "4", "5"}) file(r / "d" / n);
        if (c.hanging.size() != 3) file(r / "a" / "x");
        for (const auto& n : c.hanging) disk_->hang_stat(r / "d" / n);
        if (c.listing_hangs) disk_->hang_list(r / "d");
        auto job = std::async(std::launch::async, [&] {
            return ridez_desktop::icloud::scan::scan(r, {}, reader_, nullptr);
        });
        while (job.wait_for(1ms) != std::future_status::ready) {
            const auto blocked = disk_->blocked();
            if (blocked > 0 && blocked >= disk_->threads() && clock_->sleepers() > 0)
                clock_->advance_to_next();
        }
        auto got = job.get();
        std::vector<std::string> items;
        for (const auto& i : got.items) items.push_back(i.rel);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(got.unreadable, c.unreadable);
        EXPECT_EQ(disk_->started(), c.threads);
        TearDown();
    }
}

// Folders are handed to the reader ahead of their turn: many more of them
// than it holds at once still take one thread and come out whole.
TEST_F(ReadTest, AScanOfManyFoldersIsReadByOneThread) {
    const fs::path r = root_ / "many";
    std::vector<std::string> want;
    for (int t = 0; t < 12; ++t) {
        const std::string top = "t" + std::to_string(t);
        file(r / top / "f");
        want.push_back(top + "/f");
        for (int i = 0; i < 9; ++i) {
            const std::string inner = top + "/i" + std::to_string(i);
            file(r / inner / "g");
            want.push_back(inner + "/g");
        }
    }
    std::sort(want.begin(), want.end());
    auto got = ridez_desktop::icloud::scan::scan(r, {}, reader_, nullptr);
    std::vector<std::string> items;
    for (const auto& i : got.items) items.push_back(i.rel);
    EXPECT_EQ(items, want);
    EXPECT_EQ(got.folders.size(), 12u * 10u);
    EXPECT_TRUE(got.unreadable.empty());
    EXPECT_EQ(disk_->started(), 1u);
}

TEST_F(ReadTest, PlaceholdersAreReadPastTheFilterUpToOneMebibyte) {
    file(root_ / "d" / ".report.pdf.icloud", "plist");
    file(root_ / "d" / ".icloud", "short");
    file(root_ / "d" / ".big.bin.icloud", std::string(read::stub_read_limit + 1, 'x'));
    fs::create_directories(root_ / "d" / ".folder.icloud");
    auto listing = drive(root_ / "d");
    ASSERT_EQ(listing.reads.size(), 4u);
    for (const auto& r : listing.reads) {
        SCOPED_TRACE(r.name);
        if (r.name == ".report.pdf.icloud") {
            ASSERT_TRUE(r.stub);
            EXPECT_EQ(std::string(r.stub->begin(), r.stub->end()), "plist");
        } else if (r.name == ".icloud") {
            // Seven bytes: no placeholder, so the filter passed it over.
            EXPECT_TRUE(std::holds_alternative<read::NotExamined>(r.meta));
        } else {
            EXPECT_TRUE(std::holds_alternative<struct stat>(r.meta));
            EXPECT_FALSE(r.stub);
        }
    }
}

TEST_F(ReadTest, BundlesAreProbedByNameOrByTheirContents) {
    fs::create_directories(root_ / "d" / "Keynote.key");
    fs::create_directories(root_ / "d" / "Cloudy.key");
    file(root_ / "d" / "Cloudy.key" / "x");
    ASSERT_TRUE(cloud_->evict(root_ / "d" / "Cloudy.key"));
    file(root_ / "d" / "App" / "Contents" / "Info.plist");
    fs::create_directories(root_ / "d" / "NotApp" / "Contents" / "Info.plist");
    auto listing = drive(root_ / "d");
    for (const auto& r : listing.reads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.package.has_value(), r.name == "Keynote.key" || r.name == "App");
    }
    EXPECT_EQ(listing.reads.size(), 4u);
}

TEST_F(ReadTest, ANameThatIsNotUtf8IsNotExaminedButStillArrives) {
    file(root_ / "d" / "\xff\xfe");
    file(root_ / "d" / "ok");
    auto listing = drive(root_ / "d");
    ASSERT_EQ(listing.reads.size(), 2u);
    for (const auto& r : listing.reads)
        EXPECT_EQ(std::holds_alternative<read::NotExamined>(r.meta), r.name != "ok");
}

TEST_F(ReadTest, AFolderThatCannotBeListedIsEmptyAndFailed) {
    auto listing = drive(root_ / "missing");
    EXPECT_FALSE(listing.unlisted);
    EXPECT_TRUE(listing.failed);
    EXPECT_TRUE(listing.reads.empty());
}

TEST(SystemDiskTest, ListingNeverGivesTheDotEntries) {
    read::SystemDisk disk;
    const fs::path dir = fs::temp_directory_path() / ("icloud-list-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a") << "a";
    auto names = disk.list(dir);
    fs::remove_all(dir);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"a"});
}

}  // namespace read_test_unit
