/*
 * Starts a Watcher on a temporary tree, changes the tree and checks the reports that come in. The
 * handler runs on another thread than the test, so Recorder turns reports into lines under a
 * mutex, and the tests poll for them with saw() or eventually(). That something is not reported
 * can be checked only after a later change has been seen, which is why some tests touch a sentinel
 * or marker file first. A Recorder is declared before its Watcher, so that it is destroyed after
 * it.
 */
#include "fswatch/fswatch.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/lanes/eventually.hpp"

namespace fswatch_test_unit {

namespace fs = std::filesystem;
using ridez_desktop::fswatch::Event;
using ridez_desktop::fswatch::Watcher;
using ridez_desktop::testing::eventually;

// Creating, writing and closing can bring several events for one file, so the tests ask whether a
// line is there and not how often.
void touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

// Keeps what the watcher reports: each event as its paths relative to the
// base folder joined by " -> ", each error as "error: <text>".
class Recorder {
  public:
    explicit Recorder(fs::path base) : base_(std::move(base)) {}

    ridez_desktop::fswatch::Handler handler() {
        // The handler keeps a bare pointer to the recorder, which therefore has to outlive the
        // watcher.
        return [this](const std::expected<Event, std::string>& e) {
            std::string line;
            if (!e) {
                line = "error: " + e.error();
            } else {
                for (const auto& p : e->paths) {
                    // An event with two paths is a rename and becomes one line, such as
                    // "root/a.txt -> root/b.txt".
                    if (!line.empty()) line += " -> ";
                    // Works on the text alone, so a path that no longer exists still gets its
                    // relative name.
                    line += p.lexically_relative(base_).string();
                }
            }
            std::lock_guard g(m_);
            lines_.push_back(std::move(line));
        };
    }
    // Polls for the whole line. The mutex is taken anew for a look and freed in between, so the
    // handler can go on adding lines.
    bool saw(const std::string& line) {
        return eventually([&] { return has(line); });
    }
    bool has(const std::string& line) {
        std::lock_guard g(m_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    bool has_error() {
        std::lock_guard g(m_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [](const auto& l) { return l.starts_with("error: "); });
    }
    // Matches a part of a line and looks once, without waiting. A false answer tells about the
    // lines so far and nothing about later ones.
    bool mentions(const std::string& part) {
        std::lock_guard g(m_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const auto& l) { return l.find(part) != std::string::npos; });
    }

  private:
    fs::path base_;
    std::mutex m_;
    std::vector<std::string> lines_;
};

class FsWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() /
                ("fswatch-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        fs::create_directories(base_ / "root");
        // A sibling of the root under the same base, so that fs::rename can move things in and out
        // without crossing file systems.
        fs::create_directories(base_ / "outside");
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path root() const { return base_ / "root"; }
    std::unique_ptr<Watcher> start(Recorder& r) {
        auto w = Watcher::watch(root(), r.handler());
        // ASSERT_TRUE would not compile here, as it returns no value. A failed start is recorded
        // and the caller gets a null pointer.
        EXPECT_TRUE(w) << w.error();
        return w ? std::move(*w) : nullptr;
    }

    fs::path base_;
};

TEST_F(FsWatch, ReportsChangesInEveryFolderBelow) {
    // Made before the watcher starts, so these folders have to be found by its first walk and not
    // through events.
    fs::create_directories(root() / "a" / "b" / "c");
    Recorder r(base_);
    auto w = start(r);
    touch(root() / "top.txt");
    touch(root() / "a" / "b" / "c" / "deep.txt");
    EXPECT_TRUE(r.saw("root/top.txt"));
    EXPECT_TRUE(r.saw("root/a/b/c/deep.txt"));
    fs::remove(root() / "a" / "b" / "c" / "deep.txt");
    fs::remove_all(root() / "a" / "b");
    EXPECT_TRUE(r.saw("root/a/b"));
    // A folder that vanishes below the root is an ordinary change; losing the root itself is an
    // error.
    EXPECT_FALSE(r.has_error());
}

TEST_F(FsWatch, NewFolderIsWatchedThenListed) {
    Recorder r(base_);
    auto w = start(r);
    // Made and filled at once: what lands before its watch takes is listed.
    fs::create_directories(root() / "new" / "a" / "b");
    touch(root() / "new" / "a" / "b" / "early.txt");
    EXPECT_TRUE(r.saw("root/new/a/b/early.txt"));
    // Made once the first file was reported, so it relies on the watch on "b". If a folder were
    // listed before it is watched, a file made between the two steps would be missed by both.
    touch(root() / "new" / "a" / "b" / "late.txt");
    EXPECT_TRUE(r.saw("root/new/a/b/late.txt"));
}

TEST_F(FsWatch, TreeMovedInIsListedAndWatched) {
    fs::create_directories(base_ / "outside" / "tree" / "sub");
    touch(base_ / "outside" / "tree" / "sub" / "was_there.txt");
    Recorder r(base_);
    auto w = start(r);
    // The kernel tells of the moved folder alone and not of its contents, so the lines for "sub"
    // and the file depend on the tree being listed.
    fs::rename(base_ / "outside" / "tree", root() / "tree");
    EXPECT_TRUE(r.saw("root/tree"));
    EXPECT_TRUE(r.saw("root/tree/sub"));
    EXPECT_TRUE(r.saw("root/tree/sub/was_there.txt"));
    touch(root() / "tree" / "sub" / "after.txt");
    EXPECT_TRUE(r.saw("root/tree/sub/after.txt"));
}

TEST_F(FsWatch, RenamesInsideArePairedAndMoveTheirSubtree) {
    fs::create_directories(root() / "d" / "inner");
    touch(root() / "a.txt");
    Recorder r(base_);
    auto w = start(r);
    // The kernel sends a rename as two events, one for the old name and one for the new. The
    // single line shows that they were joined.
    fs::rename(root() / "a.txt", root() / "b.txt");
    EXPECT_TRUE(r.saw("root/a.txt -> root/b.txt"));
    fs::rename(root() / "d", root() / "e");
    EXPECT_TRUE(r.saw("root/d -> root/e"));
    // A watch stays with the folder and not with its name. Unless the stored paths below it are
    // changed as well, this file would be reported under "root/d/inner".
    touch(root() / "e" / "inner" / "f.txt");
    EXPECT_TRUE(r.saw("root/e/inner/f.txt"));
    EXPECT_FALSE(r.mentions("root/d/inner"));
}

TEST_F(FsWatch, FolderMovedOutIsReportedAloneAndNoLongerWatched) {
    fs::create_directories(root() / "d");
    Recorder r(base_);
    auto w = start(r);
    fs::rename(root() / "d", base_ / "outside" / "d");
    // Waits until the move was handled. Before that the folder's watch may still stand and would
    // report the next file.
    EXPECT_TRUE(r.saw("root/d"));
    touch(base_ / "outside" / "d" / "gone.txt");
    // Touched after gone.txt, so a report of that file would have come in before this one.
    touch(root() / "sentinel.txt");
    EXPECT_TRUE(r.saw("root/sentinel.txt"));
    EXPECT_FALSE(r.mentions("gone.txt"));
}

TEST_F(FsWatch, LinksAreNotFollowed) {
    fs::create_directory_symlink(base_ / "outside", root() / "link");
    Recorder r(base_);
    auto w = start(r);
    touch(base_ / "outside" / "behind_link.txt");
    fs::create_directory_symlink(base_ / "outside", root() / "link2");
    touch(base_ / "outside" / "behind_link2.txt");
    touch(root() / "sentinel.txt");
    EXPECT_TRUE(r.saw("root/sentinel.txt"));
    // The link itself is a new name in the root and is reported; only what lies behind it is not.
    // It was made before the sentinel, so one look is enough.
    EXPECT_TRUE(r.has("root/link2"));
    // This part is in the names of both files, so it covers the link made before the start and the
    // one made after.
    EXPECT_FALSE(r.mentions("behind_link"));
}

// What is mounted on a folder below is not entered; once it is unmounted,
// the folder it covered is reported and watched again. The kernel tells the
// unmount of a disk, but not of a folder of the same disk mounted there (a
// bind mount), nor of a disk that stays mounted elsewhere.
TEST_F(FsWatch, AnotherFileSystemMountedBelowIsLeftUntilItIsUnmounted) {
    const fs::path sub = root() / "sub";
    const fs::path outside = base_ / "outside";
    struct Row {
        const char* name;
        fs::path source;  // bound onto the folder; none for a tmpfs of its own
        bool disk;        // a tmpfs mounted at `source` first
        int flags;        // of the unmount
    };
    const Row rows[] = {
        {"a disk", {}, false, 0},
        {"a disk, unmounted lazily", {}, false, MNT_DETACH},
        {"a folder of the same disk", outside / "bound", false, 0},
        {"a folder of the same disk, unmounted lazily", outside / "bound", false, MNT_DETACH},
        {"a disk also mounted elsewhere", outside / "disk", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root());
        fs::create_directories(sub);
        // The mount made below hides this file. Its report after the unmount shows that the
        // uncovered folder was listed again.
        touch(sub / "kept.txt");
        std::vector<fs::path> mounts;
        // Undoes the mounts on every way out, including a skip or a failed assertion, so that
        // TearDown does not meet a mounted folder. It goes backwards, as a folder is mounted from
        // its source last, and detaches so that a busy mount does not stop it.
        struct Unmount {
            std::vector<fs::path>& at;
            ~Unmount() {
                for (auto p = at.rbegin(); p != at.rend(); ++p) ::umount2(p->c_str(), MNT_DETACH);
            }
        } mounted{mounts};
        if (!row.source.empty()) {
            fs::create_directories(row.source);
            if (row.disk) {
                if (::mount("tmpfs", row.source.c_str(), "tmpfs", 0, "size=1m") != 0)
                    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
                // Noted only after the mount succeeded, so that the guard undoes just what was
                // done.
                mounts.push_back(row.source);
            }
            if (::mount(row.source.c_str(), sub.c_str(), nullptr, MS_BIND, nullptr) != 0)
                GTEST_SKIP() << "cannot bind a folder here: " << std::strerror(errno);
        } else if (::mount("tmpfs", sub.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounts.push_back(sub);
        fs::create_directories(sub / "inner");
        Recorder r(base_);
        auto w = start(r);
        touch(sub / "inner" / "on-the-disk.txt");
        touch(sub / "on-the-disk.txt");
        // One queue for every watch: what the disk's folders would report
        // comes before this.
        touch(root() / "marker.txt");
        EXPECT_TRUE(r.saw("root/marker.txt"));
        EXPECT_FALSE(r.mentions("root/sub"));

        ASSERT_EQ(::umount2(sub.c_str(), row.flags), 0);
        // Already unmounted, so the guard must not try it again. Had the assertion failed, the
        // entry would still be there for it.
        mounts.pop_back();
        EXPECT_TRUE(r.saw("root/sub"));
        EXPECT_TRUE(r.saw("root/sub/kept.txt"));
        touch(sub / "after.txt");
        EXPECT_TRUE(r.saw("root/sub/after.txt"));
        EXPECT_FALSE(r.has_error());
        // Ends the watcher before the next round removes the root, which it would report as an
        // error.
        w.reset();
        // Does nothing in the rows without this folder. The source named "disk" is left alone,
        // because it stays mounted until the guard runs.
        fs::remove_all(outside / "bound");
    }
}

TEST_F(FsWatch, RootDeletedOrMovedIsAnError) {
    struct Row {
        const char* name;
        void (*act)(const fs::path& root, const fs::path& outside);
        const char* text;
    };
    const Row rows[] = {
        {"deleted", [](const fs::path& root, const fs::path&) { fs::remove_all(root); },
         "was deleted"},
        {"moved",
         [](const fs::path& root, const fs::path& outside) { fs::rename(root, outside / "away"); },
         "was moved"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(base_ / "outside" / "away");
        // The row before deleted the root or moved it away, so it is made again together with
        // "sub".
        fs::create_directories(root() / "sub");
        Recorder r(base_);
        auto w = start(r);
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->alive());
        row.act(root(), base_ / "outside");
        EXPECT_TRUE(eventually([&] { return r.mentions(row.text); }));
        // Polled as well, since the watcher may end a little after it has handed over the error.
        EXPECT_TRUE(eventually([&] { return !w->alive(); }));
    }
}

TEST_F(FsWatch, LostEventsAreAnError) {
    // A handler held back lets the kernel's queue overflow.
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<bool> overflow{false};
    auto w = Watcher::watch(root(), [&](const std::expected<Event, std::string>& e) {
        // Noted before the wait, so the flag is set as soon as the error is handed over. Once `go`
        // is true, later calls pass straight through.
        if (!e && e.error().find("lost") != std::string::npos) overflow = true;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return go; });
    });
    ASSERT_TRUE(w) << w.error();
    // This value stays if the file cannot be opened. The loop below makes 100 files more than the
    // queue holds, for example 16484 for 16384, and a file brings at least one event.
    int queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    for (int i = 0; i < queued + 100; ++i) touch(root() / ("f" + std::to_string(i)));
    {
        // Set under the mutex. Otherwise the handler could test the flag, miss the change and go
        // to sleep after the notification.
        std::lock_guard g(m);
        go = true;
    }
    cv.notify_all();
    EXPECT_TRUE(eventually([&] { return overflow.load(); }));
}

TEST_F(FsWatch, SetUpErrorsAreText) {
    touch(base_ / "file");
    auto missing = Watcher::watch(base_ / "missing", [](const auto&) {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find((base_ / "missing").string()), std::string::npos);
    auto file = Watcher::watch(base_ / "file", [](const auto&) {});
    ASSERT_FALSE(file);
    // The system's own text for ENOTDIR.
    EXPECT_NE(file.error().find("Not a directory"), std::string::npos) << file.error();
}

// The limit of watches, lowered in a user namespace of a child process so
// that the machine's own limit stays as it is.
TEST_F(FsWatch, TooFewWatchesIsTheLimitsText) {
    // With the root these are nine folders to watch, against a limit of three set in the child.
    for (int i = 0; i < 8; ++i) fs::create_directories(root() / ("d" + std::to_string(i)));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // Does not return: _exit ends the child without running the test framework's or the
        // fixture's clean-up, which belongs to the parent. The child's branch ends in this call on
        // every path.
        auto say = [&](const std::string& s) {
            (void)!::write(fds[1], s.data(), s.size());
            ::_exit(0);
        };
        // A new user namespace is refused to a process with several threads. A forked child has
        // just one, even if the parent has more.
        if (::unshare(CLONE_NEWUSER) != 0) say("skip: no user namespace");
        {
            std::ofstream limit("/proc/sys/user/max_inotify_watches");
            // The flush makes the write happen now, so that a refusal shows in the stream before
            // it is tested.
            limit << 3 << std::flush;
            if (!limit) say("skip: the limit cannot be set");
        }
        auto w = Watcher::watch(root(), [](const auto&) {});
        say(w ? std::string("watched") : w.error());
    }
    ::close(fds[1]);
    std::string said;
    char buf[512];
    // Reads until the child has exited. That works because the parent has closed its own write
    // end; otherwise the pipe would never end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child can only send its reason as text, as a skip recorded in its own memory would be
    // lost.
    if (said.starts_with("skip: ")) GTEST_SKIP() << said;
    EXPECT_NE(said.find("max_user_watches"), std::string::npos) << said;
}

}  // namespace fswatch_test_unit
