/*
 * Checks how a folder tree on the real disk becomes the items, folders and byte totals of a scan.
 * The fixture builds a tree for each test below a temporary folder, lets CloudFolder play the
 * provider that evicts entries, and hands both to the scan through one Reader. Most tests compare
 * relative paths and sums after a whole scan, some read a single folder again with scan_at, and
 * the last two call the placeholder parser and the list of roots directly.
 */
#include "icloud/scan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/support/cloud_folder.hpp"
#include "lanes/clock.hpp"

namespace scan_test_unit {

namespace fs = std::filesystem;
namespace scan = ridez_desktop::icloud::scan;
namespace read = ridez_desktop::icloud::scan::read;
namespace lanes = ridez_desktop::lanes;
using ridez_desktop::testing::CloudFolder;

// Gives the content of a placeholder that tells the size of the file it stands for. The size is
// text and goes in unchecked.
std::string size_plist(std::string_view size) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>NSURLFileSizeKey</key><integer>" +
           std::string(size) + "</integer></dict></plist>";
}

class ScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side out of each other's
        // trees.
        root_ = fs::temp_directory_path() /
                ("icloud-scan-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that broke off may have left a tree under the same name, whose files would turn up
        // as extra items.
        fs::remove_all(root_);
        fs::create_directories(root_ / "r");
        auto clock = std::make_shared<lanes::FakeClock>();
        cloud_ = std::make_shared<CloudFolder>(root_ / "aside", clock);
        reader_ = read::Reader{std::make_shared<read::SystemDisk>(), cloud_,
                               std::make_shared<std::atomic<bool>>(false), clock, 30'000, 15'000};
    }
    void TearDown() override { fs::remove_all(root_); }

    void file(const fs::path& p, std::string_view bytes = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Scans r and not root_, because the folder that CloudFolder is given lies beside r and must
    // not be scanned along.
    scan::Scanned run(std::vector<fs::path> excluded = {}) {
        return scan::scan(root_ / "r", excluded, reader_, nullptr);
    }
    // The pointer leads into the items of s, so s has to outlive it; null when no item has that
    // path.
    static const scan::Item* find(const scan::Scanned& s, std::string_view rel) {
        for (const auto& i : s.items)
            if (i.rel == rel) return &i;
        return nullptr;
    }

    fs::path root_;
    std::shared_ptr<CloudFolder> cloud_;
    read::Reader reader_;
};

TEST_F(ScanTest, FilesPlaceholdersAndPackagesBecomeItems) {
    file(root_ / "r" / "a.txt", "hello");
    file(root_ / "r" / ".b.txt.icloud", size_plist("1234"));
    file(root_ / "r" / ".c.txt.icloud", "no property list");
    // One leading dot and the ending come off: this name becomes .DS_Store, which gives no item,
    // while the next becomes DS_Store, an ordinary name that does.
    file(root_ / "r" / "..DS_Store.icloud", size_plist("5"));
    file(root_ / "r" / ".DS_Store.icloud", size_plist("6"));
    file(root_ / "r" / "Report.pages" / "Index.zip", "0123456789");
    file(root_ / "r" / "Docs" / "d.txt", "dd");
    file(root_ / "r" / "~$lock.docx");
    auto s = run();
    std::vector<std::string> rels;
    for (const auto& i : s.items) rels.push_back(i.rel);
    // Sorted by bytes, so capitals come before small letters. The lock file beginning with ~$ is
    // left out.
    EXPECT_EQ(rels, (std::vector<std::string>{"DS_Store", "Docs/d.txt", "Report.pages", "a.txt",
                                              "b.txt", "c.txt"}));
    const auto* b = find(s, "b.txt");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->cloud);
    EXPECT_EQ(b->size, 1234u);
    EXPECT_EQ(b->stub, root_ / "r" / ".b.txt.icloud");
    // A placeholder without a readable size counts as 0 bytes, and not as an item of unknown size.
    EXPECT_EQ(find(s, "c.txt")->size, 0u);
    EXPECT_EQ(s.unknown_size, 0u);
    EXPECT_TRUE(find(s, "Report.pages")->package);
    // A package is one item with the size of its contents, here the 10 bytes of Index.zip, and it
    // is not listed among the folders.
    EXPECT_EQ(find(s, "Report.pages")->size, 10u);
    EXPECT_FALSE(find(s, "a.txt")->cloud);
    EXPECT_EQ(s.folders, std::vector<std::string>{"Docs"});
    // In order a.txt, b.txt, c.txt, DS_Store, Report.pages and Docs/d.txt, 1,257 in all. The
    // cloud's share is the placeholders alone, 1,240.
    EXPECT_EQ(s.bytes, 5u + 1234 + 0 + 6 + 10 + 2);
    EXPECT_EQ(s.cloud_bytes, 1234u + 6);
}

