/*
 * Checks how a pass moves file contents: which upload jobs start and how many run side by side,
 * how an outcome changes issues, records and the waiting count, and what one upload does when
 * nothing needs sending or a placeholder does not come down. In the lane tests GatedSender takes
 * the place of the real upload, so they control when a job ends; other tests call apply_sent(),
 * landed(), contents() or upload_one() directly. The fixture owns the engine, run and issues that
 * its passes share, and a pass is built from a scan of the local folder, so files are written
 * first.
 */
#include "syncfolder/contents.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/support/cloud_folder.hpp"
#include "desktop/syncfolder/engine_support.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "i18n/i18n.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/scan.hpp"

namespace contents_test_unit {

namespace fs = std::filesystem;
using namespace ridez_desktop::syncfolder;
using namespace ridez_desktop::testing::pass_support;
using ridez_desktop::api::ApiError;
using ridez_desktop::testing::CloudFolder;
using ridez_desktop::testing::TreeWorld;
using ridez_desktop::upload::TransferError;
using Id = kovra_ridez_core::Id;
using contents::Job;
using contents::Sent;

namespace {

Id version_id(std::uint8_t n) {
    Id v{};
    v.fill(n);
    return v;
}

// Stands in for the upload of one job: each call waits for a permit from
// the test, and the calls note how many ran at once and how many had
// finished when each one started.
class GatedSender {
  public:
    // The returned function holds this, so the gate must outlive the upload_with() call it is
    // given to. It counts itself as started, wakes started(), and then waits for a permit or for
    // its path to be the failing one. The stop token is ignored: a running job ends only through
    // the gate.
    apply::Pass::Sender sender() {
        return [this](scan::LocalItem item, Job, std::stop_token) {
            std::unique_lock lock(mu_);
            started_.push_back(item.rel);
            // Kept in step with started_: entry k tells how many calls were over when start k
            // happened.
            finished_before_.push_back(finished_);
            ++running_;
            most_ = std::max(most_, running_);
            cv_.notify_all();
            // Waiting releases the mutex, which lets the other lanes get in and be counted while
            // this one is held.
            cv_.wait(lock, [&] { return permits_ > 0 || fail_ == item.rel; });
            --running_;
            ++finished_;
            cv_.notify_all();
            // A failing call returns before it takes a permit, so the permits stay for the others.
            if (fail_ == item.rel)
                return std::expected<Sent, SyncError>(
                    std::unexpected(SyncError::message("stopped")));
            --permits_;
            return std::expected<Sent, SyncError>(Sent{Sent::Uploaded{item.rel}});
        };
    }

    // Waits until `n` calls have started.
    bool started(std::size_t n) {
        // Gives up after 20 seconds and returns false, which the tests assert on. It compares with
        // >=, since more calls may have started by the time it wakes.
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return started_.size() >= n; });
    }
    // Permits add up, so they can be given before a call starts; a test that runs upload_with() on
    // its own thread has to do this, or it would wait for itself.
    void permit(int n = 1) {
        std::lock_guard lock(mu_);
        permits_ += n;
        cv_.notify_all();
    }
    void fail(std::string path) {
        std::lock_guard lock(mu_);
        fail_ = std::move(path);
        cv_.notify_all();
    }

    // Guards the fields below. The tests read them without it only after upload_with() has
    // returned.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> started_;
    std::vector<int> finished_before_;
    int running_ = 0;
    int most_ = 0;
    int finished_ = 0;
    int permits_ = 0;
    std::string fail_;
};

class Contents : public ridez_desktop::testing::EngineWorld {
  protected:
    void SetUp() override {
        EngineWorld::SetUp();
        if (HasFatalFailure()) return;
        engine = make(pair_here());
    }

    Pair pair_here_ask(bool ask) const {
        Pair p = pair_here();
        p.ask = ask;
        return p;
    }

