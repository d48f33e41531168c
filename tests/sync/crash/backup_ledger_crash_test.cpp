// The backup's ledger and journal under a crash at each durable step of a
// first backup, and under a full disk at each write: read back by a new
// engine they hold every item settled before the last write that returned,
// none in a state older than that, and nothing is set aside.
//
// Each run is a forked child of the test process that starts counting steps
// afresh; what it reports of its writes goes to a plain file, which takes no
// step.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/engine.hpp"
#include "crash.hpp"
#include "desktop/support/cloud_folder.hpp"
#include "desktop/support/session_world.hpp"

namespace backup_ledger_crash_test_unit {

namespace crash = kovra_ridez_core::crash;
namespace fs = std::filesystem;
using namespace ridez_desktop;
using backup::ledger::State;

// More than one whole write's worth of changes, so the run writes both.
constexpr std::size_t items = 300;

std::string key_of(std::size_t i) { return "folder:/p/" + std::to_string(10'000 + i) + ".jpg"; }

class BackupLedgerCrash : public ridez_desktop::testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        start();
        report = data / "report";
    }

    backup::Backup::Shared open() {
        return backup::Backup::open_with(
            s, nullptr,
            cloud::Cloud(std::make_shared<ridez_desktop::testing::CloudFolder>(data / "aside", clock)));
    }
    fs::path backup_dir() const { return backup::Store::dir_for(data, context.account); }

    // A first backup of `items` files: the scan, then each item settled in
    // turn, as the item steps do. After each write that returned, the number
    // of items settled before it goes to the report.
    int first_backup() {
        auto b = open();
        std::vector<backup::ledger::Seen> seen(items);
        for (std::size_t i = 0; i < items; ++i) {
            seen[i].key = key_of(i);
            seen[i].name = std::to_string(i) + ".jpg";
            seen[i].size = 1 + i;
            seen[i].taken_ms = static_cast<std::int64_t>(i);
        }
        {
            std::lock_guard g(b->ledger_m);
            b->ledger.sync("folder:/p/", seen);
        }
        b->persist();
        written(0);
        for (std::size_t i = 0; i < items; ++i) {
            {
                std::lock_guard g(b->ledger_m);
                b->ledger.settle(key_of(i), State::Done, kovra_ridez_core::Id{});
                if (i == items / 2) {
                    b->ledger.favorites_taken.insert("fav");
                    b->ledger.album_names["album"] = "Trip";
                }
            }
            b->settled_one();
            if ((i + 1) % backup::settled_per_persist == 0) written(i + 1);
        }
        // Left out unless the write before it failed.
        b->write_journal();
        return 0;
    }
    void written(std::size_t settled) const { std::ofstream(report, std::ios::app) << settled << '\n'; }
    // The last number reported; none before the first write returned.
    std::optional<std::size_t> last_written() const {
        std::ifstream in(report);
        std::optional<std::size_t> last;
        for (std::size_t n; in >> n;) last = n;
        return last;
    }

    // Runs the first backup in a child with `variable` set to `step`; its exit code.
    int run_child(const char* variable, int step) {
        fs::remove_all(backup_dir());
        fs::remove(report);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv(variable, std::to_string(step).c_str(), 1);
            crash::restart();
            ::_exit(first_backup());
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    // What a new engine reads back against what was reported written.
    void check_read_back() {
        const auto settled = last_written();
        auto b = open();
        for (const auto& e : fs::directory_iterator(backup_dir()))
            EXPECT_NE(e.path().extension(), ".unreadable") << e.path();
        if (!settled) return;
        ASSERT_EQ(b->ledger.entries.size(), items);
        for (std::size_t i = 0; i < items; ++i) {
            const auto state = b->ledger.entries.at(key_of(i)).state;
            if (i < *settled)
                ASSERT_EQ(state, State::Done) << i << " of " << *settled;
            else
                ASSERT_TRUE(state == State::Done || state == State::Queued) << i;
        }
        if (*settled > items / 2) {
            EXPECT_TRUE(b->ledger.favorites_taken.contains("fav"));
            EXPECT_EQ(b->ledger.album_name("album"), "Trip");
        }
    }

    fs::path report;
};

TEST_F(BackupLedgerCrash, EveryStepOfAFirstBackupReadsBackWithNoWrittenItemLost) {
#ifdef KOVRA_SANITIZED
    // The child is forked from a process with threads; the sanitizers'
    // allocator can be left locked in it. The plain build runs these.
    GTEST_SKIP() << "forks a process that has threads";
#endif
    int crashed = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        const int code = run_child("KOVRA_CRASH_AT", n);
        if (code == 0) break;
        ASSERT_EQ(code, crash::crash_exit_code);
        ++crashed;
        check_read_back();
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GE(crashed, 4 * static_cast<int>(items / backup::settled_per_persist));
    check_read_back();
    EXPECT_EQ(last_written(), items);
}

// A write that fails for want of room leaves what it would have written to
// the writes after it: the changes a whole ledger failed to hold stay in the
// journal's file.
TEST_F(BackupLedgerCrash, AWriteThatFailsForWantOfRoomLosesNothingOnceTheNextReturns) {
#ifdef KOVRA_SANITIZED
    // The child is forked from a process with threads; the sanitizers'
    // allocator can be left locked in it. The plain build runs these.
    GTEST_SKIP() << "forks a process that has threads";
#endif
    for (int n = 1; n < 4 * static_cast<int>(items / backup::settled_per_persist + 2); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(run_child("KOVRA_FAIL_WRITE_AT", n), 0);
        auto b = open();
        ASSERT_EQ(b->ledger.entries.size(), items);
        for (std::size_t i = 0; i < items; ++i)
            ASSERT_EQ(b->ledger.entries.at(key_of(i)).state, State::Done) << i;
        EXPECT_TRUE(b->ledger.favorites_taken.contains("fav"));
    }
}

}  // namespace backup_ledger_crash_test_unit
