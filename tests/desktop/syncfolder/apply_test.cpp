/*
 * Exercises one apply pass over a synced folder: the driver that runs its phases, its lookups by
 * path and node, the local rename, recovery of half-done renames and the hold on mass deletions.
 * The fixture builds an engine over a store that counts saves, and tests hand a pass a scan, a
 * drive snapshot, changes and records. The pass works on the fixture's run state and issue list,
 * so tests read its effects there after calling it. Driver tests swap the phases for small lambdas
 * that log their names. The recovery test and the last hold test build their own engine and go
 * through settle instead.
 */
#include "syncfolder/apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/syncfolder/engine_support.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "i18n/i18n.hpp"
#include "syncfolder/scan.hpp"

namespace apply_test_unit {

namespace fs = std::filesystem;
using namespace ridez_desktop::syncfolder;
using namespace ridez_desktop::testing::pass_support;
using ridez_desktop::api::ApiError;
using ridez_desktop::testing::TreeWorld;
using ridez_desktop::upload::TransferError;
using Id = kovra_ridez_core::Id;

namespace {

// The version stays unset unless given, so a test that compares versions has to pass one.
remote::RemoteItem drive_item(std::string path, const Id& node, bool folder = false,
                              std::optional<Id> version = std::nullopt) {
    remote::RemoteItem item;
    item.path = std::move(path);
    item.node = node;
    item.folder = folder;
    item.version = version;
    return item;
}

// A store that counts its saves and can be told to fail them.
class CountingStore final : public SyncStore {
  public:
    // The inner store is owned, but the counter and the flag are borrowed: both must outlive this
    // store. A test can therefore change the flag after the engine has taken the store.
    explicit CountingStore(std::unique_ptr<SyncStore> inner, int* saves, bool* fail)
        : inner_(std::move(inner)), saves_(saves), fail_(fail) {}
    std::optional<Pair> pair() const override { return inner_->pair(); }
    void set_pair(std::optional<Pair> pair) override { inner_->set_pair(std::move(pair)); }
    std::optional<RootId> root() const override { return inner_->root(); }
    void set_root(RootId root) override { inner_->set_root(root); }
    std::vector<Record> records() const override { return inner_->records(); }
    std::optional<Record> get(const Id& node) const override { return inner_->get(node); }
    std::optional<Record> at(std::string_view key) const override { return inner_->at(key); }
    void put(Record record) override { inner_->put(std::move(record)); }
    std::optional<Record> remove(const Id& node) override { return inner_->remove(node); }
    std::vector<Record> remove_under(std::string_view key) override {
        return inner_->remove_under(key);
    }
    void move_under(std::string_view from, std::string_view to) override {
        inner_->move_under(from, to);
    }
    void move_node(const Id& node, std::string_view to) override { inner_->move_node(node, to); }
    std::vector<OpenUpload> uploads() const override { return inner_->uploads(); }
    std::expected<void, std::string> upload_saved(
        std::string_view key, const ridez_desktop::upload::Resumable& state) override {
        return inner_->upload_saved(key, state);
    }
    std::expected<void, std::string> upload_progress(const Id& version,
                                                     kovra_ridez_core::ByteView p) override {
        return inner_->upload_progress(version, p);
    }
    std::expected<void, std::string> upload_closed(const Id& version) override {
        return inner_->upload_closed(version);
    }
    std::expected<void, std::string> save() override {
        // Counts attempts, not successes: a save that is told to fail still adds one, and the
        // inner store is then not written.
        ++*saves_;
        if (*fail_) return std::unexpected(std::string("disk full"));
        return inner_->save();
    }
    void wipe() override { inner_->wipe(); }

  private:
    std::unique_ptr<SyncStore> inner_;
    int* saves_;
    bool* fail_;
};

class Apply : public ridez_desktop::testing::EngineWorld {
  protected:
    void SetUp() override {
        EngineWorld::SetUp();
        // A fatal failure in the base set-up only returns from that function, so without this
        // check the engine would be built on a half-made world.
        if (HasFatalFailure()) return;
        engine =
            make_over(std::make_unique<CountingStore>(store_of(pair_here()), &saves, &fail_save));
    }