    // Scans the folder on call, so files have to be there already. A pair with an empty local path
    // stands for the default pair_here(). Names are compared with case here; tests that need
    // otherwise build their pass themselves.
    std::unique_ptr<apply::Pass> pass_over(remote::Remote snapshot = {}, plan::Changes changes = {},
                                           Records records = {}, Pair pair = {}) {
        if (pair.local.empty()) pair = pair_here();
        return std::make_unique<apply::Pass>(PassInput<World>{
            engine, run, std::move(pair), false, scan::scan(local, true).value(),
            std::move(snapshot), std::move(changes), std::move(records), issues, {}, 0});
    }

    // `count` recorded files "f0".."f<count-1>" changed here and current in
    // the drive, as the version jobs of a pass see them; their time is
    // `mtime_ms`.
    struct Changed {
        remote::Remote snapshot;
        plan::Changes changes;
        Records records;
        std::vector<Job> jobs;
    };
    // Record and drive item carry the same version, so the drive side is unchanged, while the
    // recorded size 1 does not fit the content: f0 holds the 14 bytes of "new content f0". That
    // makes a plain upload without a conflict.
    Changed changed_files(int count, std::uint64_t mtime_ms) {
        Changed out;
        for (int i = 0; i < count; ++i) {
            const std::string key = "f" + std::to_string(i);
            write(local / key, "new content " + key);
            set_mtime(local / key, mtime_ms);
            Record r;
            r.node = TreeWorld::id(100 + static_cast<std::uint32_t>(i));
            r.key = key;
            r.version = version_id(7);
            r.size = 1;
            out.records[r.node] = r;
            out.changes.nodes[r.node] = plan::Changed{};
            remote::RemoteItem item;
            item.path = key;
            item.node = r.node;
            item.version = r.version;
            out.snapshot.items[r.node] = item;
            out.snapshot.paths[key] = r.node;
            out.jobs.push_back(Job{Job::Version{r}});
        }
        return out;
    }

    std::shared_ptr<SyncFolder> engine;
    SyncRun run;
    Issues issues;
};

}  // namespace

// ---- the upload lanes -------------------------------------------------------------------

TEST_F(Contents, TenChangedFilesRunInSixLanesAndTheSeventhStartsWhenOneEnds) {
    auto world = changed_files(10, clock->now_ms() - 60'000);
    auto pass = pass_over(world.snapshot, world.changes, world.records);
    GatedSender gate;
    // upload_with() blocks until its jobs are over, so it runs on a thread of its own while the
    // test hands out permits.
    auto running = std::async(std::launch::async, [&] {
        return pass->upload_with(world.jobs, gate.sender(), {});
    });

    ASSERT_TRUE(gate.started(6));
    // One permit ends one job and frees one lane: after the first, the seventh start must follow,
    // after the fourth, the tenth.
    for (int released = 1; released <= 4; ++released) {
        gate.permit();
        ASSERT_TRUE(gate.started(static_cast<std::size_t>(6 + released)));
    }
    gate.permit(6);
    const apply::Again again = running.get();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);

    EXPECT_EQ(gate.most_, 6);
    ASSERT_EQ(gate.started_.size(), 10u);
    // Start k counts from 0. With six lanes, start 6 needs one finished job (6 - 5) and start 9
    // needs four (9 - 5).
    for (std::size_t k = 6; k < 10; ++k)
        EXPECT_GE(gate.finished_before_[k], static_cast<int>(k) - 5) << "start " << k;
    EXPECT_EQ(std::set<std::string>(gate.started_.begin(), gate.started_.end()).size(), 10u);
    EXPECT_EQ(run.waiting, 0u);
}

TEST_F(Contents, AfterTheFirstErrorNoJobStartsAndTheRunningOnesFinish) {
    auto world = changed_files(8, clock->now_ms() - 60'000);
    auto pass = pass_over(world.snapshot, world.changes, world.records);
    // Seeded so that the uploads of f1 to f5 leave a trace: applying an uploaded outcome removes
    // the file's issue.
    for (const char* path : {"f1", "f2", "f3", "f4", "f5"}) issues[path] = "failed before";
    GatedSender gate;
    gate.fail("f0");  // ends at once, while the other five wait
    auto running = std::async(std::launch::async, [&] {
        return pass->upload_with(world.jobs, gate.sender(), {});
    });
    ASSERT_TRUE(gate.started(6));
    // More permits than running jobs, so a job started after the error would not be held; it would
    // show in started_ as a seventh entry.
    gate.permit(10);
    const apply::Again again = running.get();

    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), SyncError::message("stopped"));
    EXPECT_EQ(gate.started_.size(), 6u);
    // The outcomes of the jobs that were running were still applied.
    EXPECT_TRUE(issues.empty());
}

