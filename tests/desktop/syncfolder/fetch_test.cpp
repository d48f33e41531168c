// Comparing a local file with the drive file at the same place, and bringing
// placeholders down for it: the digest decides, a placeholder comes down
// only for the hash and goes straight back, and a disk short of room is
// said once a pass.
#include "syncfolder/fetch.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/support/cloud_folder.hpp"
#include "desktop/syncfolder/engine_support.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "i18n/i18n.hpp"
#include "package/package.hpp"
#include "prim/hash.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/scan.hpp"

namespace fetch_test_unit {

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
using namespace ridez_desktop::syncfolder;
using namespace ridez_desktop::testing::pass_support;
using ridez_desktop::testing::CloudFolder;
using ridez_desktop::testing::TreeWorld;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

Digest digest_of(std::string_view text) {
    return core::prim::sha256(core::view(text));
}

remote::RemoteItem drive_file(std::string path, std::uint64_t size, std::optional<Digest> sha) {
    remote::RemoteItem item;
    item.path = std::move(path);
    item.node = TreeWorld::id(7);
    item.size = size;
    item.sha256 = sha;
    item.version = TreeWorld::id(8);
    return item;
}

class Compare : public ridez_desktop::testing::EngineWorld {
  protected:
    void SetUp() override {
        EngineWorld::SetUp();
        if (HasFatalFailure()) return;
        cloud = std::make_shared<CloudFolder>(data / "aside", clock);
        Options options;
        options.cloud = ridez_desktop::cloud::Cloud(cloud);
        engine = make(pair_here(), std::move(options));
    }

    std::unique_ptr<apply::Pass> pass() {
        return std::make_unique<apply::Pass>(PassInput<World>{
            engine, pair_run, pair_here(), false, scan::Scan{}, {}, {}, {}, issues, {}, 0});
    }

    // The scanned item at `rel`.
    scan::LocalItem item(const std::string& rel) {
        auto found = scan::stat(local / rel, rel, true);
        EXPECT_TRUE(found) << rel;
        return found.value_or(scan::LocalItem{});
    }

    // A placeholder at `rel` as the scan finds it.
    scan::LocalItem placeholder(const std::string& rel, std::string_view text) {
        write(local / rel, text);
        EXPECT_TRUE(cloud->evict(local / rel));
        auto found = item(rel);
        found.cloud_only = true;
        return found;
    }

    std::shared_ptr<CloudFolder> cloud;
    std::shared_ptr<SyncFolder> engine;
    SyncRun pair_run;
    Issues issues;
};

}  // namespace

