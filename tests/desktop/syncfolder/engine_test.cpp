#include "syncfolder/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/support/cloud_folder.hpp"
#include "desktop/syncfolder/engine_support.hpp"
#include "i18n/i18n.hpp"
#include "lanes/clock.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/names.hpp"
#include "syncfolder/scan.hpp"

namespace engine_test_unit {

namespace fs = std::filesystem;
using namespace ridez_desktop::syncfolder;
using ridez_desktop::testing::EngineStep;
using ridez_desktop::testing::TreeWorld;
using Id = kovra_ridez_core::Id;

namespace {

std::string t(std::string_view key) {
    return std::string(ridez_desktop::i18n::t(key));
}

remote::RemoteItem drive_item(std::uint32_t n, std::string path, bool folder) {
    remote::RemoteItem item;
    item.path = std::move(path);
    item.node = TreeWorld::id(n);
    item.folder = folder;
    return item;
}

void touch(const fs::path& path, std::string_view text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

Record record(std::uint32_t n, std::string key, bool folder = false) {
    Record r;
    r.node = TreeWorld::id(n);
    r.key = std::move(key);
    r.folder = folder;
    return r;
}

ridez_desktop::upload::Resumable resumable(std::uint32_t n, std::optional<std::string> server) {
    ridez_desktop::upload::Resumable u;
    u.upload = std::move(server);
    u.node = TreeWorld::id(n);
    u.version = TreeWorld::id(n + 100);
    u.name = "f" + std::to_string(n);
    return u;
}

EngineStep again() {
    return EngineStep{Done{true}, {}};
}
EngineStep fails(std::string text) {
    return EngineStep{std::unexpected(SyncError::message(text)), {}};
}

class Engine : public ridez_desktop::testing::EngineWorld {};

}  // namespace

// ---- building and settling --------------------------------------------------------

TEST_F(Engine, ANewEngineShowsPausedForAPausedPairAndOffOtherwise) {
    Pair paused = pair_here();
    paused.paused = true;
    EXPECT_EQ(make(paused)->status().state, PairState::Paused);
    EXPECT_EQ(make(pair_here())->status().state, PairState::Off);
    EXPECT_EQ(make(std::nullopt)->status(), Status::first(false));
}

TEST_F(Engine, WithoutSettingsASettleIsOffWithEverythingEmptyAndRunsNothing) {
    auto engine = make(std::nullopt);
    EXPECT_EQ(engine->settle(), Status::first(false));
    EXPECT_EQ(passes->passes(), 0u);
    EXPECT_EQ(feed_pulls(), 0u);
}

TEST_F(Engine, APausedPairSettlesToPausedWithoutAScan) {
    // A leftover partial download would go with the first scan's clean-up.
    const fs::path dead = local / ".0123456789abcdef0123456789abcdef.qel-part";
    touch(dead);
    Pair p = pair_here();
    p.paused = true;
    auto engine = make(p);
    EXPECT_EQ(engine->settle().state, PairState::Paused);
    EXPECT_TRUE(fs::exists(dead));
    EXPECT_EQ(passes->staged_recoveries(), 0u);
    EXPECT_EQ(passes->passes(), 0u);
    EXPECT_EQ(feed_pulls(), 0u);
}

TEST_F(Engine, ASettledPairIsIdleAtTheSessionsClock) {
    auto engine = make(pair_here());
    const Status status = engine->settle();
    EXPECT_EQ(status.state, PairState::Idle);
    EXPECT_EQ(status.message, std::nullopt);
    EXPECT_EQ(status.last_ms, static_cast<std::int64_t>(clock->now_ms()));
    EXPECT_EQ(passes->passes(), 1u);
    EXPECT_EQ(passes->given()[0].release, false);
    EXPECT_EQ(feed_pulls(), 1u);
    EXPECT_EQ(engine->status(), status);
}

// The folder the records were synced with is kept with them, so a new
// engine (the program started again) tells another folder in its place as a
// running one does; a pair stored without it notes it at its next pass.
TEST_F(Engine, TheFolderTheRecordsWereSyncedWithIsKeptWithThem) {
    touch(local / "a.txt");
    struct statx stx {};
    struct statfs fsst {};
    ASSERT_EQ(::statx(AT_FDCWD, local.c_str(), 0, STATX_INO | STATX_BTIME, &stx), 0);
    ASSERT_EQ(::statfs(local.c_str(), &fsst), 0);
    RootId here{0, stx.stx_ino, std::nullopt};
    std::memcpy(&here.fs, &fsst.f_fsid, sizeof here.fs);
    if (stx.stx_mask & STATX_BTIME)
        here.born = std::int64_t{stx.stx_btime.tv_sec} * 1'000'000'000 + stx.stx_btime.tv_nsec;
    const RootId elsewhere{here.fs + 1, here.inode + 1, here.born};
    RootId unborn = here;  // as kept before birth times were
    unborn.born.reset();
    RootId renumbered = here;  // the disk numbered anew at boot
    renumbered.fs += 1;
    RootId unborn_renumbered = renumbered;
    unborn_renumbered.born.reset();
    RootId remade = here;  // removed and made again, on the same inode
    remade.born = here.born.value_or(0) + 1;

    struct Row {
        const char* name;
        std::optional<RootId> kept;
        bool records;
        bool empty_folder;
        std::optional<RootId> other;  // what the pass was told stands there
        std::optional<RootId> after;
        bool missing;  // the pair waits for its folder
        bool born = false;  // needs a file system that keeps birth times
    };
    const Row rows[] = {
        {"kept before the folder was", std::nullopt, true, false, std::nullopt, here, false},
        {"the same folder", here, true, false, std::nullopt, here, false},
        {"another folder", elsewhere, true, false, here, elsewhere, false},
        {"another folder, empty", elsewhere, true, true, std::nullopt, elsewhere, true},
        {"another folder, nothing synced yet", elsewhere, false, false, std::nullopt, here, false},
        {"kept before birth times", unborn, true, false, std::nullopt, here, false, true},
        {"its disk numbered anew", renumbered, true, false, std::nullopt, here, false, true},
        {"its disk numbered anew, kept before birth times", unborn_renumbered, true, false, here,
         unborn_renumbered, false, true},
        {"removed and made again on its inode", remade, true, false, here, remade, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.born && !here.born) continue;
        if (row.empty_folder)
            fs::remove(local / "a.txt");
        else
            touch(local / "a.txt");
        auto store = store_of(pair_here());
        if (row.records) store->put(record(2, "a.txt"));
        if (row.kept) store->set_root(*row.kept);
        auto engine = make_over(std::move(store));
        std::optional<RootId> told;
        passes->script(
            {EngineStep{Done{}, [&](PassInput<World>& in) { told = in.run.other_root; }}});
        const Status status = engine->settle();
        EXPECT_EQ(status.state, row.missing ? PairState::Error : PairState::Idle);
        EXPECT_EQ(status.message,
                  row.missing ? std::optional(t("sync.local_missing")) : std::nullopt);
        EXPECT_EQ(told, row.other);
        EXPECT_EQ(engine->with_store([](SyncStore& s) { return s.root(); }).value(), row.after);
    }
}

TEST_F(Engine, ASettleRunsTwelvePassesAtMost) {
    struct Row {
        const char* name;
        std::uint64_t max_passes;
        std::size_t asked;  // passes that all ask for another
        std::size_t run;
        PairState state;
    };
    // Out of passes with work still planned is not settled.
    const Row rows[] = {
        {"the default limit", 12, 20, 12, PairState::Error},
        {"a limit of 0 counts as 1", 0, 5, 1, PairState::Error},
        {"stops once a pass is content", 12, 3, 4, PairState::Idle},
        {"the last pass allowed is content", 12, 11, 12, PairState::Idle},
    };
    for (const Row& row : rows) {
        passes = std::make_shared<ridez_desktop::testing::EnginePasses>();
        std::vector<EngineStep> steps(row.asked, again());
        passes->script(std::move(steps));
        Options options;
        options.max_passes = row.max_passes;
        auto engine = make(pair_here(), options);
        const Status status = engine->settle();
        EXPECT_EQ(status.state, row.state) << row.name;
        if (row.state == PairState::Error) {
            EXPECT_EQ(status.message, t("api.changed")) << row.name;
            EXPECT_EQ(status.last_ms, std::nullopt) << row.name;
        }
        EXPECT_EQ(passes->passes(), row.run) << row.name;
    }
}

TEST_F(Engine, TheTwelfthOutcomeIsTheOneReported) {
    std::vector<EngineStep> steps(11, again());
    steps.push_back(fails("twelfth"));
    steps.push_back(again());
    passes->script(std::move(steps));
    const Status status = make(pair_here())->settle();
    EXPECT_EQ(status.state, PairState::Error);
    EXPECT_EQ(status.message, "twelfth");
    EXPECT_EQ(passes->passes(), 12u);
}

TEST_F(Engine, AResumePointKeepsSyncingAndTheOldLastMsUntilTheReleasePassFinishes) {
    const Pair p = [&] {
        Pair q = pair_here();
        q.release_local = true;
        return q;
    }();
    passes->script({
        EngineStep{Done{false}, {}},
        EngineStep{Done{true}, [](auto& in) { in.run.resume = "a/b.txt"; }},
        EngineStep{Done{false}, {}},
    });
    auto engine = make(p);
    const auto first = engine->settle().last_ms;
    ASSERT_TRUE(first);
    clock->advance(60'000);

    const Status resumed = engine->settle();
    EXPECT_EQ(resumed.state, PairState::Syncing);
    EXPECT_EQ(resumed.message, std::nullopt);
    EXPECT_EQ(resumed.last_ms, first);
    EXPECT_EQ(passes->passes(), 2u);  // the resume point ends the settle
    EXPECT_EQ(engine->recheck_after_ms(), 500u);

    const Status done = engine->settle();
    EXPECT_EQ(done.state, PairState::Idle);
    EXPECT_EQ(done.last_ms, static_cast<std::int64_t>(clock->now_ms()));
    const auto given = passes->given();
    ASSERT_EQ(given.size(), 3u);
    EXPECT_TRUE(given[2].release);
    EXPECT_EQ(given[2].resume, "a/b.txt");  // handed back to the next release pass
    EXPECT_EQ(engine->recheck_after_ms(), std::nullopt);
}

TEST_F(Engine, AFailedSettleShowsTheErrorAndKeepsTheLastSettledTime) {
    passes->script({EngineStep{}, fails("no way")});
    auto engine = make(pair_here());
    const auto first = engine->settle().last_ms;
    clock->advance(1000);
    const Status failed = engine->settle();
    EXPECT_EQ(failed.state, PairState::Error);
    EXPECT_EQ(failed.message, "no way");
    EXPECT_EQ(failed.last_ms, first);
}

TEST_F(Engine, AMissingFolderOnEitherSideIsAnError) {
    struct Row {
        const char* name;
        std::function<void(Pair&)> arrange;
        bool drive_gone;
        std::string text;
    };
    const fs::path elsewhere = data / "elsewhere" / "kovra Ridez";
    fs::create_directories(elsewhere);
    fs::create_directories(data / "links");
    fs::create_directory_symlink(elsewhere, data / "links" / "kovra Ridez");
    touch(data / "file");
    const Row rows[] = {
        {"local folder deleted", [&](Pair& p) { p.local = data / "gone"; }, false,
         t("sync.local_missing")},
        {"local folder is a file", [&](Pair& p) { p.local = data / "file"; }, false,
         t("sync.local_missing")},
        {"release into a link",
         [&](Pair& p) {
             p.local = data / "links" / "kovra Ridez";
             p.release_local = true;
         },
         false, t("sync.local_missing")},
        {"drive folder gone or trashed", [](Pair&) {}, true, t("sync.ridez_missing")},
    };
    for (const Row& row : rows) {
        passes = std::make_shared<ridez_desktop::testing::EnginePasses>();
        if (row.drive_gone) passes->snapshot.reset();
        // The seam's own check of the root stands in for the pass's.
        passes->root_safe = false;
        Pair p = pair_here();
        row.arrange(p);
        const Status status = make(p)->settle();
        EXPECT_EQ(status.state, PairState::Error) << row.name;
        EXPECT_EQ(status.message, row.text) << row.name;
        EXPECT_EQ(passes->passes(), 0u) << row.name;
    }
}

TEST_F(Engine, PuttingStagedReleasesBackIsFollowedAtOnceByAnotherPass) {
    passes->staged = {true, false};
    const Status status = make(pair_here())->settle();
    EXPECT_EQ(status.state, PairState::Idle);
    EXPECT_EQ(passes->staged_recoveries(), 2u);
    EXPECT_EQ(passes->passes(), 1u);

    passes->staged = {std::unexpected(std::string("cannot put it back"))};
    const Status failed = make(pair_here())->settle();
    EXPECT_EQ(failed.message, "cannot put it back");
}

TEST_F(Engine, IssuesOfScanAndPassesGoToTheStatusInPathOrderAndLowSpaceSetsShortOfRoom) {
    // A name in two Unicode forms is a problem of the scan.
    touch(local / "b" / "caf\xC3\xA9.txt");
    touch(local / "b" / "cafe\xCC\x81.txt");
    passes->script({
        EngineStep{Done{true}, [](auto& in) { in.issues["c.txt"] = "first"; }},
        EngineStep{Done{false},
                   [](auto& in) {
                       in.issues["c.txt"] = "later";
                       in.issues["a.txt"] = ridez_desktop::i18n::t("sync.low_space");
                   }},
        EngineStep{Done{false}, [](auto& in) { in.issues["a.txt"] = "other words"; }},
    });
    auto engine = make(pair_here());
    const Status status = engine->settle();
    ASSERT_EQ(status.issues.size(), 3u);
    EXPECT_EQ(status.issues[0].path, "a.txt");
    EXPECT_EQ(status.issues[1].path.substr(0, 2), "b/");
    EXPECT_EQ(status.issues[1].message, t("sync.two_forms"));
    EXPECT_EQ(status.issues[2], (Issue{"c.txt", "later"}));
    EXPECT_TRUE(status.short_of_room);

    const Status next = engine->settle();
    EXPECT_FALSE(next.short_of_room);
    EXPECT_EQ(next.issues.front(), (Issue{"a.txt", "other words"}));
}

TEST_F(Engine, TheFirstPassRemovesOnlyEndedPartialDownloadsAndThePackingFolder) {
    const fs::path dead = local / "d" / ".0123456789abcdef0123456789abcdef.qel-part";
    const fs::path users = local / "x.qel-part" / "mine.txt";
    touch(dead);
    touch(users);
    auto engine = make(pair_here());
    const fs::path packing = engine->packing_dir();
    touch(packing / "pack-0000000000000000");
    EXPECT_EQ(packing.parent_path().filename(), "packing");
    EXPECT_EQ(packing.filename(), "main");

    engine->settle();
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(users));
    EXPECT_FALSE(fs::exists(packing));

    // Once per engine.
    touch(dead);
    engine->settle();
    EXPECT_TRUE(fs::exists(dead));
}

TEST_F(Engine, RecordsUnderASkippedFolderGoAndEmptyFoldersThereWithThem) {
    fs::create_directories(local / "Mac" / "empty");
    touch(local / "Mac" / "full" / "kept.txt");
    auto store = store_of(pair_here());
    store->put(record(10, "Mac", true));
    store->put(record(11, "Mac/empty", true));
    store->put(record(12, "Mac/full", true));
    store->put(record(13, "Mac/full/kept.txt"));
    store->put(record(14, "Macintosh.txt"));
    passes->snapshot->skipped = {"Mac"};
    auto engine = make_over(std::move(store));
    engine->set_skip({TreeWorld::id(10)});

    const Status status = engine->settle();
    EXPECT_FALSE(fs::exists(local / "Mac" / "empty"));
    EXPECT_TRUE(fs::exists(local / "Mac" / "full" / "kept.txt"));
    for (std::uint32_t n : {10u, 11u, 12u, 13u}) EXPECT_FALSE(engine->syncs(TreeWorld::id(n))) << n;
    EXPECT_TRUE(engine->syncs(TreeWorld::id(14)));
    ASSERT_EQ(status.issues.size(), 1u);
    EXPECT_EQ(status.issues[0], (Issue{"Mac", t("sync.computer_folder")}));
}

TEST_F(Engine, DriveFoldersThatArePackagesHereMigrateOrAreNamed) {
    touch(local / "Deck.key" / "Index.zip");
    touch(local / "Deck.key" / "Data" / "a.png");
    passes->snapshot->packages = {drive_item(20, "Deck.key", true),
                                  drive_item(21, "Other.app", true)};
    const Status status = make(pair_here())->settle();
    const auto given = passes->given();
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].migrations, (std::vector<Migration>{{"Deck.key", "Deck.key"}}));
    ASSERT_EQ(status.issues.size(), 1u);
    EXPECT_EQ(status.issues[0], (Issue{"Other.app", t("sync.package_folder")}));
}