TEST_F(Contents, AFileModifiedOneSecondBeforeThePassGoesUpThreeSecondsLater) {
    // One second old is too fresh, and the file is counted as waiting; after the 3000 ms it is
    // four seconds old and goes up. The file itself is not touched in between: only the clock
    // moves.
    auto world = changed_files(1, clock->now_ms() - 1000);
    GatedSender gate;
    gate.permit(5);
    {
        auto pass = pass_over(world.snapshot, world.changes, world.records);
        ASSERT_EQ(pass->upload_with(world.jobs, gate.sender(), {}), apply::Again(false));
        EXPECT_TRUE(gate.started_.empty());
        EXPECT_EQ(run.waiting, 1u);
    }
    clock->advance(3000);
    run.waiting = 0;  // as the driver starts every pass
    auto pass = pass_over(world.snapshot, world.changes, world.records);
    ASSERT_EQ(pass->upload_with(world.jobs, gate.sender(), {}), apply::Again(false));
    EXPECT_EQ(gate.started_, std::vector<std::string>{"f0"});
    EXPECT_EQ(run.waiting, 0u);
}

TEST_F(Contents, JobsThatMustNotGoUpAreNotSent) {
    const std::uint64_t old = clock->now_ms() - 60'000;
    write(local / "taken.txt", "new here");
    set_mtime(local / "taken.txt", old);
    // Despite its name this file is on disk; it is held back only because the scan is told below
    // that its name exists in two forms.
    write(local / "gone-record.txt", "x");
    set_mtime(local / "gone-record.txt", old);

    remote::RemoteItem there;
    there.path = "Taken.txt";
    there.node = TreeWorld::id(50);
    remote::Remote snapshot;
    snapshot.items[there.node] = there;
    snapshot.paths[there.path] = there.node;

    Record missing;  // its file is not in the scan
    missing.node = TreeWorld::id(51);
    missing.key = "nowhere.txt";

    // Built by hand because names must be compared without case, so that taken.txt here meets
    // Taken.txt in the drive.
    auto pass = std::make_unique<apply::Pass>(PassInput<World>{
        engine, run, pair_here(), true, scan::scan(local, true).value(), snapshot, {}, {}, issues,
        {}, 0});
    const auto item = [&](const char* rel) { return pass->scan.items.at(rel); };
    pass->scan.two_forms = {"gone-record.txt"};
    GatedSender gate;
    gate.permit(5);
    const std::vector<Job> jobs = {
        Job{Job::New{item("taken.txt"), {}, {}}},         // the drive has that name
        Job{Job::Version{missing}},                       // no local file
        Job{Job::New{item("gone-record.txt"), {}, {}}},   // two forms of one name here
    };
    EXPECT_EQ(pass->upload_with(jobs, gate.sender(), {}), apply::Again(false));
    EXPECT_TRUE(gate.started_.empty());
}

// ---- applying an outcome ----------------------------------------------------------------