TEST_F(Compare, TheDigestDecidesAndNothingIsAskedOfTheServer) {
    write(local / "same.txt", "hello");
    write(local / "other.txt", "HELLO");
    write(local / "Tool.app/Contents/Info.plist", "<plist/>");
    auto packed = ridez_desktop::package::pack(local / "Tool.app", data / "scratch");
    ASSERT_TRUE(packed);
    const Digest package_digest = apply::sha256(packed->path()).value();

    struct Row {
        const char* name;
        std::string rel;
        remote::RemoteItem ridez;
        bool equal;
    };
    const Row rows[] = {
        {"equal bytes are equal", "same.txt", drive_file("same.txt", 5, digest_of("hello")), true},
        {"a drive file without digest differs, even with the same bytes", "same.txt",
         drive_file("same.txt", 5, std::nullopt), false},
        {"another size differs", "same.txt", drive_file("same.txt", 6, digest_of("hello")), false},
        {"the same size with other bytes differs", "other.txt",
         drive_file("other.txt", 5, digest_of("hello")), false},
        {"a package is compared through its packed form, whatever its size", "Tool.app",
         drive_file("Tool.app", 1, package_digest), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto p = pass();
        const scan::LocalItem local_item = item(row.rel);
        const auto got = p->compare(local_item, row.ridez, {});
        if (row.equal) {
            ASSERT_TRUE(std::holds_alternative<fetch::Equal>(got));
            EXPECT_EQ(std::get<fetch::Equal>(got).item, local_item);
        } else {
            EXPECT_EQ(got, fetch::Compared(fetch::Differs{}));
        }
    }
    EXPECT_TRUE(issues.empty());
    EXPECT_TRUE(taken().empty());  // equal content links without any download
    EXPECT_TRUE(cloud->fetched().empty());
}

TEST_F(Compare, AFileThatCannotBeReadDiffers) {
    scan::LocalItem gone;
    gone.rel = "gone.txt";
    gone.path = local / "gone.txt";
    gone.size = 5;
    EXPECT_EQ(pass()->compare(gone, drive_file("gone.txt", 5, digest_of("hello")), {}),
              fetch::Compared(fetch::Differs{}));
    EXPECT_TRUE(issues.empty());
}

TEST_F(Compare, APlaceholderComesDownForTheHashAndGoesStraightBack) {
    const scan::LocalItem scanned = placeholder("p.txt", "hello");
    // A record of the file whose inode the hand-back may change.
    Record r;
    r.node = TreeWorld::id(7);
    r.key = "p.txt";
    r.size = scanned.size;
    r.mtime_ms = scanned.mtime_ms;
    ASSERT_TRUE(engine->with_store([&](SyncStore& s) { s.put(r); }));

    auto p = pass();
    const auto got = p->compare(scanned, drive_file("p.txt", 5, digest_of("hello")), {});

    ASSERT_TRUE(std::holds_alternative<fetch::Equal>(got));
    const scan::LocalItem& now = std::get<fetch::Equal>(got).item;
    EXPECT_FALSE(now.cloud_only);
    EXPECT_EQ(now.inode, scanned.inode);
    EXPECT_EQ(cloud->fetched(), std::vector<fs::path>{local / "p.txt"});
    EXPECT_EQ(cloud->released(), std::vector<fs::path>{local / "p.txt"});
    EXPECT_TRUE(cloud->placeholder(local / "p.txt"));
    EXPECT_TRUE(p->brought.empty());
    EXPECT_EQ(p->fetched.done.load(), 1u);
    EXPECT_EQ(engine->status().fetching, (Fetching{1, 1}));
    EXPECT_EQ(s->room().promised(), 0u);
    // The record now holds the file as it is after the hand-back.
    const auto stored = engine->with_store([](SyncStore& s) { return s.at("p.txt"); }).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->inode, std::optional<std::uint64_t>(now.inode));
    EXPECT_EQ(stored->mtime_ms, now.mtime_ms);
    EXPECT_TRUE(issues.empty());
}

TEST_F(Compare, APlaceholderWithOtherBytesDiffers) {
    const scan::LocalItem scanned = placeholder("p.txt", "HELLO");
    EXPECT_EQ(pass()->compare(scanned, drive_file("p.txt", 5, digest_of("hello")), {}),
              fetch::Compared(fetch::Differs{}));
    EXPECT_TRUE(cloud->placeholder(local / "p.txt"));
}

TEST_F(Compare, APlaceholderTheCloudDoesNotHandOverIsUndecidedWithItsReason) {
    struct Row {
        const char* name;
        CloudFolder::Fetching how;
        std::string error;
    };
    const Row rows[] = {
        {"the provider refuses", {0, std::string("no network"), false}, "no network"},
        {"the provider never answers", {0, std::nullopt, true}, t("sync.cloud_timeout")},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        issues.clear();
        cloud->fetch_as(row.how);
        const std::string rel = "p" + std::to_string(++n) + ".txt";
        const scan::LocalItem scanned = placeholder(rel, "hello");
        auto p = pass();
        const auto compare = [&] {
            return p->compare(scanned, drive_file(rel, 5, digest_of("hello")), {});
        };
        // Only the waits need virtual time moved on.
        const auto got = row.how.never ? run(compare) : compare();
        EXPECT_EQ(got, fetch::Compared(fetch::Undecided{}));
        EXPECT_EQ(
            issues,
            (Issues{{rel, ridez_desktop::i18n::tf("sync.cloud_failed", {{"error", row.error}})}}));
        EXPECT_TRUE(cloud->placeholder(local / rel));
        EXPECT_TRUE(p->brought.empty());
        EXPECT_EQ(s->room().promised(), 0u);
        EXPECT_EQ(engine->cloud_slots().available(), 2u);
    }
}

