// A sync pair's upload of a new file whose completion went through unheard:
// the pass was killed while the server held the completion, which then went
// through, and the next pass's resume hears "not open". The fingerprint
// look-up that finds the node it made fails, with 500 or with an answer cut
// short: once, three times, or until the test ends it. A failed look-up is
// not "no copy there": the file waits with its upload kept, as after any
// server error, and the drive never gets a second node.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "desktop/lanes/eventually.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "sync/harness.hpp"

namespace integration::sync_unheard_test_unit {
namespace {

using namespace sync_harness;

struct LookupFault {
    const char* name;
    bool cut;   // a 200 with half its body, else a 500
    int count;  // answers that fail; 0: until the test ends it
    int waits;  // passes that wait before the node is found
};

class NewFileLookupFailing : public SyncWorld, public ::testing::WithParamInterface<LookupFault> {
  protected:
    // The uploads the pair's journal on disk keeps open.
    std::size_t kept_on_disk() {
        auto store = sf::FileStore::open_named(state_folder(), "sync", context.id, account_key);
        if (!store) return 0;
        std::size_t n = 0;
        for (const sf::OpenUpload& open : store->uploads()) n += open.upload.upload.has_value();
        return n;
    }

    // A settle in a child that is killed while the server holds the
    // completion of its upload; the completion then goes through.
    void killed_at_completion() {
        test_switch(
            "/test/faults",
            json{{"path", "/complete"}, {"pathEnds", true}, {"status", 0}, {"stallMs", 600000}});
        close_pair();
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            transport = ridez_desktop::net::SystemTransport::create().value();
            session = open_session(restore(here));
            if (!session) ::_exit(could_not_open);
            open_engine(false);
            if (!engine) ::_exit(could_not_open);
            (void)engine->settle();
            ::_exit(settled_busy);
        }
        const bool held = ridez_desktop::testing::eventually(
            [&] { return post("/test/stalled", json::object()).value("stalled", 0) == 1; });
        const bool kept =
            held && ridez_desktop::testing::eventually([&] { return kept_on_disk() == 1; });
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(held && kept) << "the child ended with " << status;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // The next pass read the drive before the completion went through:
        // the feed does not show the node yet.
        ASSERT_TRUE(reopen_pair());
        cursor =
            session->with_index([](ridez_desktop::index::Index& i) { return i.cursor; }).value();
        test_switch("/test/faults", json{{"release", true}, {"clear", true}});
        lag_feed();
        const auto completed = [&] {
            const json report = post("/test/upload-report", json::object());
            for (const auto& u : report.at("uploads"))
                if (u.value("completed", false)) return true;
            return false;
        };
        ASSERT_TRUE(ridez_desktop::testing::eventually(completed));
    }

    // The feed answers nothing newer than `cursor`.
    void lag_feed() {
        test_switch(
            "/test/faults",
            json{{"path", "/v1/changes"},
                 {"status", 200},
                 {"count", 1'000'000},
                 {"body", json{{"nodes", json::array()}, {"last", cursor}, {"more", false}}}});
    }

    std::uint64_t cursor = 0;
};

TEST_P(NewFileLookupFailing, AKilledPassWaitsForTheNodeItMadeInsteadOfSendingAgain) {
    const LookupFault fault = GetParam();
    options.quiet_ms = 0;
    const fs::path path = local_root / "new.bin";
    {
        std::ofstream out(path, std::ios::binary);
        const core::Bytes bytes = integration::content(5'000, 61);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_NO_FATAL_FAILURE(killed_at_completion());
    json failing{{"path", "/v1/fingerprints/lookup"},
                 {"count", fault.count ? fault.count : 1'000'000}};
    if (fault.cut)
        failing["cut"] = true;
    else
        failing["status"] = 500;
    test_switch("/test/faults", failing);
    (void)read_log();

    const auto kept = [&] {
        return engine->with_store([](sf::SyncStore& s) { return s.uploads(); }).value().size();
    };
    const auto recorded = [&] {
        return engine->with_store([](sf::SyncStore& s) { return s.at("new.bin"); })
            .value()
            .has_value();
    };
    ASSERT_EQ(kept(), 1u);
    int waited = 0;
    std::vector<integration::Seen> seen;
    for (;;) {
        (void)engine->settle();
        for (auto& r : read_log()) seen.push_back(std::move(r));
        if (recorded()) break;
        ++waited;
        EXPECT_EQ(kept(), 1u) << "the file keeps its upload";
        ASSERT_LT(waited, 5);
        if (fault.count == 0 && waited == 3) {
            test_switch("/test/faults", json{{"clear", true}});
            lag_feed();
        }
    }
    EXPECT_EQ(waited, fault.waits);
    EXPECT_EQ(kept(), 0u);
    for (const auto& r : seen)
        EXPECT_FALSE(r.method == "POST" && r.path == "/v1/uploads") << "a new upload was opened";

    test_switch("/test/faults", json{{"clear", true}});
    ASSERT_TRUE(other->sync());
    std::size_t named = 0;
    for (const DriveItem& d : drive_items(*other)) named += d.path == "new.bin" && !d.trashed;
    EXPECT_EQ(named, 1u);
}

INSTANTIATE_TEST_SUITE_P(Sync, NewFileLookupFailing,
                         ::testing::Values(LookupFault{"Failing1Times", false, 1, 0},
                                           LookupFault{"Failing3Times", false, 3, 1},
                                           LookupFault{"FailingPersistently", false, 0, 3},
                                           LookupFault{"Cut1Times", true, 1, 1},
                                           LookupFault{"CutPersistently", true, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace integration::sync_unheard_test_unit
