// Partial downloads: the marker and its lock, the permissions a finished file
// ends with, removal when a download is dropped, and the start-up clean-up
// that never touches a live download or a file its marker does not own.
#include "download/part.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "desktop/package/support.hpp"
#include "random.hpp"

namespace part_test_unit {

namespace {

namespace fs = std::filesystem;
using ridez_desktop::download::part::clean_up;
using ridez_desktop::download::part::gone;
using ridez_desktop::download::part::Part;

// mkdtemp writes the unique name into its argument, so the pattern has to be a writable array and
// not a literal.
struct Dir {
    Dir() {
        char pattern[] = "/tmp/ridez-part-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Dir() { fs::remove_all(path); }
    fs::path path;
};

void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Sets the modification time `age_s` seconds into the past.
void age(const fs::path& p, int age_s) {
    // Leaves the access time as it is. A negative age gives a time in the future, which one of the
    // clean-up rows uses.
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - age_s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Keeps the two places apart: markers live under base, partial files in folder. A test can then
// call folder empty without counting markers.
class Parts : public ::testing::Test {
  protected:
    Dir base, folder;
    fs::path parts() const { return base.path / "parts"; }
    // Counts each entry whatever its name, so files that are not valid markers are included.
    std::size_t markers() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(parts())) ++n;
        return n;
    }
};

// One random token ties the pieces together: it is the marker's name and part of the names of both
// the partial file and the package directory.
TEST_F(Parts, APartIsAPrivateHiddenFileNamedByItsLockedMarker) {
    auto part = Part::create(base.path, folder.path);
    ASSERT_TRUE(part) << part.error().text;
    const std::string token = part->marker().filename().string();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(part->path(), folder.path / ("." + token + ".qel-part"));
    EXPECT_EQ(part->package_dir(), folder.path / ("." + token + ".pkg.qel-part"));
    std::ifstream in(part->marker(), std::ios::binary);
    // The marker holds the full path of the partial file, which is how a later clean-up finds it
    // in whatever folder it was downloaded to.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), part->path().string());
    struct stat st {};
    ASSERT_EQ(::stat(part->path().c_str(), &st), 0);
    // Only the owner may read the file while it is incomplete; the usual mode comes later, through
    // checked().
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(parts().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Another open description of the marker cannot take its lock.
    const int fd = ::open(part->marker().c_str(), O_RDWR);
    // An flock belongs to the open description and not to the process, so this second open is
    // turned away just as another process would be.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST_F(Parts, AFinishedFileGetsTheModeOfANewFile) {
    // The umask is in force only while the part is created and is put back before checked() runs.
    // The final mode is to follow the one seen at creation: 0666 without 022 is 0644.
    const mode_t old = ::umask(022);
    auto part = Part::create(base.path, folder.path);
    ::umask(old);
    ASSERT_TRUE(part);
    ASSERT_TRUE(part->checked(part->file()));
    struct stat st {};
    ASSERT_EQ(::stat(part->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Parts, ARelativeFolderIsMadeAbsoluteAndAnEmptyOneRefused) {
    fs::create_directory(folder.path / "sub");
    const fs::path cwd = fs::current_path();
    fs::current_path(folder.path);
    auto part = Part::create(base.path, "sub/..");
    // The working directory belongs to the whole process, so it is restored before any assertion
    // can leave the test.
    fs::current_path(cwd);
    ASSERT_TRUE(part);
    EXPECT_TRUE(part->path().is_absolute());
    // The path is only prefixed with the working directory; the "sub/.." in it is kept and not
    // resolved.
    EXPECT_EQ(part->path().parent_path(), folder.path / "sub/..");
    auto empty = Part::create(base.path, "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text, "cannot make an empty path absolute");
}

TEST_F(Parts, DroppingAPartRemovesItsFileItsPackageDirectoryAndItsMarker) {
    fs::path path, marker;
    {
        auto part = Part::create(base.path, folder.path);
        ASSERT_TRUE(part);
        path = part->path();
        marker = part->marker();
        // The package directory is made by the test, with something inside, so the destructor has
        // to remove a whole tree and not just an empty folder.
        fs::create_directories(part->package_dir() / "Contents");
        write(part->package_dir() / "Contents" / "x", "x");
    }
    EXPECT_TRUE(fs::is_empty(folder.path));
    EXPECT_FALSE(fs::exists(marker));
}

// The replaced source lasts only for the inner block. The same call works right after it, so the
// failure leaves no lasting state.
TEST_F(Parts, AFailingRandomSourceFailsThatDownloadAlone) {
    struct Broken : kovra_ridez_core::random::Source {
        bool fill(std::span<std::uint8_t>) override { return false; }
    } broken;
    {
        kovra_ridez_core::random::ScopedSource scoped(broken);
        auto part = Part::create(base.path, folder.path);
        ASSERT_FALSE(part);
        EXPECT_EQ(part.error().text, "the operating system's random source");
    }
    EXPECT_TRUE(Part::create(base.path, folder.path));
}

TEST_F(Parts, APartThatCannotBeRemovedKeepsItsMarkerForTheNextCleanUp) {
    const fs::path inner = folder.path / "inner";
    fs::create_directory(inner);
    fs::path path, marker;
    {
        auto part = Part::create(base.path, inner);
        ASSERT_TRUE(part);
        path = part->path();
        marker = part->marker();
        // The folder gives way to a file: the partial path cannot be looked at.
        fs::rename(inner, folder.path / "moved");
        write(inner, "not a folder");
    }
    // With a file where the folder was, looking up the partial path fails, and that does not prove
    // the partial file is gone. The marker is kept, as it is the only record of where to look.
    EXPECT_TRUE(fs::exists(marker));
    fs::remove(inner);
    fs::rename(folder.path / "moved", inner);
    EXPECT_TRUE(fs::exists(path));
    // With the folder back in its place the clean-up finishes the job, which also shows that the
    // dropped part no longer holds the marker's lock.
    ASSERT_TRUE(clean_up(base.path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Parts, CleanUpLeavesALiveDownloadAlone) {
    auto live = Part::create(base.path, folder.path);
    ASSERT_TRUE(live);
    fs::create_directory(live->package_dir());
    // An hour is well past the age at which the clean-up gives up on doubtful markers, so only the
    // lock can be what protects this one.
    age(live->marker(), 3600);
    ASSERT_TRUE(clean_up(base.path));
    EXPECT_TRUE(fs::exists(live->path()));
    EXPECT_TRUE(fs::exists(live->package_dir()));
    EXPECT_TRUE(fs::exists(live->marker()));
}

TEST_F(Parts, CleanUpRemovesWhatADeadDownloadLeft) {
    fs::create_directories(parts());
    const std::string token(32, 'a');
    const fs::path partial = folder.path / ("." + token + ".qel-part");
    const fs::path package = folder.path / ("." + token + ".pkg.qel-part");
    write(partial, "half");
    fs::create_directories(package / "Contents");
    // The marker is brand new and is still acted on: when it names its own partial file and nobody
    // holds its lock, age plays no part. It names only the partial file, so the package directory
    // has to be found through the token.
    write(parts() / token, partial.string());
    ASSERT_TRUE(clean_up(base.path));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(package));
    EXPECT_FALSE(fs::exists(parts() / token));
}

// What a failed unpack of an old version left: a package directory nested
// deeper than any path can name, which the clean-up removes with a few
// descriptors whatever the depth.
TEST_F(Parts, CleanUpRemovesAPackageDirectoryDeeperThanAnyPath) {
    fs::create_directories(parts());
    const std::string token(32, 'b');
    const fs::path partial = folder.path / ("." + token + ".qel-part");
    const fs::path package = folder.path / ("." + token + ".pkg.qel-part");
    fs::create_directories(package);
    package_test::nest(package, 80);
    write(parts() / token, partial.string());
    {
        // The limit on descriptors covers the clean-up alone; the block ends before the checks
        // look at the file system again.
        package_test::FewDescriptors few;
        ASSERT_TRUE(clean_up(base.path));
    }
    EXPECT_FALSE(fs::exists(package));
    EXPECT_FALSE(fs::exists(parts() / token));
}

// A marker may only lead to the partial file that carries its own token. Any other content leaves
// the named file alone, and the marker itself goes once it is old: 30 seconds is too young, 61 is
// old enough, and a time in the future counts as young.
TEST_F(Parts, CleanUpNeverTouchesAFileItsMarkerDoesNotName) {
    struct Row {
        const char* name;
        std::string content;  // "@" stands for the other file's path
        int age_s;
        bool marker_stays;
    };
    const fs::path other = folder.path / "x";
    const Row rows[] = {
        {"a path to another file, old", "@", 61, false},
        {"a path to another file, young", "@", 30, true},
        {"empty and young", "", 30, true},
        {"empty and old", "", 61, false},
        {"a relative path, old", "x", 61, false},
        {"from the future", "", -600, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write(other, "keep me");
        fs::create_directories(parts());
        // The name has the valid form of a marker, so the rows differ only in content and age.
        const fs::path marker = parts() / std::string(32, '0');
        write(marker, row.content == "@" ? other.string() : row.content);
        age(marker, row.age_s);
        ASSERT_TRUE(clean_up(base.path));
        EXPECT_EQ(fs::exists(marker), row.marker_stays);
        EXPECT_TRUE(fs::exists(other));
        fs::remove(marker);
    }
}

// Upper case, 31 characters, a dot at the end and 33 characters each miss the form of a token. The
// files are old, unlocked and name a real partial file, so only their names can keep the clean-up
// from acting on them.
TEST_F(Parts, CleanUpOpensOnlyMarkerNames) {
    fs::create_directories(parts());
    const std::string token(32, 'b');
    const fs::path partial = folder.path / ("." + token + ".qel-part");
    write(partial, "half");
    for (const std::string& name : {std::string(32, 'B'), std::string(31, 'b'),
                                   std::string(31, 'b') + ".", std::string(33, 'b')}) {
        write(parts() / name, partial.string());
        age(parts() / name, 3600);
    }
    ASSERT_TRUE(clean_up(base.path));
    EXPECT_TRUE(fs::exists(partial));
    // All four files are still there, so a name of the wrong form is not removed either, however
    // old it is.
    EXPECT_EQ(markers(), 4u);
}

// The answer is whether the path is free afterwards, so a missing one counts as success. A real
// directory goes with its contents, while a link is taken without entering the folder behind it.
TEST_F(Parts, GoneTakesALinkNotWhatItPointsTo) {
    const fs::path target = folder.path / "target";
    fs::create_directory(target);
    write(target / "f", "f");
    fs::create_directory_symlink(target, folder.path / "link");
    EXPECT_TRUE(gone(folder.path / "link"));
    EXPECT_TRUE(fs::exists(target / "f"));
    EXPECT_TRUE(gone(folder.path / "missing"));
    EXPECT_TRUE(gone(target));
    EXPECT_FALSE(fs::exists(target));
}

// The base folder exists but no part was ever created in it, so there is no parts/ folder; the
// caller gets false and not a silent success.
TEST_F(Parts, CleanUpWithoutAMarkerFolderSaysSo) {
    EXPECT_FALSE(clean_up(base.path));
}

}  // namespace

}  // namespace part_test_unit