// The provider may leave a placeholder beside the file it stands for: the
// real entry is the one item of that name, however the listing orders them.
TEST_F(ScanTest, APlaceholderBesideItsRealFileOrFolderGivesNoItem) {
    file(root_ / "r" / "a", "real");
    file(root_ / "r" / ".a.icloud", size_plist("99"));
    file(root_ / "r" / "Docs" / "d.txt", "dd");
    file(root_ / "r" / ".Docs.icloud", size_plist("7"));
    file(root_ / "r" / "Docs" / ".d.txt.icloud", size_plist("50"));
    // Has no real file beside it, so this placeholder does become an item.
    file(root_ / "r" / "Docs" / ".e.txt.icloud", size_plist("3"));
    auto s = run();
    std::vector<std::string> rels;
    for (const auto& i : s.items) rels.push_back(i.rel);
    EXPECT_EQ(rels, (std::vector<std::string>{"Docs/d.txt", "Docs/e.txt", "a"}));
    EXPECT_FALSE(find(s, "a")->stub);
    EXPECT_FALSE(find(s, "a")->cloud);
    EXPECT_FALSE(find(s, "Docs/d.txt")->stub);
    EXPECT_EQ(s.folders, std::vector<std::string>{"Docs"});
    // The 4 bytes of a, the 2 of d.txt and the 3 of e.txt; the 99, 7 and 50 of the passed over
    // placeholders count nowhere.
    EXPECT_EQ(s.bytes, 4u + 2 + 3);
    EXPECT_EQ(s.cloud_bytes, 3u);
}

TEST_F(ScanTest, CloudOnlyFoldersAreReadLaterAndCloudBundlesHaveNoSize) {
    file(root_ / "r" / "Far" / "c.txt");
    file(root_ / "r" / "Deck.key" / "x");
    ASSERT_TRUE(cloud_->evict(root_ / "r" / "Far"));
    ASSERT_TRUE(cloud_->evict(root_ / "r" / "Deck.key"));
    auto s = run();
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_TRUE(find(s, "Far")->unread);
    EXPECT_TRUE(find(s, "Deck.key")->package);
    EXPECT_TRUE(find(s, "Deck.key")->cloud);
    // Counts the evicted bundle alone: the unread folder is not an item of unknown size.
    EXPECT_EQ(s.unknown_size, 1u);
    EXPECT_EQ(scan::counts(s), (scan::Counts{1, 1}));

    // Read again on its own, the folder is walked although still in the cloud.
    file(root_ / "r" / "Near" / "n.txt");
    ASSERT_TRUE(cloud_->evict(root_ / "r" / "Near"));
    (void)cloud_->fetch(root_ / "r" / "Near", std::chrono::milliseconds(0));
    file(root_ / "r" / "Near" / "more" / "m.txt");
    auto again = scan::scan_at(root_ / "r", "Near", {}, reader_);
    ASSERT_EQ(again.items.size(), 2u);
    // Paths stay relative to the root and not to the folder read again, and the folder itself
    // comes first among the folders.
    EXPECT_EQ(again.items[0].rel, "Near/more/m.txt");
    EXPECT_EQ(again.folders, (std::vector<std::string>{"Near", "Near/more"}));
}

TEST_F(ScanTest, ExcludedFoldersLinksAndDepth) {
    file(root_ / "r" / "Sync" / "s.txt");
    fs::create_symlink(root_ / "r" / "Sync", root_ / "r" / "link");
    fs::create_symlink(root_ / "r" / "Sync" / "s.txt", root_ / "r" / "flink");
    fs::path deep = root_ / "r";
    // Each level holds one file, so the numbers of folders and of items both show how deep the
    // walk went.
    for (int i = 1; i <= 70; ++i) {
        deep /= "f" + std::to_string(i);
        file(deep / "x");
    }
    auto s = run({root_ / "r" / "Sync"});
    EXPECT_EQ(s.skipped, std::vector<fs::path>{root_ / "r" / "Sync"});
    // Of the 70 levels f1 to f64 are walked, each giving one folder and one item; f65 and below
    // give none.
    EXPECT_EQ(s.folders.size(), 64u);
    EXPECT_EQ(s.items.size(), 64u);
    // The link flink would slip through this check of names; the exact count of 64 items is what
    // covers it.
    for (const auto& i : s.items) EXPECT_FALSE(i.rel.starts_with("Sync") || i.rel.starts_with("link"));
}

