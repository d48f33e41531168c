#include "syncfolder/trash.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "desktop/support/folder_trash.hpp"
#include "desktop/support/language.hpp"
#include "i18n/i18n.hpp"

namespace trash_test_unit {

namespace fs = std::filesystem;
namespace i18n = ridez_desktop::i18n;
using ridez_desktop::syncfolder::trash::SystemTrash;

namespace {

class TrashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        root_ = fs::temp_directory_path() /
                ("trash-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // Resolves links in the temporary path. The folder has to exist by now, because canonical
        // fails on a missing path.
        root_ = fs::canonical(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    fs::path root_;
};

// Points GLib's home and data folders into the test folder, when GLib has not
// read them yet in this process; false otherwise (the trash would be the
// user's own).
bool trash_in(const fs::path& home) {
    const fs::path data = home / ".local" / "share";
    fs::create_directories(data);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // GLib keeps the folders it read first for the rest of the process, so these calls both check
    // the redirection and fix it in place. Both must match: if only one did, items could still
    // land outside the test folder.
    return g_get_home_dir() == home.string() && g_get_user_data_dir() == data.string();
}

std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// An unset variable and an empty one are different states, so an absent value is unset again
// rather than written as "".
void put_back(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

TEST_F(TrashTest, SystemTrashRefusesNamesThatAreNotUtf8) {
    ridez_desktop::testing::ScopedLanguage english(i18n::Lang::English);
    // The byte 0xFF never occurs in valid UTF-8, yet Linux accepts it in a file name.
    const fs::path bad = root_ / "bad\xFF.txt";
    write(bad, "x");
    SystemTrash trash;
    EXPECT_EQ(trash.trash(bad), std::unexpected(std::string(i18n::t("sync.trash_utf8"))));
    EXPECT_TRUE(fs::exists(bad));
}

TEST_F(TrashTest, SystemTrashGivesTheSystemsTextForAMissingItem) {
    SystemTrash trash;
    const auto result = trash.trash(root_ / "missing.txt");
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().empty());
}

TEST_F(TrashTest, SystemTrashMovesIntoTheFreedesktopTrash) {
    const std::optional<std::string> home = saved("HOME");
    const std::optional<std::string> data = saved("XDG_DATA_HOME");
    const bool ours = trash_in(root_ / "home");
    // The environment goes back before the skip, so it is restored on either path. GLib still uses
    // the test folder it has just cached.
    put_back("HOME", home);
    put_back("XDG_DATA_HOME", data);
    if (!ours) GTEST_SKIP() << "GLib read its folders earlier in this process";

    write(root_ / "pair" / "old.txt", "old");
    write(root_ / "pair" / "folder" / "inner.txt", "inner");
    fs::create_symlink(root_ / "pair" / "folder", root_ / "pair" / "link");
    SystemTrash trash;
    EXPECT_TRUE(trash.trash(root_ / "pair" / "old.txt").has_value());
    // The link goes while its target is still there. If the call followed it, the folder would
    // move here and the next line would find nothing to trash.
    EXPECT_TRUE(trash.trash(root_ / "pair" / "link").has_value());
    EXPECT_TRUE(trash.trash(root_ / "pair" / "folder").has_value());

    const fs::path bin = root_ / "home" / ".local" / "share" / "Trash";
    EXPECT_FALSE(fs::exists(root_ / "pair" / "old.txt"));
    EXPECT_TRUE(fs::is_regular_file(bin / "files" / "old.txt"));
    EXPECT_TRUE(fs::exists(bin / "info" / "old.txt.trashinfo"));
    // The link itself went, not what it pointed to.
    EXPECT_TRUE(fs::is_symlink(bin / "files" / "link"));
    EXPECT_TRUE(fs::is_regular_file(bin / "files" / "folder" / "inner.txt"));
    EXPECT_TRUE(fs::is_empty(root_ / "pair"));
}

TEST_F(TrashTest, FolderTrashForTests) {
    ridez_desktop::testing::FolderTrash trash(root_ / "bin");
    write(root_ / "pair" / "a.txt", "a");
    write(root_ / "pair" / "b.txt", "b");
    EXPECT_TRUE(trash.trash(root_ / "pair" / "a.txt").has_value());
    trash.refuse(root_ / "pair" / "b.txt", "busy");
    EXPECT_EQ(trash.trash(root_ / "pair" / "b.txt"), std::unexpected(std::string("busy")));
    // A missing item fails by itself, without a refusal being set up for it.
    EXPECT_FALSE(trash.trash(root_ / "pair" / "missing").has_value());
    EXPECT_FALSE(fs::exists(root_ / "pair" / "a.txt"));
    EXPECT_TRUE(fs::exists(root_ / "pair" / "b.txt"));
    ASSERT_EQ(trash.trashed().size(), 1u);
    EXPECT_EQ(trash.trashed()[0].from, root_ / "pair" / "a.txt");
    EXPECT_TRUE(fs::exists(trash.trashed()[0].now));
    // Refused and missing items count as asked too: three calls, of which one moved something.
    EXPECT_EQ(trash.asked().size(), 3u);
}

}  // namespace trash_test_unit
