// A sync pair's upload whose completion went through unheard: the pass was
// killed while the server held the completion, which then went through, and
// the next pass's resume hears "not open". The fingerprint look-up that finds
// what it made fails, with 500 or with an answer cut short: once, three
// times, or until the test ends it. A failed look-up is not "no copy there":
// the file waits with its upload kept, as after any server error; a new file
// never goes up as a second node, nor a changed one as a conflict.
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

class UnheardCompletion : public SyncWorld, public ::testing::WithParamInterface<LookupFault> {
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
        const std::size_t before = completed();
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
        ASSERT_TRUE(ridez_desktop::testing::eventually([&] { return completed() > before; }));
    }

    std::size_t completed() {
        std::size_t n = 0;
        const json report = post("/test/upload-report", json::object());
        for (const auto& u : report.at("uploads")) n += u.value("completed", false);
        return n;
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

    void put(const std::string& name, const core::Bytes& bytes) {
        std::ofstream out(local_root / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    std::size_t kept() {
        return engine->with_store([](sf::SyncStore& s) { return s.uploads(); }).value().size();
    }

    std::optional<sf::Record> record_at(const std::string& key) {
        return engine->with_store([&](sf::SyncStore& s) { return s.at(key); }).value();
    }

    // Settles while the look-up fails as `fault` says, until the upload is
    // no longer kept; the requests of those settles.
    std::vector<integration::Seen> settled_through(const LookupFault& fault) {
        json failing{{"path", "/v1/fingerprints/lookup"},
                     {"count", fault.count ? fault.count : 1'000'000}};
        if (fault.cut)
            failing["cut"] = true;
        else
            failing["status"] = 500;
        test_switch("/test/faults", failing);
        (void)read_log();
        EXPECT_EQ(kept(), 1u);
        int waited = 0;
        std::vector<integration::Seen> seen;
        for (;;) {
            (void)engine->settle();
            for (auto& r : read_log()) seen.push_back(std::move(r));
            if (kept() == 0) break;
            ++waited;
            if (waited == 5) {
                ADD_FAILURE() << "still waiting";
                break;
            }
            if (fault.count == 0 && waited == 3) {
                test_switch("/test/faults", json{{"clear", true}});
                lag_feed();
            }
        }
        EXPECT_EQ(waited, fault.waits);
        for (const auto& r : seen)
            EXPECT_FALSE(r.method == "POST" && r.path == "/v1/uploads")
                << "a new upload was opened";
        test_switch("/test/faults", json{{"clear", true}});
        EXPECT_TRUE(other->sync());
        return seen;
    }

    // The live drive items of that path.
    std::vector<DriveItem> drive_at(const std::string& path) {
        std::vector<DriveItem> out;
        for (const DriveItem& d : drive_items(*other))
            if (d.path == path && !d.trashed) out.push_back(d);
        return out;
    }

    std::uint64_t cursor = 0;
};

TEST_P(UnheardCompletion, ANewFileWaitsForTheNodeItMadeInsteadOfGoingUpTwice) {
    options.quiet_ms = 0;
    put("new.bin", integration::content(5'000, 61));
    ASSERT_NO_FATAL_FAILURE(killed_at_completion());

    (void)settled_through(GetParam());
    const auto drive = drive_at("new.bin");
    ASSERT_EQ(drive.size(), 1u);
    const auto record = record_at("new.bin");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->node, drive[0].id);
    EXPECT_EQ(record->version, drive[0].version);
}

TEST_P(UnheardCompletion, AChangedFileWaitsForTheVersionItMadeInsteadOfAConflict) {
    options.quiet_ms = 0;
    open_engine(false);
    put("doc.bin", integration::content(5'000, 62));
    (void)engine->settle();
    const auto before = record_at("doc.bin");
    ASSERT_TRUE(before);
    put("doc.bin", integration::content(7'000, 63));
    ASSERT_NO_FATAL_FAILURE(killed_at_completion());

    (void)settled_through(GetParam());
    const auto drive = drive_at("doc.bin");
    ASSERT_EQ(drive.size(), 1u);
    EXPECT_EQ(drive[0].id, before->node);
    EXPECT_EQ(version_ids(*other, before->node).size(), 2u);
    const auto record = record_at("doc.bin");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->node, before->node);
    EXPECT_EQ(record->version, drive[0].version);
    const auto here = local_items(local_root);
    ASSERT_EQ(here.size(), 1u) << lines(here) << "no conflict copy";
    EXPECT_EQ(here[0].path, "doc.bin");
    EXPECT_EQ(here[0].sha, sha_hex(integration::content(7'000, 63)));
}

INSTANTIATE_TEST_SUITE_P(Sync, UnheardCompletion,
                         ::testing::Values(LookupFault{"Failing1Times", false, 1, 0},
                                           LookupFault{"Failing3Times", false, 3, 1},
                                           LookupFault{"FailingPersistently", false, 0, 3},
                                           LookupFault{"Cut1Times", true, 1, 1},
                                           LookupFault{"CutPersistently", true, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace integration::sync_unheard_test_unit
