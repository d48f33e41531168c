/*
 * Runs the search for photos and videos over real folder trees built in the temporary directory. A
 * test lays out files below its root, walks it with or without videos, and checks the paths found
 * and their order, along with album, size, kind or time stamp. A fake cloud decides which paths
 * count as kept only in the cloud, so no real provider is involved. Two further tests cover the
 * kind told from a file's extension and the folders suggested from HOME.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "backup/walk.hpp"
#include "cloud/cloud.hpp"

namespace walk_test_unit {

using namespace ridez_desktop::backup::walk;
namespace fs = std::filesystem;

// Marks chosen paths as kept only in the cloud, leaving them as they are.
class MarkedCloud final : public ridez_desktop::cloud::CloudFiles {
  public:
    // Compared with the path the walk passes in, so entries must begin with the same root that the
    // walk is given.
    std::set<fs::path> only;
    bool active() override { return true; }
    bool cloud_only(const fs::path& p, const struct stat&) override { return only.contains(p); }
    // Fetching and releasing succeed without touching the file, so what a test has laid out stays
    // as it is.
    std::expected<void, std::string> fetch(const fs::path&, std::chrono::milliseconds) override { return {}; }
    std::expected<void, std::string> release(const fs::path&) override { return {}; }
    std::optional<std::uint64_t> free_space(const fs::path&) override { return std::nullopt; }
    bool kept_by_cloud(const fs::path&) override { return false; }
};

class WalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("walk_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Makes the parent folders as needed, so one call lays out a nested path. Empty content gives
    // a file of zero bytes.
    fs::path file(const fs::path& rel, std::string content = "x") {
        const auto p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Keeps the order in which the walk returned the files, so comparing with a list checks the
    // order too.
    std::vector<std::string> rels(const std::vector<Found>& found) {
        std::vector<std::string> out;
        for (const auto& f : found) out.push_back(f.path.lexically_relative(root).generic_string());
        return out;
    }

    fs::path root;
    MarkedCloud cloud;
};

TEST(WalkKinds, ByTheExtensionAfterTheLastDot) {
    // Case does not matter, and only the last extension counts: "a.jpg.txt" has no kind while
    // "a.txt.heif" is a photo. In ".jpg" the only dot begins the name, so there is no extension.
    const std::vector<std::pair<std::string, std::optional<Kind>>> cases{
        {"photo.JPG", Kind::Photo}, {".jpg", std::nullopt},    {"clip.mts", Kind::Video},
        {"archive.tar", std::nullopt}, {"x.M2TS", Kind::Video}, {"raw.Rw2", Kind::Photo},
        {"noext", std::nullopt},    {"a.jpg.txt", std::nullopt}, {"a.txt.heif", Kind::Photo},
        {"a.", std::nullopt},       {"v.webm", Kind::Video},   {"p.avif", Kind::Photo},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(media_kind(name), want) << name;
}

TEST_F(WalkTest, MediaFilesAreCollectedInPathOrderWithTheirAlbum) {
    file("b.jpg");
    file("a/c.jpg");
    file("a.jpg", "12345");
    file("Trips/2023/x.jpg");
    file("clip.mov");
    file("pic.heic");
    file("archive.tar");
    // A fitting extension is not enough: a file without content is left out.
    file("empty.jpg", "");
    file(".jpg");
    file(".hidden/in.jpg");
    file("Icon\r");
    file("notes.txt");
    file(".DS_Store");
    file("Show.key/inside.jpg");  // a package is neither entered nor collected
    // Links met inside the tree are not followed. So link.jpg is missing from the results, and
    // far.jpg appears once, under "elsewhere" and not under "linked".
    fs::create_symlink(root / "b.jpg", root / "link.jpg");
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "elsewhere" / "far.jpg") << "x";
    fs::create_symlink(root / "elsewhere", root / "linked");
    ::mkfifo((root / "pipe.jpg").c_str(), 0600);

    auto found = walk(root, false, cloud);
    EXPECT_EQ(rels(found), (std::vector<std::string>{"Trips/2023/x.jpg", "a/c.jpg", "a.jpg", "b.jpg",
                                                      "elsewhere/far.jpg", "pic.heic"}));
    EXPECT_EQ(found[0].album, "Trips/2023");
    EXPECT_EQ(found[1].album, "a");
    // A file lying directly in the walked folder has no album; the others get their folder's path
    // relative to it.
    EXPECT_EQ(found[2].album, std::nullopt);
    EXPECT_EQ(found[2].size, 5u);
    EXPECT_EQ(found[5].kind, Kind::Photo);

    found = walk(root, true, cloud);
    EXPECT_EQ(rels(found), (std::vector<std::string>{"Trips/2023/x.jpg", "a/c.jpg", "a.jpg", "b.jpg",
                                                      "clip.mov", "elsewhere/far.jpg", "pic.heic"}));
    EXPECT_EQ(found[4].kind, Kind::Video);
}

// The order is that of paths compared component by component, also where a
// byte of a name sorts below "/" or a name begins like a folder's; a folder
// given with a trailing slash walks in the same order.
TEST_F(WalkTest, TheOrderIsThatOfPathsComponentByComponent) {
    // Comparing whole strings would put "a.jpg" before "a/b.jpg", as "." sorts below "/". By
    // components "a" is compared with "a.jpg" and is the shorter, so the folder's files come
    // first.
    for (const char* rel : {"a-b.jpg", "a b.jpg", "a/b.jpg", "ab.jpg", "a.jpg", "a/a/z.jpg", "a.b/c.jpg",
                            "a!/x.jpg", "a/!.jpg", "\xC3\xA9.jpg", "Z.jpg", "a0.jpg", "a/b/c.jpg", "a/b.c.jpg",
                            // long names that part past their first eight bytes
                            "photo_2024_0001.jpg", "photo_2024_0001/x.jpg", "photo_2024_00010.jpg",
                            "photo_2024_000!.jpg", "photo_20/x.jpg",
                            // and past their first sixteen, or ending there
                            "photo_2024_0001_b.jpg", "photo_2024_0001_a.jpg", "photo_2024_0001_ab.jpg",
                            "photo_2024_0001_\xC3\xA9.jpg", "photo_2024_0.jpg", "photo_2024_0.jpgx.jpg"})
        file(rel);
    for (const auto& folder : {root, root / ""}) {
        const auto found = walk(folder, false, cloud);
        std::vector<fs::path> paths;
        for (const auto& f : found) paths.push_back(f.path);
        auto sorted = paths;
        // Comparing two fs::path values goes component by component, so the expected order comes
        // from the standard library and not from the walk.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(paths, sorted) << folder;
        // A list with files missing could still be sorted, hence the count.
        EXPECT_EQ(found.size(), 25u);
    }
}

TEST_F(WalkTest, StampsAreWholeMillisecondsOfTheChangeTime) {
    const auto p = file("t.jpg");
    const auto q = file("old.jpg");
    // The first slot, the access time, is left alone; the second is the modification time. The
    // stamp is cut off, not rounded: 987'654'321 nanoseconds add 987 milliseconds.
    timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 987'654'321}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    // Nanoseconds count forward even before 1970: -2 seconds plus half a second is -1.5 seconds, a
    // stamp of -1'500.
    timespec before[2] = {{0, UTIME_OMIT}, {-2, 500'000'000}};
    ::utimensat(AT_FDCWD, q.c_str(), before, 0);
    const auto found = walk(root, true, cloud);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].stamp, -1'500);
    EXPECT_EQ(found[1].stamp, 1'700'000'000'987);
}

TEST_F(WalkTest, FoldersGoThirtyTwoLevelsDown) {
    fs::path rel;
    // Makes one file on each of 33 levels, and the walk finds all but the deepest.
    for (int depth = 1; depth <= 33; ++depth) {
        rel /= "d" + std::to_string(depth);
        file(rel / "p.jpg");
    }
    const auto found = walk(root, true, cloud);
    ASSERT_EQ(found.size(), 32u);
    // The deepest file comes first, since on every level the next folder, "d" and a number, sorts
    // before "p.jpg". Its album joins 32 names with 31 slashes.
    EXPECT_EQ(std::count(found.front().album->begin(), found.front().album->end(), '/'), 31);
}

TEST_F(WalkTest, CloudOnlyFoldersAreNotEnteredAndCloudOnlyFilesAreMarked) {
    const auto kept = file("up/there.jpg");
    file("down/here.jpg");
    // The marked folder hides there.jpg, which is not marked itself. The marked file is still
    // returned, with its flag set.
    cloud.only = {root / "up", root / "down" / "here.jpg"};
    auto found = walk(root, true, cloud);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].cloud_only);
    (void)kept;
    // The walked folder itself is checked as well, not just what lies in it.
    cloud.only = {root};
    EXPECT_TRUE(walk(root, true, cloud).empty());
}

TEST_F(WalkTest, AWalkedFolderThatIsALinkIsListedAndAMissingOneIsEmpty) {
    file("real/a.jpg");
    fs::create_symlink(root / "real", root / "via");
    // A link named as the starting folder is followed, unlike one met on the way. The paths found
    // keep the name given, "via", and not the link's target.
    const auto found = walk(root / "via", true, cloud);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, root / "via" / "a.jpg");
    EXPECT_TRUE(walk(root / "nothing here", true, cloud).empty());
}

TEST_F(WalkTest, SuggestedFoldersAreThoseOfHomeThatExist) {
    const char* saved = std::getenv("HOME");
    // Copied at once, because the pointer from getenv may not outlive the changes to the
    // environment below.
    const std::string keep = saved ? saved : "";
    ::unsetenv("HOME");
    EXPECT_TRUE(suggested().empty());
    ::setenv("HOME", "relative/home", 1);
    // A relative HOME is treated like a missing one and yields no suggestions.
    EXPECT_TRUE(suggested().empty());
    fs::create_directories(root / "Pictures");
    ::setenv("HOME", root.c_str(), 1);
    EXPECT_EQ(suggested(), (std::vector<fs::path>{root / "Pictures"}));
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "Movies");
    // A link to a folder counts as an existing folder, and it is suggested under its own path, not
    // its target's.
    EXPECT_EQ(suggested(), (std::vector<fs::path>{root / "Pictures", root / "Movies"}));
    if (saved) ::setenv("HOME", keep.c_str(), 1);
}

}  // namespace walk_test_unit
