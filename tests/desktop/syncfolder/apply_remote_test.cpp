/*
 * Runs the remote structure phase, which repeats the drive's new folders, moves and deletions in
 * the local folder, and checks the disk, the record store, the trash and the issues afterwards. A
 * test writes local files, records them as synced, describes the drive in a snapshot and then
 * builds a pass, which scans the folder and plans from the records at that moment. Order matters:
 * an edit after the record but before the pass is a local change, and one after the pass is
 * something the scan missed. The phase writes to the engine's store, so the records must be
 * reloaded before a second pass can follow on. Its result tells whether another pass is wanted.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/syncfolder/engine_support.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "i18n/i18n.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/names.hpp"
#include "syncfolder/plan.hpp"
#include "syncfolder/scan.hpp"

namespace apply_remote_test_unit {

namespace fs = std::filesystem;
using namespace ridez_desktop::syncfolder;
using namespace ridez_desktop::testing::pass_support;
using ridez_desktop::testing::TreeWorld;
using Id = kovra_ridez_core::Id;

namespace {

// Builds the expected issue through the same translation call as the code under test, so the
// checks hold in whatever language is loaded.
std::string tf_error(std::string_view key, std::string error) {
    return ridez_desktop::i18n::tf(key, {{"error", error}});
}

// The names in `folder` that are not in `before`.
std::vector<std::string> added_names(const fs::path& folder,
                                     const std::vector<std::string>& before) {
    std::vector<std::string> out;
    for (const std::string& name : names_in(folder))
        if (std::find(before.begin(), before.end(), name) == before.end()) out.push_back(name);
    return out;
}

// The records exist twice: in the engine's store, which the phase changes, and in `stored`, which
// the next pass is given. keep() writes both, and after a phase `stored` lags behind until
// reload(). key() and in_store() read the store, so they show the phase's own result.
class RemoteStructure : public ridez_desktop::testing::EngineWorld {
  protected:
    void SetUp() override {
        EngineWorld::SetUp();
        // An ASSERT that failed in the base SetUp does not stop this one by itself.
        if (HasFatalFailure()) return;
        engine = make(pair_here());
    }

    // A table's next row starts from an empty folder, store, drive and run.
    void next_row() {
        // The engine is not replaced here, so a row also has to make a new one to start from an
        // empty store. The trash is not emptied either, so rows that look at it must compare
        // counts.
        fs::remove_all(local);
        fs::create_directories(local);
        stored.clear();
        issues.clear();
        drive = {};
        run = {};
    }

    // A file written a minute before the clock's now, so that it is settled.
    void write(const std::string& rel, std::string_view text = "x") {
        // Named in full because inside the class the plain name finds this member and not the
        // helper.
        const fs::path path = ridez_desktop::testing::pass_support::write(local / rel, text);
        set_mtime(path, clock->now_ms() - 60'000);
    }

    // The record of the local item at `rel` as the last pass left it.
    Record synced(std::uint32_t n, const std::string& rel, std::optional<Id> version = node(900)) {
        // Reads inode, size and time from the disk at the moment of the call, so a scan right
        // after it finds the item unchanged. It has to run after the item is written and before
        // any edit or rename that the test wants noticed.
        const auto item = scan::stat(local / rel, rel, true);
        // EXPECT does not stop the function, so the item is tested again before each use.
        EXPECT_TRUE(item) << rel;
        Record r;
        r.node = node(n);
        r.key = rel;
        r.folder = item && item->folder;
        r.version = r.folder ? std::nullopt : version;
        if (item) {
            r.inode = item->inode;
            r.size = item->size;
            r.mtime_ms = item->mtime_ms;
        }
        return r;
    }

    // Puts the record in the store and in the test's own copy, replacing an earlier one of the
    // same node in that copy.
    void keep(Record r) {
        (void)engine->with_store([&](SyncStore& s) { s.put(r); });
        stored.insert_or_assign(r.node, std::move(r));
    }

    // A drive file with the content that `rel` holds here.
    void in_drive_as(std::string path, std::uint32_t n, const std::string& rel, Id version) {
        // Size and hash are taken from the local file as it is now. To give the drive other bytes
        // than the folder, write the drive's bytes first, call this, and then write the local
        // ones.
        in_drive(path, n, false, version);
        remote::RemoteItem& item = drive.items.at(node(n));
        item.size = fs::file_size(local / rel);
        item.sha256 = apply::sha256(local / rel);
    }

    // Adds a drive item without size or hash. Items are held by node and paths by path, so a
    // second node at the same path takes over the path entry while both items remain.
    void in_drive(std::string path, std::uint32_t n, bool folder = false,
                  std::optional<Id> version = node(900)) {
        remote::RemoteItem item;
        item.path = std::move(path);
        item.name = std::string(names::leaf(item.path));
        item.node = node(n);
        item.folder = folder;
        item.version = folder ? std::nullopt : version;
        drive.paths.insert_or_assign(item.path, item.node);
        drive.items.insert_or_assign(item.node, item);
    }

    // A pass over a fresh scan, the drive as set up and the plan that the
    // records and the scan give.
    std::unique_ptr<apply::Pass> pass(bool ci = false) {
        // Scanned on each call, so everything written before is seen and everything after is not.
        // With `ci` the pass treats names that differ only in case as the same.
        auto found = scan::scan(local, true).value();
        // Must come before the scan is moved into the pass below. The plan is made from the
        // records and the local side alone, and the drive is first compared in the phase.
        plan::Changes changes = plan::local_changes(
            stored, found, [](const scan::LocalItem& i) { return apply::sha256(i.path); });
        return std::make_unique<apply::Pass>(PassInput<World>{engine,
                                                              run,
                                                              pair_here(),
                                                              ci,
                                                              std::move(found),
                                                              drive,
                                                              std::move(changes),
                                                              stored,
                                                              issues,
                                                              {},
                                                              0});
    }

    // The records as the store holds them now become the pass's records.
    void reload() {
        // Cleared first, so that records the phase removed do not live on in the copy.
        stored.clear();
        auto all = engine->with_store([](SyncStore& s) { return s.records(); }).value();
        for (Record& r : all) stored.emplace(r.node, std::move(r));
    }

    // The key of the node's record, "-" when there is none.
    std::string key(std::uint32_t n) {
        // The dash lets a missing record show up as a plain text mismatch instead of an access to
        // an empty optional.
        const auto r = in_store(n);
        return r ? r->key : "-";
    }

    std::optional<Record> in_store(std::uint32_t n) {
        return engine->with_store([&](SyncStore& s) { return s.get(node(n)); }).value();
    }

    std::shared_ptr<SyncFolder> engine;
    SyncRun run;
    Issues issues;
    Records stored;
    remote::Remote drive;
};

}  // namespace

// ---- new drive folders ----------------------------------------------------------------

TEST_F(RemoteStructure, NewDriveFoldersAreMadeParentFirstAndOneWithoutParentWaits) {
    in_drive("a", 2, true);
    in_drive("a/b", 3, true);
    in_drive("x", 4, false);   // a file: the contents phase brings it
    in_drive("y/z", 5, true);  // its parent is not in the snapshot
    auto p = pass();
    ASSERT_EQ(p->remote_structure({}), apply::Again(true));

    EXPECT_TRUE(fs::is_directory(local / "a" / "b"));
    // Neither "x" nor "y" was made. In particular the missing parent of "y/z" is not invented to
    // give the folder a place.
    EXPECT_EQ(names_in(local), std::vector<std::string>{"a"});
    // The scan is older than these folders, so the pass keeps their paths itself for work that has
    // to find them later in the same pass.
    EXPECT_EQ(p->new_dirs.at("a/b"), local / "a" / "b");
    const auto inner = in_store(3);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->key, "a/b");
    EXPECT_TRUE(inner->folder);
    // The record carries the inode of the folder just made, which lets a later scan recognise it
    // even after a rename.
    EXPECT_EQ(inner->inode, scan::stat(local / "a" / "b", "a/b", true)->inode);
    EXPECT_FALSE(in_store(4));
    EXPECT_FALSE(in_store(5));
    EXPECT_TRUE(issues.empty());
}

TEST_F(RemoteStructure, AFolderThatCannotBeMadeIsAnIssue) {
    in_drive("b", 3, true);
    auto p = pass();
    // Written after the scan, so the phase believes the name is free and only the attempt to make
    // the folder meets the file.
    write("b", "made after the scan");
    ASSERT_EQ(p->remote_structure({}), apply::Again(false));
    EXPECT_EQ(issues,
              (Issues{{"b", tf_error("sync.mkdir_failed",
                                     std::error_code(EEXIST, std::system_category()).message())}}));
    // The file in the way is left as it was, and no record claims that the drive folder exists
    // here.
    EXPECT_EQ(read(local / "b"), "made after the scan");
    EXPECT_FALSE(in_store(3));
}

TEST_F(RemoteStructure, AnUnrecordedLocalFolderIsAdoptedAndTakesTheDriveCaseNextPass) {
    write("photos/p.jpg");
    in_drive("Photos", 2, true);
    // On a pass that ignores case, "photos" here and "Photos" in the drive are the same folder, so
    // no second one is made beside it.
    auto first = pass(true);
    ASSERT_EQ(first->remote_structure({}), apply::Again(true));
    // The record takes the local spelling, since that is what stands on disk. The difference from
    // the drive's path is what the next pass sees as a drive rename.
    EXPECT_EQ(key(2), "photos");
    // An adopted folder is no longer new, so it will not be created in the drive a second time.
    // The file in it has no counterpart there and stays on the list.
    EXPECT_FALSE(first->changes.added.contains("photos"));
    EXPECT_TRUE(first->changes.added.contains("photos/p.jpg"));
    EXPECT_EQ(names_in(local), std::vector<std::string>{"photos"});

    // Without this the second pass would not know the folder's record and would adopt it again
    // instead of renaming it.
    reload();
    auto second = pass(true);
    ASSERT_EQ(second->remote_structure({}), apply::Again(true));
    EXPECT_EQ(names_in(local), std::vector<std::string>{"Photos"});
    EXPECT_EQ(read(local / "Photos" / "p.jpg"), "x");
    EXPECT_EQ(key(2), "Photos");
    EXPECT_TRUE(issues.empty());
}

// ---- drive moves ----------------------------------------------------------------------

TEST_F(RemoteStructure, DriveRenamesAndMovesAreRepeatedHereWithTheirRecords) {
    write("a.txt", "a");
    write("d/f.txt", "f");
    fs::create_directories(local / "e");
    keep(synced(2, "a.txt"));
    keep(synced(3, "d"));
    keep(synced(4, "d/f.txt"));
    keep(synced(5, "e"));
    in_drive("b.txt", 2);
    in_drive("e", 5, true);
    // The folder goes into "e" and takes its file along. The file's own drive path changes too,
    // but the folder's rename already puts it there, and its record key follows.
    in_drive("e/d", 3, true);
    in_drive("e/d/f.txt", 4);
    auto p = pass();
    ASSERT_EQ(p->remote_structure({}), apply::Again(true));

    EXPECT_EQ(names_in(local), (std::vector<std::string>{"b.txt", "e"}));
    EXPECT_EQ(read(local / "b.txt"), "a");
    EXPECT_EQ(read(local / "e" / "d" / "f.txt"), "f");
    EXPECT_EQ(key(2), "b.txt");
    EXPECT_EQ(key(3), "e/d");
    EXPECT_EQ(key(4), "e/d/f.txt");
    // The scan still shows the state from before the moves, so old paths and new ones both count
    // as touched, including a file that only moved with its folder.
    EXPECT_TRUE(p->touched("a.txt"));
    EXPECT_TRUE(p->touched("e/d/f.txt"));
    EXPECT_TRUE(issues.empty());

    // The next pass finds everything in step.
    reload();
    auto next = pass();
    // Every record must match the disk again. A wrong key or inode would show here as a move, a
    // deletion or a new file.
    for (std::uint32_t n : {2, 3, 4, 5})
        EXPECT_EQ(next->state(node(n)), plan::Local(plan::Unchanged{})) << n;
    EXPECT_EQ(next->remote_structure({}), apply::Again(false));
}

TEST_F(RemoteStructure, AMoveOntoARecordedItemWaitsAndOneOntoAnUnlistedItemIsAnIssue) {
    write("a.txt", "a");
    write("b.txt", "b");
    write("c.txt", "c");
    keep(synced(2, "a.txt"));
    keep(synced(3, "b.txt"));
    keep(synced(4, "c.txt"));
    in_drive("b.txt", 2);  // onto the recorded b.txt, which itself goes on to d.txt
    in_drive("d.txt", 3);
    in_drive("e.txt", 4);  // onto a file made after the scan
    auto p = pass();
    // Comes after the scan, so only the rename itself can notice the file. It must be refused,
    // since an ordinary rename would replace it.
    write("e.txt", "late");
    ASSERT_EQ(p->remote_structure({}), apply::Again(true));

    // "a.txt" stays for a later pass even though "b.txt" has moved on to "d.txt" within this one.
    // As the pass asks for another, that wait is not reported, and only "c.txt" has an issue.
    EXPECT_EQ(read(local / "a.txt"), "a");
    EXPECT_EQ(read(local / "d.txt"), "b");
    EXPECT_EQ(read(local / "c.txt"), "c");
    EXPECT_EQ(read(local / "e.txt"), "late");
    EXPECT_EQ(key(2), "a.txt");
    EXPECT_EQ(key(3), "d.txt");
    EXPECT_EQ(key(4), "c.txt");
    EXPECT_EQ(
        issues,
        (Issues{{"c.txt", tf_error("sync.rename_failed",
                                   std::string(ridez_desktop::i18n::t("sync.target_taken")))}}));
}

TEST_F(RemoteStructure, AnItemMovedHereToWhereTheDriveMovedItKeepsSyncing) {
    write("old.txt", "mine");
    write("d/f.txt", "f");
    keep(synced(2, "old.txt"));
    keep(synced(3, "d"));
    keep(synced(4, "d/f.txt"));
    // A rename keeps the inode, size and time, so the plan recognises the recorded file at its new
    // path instead of seeing one deletion and one new file.
    fs::rename(local / "old.txt", local / "new.txt");
    fs::rename(local / "d", local / "e");
    in_drive("new.txt", 2);
    in_drive("e", 3, true);
    in_drive("e/f.txt", 4);
    auto p = pass();
    ASSERT_EQ(p->state(node(2)), plan::Local(plan::Moved{"new.txt"}));
    // Both sides already agree on the places, so no file has to move and the work is in the record
    // keys, for the folder's content as well.
    ASSERT_EQ(p->remote_structure({}), apply::Again(true));
    EXPECT_EQ(key(2), "new.txt");
    EXPECT_EQ(key(3), "e");
    EXPECT_EQ(key(4), "e/f.txt");

    // The records stand where both sides have the items: nothing is left to do.
    reload();
    auto next = pass();
    for (std::uint32_t n : {2, 3, 4})
        EXPECT_EQ(next->state(node(n)), plan::Local(plan::Unchanged{})) << n;
    // Had a record kept its old key, the item at the new path would appear here as new and be sent
    // to the drive again.
    EXPECT_TRUE(next->changes.added.empty());
    EXPECT_EQ(next->remote_structure({}), apply::Again(false));
    EXPECT_EQ(read(local / "new.txt"), "mine");
    EXPECT_TRUE(issues.empty());
}

TEST_F(RemoteStructure, DriveMovesInARingGoInOnePassThroughAHiddenName) {
    struct Leg {
        // Each file also holds this name as its content, so after the moves the text tells which
        // file arrived where.
        const char* from;  // where the file is synced
        const char* to;    // where the drive moved it
    };
    struct Row {
        const char* name;
        std::vector<Leg> legs;
    };
    // In each row every target is occupied by another member of the ring, so no order of plain
    // renames works. For the swap, one of the two files has to step out of the way under a spare
    // name before the other can take its place.
    const Row rows[] = {
        {"two names swapped", {{"a.txt", "b.txt"}, {"b.txt", "a.txt"}}},
        {"three names handed round",
         {{"p1.jpg", "p2.jpg"}, {"p2.jpg", "p3.jpg"}, {"p3.jpg", "p1.jpg"}}},
        {"swapped across folders", {{"a.txt", "d/b.txt"}, {"d/b.txt", "a.txt"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        next_row();
        engine = make(pair_here());
        std::uint32_t n = 2;
        // All files are written before the first one is recorded, since a ring needs all its names
        // occupied from the start.
        for (const Leg& leg : row.legs) write(leg.from, leg.from);
        // Only the row across folders has "d". It is recorded and listed in the drive under node
        // 10, clear of the numbers of the legs, because otherwise it would count as an unsynced
        // local folder.
        if (fs::exists(local / "d")) {
            keep(synced(10, "d"));
            in_drive("d", 10, true);
        }
        for (const Leg& leg : row.legs) {
            keep(synced(n, leg.from));
            in_drive(leg.to, n++);
        }
        auto p = pass();
        ASSERT_EQ(p->remote_structure({}), apply::Again(true));

        // Numbers the legs in the same order as above. After the loop n is one past the last node,
        // 4 for the swaps and 5 for the three names, and it bounds the check of the next pass.
        n = 2;
        for (const Leg& leg : row.legs) {
            EXPECT_EQ(read(local / leg.to), leg.from) << leg.to;
            EXPECT_EQ(key(n++), leg.to);
        }
        // Searched at every depth, since a ring across folders could leave the spare name inside
        // "d".
        for (const auto& entry : fs::recursive_directory_iterator(local))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".qel-move-"))
                << entry.path();
        EXPECT_TRUE(issues.empty());

        // The next pass finds everything in step.
        reload();
        auto next = pass();
        for (std::uint32_t k = 2; k < n; ++k)
            EXPECT_EQ(next->state(node(k)), plan::Local(plan::Unchanged{})) << k;
        EXPECT_EQ(next->remote_structure({}), apply::Again(false));
        EXPECT_TRUE(issues.empty());
    }
}

TEST_F(RemoteStructure, AMoveThatWaitsWithNothingElseToDoIsAnIssue) {
    write("a.txt", "a");
    write("b.txt", "b");
    keep(synced(2, "a.txt"));
    keep(synced(3, "b.txt"));
    in_drive("b.txt", 3);  // stays, so a.txt's target never frees
    // Puts a second node at the same path. Both items stay in the snapshot, so node 2 is to move
    // to a name that node 3 keeps.
    in_drive("b.txt", 2);
    auto p = pass();
    // Nothing else was done that could free the name, so another pass would wait just the same.
    // The wait therefore becomes an issue instead of passing in silence.
    ASSERT_EQ(p->remote_structure({}), apply::Again(false));
    EXPECT_EQ(read(local / "a.txt"), "a");
    EXPECT_EQ(read(local / "b.txt"), "b");
    EXPECT_EQ(key(2), "a.txt");
    EXPECT_EQ(
        issues,
        (Issues{{"a.txt", tf_error("sync.rename_failed",
                                   std::string(ridez_desktop::i18n::t("sync.target_taken")))}}));
}

// ---- drive deletions ------------------------------------------------------------------

TEST_F(RemoteStructure, ADriveDeletionTrashesOnlyAnUnchangedLocalFile) {
    // Every row records "f.txt" and leaves it out of the drive, which makes it a drive deletion.
    // The edit, the late write, the failing trash and the hold each stop the file from being
    // trashed.
    struct Row {
        const char* name;
        const char* edit;  // written locally before the scan, or null
        const char* late;  // written between the scan and the phase, or null
        bool refuse;       // the trash fails
        bool held;         // the guard holds the deletion
        bool trashed;
        bool record_kept;
        bool again;
    };
    // The record tells the cases apart. After a local edit the drive's deletion no longer applies
    // to what stands here, so the file stays and is forgotten, which makes it a new file for the
    // next pass. When the trash fails or the guard holds, the record stays and so the deletion is
    // still known.
    const Row rows[] = {
        {"unchanged", nullptr, nullptr, false, false, true, false, true},
        {"edited here since the last pass", "edited", nullptr, false, false, false, false, true},
        {"changed between the scan and the look", nullptr, "late!", false, false, false, false,
         true},
        {"the trash fails", nullptr, nullptr, true, false, false, true, true},
        {"held by the guard", nullptr, nullptr, false, true, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        next_row();
        engine = make(pair_here());
        trash->refuse(row.refuse ? std::optional<std::string>("no bin") : std::nullopt);
        // The count so far, as earlier rows may have put files in the same trash.
        const auto before = trash->trashed().size();
        write("f.txt", "same");
        keep(synced(2, "f.txt"));
        // After the record but before the scan, so the plan already has the file as changed.
        if (row.edit) write("f.txt", row.edit);
        auto p = pass();
        if (row.held) p->held_ids[guard::Side::local].insert(node(2));
        // After the scan, so the plan says unchanged and only a fresh look just before trashing
        // can tell. The five bytes of "late!" against the four of "same" differ in size even if
        // the times are equal.
        if (row.late) write("f.txt", row.late);
        ASSERT_EQ(p->remote_structure({}), apply::Again(row.again));
        EXPECT_EQ(fs::exists(local / "f.txt"), !row.trashed);
        EXPECT_EQ(trash->trashed().size() - before, row.trashed ? 1u : 0u);
        EXPECT_EQ(in_store(2).has_value(), row.record_kept);
        if (row.refuse)
            EXPECT_EQ(issues, (Issues{{"f.txt", tf_error("sync.trash_failed", "no bin")}}));
        else
            EXPECT_TRUE(issues.empty());
    }
    trash->refuse(std::nullopt);
}

TEST_F(RemoteStructure, AFolderDeletedInTheDriveWithANewFileHereIsOnlyForgotten) {
    write("d/old.txt");
    keep(synced(2, "d"));
    keep(synced(3, "d/old.txt"));
    // Written after the records were kept, so it has none. Trashing the folder as a whole would
    // take along a file the drive never had.
    write("d/new.txt");
    auto p = pass();
    ASSERT_EQ(p->remote_structure({}), apply::Again(true));
    EXPECT_EQ(names_in(local / "d"), (std::vector<std::string>{"new.txt"}));
    EXPECT_EQ(trash->trashed().size(), 1u);  // the unchanged file inside, on its own
    // The folder stays on disk without a record, so what is left here counts as new local items
    // from now on.
    EXPECT_FALSE(in_store(2));
    EXPECT_FALSE(in_store(3));
}

TEST_F(RemoteStructure, ItemsTheSnapshotDoesNotListAreNotTakenForDeletions) {
    write("App.app/Contents/Info.plist");
    write("Computer/x.txt");
    keep(synced(2, "App.app"));
    keep(synced(3, "App.app/Contents"));
    keep(synced(4, "App.app/Contents/Info.plist"));
    keep(synced(5, "Computer/x.txt"));
    remote::RemoteItem package;
    package.path = "App.app";
    package.node = node(2);
    package.folder = true;
    // The package is listed by its top folder only. Its path has to cover the records inside it,
    // although nodes 3 and 4 appear nowhere in the snapshot.
    drive.packages.push_back(package);
    // Skipped entries are bare paths without a node, so "Computer/x.txt" can only be recognised by
    // the folder it lies in.
    drive.skipped.push_back("Computer");
    auto p = pass();
    // Absence from the items alone must not count as a deletion, otherwise all four would be
    // trashed here or forgotten.
    ASSERT_EQ(p->remote_structure({}), apply::Again(false));
    for (std::uint32_t n : {2, 3, 4, 5}) EXPECT_TRUE(in_store(n)) << n;
    EXPECT_TRUE(trash->trashed().empty());
}

// ---- what meets an unrecorded local item, and files changed on both sides -------------

TEST_F(RemoteStructure, AnUnrecordedItemInTheWayIsSetAsideFirst) {
    // What stands at "n.txt" has no record and differs from what the drive brings, so neither side
    // may replace the other.
    struct Row {
        const char* name;
        bool local_folder;  // what stands here at "n.txt"
        bool drive_folder;  // what the drive brings there
        bool moved;         // the drive item arrives by a move of a recorded file
    };
    const Row rows[] = {
        {"a new drive folder at a file", false, true, false},
        {"a new drive file at a folder", true, false, false},
        {"a drive move onto a file", false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        next_row();
        engine = make(pair_here());
        if (row.local_folder)
            write("n.txt/inside", "mine");
        else
            write("n.txt", "mine");
        if (row.moved) {
            write("a.txt", "theirs");
            keep(synced(2, "a.txt"));
        }
        // In the moved row node 2 is already recorded at "a.txt", so this reads as a drive move.
        // In the other rows it is a new item.
        in_drive("n.txt", 2, row.drive_folder);
        auto p = pass();
        ASSERT_EQ(p->remote_structure({}), apply::Again(true));

        // Leaving out "a.txt", exactly one name may remain: the local item under its new name. A
        // second one would mean that the drive's item had been brought in the same pass.
        const auto aside = added_names(local, {"a.txt"});
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(aside[0], "n.txt");
        // The addition goes before ".txt", for the folder of that name as well as for the file.
        EXPECT_TRUE(aside[0].starts_with("n ("));
        const fs::path copy = local / aside[0];
        EXPECT_EQ(read(row.local_folder ? copy / "inside" : copy), "mine");
        // The drive item itself comes in a later pass.
        EXPECT_EQ(fs::exists(local / "a.txt"), row.moved);
        if (row.moved) {
            EXPECT_EQ(key(2), "a.txt");
        }
        EXPECT_TRUE(issues.empty());
    }
}

TEST_F(RemoteStructure, ANewDriveFileWithTheBytesOfAnUnrecordedFileHereIsLinked) {
    write("n.txt", "same");
    // Size and hash are taken from the file itself, so the two sides agree by content although no
    // record links them.
    in_drive_as("n.txt", 2, "n.txt", node(901));
    auto p = pass();
    ASSERT_TRUE(p->changes.added.contains("n.txt"));
    ASSERT_EQ(p->remote_structure({}), apply::Again(true));
    const auto r = in_store(2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, "n.txt");
    // The record names the drive's version, so the file counts as synced without a download. Being
    // off the list of new files, it is not uploaded either.
    EXPECT_EQ(r->version, node(901));
    EXPECT_EQ(r->sha256, apply::sha256(local / "n.txt"));
    EXPECT_EQ(r->size, 4u);
    EXPECT_FALSE(p->changes.added.contains("n.txt"));
    EXPECT_EQ(names_in(local), std::vector<std::string>{"n.txt"});
}

TEST_F(RemoteStructure, AFileChangedOnBothSidesIsComparedFirst) {
    struct Row {
        const char* name;
        const char* drive_bytes;  // the drive's new version holds these
        bool ask;
        bool recorded;  // the record now names the drive version
        bool set_aside;
        bool listed;  // the question waits in the run state
    };
    // When the bytes agree, the record just moves on to version 901. When they differ, a pair that
    // asks keeps file and record as they are and lists the question. Otherwise the local file is
    // renamed and its record dropped, which leaves the name free for the drive's version.
    const Row rows[] = {
        {"the same bytes", "edited here", false, true, false, false},
        {"other bytes, the pair asks", "edited there", true, false, false, true},
        {"other bytes, both are kept", "edited there", false, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        next_row();
        Pair asking = pair_here();
        asking.ask = row.ask;
        engine = make(asking);
        write("f.txt", "as synced");
        keep(synced(2, "f.txt", node(900)));
        // The drive's bytes stand here only long enough to be measured and hashed for the
        // snapshot. The local edit overwrites them below, before the scan.
        write("f.txt", row.drive_bytes);
        in_drive_as("f.txt", 2, "f.txt", node(901));
        write("f.txt", "edited here");
        // A question left from an earlier pass about a file that no longer exists. It must be gone
        // afterwards in every row, so the list is made anew and not added to.
        run.conflicts.push_back(Conflict{"stale", "gone.txt", 1, 1, 1, 1});
        auto p = pass();
        // pass() builds its input from the default pair, so the row's setting has to be put on the
        // pass as well as on the engine.
        p->pair.ask = row.ask;
        ASSERT_EQ(p->state(node(2)), plan::Local(plan::Changed{}));
        // A listed question waits for an answer, which another pass could not supply, so only the
        // settled rows ask for one.
        ASSERT_EQ(p->remote_structure({}), apply::Again(!row.listed));

        const auto r = in_store(2);
        EXPECT_EQ(r && r->version == node(901), row.recorded);
        if (row.recorded) {
            EXPECT_EQ(r->size, fs::file_size(local / "f.txt"));
        }
        EXPECT_EQ(r.has_value(), !row.set_aside);
        EXPECT_EQ(fs::exists(local / "f.txt"), !row.set_aside);
        // One name in every row: the set-aside file has been renamed and not copied, and the
        // drive's version is not fetched in this phase.
        EXPECT_EQ(names_in(local).size(), 1u);
        EXPECT_EQ(run.conflicts.size(), row.listed ? 1u : 0u);
        if (row.listed) {
            EXPECT_EQ(run.conflicts[0].path, "f.txt");
        }
    }
}

TEST_F(RemoteStructure, AFolderDeletedInTheDriveAndUnchangedHereGoesToTheTrashWhole) {
    write("d/e/f.txt", "f");
    keep(synced(2, "d"));
    keep(synced(3, "d/e"));
    keep(synced(4, "d/e/f.txt"));
    auto p = pass();
    ASSERT_EQ(p->remote_structure({}), apply::Again(true));
    // One entry and not three. Everything inside is synced, unchanged and gone from the drive, so
    // the top folder is moved once and its content stays together in the trash.
    ASSERT_EQ(trash->trashed().size(), 1u);
    EXPECT_EQ(trash->trashed()[0].from, local / "d");
    EXPECT_EQ(read(trash->trashed()[0].now / "e" / "f.txt"), "f");
    // The records inside go with the folder's, though no file among them was trashed on its own.
    for (std::uint32_t n : {2, 3, 4}) EXPECT_FALSE(in_store(n)) << n;
}

// ---- names in two Unicode forms -------------------------------------------------------

TEST_F(RemoteStructure, NothingIsMadeMovedOrTrashedWhereANameHasTwoForms) {
    const std::string cafe = "caf\xC3\xA9";      // composed
    const std::string cafe_d = "cafe\xCC\x81";   // decomposed
    const std::string uber = "\xC3\xBC.txt";     // composed
    const std::string uber_d = "u\xCC\x88.txt";  // decomposed
    write(cafe + "/a.txt", "one");
    write(cafe + "/gone.txt", "gone");
    write(cafe_d + "/b.txt", "two");
    write(uber, "three");
    write(uber_d, "four");
    write("x.txt", "x");
    // Only the composed folder and its files have records. The decomposed twin and both forms of
    // the other name are unrecorded.
    keep(synced(2, cafe));
    keep(synced(3, cafe + "/a.txt"));
    keep(synced(4, "x.txt"));
    keep(synced(7, cafe + "/gone.txt"));
    // In the drive the twin folder was deleted with one of its files and
    // made anew, its other file moved out, and x.txt renamed onto a twin.
    in_drive(cafe, 9, true);
    in_drive("a.txt", 3);
    in_drive(uber, 4);
    auto p = pass();
    // One entry for each pair of twins, the folders and the files. This has to hold first, as on a
    // volume that merges the two forms there would be nothing to test.
    ASSERT_EQ(p->scan.two_forms.size(), 2u);
    (void)p->remote_structure({});

    // The file moved out in the drive stays where it is, because its path here leads through a
    // folder name that has two forms.
    EXPECT_EQ(read(local / cafe / "a.txt"), "one");
    EXPECT_EQ(read(local / cafe / "gone.txt"), "gone");
    EXPECT_EQ(read(local / cafe_d / "b.txt"), "two");
    EXPECT_EQ(read(local / uber), "three");
    EXPECT_EQ(read(local / uber_d), "four");
    // Here the target is the ambiguous name: renaming "x.txt" would put a third item at a name
    // that already stands twice.
    EXPECT_EQ(read(local / "x.txt"), "x");
    EXPECT_EQ(key(2), cafe);
    EXPECT_EQ(key(3), cafe + "/a.txt");
    EXPECT_EQ(key(4), "x.txt");
    EXPECT_EQ(key(7), cafe + "/gone.txt");
    // The new drive folder is not linked to either twin, since nothing tells which of them it
    // should be.
    EXPECT_FALSE(in_store(9));
    EXPECT_TRUE(trash->trashed().empty());
    EXPECT_TRUE(issues.empty());
}

}  // namespace apply_remote_test_unit
