/*
 * Exercises how a sync pass turns a package kept in the drive as a folder into one packed file
 * there, while the package stays a folder on this computer. The fixture builds a drive tree, a
 * package on disk and the stored records, then makes a pass over a fresh scan with one migration
 * queued. `holds_all` decides whether the drive folder has anything the package lacks, `migrate`
 * skips, moves or replaces, and `replace` does the packing and the exchange. Disk contents must be
 * ready before the pass is made, since the scan is taken then. Results are read from the stored
 * records, the issues, the count of waiting items and the requests sent.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/syncfolder/engine_support.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "i18n/i18n.hpp"
#include "meta.hpp"
#include "package/package.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/names.hpp"
#include "syncfolder/scan.hpp"
#include "upload/records.hpp"

namespace packages_test_unit {

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
using namespace ridez_desktop::syncfolder;
using namespace ridez_desktop::testing::pass_support;
using ridez_desktop::api::ApiError;
using ridez_desktop::testing::TreeWorld;
using Id = kovra_ridez_core::Id;

namespace {

Digest sha_of(std::string_view text) {
    return kovra_ridez_core::prim::sha256(core::view(text));
}

// Sets the modification time of everything under `path`, folders last.
void age(const fs::path& path, std::uint64_t ms) {
    std::vector<fs::path> all;
    for (const auto& e : fs::recursive_directory_iterator(path)) all.push_back(e.path());
    // Paths with more components come first, so "Tool.app/Contents/tool" is set before
    // "Tool.app/Contents", and a folder gets its time after everything in it. `path` itself is not
    // part of the iteration and is added at the end.
    std::sort(all.begin(), all.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    all.push_back(path);
    for (const fs::path& p : all) set_mtime(p, ms);
}

remote::RemoteItem package_item(std::string path, std::uint32_t n, std::uint32_t parent) {
    remote::RemoteItem item;
    // The name has to be taken before `path` is moved into the item on the next line.
    item.name = std::string(ridez_desktop::syncfolder::names::leaf(path));
    item.path = std::move(path);
    item.node = node(n);
    item.parent = node(parent);
    item.folder = true;
    return item;
}

// Keyed by path, so two snapshots compared with == show any record added, dropped or changed. Were
// a key to occur twice, `emplace` would keep the first record.
std::map<std::string, Record> by_key(SyncStore& store) {
    std::map<std::string, Record> out;
    for (Record& r : store.records()) out.emplace(r.key, std::move(r));
    return out;
}

// The pass writes into the fixture's `pair_run` and `issues`, which is why tests read both after a
// call. Tests that loop over rows clear what they check before making the next pass.
class Packages : public ridez_desktop::testing::EngineWorld {
  protected:
    // A node of the drive under the pair's folder (1) with the name and,
    // for a file, the digest given.
    core::feed::RemoteNode named(std::uint32_t n, std::uint32_t parent, bool folder,
                                 std::string name, std::optional<Digest> hash = std::nullopt) {
        // The node comes with metadata of its own, which is replaced here: the fields are set
        // first and then sealed with the key, id and metadata version of this very node. Sealing
        // comes last because later changes to `m` would not reach the node.
        auto r = world.node(n, parent, folder, 1);
        auto m = TreeWorld::metadata(n, folder);
        m.name = std::move(name);
        m.media_type = folder ? "inode/directory" : "application/octet-stream";
        // These nodes are folders and plain files, so any picture size in the sample metadata is
        // removed.
        m.width.reset();
        m.height.reset();
        m.hash = hash;
        r.metadata = *core::meta::seal(TreeWorld::key_of(r.id), r.id, r.meta_version, m);
        return r;
    }

    // The pair's folder (1) with "Tool.app" (10), its "Contents" (11) and
    // "Info.plist" (12) and "tool" (13) as files, and the empty "Empty.app"
    // (20); plus `more`.
    void start_drive(std::vector<core::feed::RemoteNode> more = {},
                     std::optional<Digest> plist = sha_of("plist"),
                     std::optional<Digest> tool = sha_of("binary")) {
        std::vector<core::feed::RemoteNode> nodes = {
            world.folder(1, std::nullopt),      named(10, 1, true, "Tool.app"),
            named(11, 10, true, "Contents"),    named(12, 11, false, "Info.plist", plist),
            named(13, 11, false, "tool", tool), named(20, 1, true, "Empty.app"),
        };
        nodes.insert(nodes.end(), more.begin(), more.end());
        start(std::move(nodes));
        // `put_records`, `stored` and `pass_for` work through `engine`, so they can be called only
        // after this, or after a test has made the engine itself.
        engine = make_over(store_of(pair_here()));
    }

    // "Tool.app" here with the given contents, last changed long ago.
    void package_here(std::string_view plist = "plist", std::string_view tool = "binary",
                      std::string name = "Tool.app") {
        // Removes what an earlier row wrote; otherwise a row without "tool" would still find the
        // old file.
        fs::remove_all(local / name);
        write(local / name / "Contents" / "Info.plist", plist);
        if (!tool.empty()) write(local / name / "Contents" / "tool", tool);
        // A minute old counts as settled, while a package changed one second ago is still waited
        // for. This must follow the writes, which set new times.
        age(local / name, clock->now_ms() - 60'000);
    }

    void put_records(const std::vector<Record>& records) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(engine->with_store([&](SyncStore& s) {
            for (const Record& r : records) s.put(r);
        }));
    }

    // The records of the folder "Tool.app" at its own path, at the drive's
    // versions.
    std::vector<Record> tool_records(std::string at = "Tool.app") const {
        // Tests change the record of "Info.plist" by its index, 2, so the order here matters.
        // Folders carry no version, files the one the drive has now.
        return {record(10, at, true, std::nullopt),
                record(11, at + "/Contents", true, std::nullopt),
                record(12, at + "/Contents/Info.plist", false, version_of(12)),
                record(13, at + "/Contents/tool", false, version_of(13))};
    }

    // A pass over a fresh scan with one migration of `folder` to `local_path`.
    std::unique_ptr<apply::Pass> pass_for(remote::RemoteItem folder, std::string local_path,
                                          bool ci = false) {
        // The drive path is copied out before `folder` is moved into the snapshot, as the
        // migration needs it too.
        remote::Remote snapshot;
        const std::string ridez = folder.path;
        snapshot.packages.push_back(std::move(folder));
        // The folder is scanned at this point, so later changes on disk are unknown to the pass.
        // `ci` states whether the volume ignores case; it is passed in by the test, not found out
        // from the disk.
        return std::make_unique<apply::Pass>(
            PassInput<World>{engine,
                             pair_run,
                             pair_here(),
                             ci,
                             scan::scan(local, true).value(),
                             std::move(snapshot),
                             {},
                             {},
                             issues,
                             {Migration{std::move(local_path), ridez}},
                             0});
    }
    // `ridez` may differ from "Tool.app", the path here, which stands for a folder renamed or
    // moved in the drive.
    std::unique_ptr<apply::Pass> pass_for_tool(std::string ridez = "Tool.app", bool ci = false) {
        return pass_for(package_item(std::move(ridez), 10, 1), "Tool.app", ci);
    }

    std::map<std::string, Record> stored() {
        return engine->with_store([](SyncStore& s) { return by_key(s); }).value();
    }

    std::shared_ptr<SyncFolder> engine;
    SyncRun pair_run;
    Issues issues;
};

}  // namespace

// ---- whether the drive folder holds anything the package lacks ------------------------

TEST_F(Packages, TheDriveFolderHoldsNothingNewOnlyWhenEachFileIsRecordedOrTheSameHere) {
    struct Row {
        const char* name;
        const char* folder;  // the drive folder's path
        std::vector<Record> records;
        std::string plist;  // "Info.plist" here
        std::string tool;   // "tool" here; "" for none
        bool holds;
    };
    const std::vector<Record> all = tool_records();
    // Same path and node but not the drive's version, so the record proves nothing and the
    // contents have to be compared.
    Record newer = all[2];
    newer.version = node(999);
    // Right node and version, but under another package's path.
    Record elsewhere = all[2];
    elsewhere.key = "Other.app/Contents/Info.plist";
    // With matching records even "other" for both files is accepted, because the drive has nothing
    // this computer has not seen. Without a valid record the digest decides: "plist" matches,
    // "edited" does not. In the rows with "edited", "tool" still matches, so one differing file is
    // enough to refuse.
    const Row rows[] = {
        {"an empty drive folder", "Empty.app", {}, "other", "", true},
        {"files recorded at their versions are not read", "Tool.app", all, "other", "other", true},
        {"unrecorded files with the same content", "Tool.app", {}, "plist", "binary", true},
        {"a version made elsewhere that differs here",
         "Tool.app",
         {newer},
         "edited",
         "binary",
         false},
        {"a record at another path does not count",
         "Tool.app",
         {elsewhere},
         "edited",
         "binary",
         false},
        {"a file missing here", "Tool.app", {}, "plist", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_drive();
        const std::string path = row.folder;
        package_here(row.plist, row.tool, path);
        put_records(row.records);
        auto pass = pass_for(package_item(path, path == "Tool.app" ? 10 : 20, 1), path);
        const auto holds = pass->holds_all(pass->migrations.front(), pass->scan.items.at(path));
        // First that the check could be made at all, then its answer; a failure must not pass for
        // a "no".
        ASSERT_TRUE(holds);
        EXPECT_EQ(*holds, row.holds);
        // Rows use different package names, so the next scan must not find this one.
        fs::remove_all(local / path);
    }
}

TEST_F(Packages, AnUnrecordedFileWithoutADigestIsNotHeld) {
    start_drive({}, std::nullopt);
    package_here();
    auto pass = pass_for_tool();
    // The file here has the very text the drive's file was given, but with neither record nor
    // digest nothing shows it, and the answer is no.
    EXPECT_EQ(pass->holds_all(pass->migrations.front(), pass->scan.items.at("Tool.app")), false);
}

// ---- the migration phase ------------------------------------------------------------

TEST_F(Packages, AFolderEditedOnAnotherComputerIsLeftAsItIsWithAnIssue) {
    start_drive();
    package_here("plist-before", "binary");
    std::vector<Record> records = tool_records();
    // Both signs fail for "Info.plist": the recorded version is not the drive's, and
    // "plist-before" has another digest than "plist". Packing now would lose the other computer's
    // edit.
    records[2].version = node(998);  // the version this computer last saw
    put_records(records);
    const auto before = stored();
    auto pass = pass_for_tool();

    // False means that nothing was changed. The checks below cover each place a change could show:
    // records, requests and the files here.
    EXPECT_EQ(pass->migrate({}), false);
    EXPECT_EQ(issues, (Issues{{"Tool.app", t("sync.package_changed")}}));
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(read(local / "Tool.app" / "Contents" / "Info.plist"), "plist-before");
    // A migration that is refused is still taken off the list.
    EXPECT_TRUE(pass->migrations.empty());
}

TEST_F(Packages, AMigrationIsSkippedWhileThePackageSettlesIsTouchedOrIsNotHere) {
    struct Row {
        const char* name;
        bool fresh;    // the package changed just now
        bool touched;  // its path was handled before
        bool here;     // the package is in the scan
        std::uint64_t waiting;
    };
    const Row rows[] = {
        {"still being written", true, false, true, 1},
        {"already handled", false, true, true, 0},
        {"not here", false, false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_drive();
        // Content that differs from the drive's: were the migration looked
        // at, it would leave an issue.
        package_here("edited", "binary");
        if (row.fresh) age(local / "Tool.app", clock->now_ms() - 1000);
        if (!row.here) fs::remove_all(local / "Tool.app");
        // Resets the count, so that a row does not inherit the waiting package of the row before.
        pair_run = {};
        issues.clear();
        auto pass = pass_for_tool();
        // The path touched lies inside the package: work on any part of it in this pass is enough
        // to leave the whole package alone.
        if (row.touched) pass->touch("Tool.app/Contents");

        EXPECT_EQ(pass->migrate({}), false);
        EXPECT_TRUE(issues.empty());
        // Only the package still being written counts as waiting. The other two are passed over
        // silently.
        EXPECT_EQ(pair_run.waiting, row.waiting);
        EXPECT_TRUE(taken().empty());
    }
}

TEST_F(Packages, APackageFollowsItsDriveFolderToItsNewPath) {
    struct Row {
        const char* name;
        const char* ridez;  // the drive folder's path now
        bool ci;
        const char* in_the_way;  // a file here at the new path, or null
        bool moved;
        std::optional<std::string> issue;
    };
    // The same move can be free or blocked depending on `ci`: "renamed.APP" blocks "Renamed.app"
    // only where case is ignored, whereas "TOOL.app" is the package itself and must not block its
    // own renaming. A missing parent folder, as for "Later/Tool.app", raises no issue, and the
    // package stays where it is.
    const Row rows[] = {
        {"renamed in the drive", "Renamed.app", false, nullptr, true, std::nullopt},
        {"only its case changed, on a volume that ignores case", "TOOL.app", true, nullptr, true,
         std::nullopt},
        {"something else stands at the new path", "Renamed.app", false, "Renamed.app", false,
         t("sync.target_taken")},
        {"another item differs only in case there", "Renamed.app", true, "renamed.APP", false,
         t("sync.target_taken")},
        {"moved into a folder that is not here yet", "Later/Tool.app", false, nullptr, false,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_drive();
        // Clears the whole folder, because earlier rows leave a moved package or a blocking file
        // behind.
        fs::remove_all(local);
        package_here();
        if (row.in_the_way) write(local / row.in_the_way, "mine");
        put_records(tool_records());
        issues.clear();
        auto pass = pass_for_tool(row.ridez, row.ci);

        EXPECT_EQ(pass->migrate({}), row.moved);
        const std::string to = row.ridez;
        if (row.moved) {
            EXPECT_FALSE(fs::exists(local / "Tool.app" / "Contents"));
            EXPECT_EQ(read(local / to / "Contents" / "Info.plist"), "plist");
            const auto records = stored();
            // The records move with the package: each keeps its node and gets a key under the new
            // path, and none stays under the old one.
            EXPECT_EQ(records.at(to).node, node(10));
            EXPECT_EQ(records.at(to + "/Contents/Info.plist").node, node(12));
            EXPECT_FALSE(records.contains("Tool.app/Contents/tool"));
            // Both paths count as handled, since the scan was taken before the move and no longer
            // matches the disk at either.
            EXPECT_TRUE(pass->touched("Tool.app"));
            EXPECT_TRUE(pass->touched(to));
        } else {
            EXPECT_EQ(read(local / "Tool.app" / "Contents" / "Info.plist"), "plist");
            // A blocked move must leave files and records together at the old path; moving only
            // one of them would make the package look deleted or new.
            EXPECT_EQ(stored().at("Tool.app/Contents/tool").node, node(13));
            if (row.in_the_way) {
                EXPECT_EQ(read(local / row.in_the_way), "mine");
            }
        }
        EXPECT_EQ(issues, (row.issue ? Issues{{"Tool.app", *row.issue}} : Issues{}));
        // Following the drive's rename is purely local. Packing does not happen in the same call,
        // so nothing is sent even for the rows that moved.
        EXPECT_TRUE(taken().empty());
    }
}

// ---- replacing the drive folder by the packed file ------------------------------------

TEST_F(Packages, APackedFileAlreadyInTheDriveIsTakenAndAFolderGoneCountsAsTrashed) {
    // The package is written before `start` here, because the drive needs the digest of the packed
    // file.
    fs::create_directories(local);
    package_here();
    // Packs the package just as the pass will. The test relies on the same contents packing to the
    // same bytes, so that the digest of node 40 matches.
    const auto packed = ridez_desktop::package::pack(local / "Tool.app", data / "scratch");
    ASSERT_TRUE(packed);
    const auto digest = ridez_desktop::upload::sha256_of(packed->path());
    ASSERT_TRUE(digest);
    const auto stamp = packed->stamp();

    // The drive folder itself (10) is no longer in this computer's index:
    // its trash request ends as not found before anything is sent.
    // Beside it, a file of the same name with other content, and the packed
    // file under a name that differs only in case.
    start({world.folder(1, std::nullopt), named(30, 1, false, "Tool.app", sha_of("other")),
           named(40, 1, false, "tool.APP", *digest)});
    engine = make_over(store_of(pair_here()));
    put_records(tool_records());
    // A record outside the package, which must survive the exchange.
    put_records({record(50, "Notes.txt", false, node(51))});
    // A migration that succeeds has to clear the issue left under its path.
    issues["Tool.app"] = "an earlier problem";
    auto pass = pass_for_tool();

    EXPECT_EQ(pass->migrate({}), true);
    EXPECT_TRUE(taken().empty());
    const auto records = stored();
    // Five records become two: the four of the folder give way to one for the packed file, and
    // "Notes.txt" stays.
    ASSERT_EQ(records.size(), 2u);
    // The key remains the path here, although the drive's file is called "tool.APP". Node 40 was
    // chosen by its digest, not node 30, which has the exact name but other content.
    const Record& now = records.at("Tool.app");
    EXPECT_EQ(now.node, node(40));
    EXPECT_FALSE(now.folder);
    EXPECT_EQ(now.version, version_of(40));
    EXPECT_EQ(now.sha256, digest);
    // The record mixes two sources: the inode is that of the package folder found by the scan,
    // while size and time come from the stamp of the packed file.
    EXPECT_EQ(now.inode, pass->scan.items.at("Tool.app").inode);
    EXPECT_EQ(now.size, stamp.size);
    EXPECT_EQ(now.mtime_ms, stamp.modified_ms);
    EXPECT_EQ(records.at("Notes.txt").node, node(50));
    EXPECT_TRUE(issues.empty());
    EXPECT_TRUE(pass->touched("Tool.app"));
    // Only the drive's side changes form; here the package is still a folder.
    EXPECT_TRUE(fs::is_directory(local / "Tool.app" / "Contents"));
    EXPECT_TRUE(fs::is_empty(engine->packing_dir()) || !fs::exists(engine->packing_dir()));
}

TEST_F(Packages, AFailedUploadOfThePackedFileIsAnIssueOrEndsThePass) {
    struct Row {
        const char* name;
        std::uint16_t status;  // the drive's answer to the upload; 0 for none
        bool ends;
    };
    // An answer of 404 concerns this package alone and becomes its issue. Without a connection the
    // error is returned to the caller, and no issue is left on the package.
    const Row rows[] = {
        {"refused", 404, false},
        {"no connection", 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A file of the package's name whose content differs is not the
        // packed file.
        start_drive({named(40, 1, false, "Tool.app", sha_of("other"))});
        package_here();
        put_records(tool_records());
        const auto before = stored();
        other_status = row.status;
        issues.clear();
        auto pass = pass_for_tool();

        const auto result = run([&] { return pass->migrate({}); });
        EXPECT_EQ(result.has_value(), !row.ends);
        if (row.ends) {
            EXPECT_EQ(result.error(), SyncError::api(ApiError::network()));
            EXPECT_TRUE(issues.empty());
        } else {
            EXPECT_EQ(*result, false);
            ASSERT_TRUE(issues.contains("Tool.app"));
            // The issue has to tell of the upload, not claim that the package was edited
            // elsewhere.
            EXPECT_NE(issues.at("Tool.app"), t("sync.package_changed"));
        }
        // The folder's records must stay until the upload has succeeded, as the drive still holds
        // the folder they describe.
        EXPECT_EQ(stored(), before);
        // Nothing but the upload was asked: the folder was not trashed.
        for (const std::string& r : taken()) EXPECT_TRUE(r.starts_with("POST /v1/uploads")) << r;
    }
}

TEST_F(Packages, APackageThatChangedSinceTheScanWaitsForALaterPass) {
    start_drive();
    package_here();
    auto pass = pass_for_tool();
    // Written after the scan, so the size grows from 6 to 14 bytes and the time is new, while the
    // pass still holds the old state.
    write(local / "Tool.app" / "Contents" / "tool", "binary, edited");

    // `replace` is called directly, past the checks in `migrate`, to show that it notices the
    // change by itself.
    EXPECT_EQ(pass->replace(pass->migrations.front(), pass->scan.items.at("Tool.app"), {}), false);
    // The package is counted as waiting rather than reported as an issue, and nothing is uploaded
    // from a half-known state.
    EXPECT_EQ(pair_run.waiting, 1u);
    EXPECT_TRUE(issues.empty());
    EXPECT_TRUE(taken().empty());
}

}  // namespace packages_test_unit