TEST_F(Contents, EachOutcomeIsAppliedToThePass) {
    const fs::path file = local / "a.txt";
    write(file, "abc");
    auto pass = pass_over();
    const scan::LocalItem item = pass->scan.items.at("a.txt");
    const std::string not_found = ridez_desktop::upload::explain(
        TransferError(ApiError::http(404, R"({"error":"not_found"})")));

    struct Row {
        const char* name;
        Sent sent;
        apply::Again again;
        std::optional<std::string> issue;  // of "a.txt" afterwards
        std::uint64_t waiting;
    };
    // A server's answer about one file, such as the 404, stays that file's issue and the pass goes
    // on. A network failure would hit the next files too, so it comes back as the error that ends
    // the pass and leaves the issue untouched.
    const Row rows[] = {
        {"uploaded clears the issue", Sent{Sent::Uploaded{"a.txt"}}, false, std::nullopt, 0},
        {"nothing leaves it", Sent{Sent::Nothing{}}, false, "before", 0},
        {"an issue replaces it", Sent{Sent::Issue{"a.txt", "no room"}}, false, "no room", 0},
        {"unsettled waits", Sent{Sent::Unsettled{item}}, false, "before", 1},
        {"a 404 becomes the issue",
         Sent{Sent::Failed{"a.txt", TransferError(ApiError::http(404, R"({"error":"not_found"})"))}},
         false, not_found, 0},
        {"a network failure ends the pass",
         Sent{Sent::Failed{"a.txt", TransferError(ApiError::network())}},
         std::unexpected(SyncError::api(ApiError::network())), "before", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one pass, so issue, count and unsettled entry are put back before each.
        issues["a.txt"] = "before";
        run.waiting = 0;
        run.unsettled["a.txt"] = Seen{3, 0, 0};
        EXPECT_EQ(pass->apply_sent(row.sent), row.again);
        EXPECT_EQ(issues.contains("a.txt") ? std::optional(issues.at("a.txt")) : std::nullopt,
                  row.issue);
        EXPECT_EQ(run.waiting, row.waiting);
        // Only the unsettled outcome takes the remembered entry away; the other rows leave it as
        // it was.
        EXPECT_EQ(run.unsettled.contains("a.txt"), row.waiting == 0);
    }
}

TEST_F(Contents, AConflictForgetsTheRecordUnlessTheUserIsAsked) {
    Record r;
    r.node = TreeWorld::id(9);
    r.key = "a.txt";
    for (const bool ask : {false, true}) {
        SCOPED_TRACE(ask);
        // Without asking, the copy here is set aside under another name.
        write(local / "a.txt", "abc");
        // File and record are made anew for each turn, since the first turn moves the one aside
        // and forgets the other.
        ASSERT_TRUE(engine->with_store([&](SyncStore& s) { s.put(r); }));
        auto pass = pass_over({}, {}, {}, pair_here_ask(ask));
        const scan::LocalItem item = pass->scan.items.at("a.txt");
        EXPECT_EQ(pass->apply_sent(Sent{Sent::Conflict{r, item}}), apply::Again(true));
        // While the question is open the record must stay, as nothing has been decided; without
        // asking it is forgotten. Both cases ask for another pass.
        EXPECT_EQ(pass->record(r.node).has_value(), ask);
    }
}

TEST_F(Contents, ALandedDownloadRecordsTheFileAsItIsNow) {
    const fs::path file = local / "d/b.txt";
    write(file, "downloaded");
    const Id node = TreeWorld::id(12);
    Digest digest{};
    digest.fill(3);
    struct Row {
        const char* name;
        Id drive_version;
        std::optional<Digest> sha;
    };
    // The download brought version 5. If the drive item is at version 5 too, its digest describes
    // the bytes that landed; at version 6 it describes others, so the record gets no digest.
    const Row rows[] = {{"the drive's version", version_id(5), digest},
                        {"an older version has no digest here", version_id(6), std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        issues["d/b.txt"] = "failed before";
        auto pass = pass_over();
        remote::RemoteItem ridez;
        ridez.node = node;
        ridez.path = "d/b.txt";
        ridez.version = row.drive_version;
        ridez.sha256 = digest;
        // A package is looked at where it landed.
        EXPECT_EQ(pass->landed(node, "d/b.txt", file, {version_id(5), std::nullopt}, ridez),
                  apply::Again(false));
        const auto r = pass->record(node);
        ASSERT_TRUE(r);
        // The inode is read with the system call itself, so the record is not checked against the
        // project's own scanning code.
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(r->key, "d/b.txt");
        EXPECT_EQ(r->size, 10u);
        EXPECT_EQ(r->inode, static_cast<std::uint64_t>(st.st_ino));
        EXPECT_EQ(r->version, version_id(5));
        EXPECT_EQ(r->sha256, row.sha);
        EXPECT_FALSE(r->folder);
        EXPECT_FALSE(issues.contains("d/b.txt"));
    }
    // A file gone meanwhile is not recorded.
    auto pass = pass_over();
    remote::RemoteItem ridez;
    ridez.node = TreeWorld::id(13);
    EXPECT_EQ(pass->landed(ridez.node, "none.txt", local / "none.txt", {version_id(5), std::nullopt},
                           ridez),
              apply::Again(false));
    EXPECT_FALSE(pass->record(ridez.node));
}

TEST_F(Contents, ALandedDownloadRecordsTheFileThatWasPutThereNotAnEditSince) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> edit;
        bool edited;  // the path holds something else than was put there
    };
    // Appending keeps the inode and makes 10 bytes into 11; the rename puts a new file with
    // another inode and 13 bytes at the path. Both must be noticed as edits.
    const Row rows[] = {
        {"nothing since", [](const fs::path&) {}, false},
        {"an edit in place", [](const fs::path& at) { std::ofstream(at, std::ios::app) << "!"; },
         true},
        {"an editor's save",
         [](const fs::path& at) {
             write(at.parent_path() / ".~b.txt", "saved over it");
             fs::rename(at.parent_path() / ".~b.txt", at);
         },
         true},
    };
    const Id node = TreeWorld::id(14);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = local / "e/b.txt";
        write(file, "downloaded");
        const auto put_there = scan::stat(file, "e/b.txt", false);
        ASSERT_TRUE(put_there);
        row.edit(file);
        auto pass = pass_over();
        remote::RemoteItem ridez;
        ridez.node = node;
        ridez.path = "e/b.txt";
        ridez.version = version_id(5);
        // An edit asks for another pass, and the record keeps the state from before it. Against
        // that record the file on disk then looks changed, so the edit is not mistaken for the
        // downloaded version.
        EXPECT_EQ(pass->landed(node, "e/b.txt", file, {version_id(5), put_there}, ridez),
                  apply::Again(row.edited));
        const auto r = pass->record(node);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size, put_there->size);
        EXPECT_EQ(r->mtime_ms, put_there->mtime_ms);
        EXPECT_EQ(r->inode, put_there->inode);
        EXPECT_EQ(r->born, put_there->born);
    }
}

