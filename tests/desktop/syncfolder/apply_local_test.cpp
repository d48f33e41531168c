// The local structure phase against a session whose index holds a small
// drive tree and a stand-in server: what it leaves alone sends nothing, and
// what it sends is counted. The changes that go through are shown against
// the test server in the integration tests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/syncfolder/engine_support.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "i18n/i18n.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/scan.hpp"

namespace apply_local_test_unit {

namespace fs = std::filesystem;
using namespace ridez_desktop::syncfolder;
using namespace ridez_desktop::testing::pass_support;
using ridez_desktop::testing::TreeWorld;
using Id = kovra_ridez_core::Id;

namespace {

// In TreeWorld, folder n is named "Klasör n" and file n "IMG_n.jpg".
const std::string klasor_2 = "Klas\xC3\xB6r 2";

// A synced record for the tree's node n. A file gets a version id derived from n, so record(3,
// ...) carries version id 0x20000003, apart from the node ids. A folder is left without a version.
// Inode, size and time are not filled in, so these records match a file on disk by key only.
Record record(std::uint32_t n, std::string key, bool folder = false) {
    Record r;
    r.node = TreeWorld::id(n);
    r.key = std::move(key);
    r.folder = folder;
    if (!folder) r.version = TreeWorld::id(n + 0x20000000);
    return r;
}

// The snapshot entry of a recorded item as the drive still has it: path and version come from the
// record, so it counts as neither moved nor changed there until a test alters one of them. The
// name is passed on its own because some records stand at a key whose last part differs from the
// drive's name. Parent 1 is the pair's drive folder.
remote::RemoteItem drive_item(const Record& r, std::string name, std::uint32_t parent = 1) {
    remote::RemoteItem item;
    item.path = r.key;
    item.name = std::move(name);
    item.node = r.node;
    item.parent = TreeWorld::id(parent);
    item.folder = r.folder;
    item.version = r.version;
    return item;
}

// Holds what outlives a single pass: the engine with its store, the run and the issues. Plans and
// snapshots are written by hand in each test, so a case can pair a plan with a disk state of its
// choosing.
class ApplyLocal : public ridez_desktop::testing::EngineWorld {
  protected:
    void SetUp() override {
        EngineWorld::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be asked
        // for here before the rest builds on a world that did not come up.
        if (HasFatalFailure()) return;
        // The pair's drive folder 1 holds folder 2 with file 3 inside, and file 4.
        s.reset();
        start({world.folder(1, std::nullopt), world.folder(2, 1), world.file(3, 2),
               world.file(4, 1)});
        engine = make(pair_here());
    }

    // Puts the records in the store and hands the same ones to the pass, so both start out
    // agreeing. The scan runs inside this call: whatever the pass should know of must be on disk
    // before it, and what changes afterwards stands for a change the scan missed.
    std::unique_ptr<apply::Pass> pass_over(plan::Changes changes, remote::Remote snapshot = {},
                                           const Records& records = {}) {
        (void)engine->with_store([&](SyncStore& store) {
            for (const auto& [node, r] : records) store.put(r);
        });
        // The scan's value() ends the test at once when the folder cannot be scanned, instead of
        // going on with an empty listing that would look like deletions.
        return std::make_unique<apply::Pass>(PassInput<World>{engine,
                                                              run,
                                                              pair_here(),
                                                              false,
                                                              scan::scan(local, true).value(),
                                                              std::move(snapshot),
                                                              std::move(changes),
                                                              records,
                                                              issues,
                                                              {},
                                                              0});
    }

    // On a worker, so that waits between retries pass in virtual time.
    apply::Again local_structure(apply::Pass& pass) {
        return SessionWorld::run([&] { return pass.local_structure({}); });
    }

    // Asks the store and not the pass, so it shows what the phase really wrote down. Empty means
    // that the node has no record any more.
    std::optional<Record> stored(std::uint32_t n) {
        return engine->with_store([&](SyncStore& store) { return store.get(TreeWorld::id(n)); })
            .value();
    }

