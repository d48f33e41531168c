/*
 * Runs create_private and rename_new in a real temporary folder and checks both what they return
 * and what is then on disk. The fixture gives a test its own folder, named after the process and
 * the test, and the helpers write and read bytes around the calls. The refusal tests go through
 * tables: a row puts something at the wanted name, the call must fail with AlreadyExists, and
 * whatever stood there must still stand.
 */
#include "fsguard/fsguard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace fsguard_test_unit {

namespace fs = std::filesystem;
namespace fsguard = ridez_desktop::fsguard;
using Kind = fsguard::Error::Kind;

namespace {

class FsGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("fsguard-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path at(const std::string& name) const { return dir_ / name; }

    fs::path dir_;
};

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(FsGuard, CreatePrivateMakesAnOwnerOnlyFileOpenForWriting) {
    // The umask belongs to the whole process, so it is put back before the first assertion, which
    // may leave the test. Under 022 a file asked for with 0666 would end as 0644, so the 0600
    // below must come from create_private itself.
    const mode_t old = ::umask(022);
    auto file = fsguard::create_private(at("new"));
    ::umask(old);
    ASSERT_TRUE(file.has_value()) << file.error().text;
    // The leading :: picks the system call; a plain write would find the helper above. Nothing is
    // buffered, so read() sees the bytes while the file is still open.
    ASSERT_EQ(::write(file->fd(), "abc", 3), 3);

    struct stat st {};
    ASSERT_EQ(::stat(at("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read(at("new")), "abc");
}

TEST_F(FsGuard, CreatePrivateNeverTakesAnExistingName) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
    };
    const Case cases[] = {
        {"file", [](const fs::path& p) { write(p, "kept"); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"link to a file",
         [this](const fs::path& p) {
             write(at("target"), "kept");
             fs::create_symlink(at("target"), p);
         }},
        {"dangling link", [this](const fs::path& p) { fs::create_symlink(at("nowhere"), p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = at("taken");
        // For a link this removes the link and not what it points to, so the target needs its own
        // removal.
        fs::remove_all(path);
        fs::remove_all(at("target"));
        c.put(path);

        auto file = fsguard::create_private(path);
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error().kind, Kind::AlreadyExists);
        EXPECT_EQ(file.error().code, EEXIST);
        // An open that followed the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(at("nowhere")));
        // True just for the row that links to a file, since the target is removed at the start of
        // a round.
        if (fs::exists(at("target"))) {
            EXPECT_EQ(read(at("target")), "kept");
        }
    }
}

TEST_F(FsGuard, CreatePrivateInAMissingFolderPassesTheSystemError) {
    auto file = fsguard::create_private(at("missing") / "new");
    ASSERT_FALSE(file.has_value());
    // A missing folder has no kind of its own here, so the code is what tells it from other
    // failures.
    EXPECT_EQ(file.error().kind, Kind::Other);
    EXPECT_EQ(file.error().code, ENOENT);
    EXPECT_FALSE(file.error().text.empty());
}

TEST_F(FsGuard, RenameNewMovesFilesAndFoldersToAFreeName) {
    write(at("a"), "one");
    ASSERT_TRUE(fsguard::rename_new(at("a"), at("b")).has_value());
    EXPECT_FALSE(fs::exists(at("a")));
    EXPECT_EQ(read(at("b")), "one");

    fs::create_directory(at("d"));
    write(at("d") / "inside", "two");
    ASSERT_TRUE(fsguard::rename_new(at("d"), at("e")).has_value());
    EXPECT_EQ(read(at("e") / "inside"), "two");
}

TEST_F(FsGuard, RenameNewLeavesBothNamesWhenTheDestinationIsTaken) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
        bool source_is_folder;
    };
    // A plain rename would replace the file, and a folder over an empty folder.
    const Case cases[] = {
        {"file over file", [](const fs::path& p) { write(p, "theirs"); }, false},
        {"folder over empty folder", [](const fs::path& p) { fs::create_directory(p); }, true},
        {"file over dangling link",
         [this](const fs::path& p) { fs::create_symlink(at("nowhere"), p); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("src"));
        fs::remove_all(at("dst"));
        // A plain rename of a file onto a folder fails by itself. The folder row needs a folder as
        // its source, or it would pass without any guard.
        if (c.source_is_folder)
            fs::create_directory(at("src"));
        else
            write(at("src"), "mine");
        c.put(at("dst"));

        auto moved = fsguard::rename_new(at("src"), at("dst"));
        ASSERT_FALSE(moved.has_value());
        EXPECT_EQ(moved.error().kind, Kind::AlreadyExists);
        // symlink_status looks at the name itself. fs::exists on the path would follow the
        // dangling link and call it missing.
        EXPECT_TRUE(fs::exists(fs::symlink_status(at("src"))));
        EXPECT_TRUE(fs::exists(fs::symlink_status(at("dst"))));
        if (!c.source_is_folder) {
            EXPECT_EQ(read(at("src")), "mine");
        }
        // Skips the folder and the link, which have no bytes to compare.
        if (fs::is_regular_file(fs::symlink_status(at("dst")))) {
            EXPECT_EQ(read(at("dst")), "theirs");
        }
    }
}

TEST_F(FsGuard, RenameNewOfAMissingSourcePassesTheSystemError) {
    auto moved = fsguard::rename_new(at("missing"), at("dst"));
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().kind, Kind::Other);
    EXPECT_EQ(moved.error().code, ENOENT);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("dst"))));
}

}  // namespace fsguard_test_unit