TEST_F(Engine, TheWatchersWaitFollowsTheResumePointAndTheWaitingItems) {
    struct Row {
        const char* name;
        std::uint64_t recheck_ms;
        std::uint64_t waiting;
        std::optional<std::uint64_t> wait;
    };
    const Row rows[] = {
        {"nothing waits", 3000, 0, std::nullopt},
        {"items wait", 3000, 2, 3000},
        {"a short recheck is held at 500 ms", 200, 1, 500},
        {"500 ms stays", 500, 1, 500},
    };
    for (const Row& row : rows) {
        passes->script({EngineStep{Done{false}, [&](auto& in) { in.run.waiting = row.waiting; }}});
        Options options;
        options.recheck_ms = row.recheck_ms;
        auto engine = make(pair_here(), options);
        EXPECT_EQ(engine->settle().waiting, row.waiting) << row.name;
        EXPECT_EQ(engine->recheck_after_ms(), row.wait) << row.name;
    }
}

TEST_F(Engine, IdleWaitsForARunningSettleUntilADeadlineOnTheSessionsClock) {
    std::latch in_pass(1);
    std::promise<void> go_on;
    auto release = go_on.get_future().share();
    passes->script({EngineStep{Done{false}, [&](auto&) {
                                   in_pass.count_down();
                                   release.wait();
                               }}});
    auto engine = make(pair_here());
    auto settling = std::async(std::launch::async, [&] { return engine->settle(); });
    in_pass.wait();

    const std::uint64_t deadline = clock->now_ms() + 5000;
    auto waiting = std::async(std::launch::async, [&] { return engine->idle(deadline); });
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(5000);
    EXPECT_FALSE(waiting.get());

    auto paused = std::async(std::launch::async, [&] { return engine->set_paused(true); });
    EXPECT_EQ(paused.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    go_on.set_value();
    EXPECT_EQ(settling.get().state, PairState::Idle);
    EXPECT_TRUE(paused.get());
    EXPECT_EQ(engine->status().state, PairState::Paused);
    EXPECT_TRUE(engine->idle(clock->now_ms()));
    engine->idle();
}

TEST_F(Engine, TheChangeCallbackIsCalledOutsideTheEnginesLocksAndCanBeReplaced) {
    auto engine = make(pair_here());
    engine->notify();  // none set
    int first = 0;
    std::optional<PairState> seen;
    engine->on_progress(std::make_shared<const std::function<void()>>([&] {
        ++first;
        seen = engine->status().state;
    }));
    engine->cloud_progress(1, 3);
    engine->notify();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(seen, PairState::Off);
    EXPECT_EQ(engine->status().fetching, (Fetching{1, 3}));
    int second = 0;
    engine->on_progress(std::make_shared<const std::function<void()>>([&] { ++second; }));
    engine->notify();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(Engine, CancellingAnUploadClosesItsEntryUnlessTheServerKeepsIt) {
    struct Row {
        const char* name;
        std::optional<std::string> server;
        std::uint16_t status;
        std::vector<std::string> sent;
        bool closed;
    };
    const std::string del = "DELETE /v1/uploads/U1";
    const Row rows[] = {
        {"never reached the server", std::nullopt, 500, {}, true},
        {"cancelled", "U1", 204, {del}, true},
        {"unknown to the server", "U1", 404, {del}, true},
        {"already finished", "U1", 409, {del}, true},
        {"server error", "U1", 500, {del}, false},
    };
    for (const Row& row : rows) {
        cancel_status = row.status;
        auto store = store_of(pair_here());
        const auto up = resumable(1, row.server);
        ASSERT_TRUE(store->upload_saved("a.txt", up));
        auto engine = make_over(std::move(store));
        taken();
        EXPECT_TRUE(engine->cancel_upload(OpenUpload{"a.txt", up})) << row.name;
        EXPECT_EQ(taken(), row.sent) << row.name;
        const auto left = engine->with_store([](SyncStore& st) { return st.uploads().size(); });
        EXPECT_EQ(left, std::size_t(row.closed ? 0 : 1)) << row.name;
    }
}

TEST_F(Engine, CancellingWithoutAnAnswerIsAnErrorAndKeepsTheEntry) {
    transport->on_ridez([](const ridez_desktop::net::HttpRequest&) {
        return ridez_desktop::testing::Answer::of(0);
    });
    auto store = store_of(pair_here());
    const auto up = resumable(1, "U1");
    ASSERT_TRUE(store->upload_saved("a.txt", up));
    auto engine = make_over(std::move(store));
    auto done = run([&] { return engine->cancel_upload(OpenUpload{"a.txt", up}); });
    ASSERT_FALSE(done);
    EXPECT_TRUE(std::holds_alternative<ridez_desktop::api::ApiError>(done.error().kind));
    EXPECT_EQ(engine->with_store([](SyncStore& st) { return st.uploads().size(); }), 1u);
}

TEST_F(Engine, NewSettingsForTheSameFoldersKeepUploadsAndGuardWhileDetachingClearsAll) {
    auto store = store_of(pair_here());
    ASSERT_TRUE(store->upload_saved("a.txt", resumable(1, "U1")));
    store->put(record(5, "a.txt"));
    auto engine = make_over(std::move(store));
    // A held batch: 3 of 20 synced items deleted here.
    std::vector<guard::Deletion> gone;
    for (std::uint32_t n = 1; n <= 3; ++n)
        gone.push_back({TreeWorld::id(n), "f" + std::to_string(n)});
    ASSERT_TRUE(
        engine->with_guard([&](guard::Guard& g) { return g.check(guard::Side::ridez, gone, 20); }));
    ASSERT_EQ(engine->with_guard([](guard::Guard& g) { return g.held().size(); }), 1u);

    Pair asking = pair_here();
    asking.ask = true;
    ASSERT_TRUE(engine->set_pair(asking));
    EXPECT_EQ(taken(), std::vector<std::string>{});
    EXPECT_EQ(engine->with_guard([](guard::Guard& g) { return g.held().size(); }), 1u);
    EXPECT_EQ(engine->with_store([](SyncStore& st) { return st.uploads().size(); }), 1u);
    EXPECT_TRUE(engine->syncs(TreeWorld::id(5)));
    EXPECT_EQ(engine->pair(), asking);

    ASSERT_TRUE(engine->set_pair(std::nullopt));
    EXPECT_EQ(taken(), std::vector<std::string>{"DELETE /v1/uploads/U1"});
    EXPECT_EQ(engine->with_guard([](guard::Guard& g) { return g.held().size(); }), 0u);
    EXPECT_EQ(engine->with_store([](SyncStore& st) { return st.uploads().size(); }), 0u);
    EXPECT_FALSE(engine->syncs(TreeWorld::id(5)));
    EXPECT_EQ(engine->pair(), std::nullopt);
    EXPECT_EQ(engine->status(), Status::first(false));
    EXPECT_EQ(engine->settle(), Status::first(false));
    EXPECT_EQ(passes->passes(), 0u);
}

TEST_F(Engine, LeavingReleaseModePutsStagedFilesBackFirstAndStopsOnItsError) {
    Pair releasing = pair_here();
    releasing.release_local = true;
    auto engine = make(releasing);
    passes->before_detach = std::unexpected(SyncError::message("still staged"));
    const auto refused = engine->set_pair(pair_here());
    ASSERT_FALSE(refused);
    EXPECT_EQ(explain(refused.error()), "still staged");
    EXPECT_EQ(engine->pair(), releasing);
    EXPECT_EQ(passes->detach_recoveries(), 1u);
}

TEST_F(Engine, ErrorsReadAsTheirTexts) {
    EXPECT_EQ(explain(SyncError::local_missing()), t("sync.local_missing"));
    EXPECT_EQ(explain(SyncError::ridez_missing()), t("sync.ridez_missing"));
    EXPECT_EQ(explain(SyncError::message("as is")), "as is");
    EXPECT_EQ(SyncFolder::explain(SyncFolder::poisoned()), t("common.lock"));
    EXPECT_FALSE(explain(SyncError::api(ridez_desktop::api::ApiError::network())).empty());
}

}  // namespace engine_test_unit

namespace engine_test_unit {

TEST_F(Engine, FoldersOnlyInTheCloudAreLeftOutAndCloudOnlyFilesToBringDownAreCounted) {
    auto cloud = std::make_shared<ridez_desktop::testing::CloudFolder>(data / "aside", clock);
    cloud->set_active(true);
    touch(local / "cloudy" / "inner.txt");
    touch(local / "big.bin", "0123456789");
    touch(local / "same.bin", "0123");
    touch(local / "changed.bin", "01");
    touch(local / "here.txt", "01");
    touch(local / "new.bin", "012");
    for (const char* name : {"cloudy", "big.bin", "same.bin", "changed.bin", "new.bin"})
        ASSERT_TRUE(cloud->evict(local / name)) << name;

    auto store = store_of(pair_here());
    store->put(record(30, "cloudy", true));
    store->put(record(31, "cloudy/inner.txt"));
    Record big = record(32, "big.bin");
    big.size = 3;  // changed in the cloud since
    store->put(big);
    const auto same = scan::stat(local / "same.bin", "same.bin", false).value();
    Record kept = record(33, "same.bin");
    kept.size = same.size;
    kept.mtime_ms = same.mtime_ms;
    store->put(kept);
    const auto edited = scan::stat(local / "changed.bin", "changed.bin", false).value();
    Record changed = record(34, "changed.bin");
    changed.size = edited.size;
    changed.mtime_ms = edited.mtime_ms;
    store->put(changed);

    remote::Remote& snap = *passes->snapshot;

    snap.items[TreeWorld::id(30)] = drive_item(30, "cloudy", true);
    snap.items[TreeWorld::id(31)] = drive_item(31, "cloudy/inner.txt", false);
    snap.paths = {{"cloudy", TreeWorld::id(30)}, {"cloudy/inner.txt", TreeWorld::id(31)}};
    passes->changes.nodes[TreeWorld::id(34)] = plan::Changed{};
    passes->changes.added = {"here.txt", "new.bin"};
    std::vector<Id> records_given, items_given;
    std::size_t paths_given = 0;
    passes->script({EngineStep{Done{false}, [&](auto& in) {
                                   for (const auto& [node, r] : in.records)
                                       records_given.push_back(node);
                                   for (const auto& [node, i] : in.snapshot.items)
                                       items_given.push_back(node);
                                   paths_given = in.snapshot.paths.size();
                               }}});
    Options options;
    options.cloud = ridez_desktop::cloud::Cloud(cloud);
    const Status status = make_over(std::move(store), options)->settle();

    std::sort(records_given.begin(), records_given.end());
    EXPECT_EQ(records_given, (std::vector<Id>{TreeWorld::id(30), TreeWorld::id(32),
                                              TreeWorld::id(33), TreeWorld::id(34)}));
    EXPECT_EQ(items_given, std::vector<Id>{TreeWorld::id(30)});
    EXPECT_EQ(paths_given, 1u);
    ASSERT_EQ(passes->given().size(), 1u);
    // big.bin (differs from its record), changed.bin (changed by the plan)
    // and new.bin (new); not same.bin, not the folder, not a file here.
    EXPECT_EQ(passes->given()[0].cloud_count, 3u);
    ASSERT_EQ(status.issues.size(), 1u);
    EXPECT_EQ(status.issues[0], (Issue{"cloudy", t("sync.cloud_folder")}));
}

}  // namespace engine_test_unit

namespace engine_test_unit {

TEST_F(Engine, WithoutASyncPassASettleStillChecksBothFolders) {
    passes = nullptr;
    Pair p = pair_here();  // its drive folder is not in the index
    EXPECT_EQ(make(p)->settle().message, t("sync.ridez_missing"));
    p.local = data / "gone";
    EXPECT_EQ(make(p)->settle().message, t("sync.local_missing"));
}

}  // namespace engine_test_unit

namespace engine_test_unit {

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(Engine, RecordsBelowAFolderTooDeepToScanStayAsTheyAre) {
    // A chain of 255 synced folders: the last is an item the scan does not
    // enter, and below it lie synced items it never sees.
    std::vector<std::string> chain{"d"};
    while (chain.size() < 255) chain.push_back(chain.back() + "/d");
    const std::string deep = chain.back();
    touch(local / deep / "below.txt", "below");
    touch(local / deep / "sub" / "x.txt", "x");
    ASSERT_EQ(scan::scan(local, true).value().too_deep, std::vector<std::string>{deep});
    // The session knows the drive items, so trashing one would be sent.
    std::vector<kovra_ridez_core::feed::RemoteNode> nodes{world.folder(1, std::nullopt)};
    for (std::uint32_t level = 0; level < chain.size(); ++level)
        nodes.push_back(world.folder(1000 + level, level == 0 ? 1 : 999 + level));
    nodes.push_back(world.file(2000, 1254));
    nodes.push_back(world.folder(2001, 1254));
    nodes.push_back(world.file(2002, 2001));
    s.reset();
    start(std::move(nodes));

    struct Row {
        const char* name;
        std::size_t drive_keeps;  // folders of the chain still in the drive
        std::uint64_t max_passes;
    };
    const Row rows[] = {
        {"nothing changed on either side", 255, 12},
        // The drive trashed the folder above the deep one: it is not
        // trashed here, for the scan cannot tell what lies below.
        {"the drive trashed the folder above it", 253, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        (void)taken();
        auto seam = std::make_shared<ridez_desktop::testing::FixedSeam>();
        auto store = store_of(pair_here());
        const auto keep = [&](std::uint32_t n, const std::string& key, bool folder, bool in_drive) {
            Record r = record(n, key, folder);
            if (!folder) {
                r.version = TreeWorld::id(n + 0x20000000);
                r.size = 1;
            }
            store->put(r);
            if (!in_drive) return;
            remote::RemoteItem item = drive_item(n, key, folder);
            item.name = std::string(names::leaf(key));
            item.version = r.version;
            item.size = r.size;
            seam->snapshot.paths[key] = item.node;
            seam->snapshot.items[item.node] = std::move(item);
        };
        for (std::size_t level = 0; level < chain.size(); ++level)
            keep(1000 + level, chain[level], true, level < row.drive_keeps);
        const bool below_in_drive = row.drive_keeps == chain.size();
        keep(2000, deep + "/below.txt", false, below_in_drive);
        keep(2001, deep + "/sub", true, below_in_drive);
        keep(2002, deep + "/sub/x.txt", false, below_in_drive);

        Options options;
        options.passes = seam;
        options.max_passes = row.max_passes;
        auto engine = SyncFolder::for_pair("main", s, std::move(store), trash, std::move(options));
        const Status status = engine->settle();

        // What lies below stays here, in the drive and in the records.
        EXPECT_EQ(read(local / deep / "below.txt"), "below");
        EXPECT_EQ(read(local / deep / "sub" / "x.txt"), "x");
        for (std::uint32_t n : {2000u, 2001u, 2002u})
            EXPECT_TRUE(engine->syncs(TreeWorld::id(n))) << n;
        EXPECT_TRUE(status.held.empty());
        EXPECT_TRUE(std::ranges::find(status.issues, Issue{deep, t("sync.too_deep")}) !=
                    status.issues.end());
        if (below_in_drive) {
            EXPECT_EQ(status.state, PairState::Idle);
            EXPECT_TRUE(taken().empty());
        }
    }
}

}  // namespace engine_test_unit