    std::shared_ptr<SyncFolder> engine;
    SyncRun run;
    Issues issues;
};

}  // namespace

// ---- new folders ------------------------------------------------------------------------

TEST_F(ApplyLocal, ANewFolderWhoseParentIsNotSyncedWaitsWithoutAnIssue) {
    // Both folders stand on disk and neither has a record. Only "p/q" is in the plan, so nothing
    // in this pass can give it a drive parent to be created under.
    fs::create_directories(local / "p" / "q");
    plan::Changes changes;
    changes.added = {"p/q"};  // "p" stands there but has no record
    auto pass = pass_over(changes);
    // False, since nothing was done that another pass could build on. Waiting is not a failure
    // either, hence no issue.
    EXPECT_EQ(local_structure(*pass), apply::Again(false));
    EXPECT_TRUE(taken().empty());
    EXPECT_TRUE(issues.empty());
}

TEST_F(ApplyLocal, ANewFolderWhoseNameTheDriveHoldsIsNumberedHereAndNotCreated) {
    // Another case of the drive's name: a different name on this volume,
    // the same one in the drive.
    fs::create_directories(local / "KLAS\xC3\x96R 2" / "inside");
    // The plan names the inner folder by its old path too. Once the outer folder is renamed that
    // path no longer exists, so the phase must not try to create it or report it.
    plan::Changes changes;
    changes.added = {"KLAS\xC3\x96R 2", "KLAS\xC3\x96R 2/inside"};
    auto pass = pass_over(changes);
    // True, because the folder under its new name has still not been created in the drive: the
    // request list below is empty.
    EXPECT_EQ(local_structure(*pass), apply::Again(true));
    EXPECT_EQ(names_in(local), std::vector<std::string>{"KLAS\xC3\x96R 2 (2)"});
    EXPECT_TRUE(fs::is_directory(local / "KLAS\xC3\x96R 2 (2)" / "inside"));
    EXPECT_TRUE(taken().empty());
    EXPECT_TRUE(issues.empty());
}

TEST_F(ApplyLocal, NumberHereAvoidsTheDriveTheWorkInFlightAndTheSiblings) {
    // Each row asks for one item in a folder whose drive side, folder 1, holds "Klasör 2" and
    // "IMG_4.jpg". Names are compared without regard to case against the drive, the work in flight
    // and the items beside it here.
    struct Row {
        const char* name;
        const char* item;
        // Names that other work is about to take in the same drive folder. They block a number
        // just as an existing name does.
        std::vector<std::string> in_flight;
        apply::Outcome outcome;
        // Where the item stands afterwards, which is its old name when the outcome is Free.
        const char* now_at;
    };
    // The second row traced: "img_4.jpg" meets the drive's "IMG_4.jpg", (2) is taken by the file
    // beside it, so (3) is used. With "IMG_4 (3).jpg" in flight the third row goes on to (4). In
    // the last row ".d" is no extension because the item is a folder, so the number goes at the
    // very end.
    const Row rows[] = {
        {"a name the drive does not hold",
         "img_4 (2).jpg",
         {},
         apply::Outcome::Free,
         "img_4 (2).jpg"},
        {"the drive's name, a sibling taking (2)",
         "img_4.jpg",
         {},
         apply::Outcome::Numbered,
         "img_4 (3).jpg"},
        {"the drive's name and (3) in flight",
         "img_4.jpg",
         {"IMG_4 (3).jpg"},
         apply::Outcome::Numbered,
         "img_4 (4).jpg"},
        {"a folder is numbered as a whole",
         "klas\xC3\xB6r 2.d",
         {"klas\xC3\xB6r 2.d"},
         apply::Outcome::Numbered,
         "klas\xC3\xB6r 2.d (2)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // This removes the sync folder itself. The first write brings it back, as the helper makes
        // the folders on the way.
        fs::remove_all(local);
        write(local / "img_4.jpg");
        write(local / "img_4 (2).jpg");
        write(local / "other" / "img_4 (3).jpg");  // no sibling
        fs::create_directories(local / "klas\xC3\xB6r 2.d");
        auto pass = pass_over({});
        EXPECT_EQ(pass->number_here(TreeWorld::id(1), row.in_flight, pass->scan.items.at(row.item)),
                  row.outcome);
        EXPECT_TRUE(fs::exists(local / row.now_at));
        // Numbering is a rename and not a copy, so the old name must be gone after it and must
        // still be there otherwise.
        EXPECT_EQ(fs::exists(local / row.item), row.outcome != apply::Outcome::Numbered);
    }
    EXPECT_TRUE(issues.empty());
}

// A node at the file's name is taken for the file's own only when the journal entry agrees in
// three things: the file's key, the node and the drive folder. The first row has all three, and
// each later row breaks exactly one and gets the file numbered.
TEST_F(ApplyLocal, TheNodeAFilesOwnUploadMadeLeavesItsNameFree) {
    // The index holds the node at the file's name, the pass's snapshot not
    // yet: the upload's completion went through unheard.
    struct Row {
        const char* name;
        const char* key;     // the journal entry's file
        std::uint32_t node;  // the node its upload makes
        std::uint32_t parent;
        apply::Outcome outcome;
    };
    const Row rows[] = {
        {"the file's own upload", "IMG_4.jpg", 4, 1, apply::Outcome::Free},
        {"another file's upload of that node", "other.jpg", 4, 1, apply::Outcome::Numbered},
        {"the file's upload of another node", "IMG_4.jpg", 9, 1, apply::Outcome::Numbered},
        {"the file's upload into another folder", "IMG_4.jpg", 4, 2, apply::Outcome::Numbered},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(local);
        write(local / "IMG_4.jpg");
        ridez_desktop::upload::Resumable state;
        state.upload = "u1";
        state.node = TreeWorld::id(row.node);
        // The same version id in every row. It is the handle by which the entry is closed at the
        // end of the loop.
        state.version = TreeWorld::id(77);
        state.parent = TreeWorld::id(row.parent);
        state.name = "IMG_4.jpg";
        ASSERT_TRUE(engine->with_store([&](SyncStore& store) {
            return store.upload_saved(row.key, state);
        }).value());
        auto pass = pass_over({});
        // The pass is built with an empty snapshot, so the clash can only come from the index,
        // where file 4 is "IMG_4.jpg" in folder 1.
        EXPECT_EQ(pass->number_here(TreeWorld::id(1), {}, pass->scan.items.at("IMG_4.jpg")),
                  row.outcome);
        EXPECT_EQ(fs::exists(local / "IMG_4.jpg"), row.outcome == apply::Outcome::Free);
        // The entry has to go before the next row. Left in the journal, the first row's entry
        // would still match "IMG_4.jpg" and free the name in rows that expect a number.
        ASSERT_TRUE(engine->with_store([&](SyncStore& store) {
            return store.upload_closed(state.version);
        }).value());
    }
    EXPECT_TRUE(issues.empty());
}

TEST_F(ApplyLocal, ANumberedNameIsNeverOneOfTwinsBesideTheItem) {
    // The first free number stands in the folder in both Unicode forms.
    fs::create_directories(local / "KLAS\xC3\x96R 2");
    fs::create_directories(local / "KLAS\xC3\x96R 2 (2)");
    // The same visible name as the line above, written as O followed by a combining diaeresis, so
    // the volume must keep both as separate folders.
    fs::create_directories(local / "KLASO\xCC\x88R 2 (2)");
    auto pass = pass_over({});
    // Checked first, because without the twins on disk the test would show nothing. The scan lists
    // such a pair once, under its composed form.
    ASSERT_EQ(pass->scan.two_forms, std::vector<std::string>{"KLAS\xC3\x96R 2 (2)"});
    // "KLASÖR 2" meets the drive's "Klasör 2" and needs a number. (2) is taken by the twins, so
    // (3) is the first that leaves the item with a name of its own.
    EXPECT_EQ(pass->number_here(TreeWorld::id(1), {}, pass->scan.items.at("KLAS\xC3\x96R 2")),
              apply::Outcome::Numbered);
    EXPECT_TRUE(fs::is_directory(local / "KLAS\xC3\x96R 2 (3)"));
    EXPECT_TRUE(issues.empty());
}

TEST_F(ApplyLocal, ARenameThatFailsLeavesAnIssueAndSkips) {
    write(local / "img_4.jpg");
    auto pass = pass_over({});
    // The item is read while the file still exists and the file is removed after that, so
    // number_here works from a listing that has gone stale and its rename finds no source.
    auto item = scan::stat(local / "img_4.jpg", "img_4.jpg", true);
    ASSERT_TRUE(item);
    fs::remove(local / "img_4.jpg");
    EXPECT_EQ(pass->number_here(TreeWorld::id(1), {}, *item), apply::Outcome::Skipped);
    // The expected text is taken from the system's own message for ENOENT, so the check does not
    // depend on how the platform words it.
    const std::string gone = std::error_code(ENOENT, std::system_category()).message();
    EXPECT_EQ(
        issues,
        (Issues{{"img_4.jpg", ridez_desktop::i18n::tf("sync.rename_failed", {{"error", gone}})}}));
}

// ---- moves ------------------------------------------------------------------------------

TEST_F(ApplyLocal, AMoveThatOnlyRecomposesTheNameSendsNothingAndTakesTheNewPath) {
    fs::create_directories(local / klasor_2);
    // The record has the decomposed form while the folder on disk has the composed one. The drive
    // entry takes its path from the record, so the drive does not count as having moved it, and
    // its name is already the composed one.
    Record folder = record(2, "Klaso\xCC\x88r 2", true);
    remote::Remote snapshot;
    add(snapshot, drive_item(folder, klasor_2));
    plan::Changes changes;
    changes.nodes[folder.node] = plan::Moved{klasor_2};
    auto pass = pass_over(changes, snapshot, {{folder.node, folder}});
    // True because the record changed, although no request was needed to bring the drive in step.
    EXPECT_EQ(local_structure(*pass), apply::Again(true));
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(stored(2)->key, klasor_2);
}

TEST_F(ApplyLocal, AMoveOfAnItemTheDriveMovedAsWellIsLeftToTheRemotePhase) {
    fs::create_directories(local / "elsewhere");
    write(local / "elsewhere" / "IMG_4.jpg");
    Record file = record(4, "IMG_4.jpg");
    remote::RemoteItem there = drive_item(file, "IMG_4.jpg");
    // The path now differs from the record's key, which marks the item as moved in the drive since
    // the last pass. With both sides moved to different places, this phase sends nothing and
    // leaves the record at the old key.
    there.path = "moved there/IMG_4.jpg";
    remote::Remote snapshot;
    add(snapshot, there);
    plan::Changes changes;
    changes.nodes[file.node] = plan::Moved{"elsewhere/IMG_4.jpg"};
    auto pass = pass_over(changes, snapshot, {{file.node, file}});
    EXPECT_EQ(local_structure(*pass), apply::Again(false));
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(stored(4)->key, "IMG_4.jpg");
}

// ---- deletions --------------------------------------------------------------------------

TEST_F(ApplyLocal, ADeletedFolderIsTrashedOnceAndItsRecordsGoWhenTheTrashIsDoneOrFailsAs404Or409) {
    // How the drive answers the trash request, and whether the records go. 404 and 409 are both
    // taken as the deletion being settled, while 500 leaves it open.
    struct Row {
        std::uint16_t status;
        bool removed;
    };
    const Row rows[] = {{404, true}, {409, true}, {500, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        issues.clear();
        other_status = row.status;
        const Record folder = record(2, "d", true);
        const Record inside = record(3, "d/IMG_3.jpg");
        remote::Remote snapshot;
        add(snapshot, drive_item(folder, klasor_2));
        add(snapshot, drive_item(inside, "IMG_3.jpg", 2));
        plan::Changes changes;
        // Both nodes are planned as gone, as they are when a folder is deleted here with
        // everything in it. Trashing the folder covers the file.
        changes.nodes[folder.node] = plan::Gone{};
        changes.nodes[inside.node] = plan::Gone{};
        auto pass = pass_over(changes, snapshot, {{folder.node, folder}, {inside.node, inside}});
        EXPECT_EQ(local_structure(*pass), apply::Again(row.removed));
        // Read once per row into a variable, since taken() hands over only what arrived since it
        // was last called: each of the first two rows counts a single request.
        const auto sent = taken();
        // Only the folder is sent when it goes: its file's record went with it.
        if (row.removed)
            EXPECT_EQ(sent.size(), 1u) << ::testing::PrintToString(sent);
        else
            EXPECT_FALSE(sent.empty());
        // The two records go or stay together. After a failure both are kept, so the deletion is
        // still known, and the folder's key carries the issue.
        EXPECT_EQ(stored(2).has_value(), !row.removed);
        EXPECT_EQ(stored(3).has_value(), !row.removed);
        EXPECT_EQ(issues.contains("d"), !row.removed);
    }
}

TEST_F(ApplyLocal, DeletionsThatAreHeldChangedOnTheDriveOrAmongTwinsSendNothing) {
    // A record under the decomposed form of a name that now stands here in
    // both forms.
    const std::string nfd = "Klaso\xCC\x88r 9";
    // Both forms stand here in every row, but only the last row's record has a key that meets
    // them.
    write(local / "Klas\xC3\xB6r 9", "one form");
    write(local / nfd, "the other form");

    struct Row {
        const char* name;
        Record r;
        bool held;
        bool newer_on_drive;
        bool removed;
    };
    // The three rows end differently. A held deletion keeps its record and waits. A newer drive
    // version wins over the deletion here: the record is dropped, nothing is sent, and another
    // pass is asked for. Under a name in two forms it cannot be told which item went, so the
    // record stays.
    const Row rows[] = {
        {"held on the drive side", record(4, "IMG_4.jpg"), true, false, false},
        {"a newer version on the drive", record(4, "IMG_4.jpg"), false, true, true},
        {"a name in two forms", record(4, nfd), false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        remote::RemoteItem item = drive_item(row.r, "IMG_4.jpg");
        if (row.newer_on_drive) item.version = TreeWorld::id(77);
        remote::Remote snapshot;
        add(snapshot, item);
        plan::Changes changes;
        changes.nodes[row.r.node] = plan::Gone{};
        auto pass = pass_over(changes, snapshot, {{row.r.node, row.r}});
        // Holds are set on the pass after it is built, by the side on which the deletion would
        // take effect, here the drive.
        if (row.held) pass->held_ids[guard::Side::ridez] = {row.r.node};
        EXPECT_EQ(local_structure(*pass), apply::Again(row.removed));
        EXPECT_TRUE(taken().empty());
        EXPECT_EQ(stored(4).has_value(), !row.removed);
        EXPECT_TRUE(issues.empty());
    }
}

// ---- clean subtrees ---------------------------------------------------------------------

TEST_F(ApplyLocal, ASubtreeIsCleanOnlyWhenAllOfItIsSyncedUnchangedAndGoneFromTheDrive) {
    struct Row {
        const char* name;
        // Adjusts the plan, the snapshot and the records after the common ones are made. It is
        // left empty when a row needs no change.
        std::function<void(plan::Changes&, remote::Remote&, Records&)> change;
        std::function<void()> on_disk;
        bool clean;
    };
    const Row rows[] = {
        {"synced, unchanged and gone", {}, {}, true},
        {"a new file inside",
         [](plan::Changes& c, remote::Remote&, Records&) { c.added = {"d/new.txt"}; },
         [&] { write(local / "d" / "new.txt"); }, false},
        {"a file changed here",
         [](plan::Changes& c, remote::Remote&, Records&) {
             // An edit made here would be lost if the folder went as a whole.
             c.nodes[TreeWorld::id(3)] = plan::Changed{};
         },
         {},
         false},
        {"a file still in the drive",
         [](plan::Changes&, remote::Remote& r, Records& records) {
             // The entry matches the record in path and version, so being listed at all is what
             // counts: the drive deleted the folder but still has this file.
             add(r, drive_item(records.at(TreeWorld::id(3)), "IMG_3.jpg", 2));
         },
         {},
         false},
        {"a file without a record",
         [](plan::Changes&, remote::Remote&, Records& records) { records.erase(TreeWorld::id(3)); },
         {},
         false},
        {"a name in two forms inside",
         {},
         [&] {
             write(local / "d" / "\xC3\xA9");
             write(local / "d" / "e\xCC\x81");
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(local);
        write(local / "d" / "IMG_3.jpg");
        // "d2" begins with the same letter as "d", so a plain prefix comparison would count its
        // unsynced file as inside and fail the first row.
        write(local / "d2" / "other.txt");  // beside, never inside
        // Runs before the pass is built so that the scan sees the extra files. Calling an empty
        // std::function throws, hence the test.
        if (row.on_disk) row.on_disk();
        engine = make(pair_here());
        Records records = {{TreeWorld::id(2), record(2, "d", true)},
                           {TreeWorld::id(3), record(3, "d/IMG_3.jpg")}};
        plan::Changes changes;
        changes.nodes[TreeWorld::id(2)] = plan::Unchanged{};
        changes.nodes[TreeWorld::id(3)] = plan::Unchanged{};
        changes.added = {"d2", "d2/other.txt"};
        // Left empty, which is what makes folder 2 and file 3 gone from the drive.
        remote::Remote snapshot;
        if (row.change) row.change(changes, snapshot, records);
        auto pass = pass_over(changes, snapshot, records);
        EXPECT_EQ(pass->clean_subtree("d"), row.clean);
    }
}

TEST_F(ApplyLocal, ASubtreeHoldingAFolderOnlyInTheCloudIsNotClean) {
    fs::create_directories(local / "d");
    plan::Changes changes;
    changes.nodes[TreeWorld::id(2)] = plan::Unchanged{};
    auto pass = pass_over(changes, {}, {{TreeWorld::id(2), record(2, "d", true)}});
    EXPECT_TRUE(pass->clean_subtree("d"));
    // Set on the scan by hand, since such a folder has nothing on disk to be found by. The same
    // pass then gives a different answer, so the result is worked out anew on each call.
    pass->scan.cloud_folders = {"d/up there"};
    EXPECT_FALSE(pass->clean_subtree("d"));
    // Nothing is listed at or below "d/other", and the cloud folder beside it does not count
    // against it.
    EXPECT_TRUE(pass->clean_subtree("d/other"));
}

}  // namespace apply_local_test_unit