TEST_F(Compare, LowSpaceIsSaidOncePerPassAndLaterPlaceholdersAreSkipped) {
    // 1.5 GiB free and 800 MiB files: each would leave less than 1 GiB.
    cloud->set_free_space(1536 * kMiB);
    auto big = [&](const std::string& rel) {
        scan::LocalItem item = placeholder(rel, "bytes");
        item.size = 800 * kMiB;  // as the placeholder claims
        return item;
    };
    const scan::LocalItem first = big("one.bin");
    const scan::LocalItem second = big("two.bin");
    const auto ridez = drive_file("x", 800 * kMiB, digest_of("bytes"));
    const Issues low{{"one.bin", t("sync.low_space")}};

    {
        auto p = pass();
        EXPECT_EQ(p->compare(first, ridez, {}), fetch::Compared(fetch::Undecided{}));
        EXPECT_EQ(p->compare(second, ridez, {}), fetch::Compared(fetch::Undecided{}));
        EXPECT_TRUE(p->fetched.short_of_room());
        EXPECT_EQ(p->fetched.done.load(), 1u);
    }
    EXPECT_EQ(issues, low);
    EXPECT_TRUE(cloud->fetched().empty());

    // The next pass tries again and says it again, once.
    issues.clear();
    {
        auto p = pass();
        EXPECT_EQ(p->compare(second, ridez, {}), fetch::Compared(fetch::Undecided{}));
        EXPECT_EQ(p->compare(first, ridez, {}), fetch::Compared(fetch::Undecided{}));
    }
    EXPECT_EQ(issues, (Issues{{"two.bin", t("sync.low_space")}}));
    EXPECT_TRUE(cloud->fetched().empty());
    EXPECT_EQ(s->room().promised(), 0u);
}

TEST_F(Compare, AHandBackThatOnlyMovesTheTimeUpdatesTheRecordAndNothingElse) {
    write(local / "f.txt", "hello");
    const scan::LocalItem before = item("f.txt");
    Record r;
    r.node = TreeWorld::id(7);
    r.key = "f.txt";
    r.size = before.size;
    r.mtime_ms = before.mtime_ms;
    r.inode = before.inode;
    r.sha256 = digest_of("hello");
    Record other = r;
    other.node = TreeWorld::id(9);
    other.key = "g.txt";
    other.size = 99;  // not the file's size: left as it is
    ASSERT_TRUE(engine->with_store([&](SyncStore& s) {
        s.put(r);
        s.put(other);
    }));
    write(local / "g.txt", "hello");
    const scan::LocalItem g_before = item("g.txt");

    ASSERT_TRUE(cloud->evict(local / "f.txt"));
    ASSERT_TRUE(cloud->evict(local / "g.txt"));
    // The provider stamps the files when it takes them back.
    set_mtime(local / "f.txt", 1'000'000'000);
    set_mtime(local / "g.txt", 1'000'000'000);

    // Brought down as the pass would hold it.
    auto down = [&](const std::string& rel) {
        auto promise = s->room().promise(0, 0, [] { return std::optional<std::uint64_t>(); });
        return ridez_desktop::cloud::Brought(local / rel, ridez_desktop::cloud::Cloud(cloud),
                                             std::move(*promise));
    };
    auto fresh = fetch::give_back(*engine, down("f.txt"), before);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->mtime_ms, 1'000'000'000);
    auto got = engine->with_store([](SyncStore& s) { return s.at("f.txt"); }).value();
    ASSERT_TRUE(got);
    Record expected = r;
    expected.mtime_ms = 1'000'000'000;
    expected.born = fresh->born;
    EXPECT_EQ(*got, expected);

    (void)fetch::give_back(*engine, down("g.txt"), g_before);
    EXPECT_EQ(engine->with_store([](SyncStore& s) { return s.at("g.txt"); }).value(), other);
}

}  // namespace fetch_test_unit
