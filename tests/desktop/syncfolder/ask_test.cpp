/*
 * Checks what a sync pass does with a file that changed both here and in the drive: how the
 * question to the user is identified and listed, and how the answers Here, Ridez and Both are
 * carried out. The fixture holds the engine, the run state and the issues, and pass_over() builds
 * a pass on them from a fresh scan, so files must be written first. Because the run outlives a
 * pass, a test can answer a question between two passes. The later tests call keep() and
 * set_aside() directly and look at the disk, the trash, the store and the issues.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/support/language.hpp"
#include "desktop/syncfolder/engine_support.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "i18n/i18n.hpp"
#include "setup/connection.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/scan.hpp"

namespace ask_test_unit {

namespace fs = std::filesystem;
using namespace ridez_desktop::syncfolder;
using namespace ridez_desktop::testing::pass_support;
using ridez_desktop::testing::TreeWorld;
using Id = kovra_ridez_core::Id;

namespace {

// 5 March 2026, 10:00 UTC.
constexpr std::uint64_t march5 = 1'772'668'800'000 + 10 * 3'600'000;

// Builds a drive file with a version derived from its node: node 5 gets TreeWorld::id(1005), which
// differs from the TreeWorld::id(7777) that record_of() writes. The digest is not computed from
// content; it is there only to be carried over into a record and compared.
remote::RemoteItem drive_file(std::string path, std::uint32_t node) {
    remote::RemoteItem item;
    item.path = std::move(path);
    item.name = std::string(fs::path(item.path).filename());
    item.node = TreeWorld::id(node);
    item.size = 99;
    item.mtime_ms = 1'772'000'000'000;
    item.version = TreeWorld::id(node + 1000);
    Digest sha{};
    sha[0] = 0xAB;
    item.sha256 = sha;
    return item;
}

// A record for the same node whose version, size and time match neither the drive item nor the
// four bytes the tests write, so both sides count as changed since the last sync.
Record record_of(const remote::RemoteItem& ridez, std::string key) {
    Record r;
    r.node = ridez.node;
    r.key = std::move(key);
    r.version = TreeWorld::id(7777);
    r.size = 1;
    r.mtime_ms = 1;
    return r;
}

class Ask : public ridez_desktop::testing::EngineWorld {
  protected:
    // The base world is set up first and then replaced in part: the connection gets a device with
    // a fixed name, which appears in the names of set-aside copies, the world is started again,
    // the clock is moved, and the engine is made last so that it is built over the new state.
    void SetUp() override {
        EngineWorld::SetUp();
        if (HasFatalFailure()) return;
        // This computer is called "Studio".
        auto env = std::make_shared<ridez_desktop::setup::Env>(connection->env());
        env->device_name = ridez_desktop::device::DeviceName{"linux", "Studio"};
        ridez_desktop::accounts::AppSession signed_in{ridez_desktop::json::SecretString(43, 'a'),
                                                      {"alice", "alice@kovra.com", "active"}};
        connection = ridez_desktop::setup::Connection::create(env, signed_in).value();
        s.reset();
        start();
        clock->advance(march5 - clock->now_ms());
        engine = make(pair_here());
    }

    // Scans the local folder at the moment of the call and hands the pass the fixture's own
    // engine, run and issues. What a test does to the disk afterwards is unknown to the pass,
    // which some tests use on purpose. The records stay empty; tests that need one put it in the
    // engine's store.
    std::unique_ptr<apply::Pass> pass_over(bool ask, remote::Remote snapshot = {},
                                           std::set<std::string> added = {}, bool ci = false) {
        Pair p = pair_here();
        p.ask = ask;
        plan::Changes changes;
        changes.added = std::move(added);
        return std::make_unique<apply::Pass>(PassInput<World>{engine,
                                                              run,
                                                              p,
                                                              ci,
                                                              scan::scan(local, true).value(),
                                                              std::move(snapshot),
                                                              std::move(changes),
                                                              {},
                                                              issues,
                                                              {},
                                                              0});
    }

    std::optional<Record> stored(const Id& node) {
        return engine->with_store([&](SyncStore& st) { return st.get(node); }).value();
    }

    ridez_desktop::testing::ScopedLanguage english{ridez_desktop::i18n::Lang::English};
    std::shared_ptr<SyncFolder> engine;
    SyncRun run;
    Issues issues;
};

}  // namespace

// ---- the conflict record --------------------------------------------------------------

TEST_F(Ask, TheIdHashesPathDriveVersionAndLocalSizeAndTime) {
    struct Row {
        const char* name;
        std::optional<Id> version;
        std::int64_t here_ms;
        const char* id;
    };
    // The ids are literals, so a change in what is hashed or how it is encoded fails here instead
    // of quietly turning known questions into new ones. The first two rows differ only in the
    // version, the second and third only in the local time.
    const Row rows[] = {
        {"with a version", TreeWorld::id(9), 1'772'668'800'123, "0a46d6ef6fbd7337"},
        {"no version hashes 16 zero bytes", std::nullopt, 1'772'668'800'123, "2553e39d26535eb3"},
        {"a time before 1970", std::nullopt, -5, "2e5ead7679fa0178"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scan::LocalItem here;
        here.rel = "docs/report.pdf";
        here.size = 1234;
        here.mtime_ms = row.here_ms;
        remote::RemoteItem ridez;
        ridez.node = TreeWorld::id(5);
        ridez.version = row.version;
        ridez.size = 99;
        ridez.mtime_ms = -7;

        const Conflict c = apply::Pass::conflict_of(here, ridez);
        EXPECT_EQ(c.id, row.id);
        EXPECT_EQ(c.to_json().dump(),
                  std::string(R"({"id":")") + row.id +
                      R"(","path":"docs/report.pdf","hereSize":1234,"hereMs":)" +
                      std::to_string(row.here_ms) + R"(,"ridezSize":99,"ridezMs":-7})");
    }
}

TEST_F(Ask, WithoutAskingEveryConflictKeepsBoth) {
    write(local / "report.pdf");
    auto pass = pass_over(false);
    EXPECT_EQ(pass->conflict(pass->scan.items.at("report.pdf"), drive_file("report.pdf", 5)),
              Answer::Both);
    EXPECT_TRUE(run.conflicts.empty());
}

TEST_F(Ask, AnOpenQuestionIsListedOnceAcrossPassesAndItsAnswerIsUsedOnce) {
    write(local / "docs/report.pdf", "mine");
    const auto ridez = drive_file("docs/report.pdf", 5);

    std::string id;
    // run is not reset between the two passes, so the second one meets its own question already in
    // the list and must leave it at one entry. The id comes out the same both times because
    // neither the file nor the drive item has changed.
    for (int n = 0; n < 2; ++n) {
        auto pass = pass_over(true);
        const auto& here = pass->scan.items.at("docs/report.pdf");
        EXPECT_EQ(pass->conflict(here, ridez), std::nullopt);
        ASSERT_EQ(run.conflicts.size(), 1u);
        EXPECT_EQ(run.conflicts[0], apply::Pass::conflict_of(here, ridez));
        if (n == 0) id = run.conflicts[0].id;
        EXPECT_EQ(run.conflicts[0].id, id);
    }

    // The user answers between passes.
    run.conflicts.clear();
    run.answers[id] = Answer::Ridez;
    {
        auto pass = pass_over(true);
        EXPECT_EQ(pass->conflict(pass->scan.items.at("docs/report.pdf"), ridez), Answer::Ridez);
        // Using the answer removes it from run; if it stayed, it would also decide a later
        // conflict with the same id without the user.
        EXPECT_TRUE(run.answers.empty());
        EXPECT_TRUE(run.conflicts.empty());
    }
    // An answer used once is gone: the same conflict is asked again.
    auto pass = pass_over(true);
    EXPECT_EQ(pass->conflict(pass->scan.items.at("docs/report.pdf"), ridez), std::nullopt);
    ASSERT_EQ(run.conflicts.size(), 1u);
    EXPECT_EQ(run.conflicts[0].id, id);
}

TEST_F(Ask, ASaveAfterTheAnswerAsksAgainUnderANewId) {
    const fs::path file = local / "report.pdf";
    write(file, "mine");
    set_mtime(file, march5 - 60'000);
    const auto ridez = drive_file("report.pdf", 5);
    std::string id;
    {
        auto pass = pass_over(true);
        ASSERT_EQ(pass->conflict(pass->scan.items.at("report.pdf"), ridez), std::nullopt);
        id = run.conflicts.at(0).id;
    }
    run.conflicts.clear();
    run.answers[id] = Answer::Here;

    // Content and size stay as they are; moving the time from 60 seconds to 1 second before march5
    // is enough to give the conflict another id.
    set_mtime(file, march5 - 1'000);
    auto pass = pass_over(true);
    EXPECT_EQ(pass->conflict(pass->scan.items.at("report.pdf"), ridez), std::nullopt);
    ASSERT_EQ(run.conflicts.size(), 1u);
    EXPECT_NE(run.conflicts[0].id, id);
    EXPECT_TRUE(run.answers.contains(id));  // never applied to versions the user did not see
}

// ---- the answers ----------------------------------------------------------------------

TEST_F(Ask, KeepingThisVersionRecordsTheDriveVersionSoTheFileGoesUpOverIt) {
    write(local / "docs/report.pdf", "mine");
    const auto ridez = drive_file("docs/report.pdf", 5);
    // The path is put among the added files so that the test can see keep() take it out again;
    // left there, the file would also count as a new one beside the record it now has.
    auto pass = pass_over(true, {}, {"docs/report.pdf"});
    const auto here = pass->scan.items.at("docs/report.pdf");

    // No record goes in: the two files merely met under one name, and keep() has to create the
    // record that ties them together.
    ASSERT_TRUE(pass->keep(Answer::Here, std::nullopt, here, ridez));

    Record want;
    want.inode = here.inode;
    want.born = here.born;
    want.key = "docs/report.pdf";
    want.node = ridez.node;
    want.size = 4;
    // The smallest possible time cannot match the file's real one, so the file still looks changed
    // against this record. Version and digest are those of the drive item, which makes the drive's
    // present version the base that the local file replaces.
    want.mtime_ms = std::numeric_limits<std::int64_t>::min();
    want.folder = false;
    want.version = ridez.version;
    want.sha256 = ridez.sha256;
    EXPECT_EQ(stored(ridez.node), want);
    EXPECT_FALSE(pass->changes.added.contains("docs/report.pdf"));
    EXPECT_TRUE(pass->touched("docs/report.pdf"));
    EXPECT_EQ(read(local / "docs/report.pdf"), "mine");
}

TEST_F(Ask, KeepingTheDriveVersionTrashesTheLocalFileAndForgetsItsRecord) {
    write(local / "docs/report.pdf", "mine");
    const auto ridez = drive_file("docs/report.pdf", 5);
    const Record r = record_of(ridez, "docs/report.pdf");
    ASSERT_TRUE(engine->with_store([&](SyncStore& st) { st.put(r); }));
    auto pass = pass_over(true);

    ASSERT_TRUE(pass->keep(Answer::Ridez, r, pass->scan.items.at("docs/report.pdf"), ridez));

    ASSERT_EQ(trash->trashed().size(), 1u);
    EXPECT_EQ(read(trash->trashed()[0].now), "mine");
    EXPECT_FALSE(fs::exists(local / "docs/report.pdf"));
    EXPECT_EQ(stored(ridez.node), std::nullopt);
    EXPECT_TRUE(pass->touched("docs/report.pdf"));
    EXPECT_TRUE(issues.empty());
}

TEST_F(Ask, ARefusedTrashKeepsFileAndRecordAndBecomesTheIssue) {
    write(local / "report.pdf", "mine");
    const auto ridez = drive_file("report.pdf", 5);
    const Record r = record_of(ridez, "report.pdf");
    ASSERT_TRUE(engine->with_store([&](SyncStore& st) { st.put(r); }));
    trash->refuse(std::string("the trash is full"));
    auto pass = pass_over(true);

    // A refusal concerns this one file, so keep() still succeeds. The reason shows up as the
    // file's issue, while file, record and touched state stay as they were.
    ASSERT_TRUE(pass->keep(Answer::Ridez, r, pass->scan.items.at("report.pdf"), ridez));

    EXPECT_EQ(issues.at("report.pdf"),
              ridez_desktop::i18n::tf("sync.trash_failed", {{"error", "the trash is full"}}));
    EXPECT_EQ(read(local / "report.pdf"), "mine");
    EXPECT_EQ(stored(ridez.node), r);
    EXPECT_FALSE(pass->touched("report.pdf"));
}

TEST_F(Ask, KeepingBothSetsTheLocalFileAsideAndForgetsItsRecord) {
    write(local / "docs/report.pdf", "mine");
    const auto ridez = drive_file("docs/report.pdf", 5);
    const Record r = record_of(ridez, "docs/report.pdf");
    ASSERT_TRUE(engine->with_store([&](SyncStore& st) { st.put(r); }));
    auto pass = pass_over(true);

    ASSERT_TRUE(pass->keep(Answer::Both, r, pass->scan.items.at("docs/report.pdf"), ridez));

    EXPECT_EQ(names_in(local / "docs"),
              std::vector<std::string>{"report (conflicted copy, Studio, 05.03.2026).pdf"});
    EXPECT_EQ(read(local / "docs/report (conflicted copy, Studio, 05.03.2026).pdf"), "mine");
    EXPECT_EQ(stored(ridez.node), std::nullopt);
    EXPECT_TRUE(pass->touched("docs/report.pdf"));
    EXPECT_TRUE(trash->trashed().empty());
}

TEST_F(Ask, KeepingBothForgetsTheRecordOnDiskBeforeThePassEnds) {
    // A stop right after the rename must not find the record, whose inode
    // the copy still has: it would read as a move of the drive file.
    const fs::path state = data / "state";
    auto opened = FileStore::open_named(state, "sync", context.id, world.account_key);
    ASSERT_TRUE(opened) << opened.error();
    opened->set_pair(pair_here());
    engine = make_over(std::make_unique<FileStore>(std::move(*opened)));
    write(local / "report.pdf", "mine");
    const auto ridez = drive_file("report.pdf", 5);
    auto pass = pass_over(true);
    const scan::LocalItem here = pass->scan.items.at("report.pdf");
    Record r = record_of(ridez, "report.pdf");
    // A rename keeps the inode, so this record would match the set-aside copy if it were left on
    // disk.
    r.inode = here.inode;
    const auto kept = [&](SyncStore& st) {
        st.put(r);
        return st.save();
    };
    // The record is saved before keep() runs, so that its absence below proves a removal that was
    // written out. value() unwraps with_store(), and the assertion then tests the result of save()
    // itself.
    ASSERT_TRUE(engine->with_store(kept).value());

    ASSERT_TRUE(pass->keep(Answer::Both, r, here, ridez));

    // Opened while the pass is still alive, so nothing done at the end of a pass can have written
    // the removal.
    auto on_disk = FileStore::open_named(state, "sync", context.id, world.account_key);
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(on_disk->get(ridez.node), std::nullopt);
    EXPECT_TRUE(fs::exists(local / "report (conflicted copy, Studio, 05.03.2026).pdf"));
}

// ---- set-aside copies -----------------------------------------------------------------

TEST_F(Ask, ASetAsideCopyTakesTheFirstNameFreeHereOnDiskAndInTheDrive) {
    struct Row {
        const char* name;
        const char* leaf;
        const char* scanned;  // a scanned item under this name, gone from disk since; "" for none
        const char* on_disk;  // made after the scan, "" for none
        const char* drive;    // a drive item under this name, "" for none
        bool ci;
        const char* copy;
    };
    // A name is tried against three sources: the scan, the disk and the drive. Rows two to four
    // each have it taken in just one of them. In the last row the leaf has no extension, so the
    // last dot is the one before 2026 and the number lands inside the date: 05.03 (2).2026.
    const Row rows[] = {
        {"a free name", "report.pdf", "", "", "", false,
         "report (conflicted copy, Studio, 05.03.2026).pdf"},
        {"taken by a scanned item", "report.pdf",
         "report (conflicted copy, Studio, 05.03.2026).pdf", "", "", false,
         "report (conflicted copy, Studio, 05.03.2026) (2).pdf"},
        {"taken by what came after the scan", "report.pdf", "",
         "report (conflicted copy, Studio, 05.03.2026).pdf", "", false,
         "report (conflicted copy, Studio, 05.03.2026) (2).pdf"},
        {"taken in the drive", "report.pdf", "", "",
         "report (conflicted copy, Studio, 05.03.2026).pdf", false,
         "report (conflicted copy, Studio, 05.03.2026) (2).pdf"},
        {"taken in the drive in other case", "report.pdf", "", "",
         "REPORT (Conflicted Copy, STUDIO, 05.03.2026).PDF", true,
         "report (conflicted copy, Studio, 05.03.2026) (2).pdf"},
        {"the number goes before the last dot of the whole name", "Makefile",
         "Makefile (conflicted copy, Studio, 05.03.2026)", "", "", false,
         "Makefile (conflicted copy, Studio, 05.03 (2).2026)"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = "row" + std::to_string(++n);
        const std::string rel = dir + "/" + row.leaf;
        write(local / rel, "mine");
        if (*row.scanned) write(local / dir / row.scanned, "other");
        remote::Remote snapshot;
        if (*row.drive) add(snapshot, drive_file(dir + "/" + row.drive, 40 + n));
        auto pass = pass_over(true, std::move(snapshot), {}, row.ci);
        // Written before the scan and removed after it, the name is now known to the pass only
        // from its scan. The on_disk file below is the reverse: made after the scan, it can be
        // found only by looking at the disk.
        if (*row.scanned) fs::remove(local / dir / row.scanned);
        if (*row.on_disk) write(local / dir / row.on_disk, "other");

        ASSERT_TRUE(pass->set_aside(pass->scan.items.at(rel)));

        EXPECT_EQ(read(local / dir / row.copy), "mine");
        EXPECT_FALSE(fs::exists(local / rel));
        EXPECT_TRUE(pass->touched(rel));
    }
    EXPECT_TRUE(issues.empty());
}

TEST_F(Ask, AFailedSetAsideIsTheItemsIssueAndNotAnError) {
    write(local / "report.pdf", "mine");
    auto pass = pass_over(true);
    const auto here = pass->scan.items.at("report.pdf");
    fs::remove(here.path);  // gone between the scan and the rename

    ASSERT_TRUE(pass->set_aside(here));

    // Formatting the text with an empty error gives its fixed part. The issue must start with it
    // and be longer, which shows that a reason follows without fixing the system's wording.
    const std::string prefix = ridez_desktop::i18n::tf("sync.copy_failed", {{"error", ""}});
    ASSERT_TRUE(issues.contains("report.pdf"));
    EXPECT_TRUE(issues.at("report.pdf").starts_with(prefix)) << issues.at("report.pdf");
    EXPECT_GT(issues.at("report.pdf").size(), prefix.size());
    EXPECT_FALSE(pass->touched("report.pdf"));
    EXPECT_TRUE(names_in(local).empty());
}

TEST_F(Ask, AnItemWithoutAFolderCannotBeSetAside) {
    auto pass = pass_over(true);
    scan::LocalItem here;
    here.rel = "report.pdf";
    // A bare relative name has an empty parent path, so there is no folder to place the copy in.
    // This is returned as an error of the call, unlike the failed rename above, which becomes an
    // issue.
    here.path = "report.pdf";

    const auto aside = pass->set_aside(here);

    ASSERT_FALSE(aside);
    EXPECT_EQ(aside.error(), SyncError::message(t("sync.no_folder")));
}

}  // namespace ask_test_unit