// ---- the phase --------------------------------------------------------------------------

TEST_F(Contents, NewDriveFilesWithoutAPlaceHereAreNotBroughtDown) {
    write(local / "Taken.txt", "mine");
    write(local / "twin/x", "x");
    remote::Remote snapshot;
    const auto add = [&](std::uint32_t n, std::string path) {
        remote::RemoteItem item;
        item.node = TreeWorld::id(n);
        item.path = std::move(path);
        item.version = version_id(1);
        snapshot.paths[item.path] = item.node;
        snapshot.items[item.node] = std::move(item);
    };
    add(60, "taken.txt");        // an unrelated local item has the name
    add(61, "missing/new.txt");  // its folder is not here yet
    add(62, "twin/y");           // inside a name found in two forms
    // Names are compared without case here, so taken.txt from the drive runs into the local
    // Taken.txt. The folder twin does exist, so only the two_forms entry can keep twin/y from
    // coming down.
    auto pass = std::make_unique<apply::Pass>(PassInput<World>{
        engine, run, pair_here(), true, scan::scan(local, true).value(), snapshot, {}, {}, issues,
        {}, 0});
    pass->scan.two_forms = {"twin"};
    EXPECT_EQ(pass->contents({}), apply::Again(false));
    EXPECT_FALSE(fs::exists(local / "missing"));
    EXPECT_FALSE(fs::exists(local / "twin/y"));
    EXPECT_TRUE(issues.empty());
}