    // The arguments are taken by value and moved into the pass, while run and issues are the
    // fixture's own, which lets a test inspect them afterwards. The last value is the one a pass
    // exposes as fetched.total.
    std::unique_ptr<apply::Pass> pass_over(scan::Scan found, remote::Remote snapshot = {},
                                           plan::Changes changes = {}, Records records = {},
                                           bool ci = false) {
        return std::make_unique<apply::Pass>(PassInput<World>{engine,
                                                              run,
                                                              pair_here(),
                                                              ci,
                                                              std::move(found),
                                                              std::move(snapshot),
                                                              std::move(changes),
                                                              std::move(records),
                                                              issues,
                                                              {},
                                                              0});
    }
    // Scans the folder at the moment of the call. What a test writes later is unknown to this
    // pass, so files must be in place first unless the mismatch is the point.
    std::unique_ptr<apply::Pass> pass_here() { return pass_over(scan::scan(local, true).value()); }

    // Declared ahead of the engine because members are destroyed in reverse order: the fixture
    // lets go of the engine before the two values its store points to disappear.
    int saves = 0;
    bool fail_save = false;
    std::shared_ptr<SyncFolder> engine;
    SyncRun run;
    Issues issues;

};

}  // namespace

// ---- the driver -----------------------------------------------------------------------

TEST_F(Apply, PhasesRunInOrderAndEveryEndButAnErrorSavesTheStore) {
    // Each row stops the driver at one phase, either with an error or with a request for another
    // pass. Later phases must not run in either case, and only the error skips the save.
    struct Row {
        const char* name;
        const char* stop_at;  // the phase that answers, "" for none
        bool error;           // it fails rather than asking for another pass
        std::vector<std::string> ran;
        Outcome<World> outcome;
        int saves;
    };
    const SyncError failed = SyncError::message("failed");
    // The full order. The rows that stop at contents expect it too, as contents is the last phase
    // and nothing is left to cut off.
    const std::vector<std::string> all = {"hold", "migrate", "remote", "local", "contents"};
    const Row rows[] = {
        {"all phases", "", false, all, Done{false}, 1},
        {"migrations ask again", "migrate", false, {"hold", "migrate"}, Done{true}, 1},
        {"remote structure asks again",
         "remote",
         false,
         {"hold", "migrate", "remote"},
         Done{true},
         1},
        {"local structure asks again",
         "local",
         false,
         {"hold", "migrate", "remote", "local"},
         Done{true},
         1},
        {"contents ask again", "contents", false, all, Done{true}, 1},
        {"the hold fails", "hold", true, {"hold"}, std::unexpected(failed), 0},
        {"remote structure fails",
         "remote",
         true,
         {"hold", "migrate", "remote"},
         std::unexpected(failed),
         0},
        {"contents fail", "contents", true, all, std::unexpected(failed), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        saves = 0;
        std::vector<std::string> ran;
        // Makes a phase that logs itself and answers by the row. With stop_at "remote" and no
        // error, migrate returns false and the driver goes on, remote returns true, and local and
        // contents never run. The name is captured by value because the returned lambda outlives
        // the parameter.
        const auto phase = [&](std::string name) {
            return [&ran, &row, failed, name](apply::Pass&) -> apply::Again {
                ran.push_back(name);
                if (name != row.stop_at) return false;
                if (row.error) return std::unexpected(failed);
                return true;
            };
        };
        apply::Phases phases;
        // Hold returns a Step, which has no way to ask for another pass, so stopping here can only
        // mean an error and the row's error flag is not consulted.
        phases.hold = [&](apply::Pass&) -> apply::Step {
            ran.push_back("hold");
            if (std::string_view(row.stop_at) == "hold") return std::unexpected(failed);
            return {};
        };
        phases.migrate = phase("migrate");
        phases.remote_structure = phase("remote");
        phases.local_structure = phase("local");
        phases.contents = phase("contents");
        // A leftover count from an earlier pass. It must read zero after every row, even when hold
        // fails at once, so the reset can't depend on a later phase.
        run.waiting = 7;
        auto pass = pass_here();
        EXPECT_EQ(apply::drive(*pass, phases, {}), row.outcome);
        EXPECT_EQ(ran, row.ran);
        EXPECT_EQ(saves, row.saves);
        EXPECT_EQ(run.waiting, 0u);
    }
}

TEST_F(Apply, LocalStructureStartsWithoutTheRemoteStructuresMarksAndAFailedSaveIsTheError) {
    apply::Phases phases;
    // Starts as true so that a local phase that never ran fails the check below, instead of
    // passing by accident.
    bool seen_in_local = true;
    phases.hold = [](apply::Pass&) -> apply::Step { return {}; };
    // Leaves a mark on "a" that would still be visible in the next phase if the driver did not
    // clear the marks between the two structure phases.
    phases.remote_structure = [](apply::Pass& p) -> apply::Again {
        p.touch("a");
        return false;
    };
    phases.local_structure = [&](apply::Pass& p) -> apply::Again {
        seen_in_local = p.touched("a");
        return false;
    };
    // All phases succeed here, so the "disk full" text can only come from the store's save and has
    // to become the outcome of the whole pass.
    fail_save = true;
    auto pass = pass_here();
    EXPECT_EQ(apply::drive(*pass, phases, {}),
              Outcome<World>(std::unexpected(SyncError::message("disk full"))));
    EXPECT_FALSE(seen_in_local);
}

// The stop has to come from the driver itself: the hold phase below reports success, yet no phase
// after it may run while the folder found differs from the one on record.
TEST_F(Apply, AnotherFolderInThePairsPlaceHoldsThePassEvenWithNothingHeld) {
    const RootId kept{1, 2};
    ASSERT_TRUE(engine->with_store([&](SyncStore& s) { s.set_root(kept); }));
    // The store keeps root {1, 2} while the run reports {3, 4}, which is the mismatch under test.
    run.other_root = RootId{3, 4};
    std::vector<std::string> ran;
    apply::Phases phases;
    phases.hold = [&](apply::Pass&) -> apply::Step {
        ran.push_back("hold");
        return {};
    };
    const auto phase = [&](std::string name) {
        return [&ran, name](apply::Pass&) -> apply::Again {
            ran.push_back(name);
            return false;
        };
    };
    phases.migrate = phase("migrate");
    phases.remote_structure = phase("remote");
    phases.local_structure = phase("local");
    phases.contents = phase("contents");
    auto pass = pass_here();
    EXPECT_EQ(apply::drive(*pass, phases, {}), Outcome<World>(Done{}));
    EXPECT_EQ(ran, std::vector<std::string>{"hold"});
    EXPECT_EQ(engine->with_store([](SyncStore& s) { return s.root(); }).value(), kept)
        << "taken as the pair's folder without an answer";
}

TEST_F(Apply, TheProductionSeamBuildsThisPass) {
    const Options options = Options::defaults();
    ASSERT_NE(options.passes, nullptr);
    auto built = options.passes->make(
        PassInput<World>{engine, run, pair_here(), false, {}, {}, {}, {}, issues, {}, 4});
    // The seam returns a base pointer, so the cast is what proves that the default options lead to
    // this pass type.
    auto* pass = dynamic_cast<apply::Pass*>(built.get());
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->fetched.total, 4u);
    // The start time must come from the world's clock, which the stability test moves by hand, or
    // time-based checks could not be controlled.
    EXPECT_EQ(pass->started_ms, clock->now_ms());
}

// ---- pass-wide operations ---------------------------------------------------------------

TEST_F(Apply, TouchedCoversThePathItsAncestorsAndWhatLiesBelow) {
    auto pass = pass_here();
    pass->touch("a/b");
    // Touching "a/b" marks its parent "a" and anything below it, such as "a/b/c".
    for (const char* yes : {"a", "a/b", "a/b/c"}) EXPECT_TRUE(pass->touched(yes)) << yes;
    // Matching goes by whole path parts: "a/bc" shares the letters of "a/b" but is another entry.
    // The root, written as an empty path, does not count as touched even though it lies above
    // everything.
    for (const char* no : {"a/bc", "b", "", "a/"}) EXPECT_FALSE(pass->touched(no)) << no;
}

// The rows bound the quiet time: an age of 1 s is too short, and 3 s since the first sight is
// enough. The file with a future time is still 7 s ahead in the second pass, so only the
// remembered first sight can settle it.
TEST_F(Apply, AFileIsStableOnlyOnceItStayedTheSameForTheQuietTime) {
    struct Row {
        const char* name;
        std::int64_t mtime_from_now_ms;
        bool first;   // stable in the first pass
        bool second;  // stable in a pass 3 s later
    };
    const Row rows[] = {
        {"modified 1 s before", -1000, false, true},
        {"modified in the future: the first sight counts", 10'000, false, true},
        {"modified long ago", -60'000, true, true},
    };
    const fs::path file = local / "f.txt";
    write(file, "abc");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // First sights are kept in the run, across passes, and all rows use the same path. An
        // entry left by one row would count as an earlier sight in the next.
        run.unsettled.clear();
        // The sum is done in signed numbers because offsets may be negative, and turned back to
        // unsigned only at the end.
        set_mtime(file, static_cast<std::uint64_t>(static_cast<std::int64_t>(clock->now_ms()) +
                                                   row.mtime_from_now_ms));
        {
            auto pass = pass_here();
            EXPECT_EQ(pass->stable(pass->scan.items.at("f.txt")), row.first);
            EXPECT_EQ(run.waiting, row.first ? 0u : 1u);
            EXPECT_EQ(run.unsettled.contains("f.txt"), !row.first);
            // Set back so that the next row again expects exactly one waiting file.
            run.waiting = 0;
        }
        // The first pass is gone by now; what the second knows of the earlier look comes from the
        // run alone.
        clock->advance(3000);
        auto pass = pass_here();
        EXPECT_EQ(pass->stable(pass->scan.items.at("f.txt")), row.second);
        // Once a file is stable its first sight is dropped, so a later change starts a new quiet
        // time.
        EXPECT_FALSE(run.unsettled.contains("f.txt"));
    }
}

TEST_F(Apply, AFileThatChangesOrGoesBetweenScanAndLookIsNotStable) {
    const fs::path file = local / "f.txt";
    write(file, "abc");
    // Old enough to be stable by age, so the refusals below come from the mismatch with the scan
    // and not from a recent time.
    set_mtime(file, clock->now_ms() - 60'000);
    auto pass = pass_here();
    // Copied before the file changes: this is what the scan saw, 3 bytes, against 6 on disk at the
    // first look and no file at the second.
    const scan::LocalItem item = pass->scan.items.at("f.txt");
    write(file, "abcdef");
    EXPECT_FALSE(pass->stable(item));
    fs::remove(file);
    EXPECT_FALSE(pass->stable(item));
    // Both refusals count as waiting, but neither leaves a first sight behind, since what was
    // scanned is no longer what is there.
    EXPECT_EQ(run.waiting, 2u);
    EXPECT_TRUE(run.unsettled.empty());
}

// A problem with one item becomes an issue under its path and the pass goes on. Lost connection,
// 401, 403 and a lost session would hit the other items too, so these return an error and leave no
// issue.
TEST_F(Apply, FailKeepsItemProblemsAsIssuesAndEndsThePassOnConnectionAndSession) {
    struct Row {
        const char* name;
        TransferError error;
        bool ends;
    };
    const Row rows[] = {
        {"404", ApiError::http(404, std::nullopt), false},
        {"409", ApiError::http(409, "conflict"), false},
        {"429", ApiError::http(429, std::nullopt), false},
        {"500", ApiError::http(500, std::nullopt), false},
        {"unexpected answer", ApiError::unexpected(), false},
        {"bad name", TransferError::bad_name(), false},
        {"changed", TransferError::changed(), false},
        {"too large", TransferError::too_large(), false},
        {"integrity", TransferError::integrity(), false},
        {"message", TransferError::message("Nope."), false},
        {"network", ApiError::network(), true},
        {"401", ApiError::http(401, std::nullopt), true},
        {"403", ApiError::http(403, std::nullopt), true},
        {"session gone", ApiError::session_gone(), true},
    };
    auto pass = pass_here();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        issues.clear();
        const auto result = pass->fail("a/b.txt", row.error);
        if (row.ends) {
            ASSERT_FALSE(result.has_value());
            // Taking the API error without a check is fine here because the rows that end the pass
            // are all built from an ApiError.
            EXPECT_EQ(result.error(), SyncError::api(*row.error.api()));
            EXPECT_TRUE(issues.empty());
        } else {
            EXPECT_TRUE(result.has_value());
            EXPECT_EQ(issues, (Issues{{"a/b.txt", ridez_desktop::upload::explain(row.error)}}));
        }
    }
}

TEST_F(Apply, CaseTwinsShareOneNameOnACaseInsensitiveFold) {
    // Filled by hand rather than scanned, since a file system that folds case could not hold both
    // spellings at once.
    scan::Scan found;
    for (const char* rel : {"Report.txt", "report.TXT", "other"}) {
        scan::LocalItem item;
        item.rel = rel;
        item.path = local / rel;
        found.items.emplace(rel, item);
    }
    remote::Remote snapshot;
    const remote::RemoteItem drive = drive_item("Docs", TreeWorld::id(5), true);
    // The snapshot is two maps, items by node and nodes by path; a lookup by path needs both
    // entries.
    snapshot.items.emplace(drive.node, drive);
    snapshot.paths.emplace("Docs", drive.node);

    auto insensitive = pass_over(found, snapshot, {}, {}, true);
    // Three files but two names: the Report twins fold into one and "other" is the second.
    EXPECT_EQ(insensitive->local_names().size(), 2u);
    for (const char* asked : {"Report.txt", "report.TXT", "REPORT.txt"}) {
        const auto item = insensitive->occupant(asked);
        ASSERT_TRUE(item) << asked;
        EXPECT_EQ(item->rel, "report.TXT") << asked;  // the later in byte order
    }
    // The folder is stored as "Docs", so this lookup works only through the fold; the
    // case-sensitive pass below must not find it.
    EXPECT_EQ(insensitive->remote_at("docs"), drive);

    auto sensitive = pass_over(found, snapshot, {}, {}, false);
    EXPECT_EQ(sensitive->occupant("Report.txt")->rel, "Report.txt");
    EXPECT_FALSE(sensitive->occupant("REPORT.txt"));
    EXPECT_FALSE(sensitive->remote_at("docs"));
}

// The records are put in the store after the pass was built with an empty record map, so the
// answers about them show that the pass asks the store at the time of the call.
TEST_F(Apply, DirClaimedStateAndFolderNodeAnswerFromTheirSources) {
    write(local / "kept" / "a.txt");
    write(local / "new.txt");
    plan::Changes changes;
    changes.added = {"new.txt"};
    changes.nodes[TreeWorld::id(3)] = plan::Changed{};
    auto pass = pass_over(scan::scan(local, true).value(), {}, changes);
    (void)engine->with_store([](SyncStore& s) {
        s.put(record(2, "kept", true));
        s.put(record(3, "kept/a.txt"));
    });
    // This folder is never created on disk: dir answers for "made" from new_dirs alone.
    pass->new_dirs["made"] = local / "made";

    // The empty path is the root of the pair, here the local folder and further down the pair's
    // own node. A file such as "kept/a.txt" is neither a directory nor a folder node.
    EXPECT_EQ(pass->dir(""), local);
    EXPECT_EQ(pass->dir("made"), local / "made");
    EXPECT_EQ(pass->dir("kept"), local / "kept");
    EXPECT_FALSE(pass->dir("kept/a.txt"));
    EXPECT_TRUE(pass->claimed("kept/a.txt"));
    // It exists on disk but is listed as added and has no record, so nothing claims the path yet.
    EXPECT_FALSE(pass->claimed("new.txt"));
    EXPECT_FALSE(pass->claimed("missing"));
    EXPECT_EQ(pass->state(TreeWorld::id(3)), plan::Local(plan::Changed{}));
    // A node without an entry in the changes reads as Gone. Leaving an entry out is therefore the
    // same as saying the file was deleted here, which the deletion tests rely on.
    EXPECT_EQ(pass->state(TreeWorld::id(9)), plan::Local(plan::Gone{}));
    EXPECT_EQ(pass->folder_node(""), pair_here().ridez);
    EXPECT_EQ(pass->folder_node("kept"), TreeWorld::id(2));
    EXPECT_FALSE(pass->folder_node("kept/a.txt"));
    EXPECT_EQ(pass->record(TreeWorld::id(3))->key, "kept/a.txt");
}

// ---- the local rename -------------------------------------------------------------------

TEST_F(Apply, ACaseOnlyRenameGoesThroughATemporaryName) {
    write(local / "report.txt", "mine");
    ASSERT_TRUE(apply::rename(local / "report.txt", local / "Report.txt", true));
    // The full listing also proves that the temporary name did not stay behind.
    EXPECT_EQ(names_in(local), std::vector<std::string>{"Report.txt"});
    EXPECT_EQ(read(local / "Report.txt"), "mine");
}

// A refused rename must leave the folder as it was. In the case-only row a.txt has already moved
// to its temporary name when A.txt turns out to be taken, so it has to be moved back.
TEST_F(Apply, ARenameNeverReplacesWhatIsAtTheTarget) {
    struct Row {
        const char* name;
        const char* from;
        const char* to;
        bool case_insensitive;
    };
    // The case-only row meets its target only at the second step, after
    // the file already went to its temporary name.
    const Row rows[] = {
        {"another name", "a.txt", "b.txt", false},
        {"case only", "a.txt", "A.txt", true},
        {"a folder onto a file", "dir", "b.txt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(local);
        // The rows need a.txt and A.txt to be two files, so this test counts on a case-sensitive
        // file system.
        write(local / "a.txt", "mine");
        write(local / "A.txt", "theirs");
        write(local / "b.txt", "theirs");
        fs::create_directories(local / "dir");
        const auto before = names_in(local);
        const auto renamed = apply::rename(local / row.from, local / row.to, row.case_insensitive);
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.error(), t("sync.target_taken"));
        // An equal listing rules out both a lost source and a leftover temporary.
        EXPECT_EQ(names_in(local), before);
        EXPECT_EQ(read(local / "a.txt"), "mine");
        EXPECT_EQ(read(local / row.to), row.to == std::string("dir") ? "" : "theirs");
    }
}

TEST_F(Apply, ARenameToAFreeNameMovesFilesAndFolders) {
    write(local / "a.txt", "mine");
    write(local / "dir" / "in.txt", "inner");
    ASSERT_TRUE(apply::rename(local / "a.txt", local / "dir" / "b.txt", false));
    // Moves the folder together with the file that the rename before it put inside, so the checks
    // read both files under the new name.
    ASSERT_TRUE(apply::rename(local / "dir", local / "moved", false));
    EXPECT_EQ(read(local / "moved" / "b.txt"), "mine");
    EXPECT_EQ(read(local / "moved" / "in.txt"), "inner");
    // A missing source is reported as an error with a text, not treated as done.
    const auto missing = apply::rename(local / "gone", local / "there", false);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

// ---- a rename stopped halfway -----------------------------------------------------------

TEST_F(Apply, TheScanListsHalfwayRenamesApartFromItems) {
    write(local / "d" / ".qel-move-0123456789abcdef", "mine");
    const auto found = scan::scan(local, true).value();
    // The entry is the path relative to the synced folder, with its parent, so recovery knows
    // where the file was. Kept out of items, it is not taken for a new file.
    EXPECT_EQ(found.moves, std::vector<std::string>{"d/.qel-move-0123456789abcdef"});
    EXPECT_FALSE(found.items.contains("d/.qel-move-0123456789abcdef"));
}

// Recovery matches a temporary to a record by inode. A match goes back to the recorded path; if
// that is taken, it gets a free "Recovered" name with the record's extension and the other file
// stays. Without a record no extension is known, hence plain "Recovered 1".
TEST_F(Apply, SettlePutsHalfwayRenamesBackBeforeItPlans) {
    struct Row {
        const char* name;
        bool recorded;      // a record has the temporary's inode
        const char* taken;  // a file already at the recorded path, or null
        std::vector<std::string> after;
    };
    const Row rows[] = {
        {"back to its record", true, nullptr, {"Report.txt"}},
        {"its record's path is taken", true, "Report.txt", {"Recovered 1.txt", "Report.txt"}},
        {"no record", false, nullptr, {"Recovered 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(local);
        const fs::path temporary = local / "d" / ".qel-move-00000000000000ff";
        write(temporary, "mine");
        if (row.taken) write(local / "d" / row.taken, "other");
        Record r = record(7, "d/Report.txt");
        // The real inode of the temporary is the only link between it and the record for
        // d/Report.txt.
        r.inode = fs::exists(temporary) ? scan::stat(temporary, "x", false)->inode : 0;
        auto store = store_of(pair_here());
        store->put(record(6, "d", true));
        if (row.recorded) store->put(r);
        auto engine_here = make_over(std::move(store));
        passes->script({});
        // Read just before settle, so the difference counts only the passes that settle starts.
        const std::size_t before = passes->passes();

        engine_here->settle();
        EXPECT_EQ(names_in(local / "d"), row.after);
        // The first pass ended at the recovery; a fresh one ran over the result.
        EXPECT_EQ(passes->passes() - before, 1u);
    }
}

// ---- the mass-deletion hold -------------------------------------------------------------

TEST_F(Apply, DeletionsBeyondTheShareOfSyncedItemsAreHeld) {
    struct Row {
        const char* name;
        std::uint32_t gone_here;    // deleted locally, same version in the drive
        std::uint32_t gone_there;   // missing in the drive, unchanged here
        std::uint32_t newer_there;  // deleted locally, newer in the drive
        // The side is where the deletions would be carried out, not where they happened: files
        // deleted locally are held for ridez, files missing in the drive for local.
        std::optional<guard::Held> held;
    };
    const Row rows[] = {
        {"21 of 200 deleted here", 21, 0, 0,
         guard::Held{guard::Side::ridez, {}, 21, 200, {}, false}},
        {"20 of 200 deleted here", 20, 0, 0, std::nullopt},
        {"21 of 200 deleted in the drive", 0, 21, 0,
         guard::Held{guard::Side::local, {}, 21, 200, {}, false}},
        {"newer drive versions do not count", 20, 0, 5, std::nullopt},
    };
    // The folder is not empty: an emptied one is asked about whatever the count.
    std::ofstream(local / "kept.txt") << "kept";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Records records;
        remote::Remote snapshot;
        plan::Changes changes;
        for (std::uint32_t n = 0; n < 200; ++n) {
            Record r = record(100 + n, "f" + std::to_string(n));
            r.version = TreeWorld::id(1000 + n);
            remote::RemoteItem item = drive_item(r.key, r.node, false, r.version);
            // True means deleted locally. With 20 gone and 5 newer, n from 0 to 24 are deleted
            // here, and n from 20 to 24 also get a drive version that differs from their record.
            const bool here = n < row.gone_here + row.newer_there;
            // Picks from the end of the range: 21 missing in the drive are n 179 to 199, which
            // stay out of the snapshot.
            const bool there = n >= 200 - row.gone_there;
            if (n >= row.gone_here && here) item.version = TreeWorld::id(5000 + n);
            if (!there) snapshot.items.emplace(r.node, item);
            // Only files still present get an entry; the deleted ones are left out and so read as
            // Gone.
            if (!here) changes.nodes[r.node] = plan::Unchanged{};
            records.emplace(r.node, r);
        }
        (void)engine->with_guard([](guard::Guard& g) { g = guard::Guard(guard::Limits{}); });
        auto pass = pass_over(scan::scan(local, true).value(), snapshot, changes, records);
        // Success means the step ran without an error, not that something was held: the rows with
        // 20 deletions return it too.
        ASSERT_TRUE(pass->hold_mass_deletes());
        const auto held = engine->with_guard([](guard::Guard& g) { return g.held(); }).value();
        if (!row.held) {
            EXPECT_TRUE(held.empty());
            EXPECT_FALSE(pass->held(guard::Side::ridez, TreeWorld::id(100)));
            continue;
        }
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].side, row.held->side);
        EXPECT_EQ(held[0].count, row.held->count);
        EXPECT_EQ(held[0].synced, row.held->synced);
        // A node sure to be in the held batch: local deletions start at n 0, node 100, and drive
        // deletions end at n 199, node 299.
        const std::uint32_t first = row.held->side == guard::Side::ridez ? 100 : 299;
        EXPECT_TRUE(pass->held(row.held->side, TreeWorld::id(first)));
        const auto other =
            row.held->side == guard::Side::ridez ? guard::Side::local : guard::Side::ridez;
        // A hold covers one direction only; the same node is not held on the other side.
        EXPECT_FALSE(pass->held(other, TreeWorld::id(first)));
    }
}

// The same 21 of 200 as above, but through a whole engine, to show that the hold reaches the
// status and keeps requests from going out.
TEST_F(Apply, AHeldBatchShowsInTheStatusAndNothingIsSent) {
    auto store = store_of(pair_here());
    auto seam = std::make_shared<ridez_desktop::testing::FixedSeam>();
    seam->real_plan = false;
    for (std::uint32_t n = 0; n < 200; ++n) {
        const Record r = record(100 + n, "f" + std::to_string(n));
        store->put(r);
        const remote::RemoteItem item = drive_item(r.key, r.node);
        seam->snapshot.items.emplace(item.node, item);
        seam->snapshot.paths.emplace(item.path, item.node);
        // Nodes 100 to 120 get no entry and 121 to 299 are unchanged, while the snapshot still
        // lists all 200.
        if (n >= 21) seam->changes.nodes[r.node] = plan::Unchanged{};  // 21 gone here
    }
    Options options;
    options.passes = seam;
    auto engine_here = SyncFolder::for_pair("main", s, std::move(store), trash, options);
    (void)taken();

    const Status status = engine_here->settle();
    // A hold is a question to the user and not a failure, so it shows up in held and sets no
    // message.
    EXPECT_EQ(status.message, std::nullopt);
    EXPECT_TRUE(taken().empty());
    ASSERT_EQ(status.held.size(), 1u);
    EXPECT_EQ(status.held[0].side, guard::Side::ridez);
    EXPECT_EQ(status.held[0].count, 21u);
    EXPECT_EQ(status.held[0].synced, 200u);
    // Held files remain part of the sync, the 21 deleted ones included: their records must not be
    // dropped while the answer is open.
    for (std::uint32_t n = 0; n < 200; ++n) EXPECT_TRUE(engine_here->syncs(TreeWorld::id(100 + n)));
}

}  // namespace apply_test_unit