TEST_F(ScanTest, ABackslashStaysACharacterOfItsName) {
    file(root_ / "r" / "a\\b", "one");
    file(root_ / "r" / "a" / "b", "two");
    auto s = run();
    ASSERT_TRUE(find(s, "a\\b"));
    EXPECT_EQ(find(s, "a\\b")->size, 3u);
    // Only a slash separates folders, so a name with backslashes stays one entry right below the
    // root, even when it looks like an absolute path. Empty parts between slashes fall away, as
    // x//y shows.
    EXPECT_EQ(scan::local_path(root_ / "r", "a\\b"), root_ / "r" / "a\\b");
    EXPECT_EQ(scan::local_path(root_ / "r", "\\home\\me\\.ssh\\id"), root_ / "r" / "\\home\\me\\.ssh\\id");
    EXPECT_EQ(scan::local_path(root_ / "r", "x//y"), root_ / "r" / "x" / "y");
}

TEST_F(ScanTest, TheWholeRootReadAgainThatCannotBeListedIsUnreadable) {
    // An empty path stands for the root itself, which is why the unreadable entry is an empty
    // string as well.
    auto s = scan::scan_at(root_ / "gone", "", {}, reader_);
    EXPECT_EQ(s.unreadable, std::vector<std::string>{""});
    // A whole scan takes it as empty.
    auto whole = scan::scan(root_ / "gone", {}, reader_, nullptr);
    EXPECT_TRUE(whole.unreadable.empty());
    EXPECT_FALSE(whole.cancelled);
}

TEST(StubTest, NamesAndSizes) {
    const auto plist = size_plist("1234");
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(plist.data()),
                                              plist.size());
    auto s = scan::stub(".a.txt.icloud", bytes);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->first, "a.txt");
    EXPECT_EQ(s->second, 1234u);
    // Nothing is left between the dot and the ending, so this is no placeholder; the next name
    // lacks the leading dot. A good name with empty content is still one, of size 0.
    EXPECT_FALSE(scan::stub(".icloud", bytes));
    EXPECT_FALSE(scan::stub("a.icloud", bytes));
    EXPECT_EQ(scan::stub(".x.icloud", {})->second, 0u);
}

TEST(RootsTest, OwnRootFirstThenAppsSortedByLowerCasedName) {
    const fs::path dir = fs::temp_directory_path() / ("icloud-roots-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    for (const auto* d : {"com~apple~CloudDocs", "iCloud~com~b~Notes/Documents",
                          "iCloud~com~a~notes/Documents", "x~Zeta/Documents", "y~alpha/Documents",
                          ".Trash/Documents", "Plain~/Documents", "NoDocs"})
        fs::create_directories(dir / d);
    std::ofstream(dir / "z~File" / "Documents") << "";
    auto got = scan::roots(dir);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& r : got) seen.emplace_back(r.id, r.name);
    // A name is what follows the last tilde, or the whole id when nothing follows, as with Plain~.
    // The two equal lower-cased names come out in the order of their ids. NoDocs has no Documents
    // folder, and .Trash is left out although it has one.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"com~apple~CloudDocs", "iCloud Ridez"},
                        {"y~alpha", "alpha"},
                        {"iCloud~com~a~notes", "notes"},
                        {"iCloud~com~b~Notes", "Notes"},
                        {"Plain~", "Plain~"},
                        {"x~Zeta", "Zeta"}}));
    ASSERT_FALSE(got.empty());
    // The own root is the folder itself, while an app's root is the Documents folder inside it.
    EXPECT_EQ(got[0].path, dir / "com~apple~CloudDocs");
    EXPECT_EQ(got[1].path, dir / "y~alpha" / "Documents");
    // Must come before dir is removed: system_roots takes no path and finds the folder through
    // this setting.
    scan::set_move_from(dir);
    EXPECT_EQ(scan::system_roots().size(), got.size());
    fs::remove_all(dir);
}

}  // namespace scan_test_unit