TEST_F(Contents, AnUnfinishedUploadStaysOnlyWhileItsFileStillWantsOne) {
    write(local / "waiting.txt", "still being written");
    set_mtime(local / "waiting.txt", clock->now_ms() - 1000);
    Record waiting;
    waiting.node = TreeWorld::id(70);
    waiting.key = "waiting.txt";
    waiting.version = version_id(1);
    Records records{{waiting.node, waiting}};
    plan::Changes changes;
    changes.nodes[waiting.node] = plan::Changed{};
    remote::Remote snapshot;
    remote::RemoteItem item;
    item.node = waiting.node;
    item.path = waiting.key;
    item.version = waiting.version;
    snapshot.items[item.node] = item;
    snapshot.paths[item.path] = item.node;

    // Saves the state of a begun upload under a path. An assertion inside returns only from this
    // lambda, not from the test.
    const auto open = [&](std::string key, std::uint8_t v) {
        ridez_desktop::upload::Resumable state;
        state.version = version_id(v);
        state.node = TreeWorld::id(v);
        ASSERT_TRUE(engine->with_store([&](SyncStore& s) { return s.upload_saved(key, state); }));
    };
    open("deleted.txt", 20);
    open("waiting.txt", 21);
    auto pass = pass_over(snapshot, changes, records);
    EXPECT_EQ(pass->contents({}), apply::Again(false));

    std::vector<std::string> kept;
    const auto uploads = engine->with_store([](SyncStore& s) { return s.uploads(); }).value();
    for (const auto& u : uploads) kept.push_back(u.key);
    // deleted.txt has neither a file nor a record, so its saved upload is dropped. waiting.txt is
    // only one second old and not sent yet, but it still wants its upload, so the saved state is
    // kept.
    EXPECT_EQ(kept, std::vector<std::string>{"waiting.txt"});
    EXPECT_EQ(run.waiting, 1u);
}

// ---- one upload -------------------------------------------------------------------------

TEST_F(Contents, ATouchedFileWithTheSameBytesSendsNothingAndOnlyItsRecordChanges) {
    const fs::path file = local / "same.txt";
    write(file, "unchanged bytes");
    set_mtime(file, clock->now_ms() - 60'000);
    Record r;
    r.node = TreeWorld::id(80);
    r.key = "same.txt";
    r.version = version_id(4);
    r.size = 15;
    // Size and digest fit the file's 15 bytes; only the time is off, so the file looks touched and
    // reading it is what shows that nothing changed.
    r.mtime_ms = 1000;
    r.sha256 = apply::sha256(file);
    ASSERT_TRUE(r.sha256);
    ASSERT_TRUE(engine->with_store([&](SyncStore& s) { s.put(r); }));
    auto pass = pass_over();
    const scan::LocalItem item = pass->scan.items.at("same.txt");
    (void)taken();

    auto sent = contents::upload_one(item, Job{Job::Version{r}}, *engine, pass->fetched);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(std::holds_alternative<Sent::Nothing>(sent->kind));
    EXPECT_TRUE(taken().empty());
    const auto now = pass->record(r.node);
    ASSERT_TRUE(now);
    // The record takes over the file's present time and inode, or the file would look touched
    // again against it. Version and digest stay, as the content is the same.
    EXPECT_EQ(now->mtime_ms, item.mtime_ms);
    EXPECT_EQ(now->inode, item.inode);
    EXPECT_EQ(now->version, r.version);
    EXPECT_EQ(now->sha256, r.sha256);
}

TEST_F(Contents, APlaceholderComesDownForTheUploadAndGoesBackAfterwards) {
    auto cloud = std::make_shared<CloudFolder>(data / "aside", clock);
    Options options;
    options.cloud = ridez_desktop::cloud::Cloud(cloud);
    engine = make(pair_here(), std::move(options));
    const fs::path file = local / "cloud.txt";
    write(file, "the same bytes");
    Record r;
    r.node = TreeWorld::id(40);
    r.key = "cloud.txt";
    r.version = version_id(4);
    r.size = 14;
    r.sha256 = apply::sha256(file);
    ASSERT_TRUE(r.sha256);
    ASSERT_TRUE(engine->with_store([&](SyncStore& s) { s.put(r); }));
    ASSERT_TRUE(cloud->evict(file));
    auto item = scan::stat(file, "cloud.txt", true);
    ASSERT_TRUE(item);
    // The flag is set by hand, so the upload treats the file as a placeholder whatever
    // scan::stat() made of it.
    item->cloud_only = true;
    (void)taken();

    fetch::Fetched fetched;
    fetched.total = 1;
    auto sent = contents::upload_one(*item, Job{Job::Version{r}}, *engine, fetched);
    ASSERT_TRUE(sent);
    // Its bytes were read (the same as recorded), and it is a placeholder again.
    EXPECT_TRUE(std::holds_alternative<Sent::Nothing>(sent->kind));
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(cloud->fetched(), std::vector<fs::path>{file});
    // One fetch and one release for the same file: what was brought down only for reading goes
    // back, and the room promised for it is given up too.
    EXPECT_EQ(cloud->released(), std::vector<fs::path>{file});
    EXPECT_TRUE(cloud->placeholder(file));
    EXPECT_EQ(fetched.done.load(), 1u);
    EXPECT_EQ(s->room().promised(), 0u);
    const auto stored = engine->with_store([](SyncStore& s) { return s.at("cloud.txt"); }).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->version, r.version);
    EXPECT_EQ(stored->sha256, r.sha256);
}

