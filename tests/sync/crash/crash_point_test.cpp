// The crash points themselves: a counted step ends the process at the step
// KOVRA_CRASH_AT names, a write step fails with ENOSPC at the step
// KOVRA_FAIL_WRITE_AT names, and KOVRA_CRASH_TRACE lists the steps.
//
// The environment is read at the first step of a process, so every step runs
// in a forked child that sets it first; the test process itself takes none.
#include "crash.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "download/part.hpp"
#include "sealed/sealed.hpp"

namespace crash_point_test_unit {

namespace crash = kovra_ridez_core::crash;
namespace sealed = ridez_desktop::sealed;
namespace fs = std::filesystem;

namespace {

struct Ended {
    bool exited = false;
    int code = -1;
};

// Runs `body` in a child with `env` set; the child's exit code is what `body`
// answers, unless a crash point ends it first.
Ended in_child(const std::vector<std::pair<const char*, std::string>>& env,
               const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {};
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

fs::path fresh_folder(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(CrashPoint, EndsTheProcessBeforeTheNamedStep) {
    // The child marks each step it got past in a file; the third ends it.
    const fs::path dir = fresh_folder("crash-point-at");
    const fs::path passed = dir / "passed";
    const Ended ended = in_child({{"KOVRA_CRASH_AT", "3"}}, [&] {
        for (int i = 1; i <= 5; ++i) {
            if (i % 2)
                crash::point("step");
            else
                (void)crash::write_point("write");
            std::ofstream(passed, std::ios::app) << i;
        }
        return 0;
    });
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, crash::crash_exit_code);
    EXPECT_EQ(read_text(passed), "12");
    fs::remove_all(dir);
}

TEST(CrashPoint, WithoutAChosenStepNothingHappens) {
    // Empty, zero and what is not a plain number choose no step.
    for (const std::string value : {"", "0", "3x", "-1"}) {
        SCOPED_TRACE(value);
        const Ended ended =
            in_child({{"KOVRA_CRASH_AT", value}, {"KOVRA_FAIL_WRITE_AT", value}}, [] {
                for (int i = 0; i < 10; ++i) {
                    crash::point("step");
                    if (crash::write_point("write") != 0) return 1;
                }
                return 0;
            });
        EXPECT_TRUE(ended.exited);
        EXPECT_EQ(ended.code, 0);
    }
}

TEST(CrashPoint, FailsOnlyTheNamedWriteWithNoSpace) {
    // Steps 2 and 3 are writes, 1 and 4 plain steps. The child answers the
    // write that failed (0: none), and goes on after a failure.
    struct Case {
        const char* name;
        const char* fail_at;
        int failed;
    };
    const Case cases[] = {
        {"the named write fails with ENOSPC", "2", 2},
        {"a later write fails as well", "3", 3},
        {"a plain step at that number is not failed", "1", 0},
        {"a step past the last is never reached", "9", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ended ended = in_child({{"KOVRA_FAIL_WRITE_AT", c.fail_at}}, [] {
            int failed = 0;
            crash::point("step");
            for (int step = 2; step <= 3; ++step) {
                const int e = crash::write_point("write");
                if (e == 0) continue;
                if (e != ENOSPC || failed != 0) return 99;
                failed = step;
            }
            crash::point("step");
            return failed;
        });
        EXPECT_TRUE(ended.exited);
        EXPECT_EQ(ended.code, c.failed);
    }
}

TEST(CrashPoint, TraceListsEachStepWithItsLabel) {
    const fs::path dir = fresh_folder("crash-point-trace");
    const fs::path trace = dir / "trace";
    const Ended ended =
        in_child({{"KOVRA_CRASH_TRACE", trace.string()}, {"KOVRA_CRASH_AT", "3"}}, [] {
            crash::point("rename");
            (void)crash::write_point("state write");
            crash::point("fsync");
            return 0;
        });
    EXPECT_EQ(ended.code, crash::crash_exit_code);
    // The step that ends the process is listed too: it tells what n was.
    EXPECT_EQ(read_text(trace), "1 rename\n2 state write\n3 fsync\n");
    fs::remove_all(dir);
}

TEST(CrashPoint, RestartInAForkedChildCountsAgainFromTheNewEnvironment) {
    // The child takes steps with nothing chosen, as a test process that
    // forks does, then chooses step 2 and starts over: it ends there.
    const fs::path dir = fresh_folder("crash-point-restart");
    const fs::path passed = dir / "passed";
    const Ended ended = in_child({}, [&] {
        for (int i = 0; i < 3; ++i) crash::point("before");
        ::setenv("KOVRA_CRASH_AT", "2", 1);
        crash::restart();
        for (int i = 1; i <= 3; ++i) {
            crash::point("step");
            std::ofstream(passed, std::ios::app) << i;
        }
        return 0;
    });
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, crash::crash_exit_code);
    EXPECT_EQ(read_text(passed), "1");
    fs::remove_all(dir);
}

// A sealed state file replaced over an old one: a crash at any of its steps
// leaves the old or the new file whole, and a full disk keeps the old.
TEST(CrashPoint, SealedReplaceKeepsOldOrNewAtEveryStep) {
    const kovra_ridez_core::Bytes raw(32, 7);
    const sealed::Sealer sealer(kovra_ridez_core::Key(raw), kovra_ridez_core::Id{});
    const std::string_view label = sealed::label::sync;
    const kovra_ridez_core::Bytes old_plain{'o', 'l', 'd'}, new_plain{'n', 'e', 'w'};
    const fs::path dir = fresh_folder("crash-point-sealed");
    const fs::path path = dir / "state.qel";

    // Written without the crash points, so this process takes no step.
    const auto put_old = [&] {
        const auto bytes = sealer.seal(label, old_plain);
        ASSERT_TRUE(bytes);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
    };
    const auto content = [&]() -> kovra_ridez_core::Bytes {
        const auto file = sealed::read_file(path, sealed::limit::sync);
        if (!file || file->found != sealed::FileBytes::Found::bytes) return {};
        const auto plain = sealer.open(label, file->bytes);
        return plain ? kovra_ridez_core::Bytes(plain->begin(), plain->end())
                     : kovra_ridez_core::Bytes{};
    };
    const auto write_new = [&] { return sealer.write(path, label, new_plain) ? 0 : 1; };

    int crashed = 0;
    for (int n = 1; n < 50; ++n) {
        SCOPED_TRACE(n);
        put_old();
        const Ended ended = in_child({{"KOVRA_CRASH_AT", std::to_string(n)}}, write_new);
        ASSERT_TRUE(ended.exited);
        if (ended.code == 0) {
            EXPECT_EQ(content(), new_plain);
            break;
        }
        ASSERT_EQ(ended.code, crash::crash_exit_code);
        ++crashed;
        const auto now = content();
        EXPECT_TRUE(now == old_plain || now == new_plain);
    }
    EXPECT_GE(crashed, 3);  // the write, the fsync and the rename at least

    put_old();
    const Ended full = in_child({{"KOVRA_FAIL_WRITE_AT", "1"}}, [&] {
        const auto written = sealer.write(path, label, new_plain);
        return !written && written.error() == std::errc::no_space_on_device ? 0 : 1;
    });
    EXPECT_TRUE(full.exited);
    EXPECT_EQ(full.code, 0);
    EXPECT_EQ(content(), old_plain);
    fs::remove_all(dir);
}

// A partial download being made: a crash at any of its steps leaves no
// marker, or one that names its partial file, so a clean-up can tell it.
TEST(CrashPoint, PartMarkerIsWholeOrAbsentAtEveryStep) {
    const fs::path dir = fresh_folder("crash-point-part");
    const fs::path base = dir / "data", folder = dir / "pair";
    int crashed = 0;
    for (int n = 1; n < 50; ++n) {
        SCOPED_TRACE(n);
        fs::remove_all(base);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const Ended ended = in_child({{"KOVRA_CRASH_AT", std::to_string(n)}}, [&] {
            auto part = ridez_desktop::download::part::Part::create(base, folder);
            if (!part) return 1;
            ::_exit(0);  // the part stays, as a crash after its making leaves it
        });
        ASSERT_TRUE(ended.exited);
        if (ended.code != crash::crash_exit_code) {
            EXPECT_EQ(ended.code, 0);
            break;
        }
        ++crashed;
        std::error_code ec;
        for (const auto& marker : fs::directory_iterator(base / "parts", ec)) {
            const std::string named = read_text(marker.path());
            EXPECT_EQ(fs::path(named).parent_path(), folder) << marker.path();
        }
    }
    EXPECT_GE(crashed, 3);  // the folder, the write and the fsync at least
    fs::remove_all(dir);
}

}  // namespace

}  // namespace crash_point_test_unit
