/*
 * Drives release::verified, which deletes a file once the caller's test has agreed, and
 * release::recover, which puts back what a killed release left in the staging folder. The tests
 * hand over the fixture folder as the root, a path relative to it and the staging name. Many pass
 * a test made by answer(), whose flag tells a refusal made before the test ran from one made after
 * it. Comparing the full set of names in "sub" then shows both that the file is in its place and
 * that no staging folder was left behind.
 */
#include "fsguard/release.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace fsguard_release_test_unit {

namespace fs = std::filesystem;
namespace fsguard = ridez_desktop::fsguard;
namespace release = ridez_desktop::fsguard::release;
using Kind = fsguard::Error::Kind;

namespace {

// The form matters: RefusesPathsAndStagingNamesThatAreNotPlain expects the name without its last
// part, without its leading dot, or with a slash to be refused. recover must get the same name as
// the release it cleans up after.
constexpr const char* staging = ".qel-release-7";

class Release : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("fsguard-release-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
    }
    void TearDown() override {
        // Emptying a folder needs the owner's rights on it. Adding them first lets the removal
        // work even if a test took them away.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    // An empty string gives dir_ itself, which is how names("") lists the root.
    fs::path at(const std::string& relative) const { return dir_ / relative; }

    // The names in `relative`, sorted.
    std::set<std::string> names(const std::string& relative) const {
        std::set<std::string> out;
        // The iterator leaves out just "." and "..", so a staging folder, though its name starts
        // with a dot, is listed and makes an exact comparison fail.
        for (const auto& entry : fs::directory_iterator(at(relative)))
            out.insert(entry.path().filename().string());
        return out;
    }

    // Leaves `name` in the staging folder of "sub" as a release killed after
    // its move would.
    void stage_as_killed(const std::string& name, const std::string& bytes) const {
        fs::create_directory(at("sub") / staging);
        // create_directory goes by the umask and would give 0755 under 022. A staging folder that
        // others can enter is refused, so the mode is set to 0700 outright.
        fs::permissions(at("sub") / staging, fs::perms::owner_all, fs::perm_options::replace);
        write(at("sub") / staging / name, bytes);
    }

    static void write(const fs::path& path, const std::string& bytes) {
        // The stream is a temporary and closes at the end of the statement. Were it still open,
        // the file would count as in use and could not be released.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path dir_;
};

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads up to 64 bytes from the start, whatever the file offset is, and leaves that offset alone.
// For "hello" n is 5 and the string is cut to 5; a failed read gives an empty string.
std::string read_fd(int fd) {
    std::string out(64, '\0');
    const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

// Makes a test that ignores the file and gives a fixed answer. `ran` is kept as a pointer, so the
// flag must live until the release returns.
release::Test answer(bool yes, bool* ran = nullptr) {
    return [yes, ran](const fsguard::File&) -> fsguard::Result<bool> {
        if (ran != nullptr) *ran = true;
        return yes;
    };
}

// A child process that holds `path` open until it is dropped.
class Holder {
  public:
    explicit Holder(const fs::path& path) {
        // Two pipes order the processes: over `ready` the child says that it runs, and on
        // `release_` it waits until the parent closes the write end.
        int ready[2];
        if (::pipe(release_) != 0 || ::pipe(ready) != 0) return;
        // Opened before the fork, so that the child inherits the descriptor; O_CLOEXEC acts on
        // exec and not on fork. The parent closes its own copy afterwards, which leaves the child
        // as the holder.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        pid_ = ::fork();
        // The child first closes its copy of the write end. A read sees the end of a pipe once no
        // process has that end open, so with the copy left open the child would wait for itself
        // and the destructor would hang.
        if (pid_ == 0) {
            ::close(release_[1]);
            char c = 0;
            (void)::write(ready[1], &c, 1);
            (void)::read(release_[0], &c, 1);
            ::_exit(0);
        }
        ::close(fd);
        ::close(release_[0]);
        ::close(ready[1]);
        // Blocks until the child's byte arrives. If the fork failed there is no writer left, so
        // the read returns at once and running() is false.
        char c = 0;
        (void)::read(ready[0], &c, 1);
        ::close(ready[0]);
    }
    // Closing the write end ends the child's read. Waiting for its exit then makes sure that its
    // descriptor is gone, so code after the holder's scope can expect the file to be free.
    ~Holder() {
        ::close(release_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0; }

  private:
    // Stays at -1 when the pipe could not be made; closing -1 merely fails.
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace

TEST_F(Release, DeletesTheFileOnlyAfterTheTestPassedOnTheVeryFile) {
    write(at("sub/a.txt"), "hello");
    struct stat before {};
    ASSERT_EQ(::lstat(at("sub/a.txt").c_str(), &before), 0);

    std::string seen;
    bool same = false;
    auto released = release::verified(
        dir_, "sub/a.txt", staging, [&](const fsguard::File& file) -> fsguard::Result<bool> {
            struct stat st {};
            // A rename keeps the inode number and a copy gets another one, so equal numbers show
            // that the test was given the file itself.
            same = ::fstat(file.fd(), &st) == 0 && st.st_ino == before.st_ino;
            seen = read_fd(file.fd());
            // Still in its place while the test runs.
            return fs::exists(at("sub/a.txt"));
        });
    ASSERT_TRUE(released.has_value()) << released.error().text;
    EXPECT_TRUE(*released);
    EXPECT_TRUE(same);
    EXPECT_EQ(seen, "hello");
    // Empty means that the staging folder went away together with the file.
    EXPECT_TRUE(names("sub").empty());
}

TEST_F(Release, ATestThatSaysNoOrFailsChangesNothing) {
    struct Case {
        const char* name;
        release::Test test;
        bool error;
    };
    const Case cases[] = {
        {"no", answer(false), false},
        {"failure",
         [](const fsguard::File&) -> fsguard::Result<bool> {
             return std::unexpected(fsguard::Error{Kind::Other, EIO, "read failed"});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(at("sub/a.txt"), "hello");
        auto released = release::verified(dir_, "sub/a.txt", staging, c.test);
        // A failing test comes back as an error with its own code, here EIO, while a "no" is a
        // successful call whose value is false.
        if (c.error) {
            ASSERT_FALSE(released.has_value());
            EXPECT_EQ(released.error().code, EIO);
        } else {
            ASSERT_TRUE(released.has_value());
            EXPECT_FALSE(*released);
        }
        EXPECT_EQ(names("sub"), std::set<std::string>{"a.txt"});
        EXPECT_EQ(read(at("sub/a.txt")), "hello");
    }
}

TEST_F(Release, AFileHeldOpenByAnotherProcessIsPutBack) {
    write(at("sub/a.txt"), "hello");
    {
        Holder holder(at("sub/a.txt"));
        ASSERT_TRUE(holder.running());
        auto held = release::in_use(at("sub/a.txt"));
        ASSERT_TRUE(held.has_value());
        EXPECT_TRUE(*held);

        bool ran = false;
        auto released = release::verified(dir_, "sub/a.txt", staging, answer(true, &ran));
        ASSERT_FALSE(released.has_value());
        EXPECT_EQ(released.error().kind, Kind::WouldBlock);
        // The test did run, so this refusal comes after it, unlike that of a locked or special
        // file, where the flag stays false.
        EXPECT_TRUE(ran);
        EXPECT_EQ(names("sub"), std::set<std::string>{"a.txt"});
        EXPECT_EQ(read(at("sub/a.txt")), "hello");
    }
    // Not a race: the holder's destructor has waited for the child to exit.
    auto held = release::in_use(at("sub/a.txt"));
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(*held);
    auto released = release::verified(dir_, "sub/a.txt", staging, answer(true));
    ASSERT_TRUE(released.has_value()) << released.error().text;
    EXPECT_TRUE(*released);
}

TEST_F(Release, InUseCountsThisProcessAndRefusesANulByte) {
    write(at("a"), "x");
    {
        std::ifstream open(at("a"));
        // A result that holds an error equals neither true nor false, so a failed look-up cannot
        // pass here or below.
        EXPECT_EQ(release::in_use(at("a")), true);
    }
    EXPECT_EQ(release::in_use(at("a")), false);
    // The length is given because a string built from the bare literal would end at the NUL, as
    // "a".
    auto bad = release::in_use(fs::path(std::string("a\0b", 3)));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, Kind::InvalidInput);
}

TEST_F(Release, FilesThatAreNotPlainAreKeptBeforeTheTest) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
        Kind kind;
        // Zero where the refusal carries no system error. ELOOP is what open reports for a link it
        // was told not to follow.
        int code;
    };
    // The fifo has no writer, so an ordinary blocking open for reading would hang the test instead
    // of failing it.
    const Case cases[] = {
        {"second hard link",
         [this](const fs::path& p) {
             write(p, "x");
             fs::create_hard_link(p, at("other"));
         },
         Kind::Unsupported, 0},
        {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, Kind::Unsupported, 0},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, Kind::Unsupported, 0},
        {"symbolic link",
         [this](const fs::path& p) {
             write(at("target"), "x");
             fs::create_symlink(at("target"), p);
         },
         Kind::Other, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("sub/a"));
        // The second link and the link's target lie beside "sub" and not in it, so "a" is the one
        // name expected there in all rows.
        fs::remove_all(at("other"));
        fs::remove_all(at("target"));
        c.put(at("sub/a"));
        bool ran = false;
        auto released = release::verified(dir_, "sub/a", staging, answer(true, &ran));
        ASSERT_FALSE(released.has_value());
        EXPECT_EQ(released.error().kind, c.kind);
        EXPECT_EQ(released.error().code, c.code);
        EXPECT_FALSE(ran);
        EXPECT_EQ(names("sub"), std::set<std::string>{"a"});
    }
}

TEST_F(Release, AnAttributeOutsideTheAllowListKeepsTheFile) {
    write(at("sub/a"), "x");
    auto folder = release::parent(dir_, "sub");
    ASSERT_TRUE(folder.has_value());
    auto file = release::open_file(*folder, "a");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(release::plain(*file), true);

    if (::setxattr(at("sub/a").c_str(), "user.tag", "red", 3, 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    // Attributes belong to the inode, so the descriptor opened before setxattr shows the new one
    // too.
    EXPECT_EQ(release::plain(*file), false);
    bool ran = false;
    // `file` is still open in this process, which in_use would count. Getting Unsupported and not
    // WouldBlock shows that the attribute decides first.
    auto released = release::verified(dir_, "sub/a", staging, answer(true, &ran));
    ASSERT_FALSE(released.has_value());
    EXPECT_EQ(released.error().kind, Kind::Unsupported);
    EXPECT_FALSE(ran);
    EXPECT_EQ(names("sub"), std::set<std::string>{"a"});
}

TEST_F(Release, AFileChangedDuringTheTestStaysInPlace) {
    struct Case {
        const char* name;
        // Runs inside the test, after the first checks have passed. The rows change the size from
        // 1 to 5 bytes, the link count from 1 to 2, or the mode.
        std::function<void()> change;
    };
    const Case cases[] = {
        {"written", [this] { std::ofstream(at("sub/a"), std::ios::app) << "more"; }},
        {"linked", [this] { fs::create_hard_link(at("sub/a"), at("other")); }},
        {"mode", [this] { fs::permissions(at("sub/a"), fs::perms::owner_read); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("other"));
        // A new file has one link and the default mode again, so the row's own change is the sole
        // difference.
        fs::remove_all(at("sub/a"));
        write(at("sub/a"), "x");
        auto released = release::verified(
            dir_, "sub/a", staging, [&](const fsguard::File&) -> fsguard::Result<bool> {
                c.change();
                return true;
            });
        ASSERT_FALSE(released.has_value());
        // WouldBlock, although a second link that is there from the start gives Unsupported: a
        // change during the test is something to try again later.
        EXPECT_EQ(released.error().kind, Kind::WouldBlock);
        EXPECT_EQ(names("sub"), std::set<std::string>{"a"});
    }
}

TEST_F(Release, ALockedFileOrStagingFolderWaitsForALaterPass) {
    write(at("sub/a"), "x");
    {
        const int fd = ::open(at("sub/a").c_str(), O_RDONLY | O_CLOEXEC);
        // An flock lock belongs to the open file and not to the process, so it also stands against
        // a second open made by this same process. Closing fd drops it.
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        bool ran = false;
        auto released = release::verified(dir_, "sub/a", staging, answer(true, &ran));
        ::close(fd);
        ASSERT_FALSE(released.has_value());
        EXPECT_EQ(released.error().kind, Kind::WouldBlock);
        EXPECT_FALSE(ran);
    }
    auto folder = release::parent(dir_, "sub");
    ASSERT_TRUE(folder.has_value());
    // `held` has to stay in scope: it keeps the staging folder taken, and both verified and
    // recover below are expected to give way to it.
    auto held = release::stage(*folder, staging, true);
    ASSERT_TRUE(held.has_value());
    auto released = release::verified(dir_, "sub/a", staging, answer(true));
    ASSERT_FALSE(released.has_value());
    EXPECT_EQ(released.error().kind, Kind::WouldBlock);
    // names() would not do here, because the staging folder made above is still in "sub".
    EXPECT_TRUE(fs::exists(at("sub/a")));

    auto recovered = release::recover(dir_, "sub", staging);
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error().kind, Kind::WouldBlock);
}

TEST_F(Release, AStagingFolderOthersCouldEnterIsNeverUsed) {
    write(at("sub/a"), "x");
    fs::create_directory(at("sub") / staging);
    // Gives 0755 whatever the umask is. The folder has the right owner and the right name, so its
    // mode alone is the reason to refuse it.
    fs::permissions(at("sub") / staging,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    auto released = release::verified(dir_, "sub/a", staging, answer(true));
    ASSERT_FALSE(released.has_value());
    EXPECT_EQ(released.error().kind, Kind::PermissionDenied);
    EXPECT_TRUE(fs::exists(at("sub/a")));

    auto recovered = release::recover(dir_, "sub", staging);
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error().kind, Kind::PermissionDenied);
}

TEST_F(Release, StagingFoldersAreMadePrivate) {
    auto folder = release::parent(dir_, "sub");
    ASSERT_TRUE(folder.has_value());
    // With nothing masked, a folder asked for with 0777 would keep all those bits, so 0700 below
    // must have been asked for. The old mask returns before an assertion can leave the test.
    const mode_t old = ::umask(0);
    auto made = release::stage(*folder, staging, true);
    ::umask(old);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(fs::status(at("sub") / staging).permissions(), fs::perms::owner_all);
}

TEST_F(Release, RefusesPathsAndStagingNamesThatAreNotPlain) {
    write(at("sub/a"), "x");
    struct Case {
        const char* relative;
        const char* staging;
    };
    // The path is judged by its parts and not by where it leads: "sub/../sub/a" would reach the
    // existing file and is refused all the same.
    const Case cases[] = {
        {"", staging},         {"sub/..", staging},      {"sub/../sub/a", staging},
        {"/sub/a", staging},   {"sub/a", ".qel-release"}, {"sub/a", "release-7"},
        {"sub/a", ".qel-release-a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.relative) + " " + c.staging);
        auto released = release::verified(dir_, c.relative, c.staging, answer(true));
        ASSERT_FALSE(released.has_value());
        EXPECT_EQ(released.error().kind, Kind::InvalidInput);
        EXPECT_TRUE(fs::exists(at("sub/a")));
    }
}

TEST_F(Release, AFolderOnTheWayThatIsALinkIsNotFollowed) {
    write(at("sub/a"), "x");
    fs::create_directory_symlink(at("sub"), at("link"));
    auto released = release::verified(dir_, "link/a", staging, answer(true));
    ASSERT_FALSE(released.has_value());
    // Which code comes depends on how the folder is opened: refusing links gives ELOOP, and also
    // asking for a directory can give ENOTDIR.
    EXPECT_TRUE(released.error().code == ELOOP || released.error().code == ENOTDIR)
        << released.error().text;
    EXPECT_TRUE(fs::exists(at("sub/a")));
}

TEST_F(Release, RecoverPutsBackWhatAKilledReleaseLeft) {
    stage_as_killed("a.txt", "hello");
    ASSERT_TRUE(release::recover(dir_, "sub", staging).has_value());
    EXPECT_EQ(names("sub"), std::set<std::string>{"a.txt"});
    EXPECT_EQ(read(at("sub/a.txt")), "hello");

    // Killed before the move, or after the deletion: only the empty folder.
    fs::create_directory(at("sub") / staging);
    fs::permissions(at("sub") / staging, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(release::recover(dir_, "sub", staging).has_value());
    EXPECT_EQ(names("sub"), std::set<std::string>{"a.txt"});

    // The call before removed the staging folder, so there is nothing to open. recover reports
    // that as ENOENT and not as success.
    auto missing = release::recover(dir_, "sub", staging);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(Release, RecoverUsesAFreeRecoveredNameWhereTheNameIsTaken) {
    struct Case {
        const char* name;
        std::set<std::string> taken;
        const char* back_as;
    };
    // The new name keeps the last extension: "a.tar.gz" gives ".gz", and "report." keeps its bare
    // dot. A leading dot starts no extension, and one that is not valid UTF-8, such as the byte
    // 0xff, is dropped. Counting starts at 1 and passes over taken names.
    const Case cases[] = {
        {"notes.txt", {}, "Recovered 1.txt"},
        {"notes.txt", {"Recovered 1.txt"}, "Recovered 2.txt"},
        {"report", {}, "Recovered 1"},
        {"report.", {}, "Recovered 1."},
        {".profile", {}, "Recovered 1"},
        {"a.tar.gz", {}, "Recovered 1.gz"},
        {"bad.\xff", {}, "Recovered 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("sub"));
        fs::create_directory(at("sub"));
        write(at("sub") / c.name, "theirs");
        for (const auto& t : c.taken) write(at("sub") / t, "taken");
        stage_as_killed(c.name, "mine");

        ASSERT_TRUE(release::recover(dir_, "sub", staging).has_value());
        EXPECT_EQ(read(at("sub") / c.name), "theirs");
        EXPECT_EQ(read(at("sub") / c.back_as), "mine");
        // The two extra names are the file that held the name and the recovered one. In the second
        // row that makes 1 + 2 = 3, which leaves no room for a staging folder.
        EXPECT_EQ(names("sub").size(), c.taken.size() + 2);
        EXPECT_FALSE(fs::exists(at("sub") / staging));
    }
}

TEST_F(Release, ReleasesAFileInTheRootAndReusesALeftStagingFolder) {
    write(at("a"), "x");
    // Left over, private and empty: the release should use it and then remove it, so that just
    // "sub" remains in the root.
    fs::create_directory(at(staging));
    fs::permissions(at(staging), fs::perms::owner_all, fs::perm_options::replace);
    auto released = release::verified(dir_, "a", staging, answer(true));
    ASSERT_TRUE(released.has_value()) << released.error().text;
    EXPECT_TRUE(*released);
    EXPECT_EQ(names(""), std::set<std::string>{"sub"});
}

}  // namespace fsguard_release_test_unit
