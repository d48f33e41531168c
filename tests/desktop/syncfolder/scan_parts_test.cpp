// The clean-up of partial downloads before a pair's first pass: only files of
// a download's own form whose download has ended go; a user's own name ending
// in ".qel-part" and the file of a download that still runs stay.
#include "syncfolder/scan_parts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "download/part.hpp"
#include "syncfolder/scan.hpp"

namespace scan_parts_test_unit {

namespace {

namespace fs = std::filesystem;
namespace scan = ridez_desktop::syncfolder::scan;
using ridez_desktop::download::part::Part;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/ridez-parts-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

void write(const fs::path& p, std::string_view bytes = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(ScanParts, PartTokenTakesOnlyTheFormOfADownload) {
    const std::string token(kToken);
    struct Case {
        std::string name;
        bool token;
    };
    const Case cases[] = {
        {"." + token + ".qel-part", true},
        {"." + token + ".pkg.qel-part", true},
        {"x.qel-part", false},
        {token + ".qel-part", false},                            // no leading dot
        {".0123456789ABCDEF0123456789abcdef.qel-part", false},   // upper-case hex
        {".0123456789abcdef0123456789abcde.qel-part", false},    // 31 digits
        {".0123456789abcdef0123456789abcdefa.qel-part", false},  // 33 digits
        {"." + token + ".zip.qel-part", false},
        {"." + token + ".qel-part.txt", false},
    };
    for (const auto& c : cases) {
        const auto got = scan::part_token(c.name);
        EXPECT_EQ(got.has_value(), c.token) << c.name;
        if (got) {
            EXPECT_EQ(*got, token);
        }
    }
}

class DeadParts : public ::testing::Test {
  protected:
    TempDir data, pair;
    // A marker for `token` as a dead download leaves it: present, unlocked.
    void dead_marker(std::string_view token, const fs::path& partial) {
        write(data.path / "parts" / std::string(token), partial.native());
    }
    std::vector<fs::path> scanned() {
        auto s = scan::scan(pair.path, true);
        EXPECT_TRUE(s);
        return s ? s->parts : std::vector<fs::path>{};
    }
};

TEST_F(DeadParts, OnlyEndedDownloadsOfTheRightFormGo) {
    const std::string token(kToken);
    // Dead: the marker is still there but nobody holds its lock.
    const fs::path dead = pair.path / ("." + token + ".qel-part");
    write(dead, "half");
    dead_marker(token, dead);
    // Dead: no marker at all, a package directory with contents.
    const fs::path orphan = pair.path / "sub" / ".fedcba9876543210fedcba9876543210.pkg.qel-part";
    write(orphan / "Contents" / "Info.plist", "x");
    // The user's own folder of that ending, with what is in it.
    const fs::path users = pair.path / "x.qel-part";
    write(users / "keep.txt", "mine");
    // A download running now into the pair.
    auto live = Part::create(data.path, pair.path);
    ASSERT_TRUE(live) << live.error().text;

    const auto parts = scanned();
    ASSERT_EQ(parts.size(), 4u);
    scan::remove_dead_parts(data.path, parts);

    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(users / "keep.txt"));
    EXPECT_TRUE(fs::exists(live->path()));
    EXPECT_TRUE(fs::exists(live->marker()));
    // The live download's lock is untouched: it still holds it.
    const int fd = ::open(live->marker().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST_F(DeadParts, AMarkerThatCannotBeOpenedCountsAsLive) {
    const std::string token(kToken);
    const fs::path partial = pair.path / ("." + token + ".qel-part");
    write(partial);
    fs::create_directories(data.path / "parts" / token);  // not a file: cannot be locked as one
    scan::remove_dead_parts(data.path, scanned());
    EXPECT_TRUE(fs::exists(partial));
}

TEST_F(DeadParts, ALinkNamedLikeAPartGoesWithoutItsTarget) {
    const std::string token(kToken);
    const fs::path target = pair.path / "target";
    write(target / "file.txt", "kept");
    fs::create_directory_symlink(target, pair.path / ("." + token + ".pkg.qel-part"));
    scan::remove_dead_parts(data.path, scanned());
    EXPECT_FALSE(fs::exists(fs::symlink_status(pair.path / ("." + token + ".pkg.qel-part"))));
    EXPECT_TRUE(fs::exists(target / "file.txt"));
}

}  // namespace

}  // namespace scan_parts_test_unit