TEST_F(Contents, APlaceholderThatDoesNotComeDownSaysWhyOrNothing) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    auto cloud = std::make_shared<CloudFolder>(data / "aside", clock);
    Options options;
    options.cloud = ridez_desktop::cloud::Cloud(cloud);
    engine = make(pair_here(), std::move(options));
    const auto t = [](std::string_view key) { return std::string(ridez_desktop::i18n::t(key)); };
    struct Row {
        const char* name;
        bool short_already;  // the pass met a file that did not fit
        std::uint64_t size;  // as the placeholder claims
        std::optional<std::string> refused;
        std::optional<std::string> issue;  // none: Sent::Nothing
    };
    // 1.5 GiB free: an 800 MiB file would leave less than the 1 GiB kept free.
    cloud->set_free_space(1536 * MiB);
    // 1536 MiB less 800 MiB is 736 MiB, below the 1024 MiB kept free. Five bytes do fit, so the
    // third row gets as far as the provider and its refusal. When the pass is already short of
    // room, the upload ends as Nothing, without a further issue.
    const Row rows[] = {
        {"the pass is short of room already", true, 5, std::nullopt, std::nullopt},
        {"the first file that does not fit", false, 800 * MiB, std::nullopt, t("sync.low_space")},
        {"the provider refuses", false, 5, std::string("no network"),
         ridez_desktop::i18n::tf("sync.cloud_failed", {{"error", "no network"}})},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string rel = "p" + std::to_string(++n) + ".txt";
        write(local / rel, "hello");
        ASSERT_TRUE(cloud->evict(local / rel));
        auto item = scan::stat(local / rel, rel, true);
        ASSERT_TRUE(item);
        item->cloud_only = true;
        // The file really holds the five bytes of hello; the claimed size is what the check for
        // room goes by.
        item->size = row.size;
        cloud->fetch_as(CloudFolder::Fetching{0, row.refused, false});
        fetch::Fetched fetched;
        fetched.short_room = row.short_already;
        (void)taken();

        auto sent = contents::upload_one(*item, Job{Job::New{*item, pair_here().ridez, rel}},
                                         *engine, fetched);
        ASSERT_TRUE(sent);
        if (row.issue) {
            const auto* issue = std::get_if<Sent::Issue>(&sent->kind);
            ASSERT_NE(issue, nullptr);
            EXPECT_EQ(issue->path, rel);
            EXPECT_EQ(issue->text, *row.issue);
        } else {
            EXPECT_TRUE(std::holds_alternative<Sent::Nothing>(sent->kind));
        }
        EXPECT_TRUE(taken().empty());
        EXPECT_TRUE(cloud->placeholder(local / rel));
        // After a refusal, too, no room may stay promised, or it would be missing for later files.
        EXPECT_EQ(s->room().promised(), 0u);
    }
    EXPECT_TRUE(cloud->released().empty());
}

// The class follows from the extension, whatever its case: 0 for the image, 1 for the video, and 2
// for the text file and for a name without an extension.
TEST_F(Contents, FilesAreClassedByTheirMediaType) {
    EXPECT_EQ(contents::media_class("a.JPG"), 0);
    EXPECT_EQ(contents::media_class("clip.mp4"), 1);
    EXPECT_EQ(contents::media_class("notes.txt"), 2);
    EXPECT_EQ(contents::media_class("noext"), 2);
}

}  // namespace contents_test_unit
