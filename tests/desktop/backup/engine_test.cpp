/*
 * Tests the backup engine from the inside: the fixture opens a `Backup` over a session's data
 * folder, and tests put entries in its ledger or change its settings, then look at its status, its
 * files or a second engine opened over the same folder. That second engine shows what really
 * reached the disk. Entries are guarded by `ledger_m`, the ledger's file by `ledger_file_m` and
 * the settings by `settings_m`, and some tests hold one of these to see who waits for it. Work
 * left to the background writer is awaited with `writes_done()` before its result is read.
 */
#include "backup/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "backup/apple.hpp"
#include "desktop/support/cloud_folder.hpp"
#include "desktop/support/scripted_photos.hpp"
#include "desktop/support/session_world.hpp"
#include "favorites/favorites.hpp"
#include "i18n/i18n.hpp"
#include "secrets/secrets.hpp"

namespace engine_test_unit {

using namespace ridez_desktop;
using backup::Backup;
using backup::ledger::Entry;
using backup::ledger::State;
using kovra_ridez_core::Id;
namespace fs = std::filesystem;

// The fixed last byte keeps the id from being all zero even for `n` = 0, which the loops that
// settle items from index 0 do pass.
Id id_of(std::uint8_t n) {
    Id id{};
    id[0] = n;
    id[15] = 0x5a;
    return id;
}

Entry entry(std::string key, State state = State::Queued, std::optional<Id> node = std::nullopt) {
    Entry e;
    // The name is cut from the key before the key is moved away. It is what follows the last ":"
    // or "/": "folder:/p/a.jpg" gives "a.jpg", and "apple:A:photo" gives "photo".
    e.name = key.substr(key.find_last_of(":/") + 1);
    e.key = std::move(key);
    e.state = state;
    e.node = node;
    return e;
}

class EngineTest : public ridez_desktop::testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        start();
    }

    // Each call makes a new engine over the same session and data folder, so opening again is how
    // a test reads back what an earlier engine wrote.
    Backup::Shared open(std::shared_ptr<backup::library::Library> library = nullptr) {
        return Backup::open_with(s, std::move(library),
                                 cloud::Cloud(std::make_shared<ridez_desktop::testing::CloudFolder>(
                                     data / "aside", clock)));
    }
    fs::path backup_dir() const { return backup::Store::dir_for(data, context.account); }

    // Putting an entry under a key already in the ledger replaces it; tests use that to move an
    // item from one state to another. The lock is taken here, so a caller that already holds
    // `ledger_m` must not call this.
    void add(Backup& b, Entry e) {
        std::lock_guard g(b.ledger_m);
        b.ledger.put(std::move(e));
    }
    // Sets the kept settings directly. Unlike `change`, this saves nothing, drops no entries and
    // asks for no rescan.
    void choose(Backup& b, std::vector<fs::path> folders, bool library) {
        std::lock_guard g(b.settings_m);
        b.kept_settings.folders = std::move(folders);
        b.kept_settings.library = library;
    }
};

// ---- opening ---------------------------------------------------------------------------

TEST_F(EngineTest, WithoutTheIndexKeyTheEngineKeepsEverythingInMemory) {
    // The key has to go before the engine opens, because the sealer is already decided once `open`
    // returns.
    ASSERT_TRUE(connection->env().secrets->remove(secrets::item::index_key));
    auto b = open();
    EXPECT_FALSE(b->store.sealer);
    EXPECT_EQ(b->settings(), backup::Settings{});
    EXPECT_EQ(b->status().phase, "off");

    auto changed = b->change([](backup::Settings& st) { st.folders.push_back("/photos"); });
    ASSERT_TRUE(changed);
    EXPECT_EQ(b->folders(), std::vector<fs::path>{"/photos"});
    // Without a sealer a persist must not write anything, not even create the folder, and so the
    // engine opened next starts from the defaults.
    b->persist();
    EXPECT_FALSE(fs::exists(backup_dir()));
    EXPECT_EQ(open()->settings(), backup::Settings{});
}

TEST_F(EngineTest, OpeningRemovesAnEarlierStagingFolderAndReadsTheStoredRecords) {
    {
        auto first = open();
        ASSERT_TRUE(first->store.sealer);
        ASSERT_TRUE(first->change([](backup::Settings& st) {
            st.folders.push_back("/photos");
            st.videos = false;
        }));
        add(*first, entry("folder:/photos/a.jpg", State::Done, id_of(1)));
        first->persist();
    }
    // One file lies directly in the staging folder and one in a folder below it, so the removal
    // has to go all the way down.
    fs::create_directories(backup_dir() / "staging" / "inner");
    std::ofstream(backup_dir() / "staging" / "left.jpg") << "x";
    std::ofstream(backup_dir() / "staging" / "inner" / "deep.bin") << "y";

    auto b = open();
    EXPECT_FALSE(fs::exists(b->store.staging()));
    EXPECT_EQ(b->folders(), std::vector<fs::path>{"/photos"});
    EXPECT_FALSE(b->settings().videos);
    EXPECT_TRUE(b->ledger.entries.contains("folder:/photos/a.jpg"));
    // An engine asks for a rescan by opening alone; nobody has called `change` or `rescan` on this
    // one.
    EXPECT_TRUE(b->rescan_asked.load());
    const auto st = b->status();
    EXPECT_EQ(st.phase, "off");
    EXPECT_EQ(st.going, 0u);
    EXPECT_FALSE(st.current);
    EXPECT_FALSE(st.cloud_percent);
    EXPECT_FALSE(st.message);
}

TEST_F(EngineTest, DeviceIsThisComputersEnrolledId) {
    EXPECT_EQ(open()->device(), connection->device().id);
}

// ---- items in progress -----------------------------------------------------------------

TEST_F(EngineTest, BeganAndEndedFollowTheItemsInProgress) {
    auto b = open();
    // An old phase and message are set first, so that the checks below show `began` replacing the
    // phase and clearing the message.
    b->set_phase("waiting", "old");
    b->began(entry("folder:/p/a.jpg"));
    b->began(entry("folder:/p/b.jpg"));
    auto st = b->status();
    EXPECT_EQ(st.phase, "running");
    EXPECT_FALSE(st.message);
    EXPECT_EQ(st.current, "b.jpg");
    EXPECT_EQ(st.going, 2u);

    // When the newest item ends, the current one falls back to an item still in progress, here
    // a.jpg.
    b->ended("folder:/p/b.jpg");
    st = b->status();
    EXPECT_EQ(st.current, "a.jpg");
    EXPECT_EQ(st.going, 1u);

    b->began(entry("folder:/p/c.jpg"));
    b->coming_down("folder:/p/c.jpg", true, 30);
    // Ending without a key ends every item at once: a.jpg and c.jpg both go, together with c.jpg's
    // percentage.
    b->ended(std::nullopt);
    st = b->status();
    EXPECT_FALSE(st.current);
    EXPECT_EQ(st.going, 0u);
    EXPECT_FALSE(st.cloud_percent);
    EXPECT_TRUE(b->going.empty());
    EXPECT_TRUE(b->cloud_progress.empty());
}

TEST_F(EngineTest, TheCloudPercentIsTheLowestOfTheItemsInProgress) {
    auto b = open();
    b->began(entry("apple:A:photo"));
    b->began(entry("apple:B:photo"));
    // `still` set to false withdraws the item's percentage, and `shown` is what the status must
    // give after the step. With A at 40 and B at 10 it shows 10; B at 20 raises it to 20; once B
    // is withdrawn only A's 40 is left.
    struct Step {
        const char* key;
        bool still;
        std::uint8_t percent;
        std::optional<std::uint8_t> shown;
    };
    const Step steps[] = {
        {"apple:A:photo", true, 40, 40},
        {"apple:B:photo", true, 10, 10},
        {"apple:B:photo", true, 20, 20},   // replaces B's earlier value
        {"apple:C:photo", true, 50, 20},   // not in progress: nothing recorded
        {"apple:B:photo", false, 0, 40},
        {"apple:A:photo", false, 0, std::nullopt},
    };
    for (const auto& step : steps) {
        b->coming_down(step.key, step.still, step.percent);
        EXPECT_EQ(b->status().cloud_percent, step.shown) << step.key << " " << int(step.percent);
    }
    EXPECT_FALSE(b->cloud_progress.contains("apple:C:photo"));

    // Ending an item drops its percentage, and a late report records nothing.
    b->coming_down("apple:A:photo", true, 70);
    b->ended("apple:A:photo");
    EXPECT_FALSE(b->status().cloud_percent);
    b->coming_down("apple:A:photo", true, 80);
    EXPECT_FALSE(b->status().cloud_percent);
}

TEST_F(EngineTest, APhaseOtherThanRunningClearsTheCurrentItemButNotTheCount) {
    auto b = open();
    auto a = entry("apple:A:photo");
    // The helper would name this entry "photo", after the end of its key, so the name is set by
    // hand.
    a.name = "IMG_1.HEIC";
    b->began(a);
    b->coming_down("apple:A:photo", true, 25);

    // Setting the phase to running again must leave the current item and its percentage alone,
    // even with no message given.
    b->set_phase("running", std::nullopt);
    auto st = b->status();
    EXPECT_EQ(st.current, "IMG_1.HEIC");
    EXPECT_EQ(st.cloud_percent, 25);

    b->set_phase("waiting", std::string(i18n::t("backup.offline")));
    st = b->status();
    EXPECT_EQ(st.phase, "waiting");
    EXPECT_EQ(st.message, i18n::t("backup.offline"));
    EXPECT_FALSE(st.current);
    EXPECT_FALSE(st.cloud_percent);
    // The item has not ended, so it still counts as in progress although the status no longer
    // names it.
    EXPECT_EQ(st.going, 1u);

    // Passing no message clears the one of the phase before.
    b->set_phase("paused", std::nullopt);
    EXPECT_FALSE(b->status().message);
}

// ---- library access ----------------------------------------------------------------------

TEST_F(EngineTest, LibraryReadyAsksOnlyWhenNotDetermined) {
    // photokit's authorisation numbers: 0 not determined, 1 restricted,
    // 2 denied, 3 full, 4 limited.
    struct Case {
        long status;
        std::optional<long> answer;
        bool ready;
        bool denied;
    };
    const Case cases[] = {
        {3, std::nullopt, true, false}, {4, std::nullopt, true, false},
        {2, std::nullopt, false, true}, {1, std::nullopt, false, true},
        {0, 4, true, false},            {0, 1, false, true},
        {0, 2, false, true},
    };
    for (const auto& c : cases) {
        auto backend = std::make_shared<ridez_desktop::testing::ScriptedPhotos>();
        backend->status = c.status;
        auto b = open(std::make_shared<backup::apple::PhotoKit>(backend, clock));
        b->set_phase("scanning", std::nullopt);
        // `library_ready` does not return until the prompt is answered, so it runs on a thread of
        // its own while this one waits for the prompt and answers it.
        auto ready = std::async(std::launch::async, [&] { return b->library_ready(); });
        if (c.answer) {
            while (!backend->prompted()) std::this_thread::yield();
            ASSERT_TRUE(backend->answer(*c.answer));
        }
        EXPECT_EQ(ready.get(), c.ready) << c.status;
        EXPECT_FALSE(backend->prompted()) << c.status;
        const auto st = b->status();
        if (c.denied) {
            EXPECT_EQ(st.phase, "denied") << c.status;
            EXPECT_EQ(st.message, i18n::t("backup.library_denied"));
        } else {
            // Whoever called set the phase to "scanning"; a library that is ready leaves it alone,
            // and only a refusal replaces it.
            EXPECT_EQ(st.phase, "scanning") << c.status;
            EXPECT_FALSE(st.message);
        }
    }
}

TEST_F(EngineTest, WithoutALibraryNothingIsReadyAndThePhaseStays) {
    auto b = open();
    b->set_phase("scanning", std::nullopt);
    // Having no library is not a refusal: the answer is false, but the phase does not become
    // "denied".
    EXPECT_FALSE(b->library_ready());
    EXPECT_EQ(b->status().phase, "scanning");
}

// ---- persisting ---------------------------------------------------------------------------

// The twentieth settled item writes what changed in the ledger into the
// journal's file, which a new engine reads back over the ledger's; once the
// changes are as many as a whole write is worth, the whole ledger goes.
TEST_F(EngineTest, EveryTwentiethSettledItemWritesTheLedgersChangesOrOnceTheyAreManyTheLedger) {
    auto b = open();
    const auto ledger_file = backup_dir() / "ledger.qel";
    const auto journal_file = backup_dir() / "journal.qel";
    const auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto key = [](std::size_t i) { return "folder:/p/" + std::to_string(i) + ".jpg"; };
    // Changes the entry only. The count towards the next write goes up through `settled_one`,
    // which the test calls separately, so the number of calls need not match the number of entries
    // changed.
    const auto settle = [&](std::size_t i) {
        std::lock_guard g(b->ledger_m);
        b->ledger.settle(key(i), State::Done, id_of(static_cast<std::uint8_t>(i)));
    };
    for (std::size_t i = 0; i < 10; ++i) add(*b, entry(key(i)));
    b->persist();
    const auto whole = bytes(ledger_file);
    const auto journal = bytes(journal_file);

    settle(0);
    for (int i = 0; i < 19; ++i) b->settled_one();
    // Nineteen settled items write nothing, so the entry changed above is still only in memory.
    EXPECT_EQ(bytes(journal_file), journal);
    b->settled_one();
    EXPECT_EQ(b->settled.load(), 0u);
    // One change among ten entries is too few for a whole write, so the ledger's file stays as it
    // was byte for byte and only the journal's file changes.
    EXPECT_EQ(bytes(ledger_file), whole);
    EXPECT_NE(bytes(journal_file), journal);
    EXPECT_EQ(open()->ledger.entries.at(key(0)).state, State::Done);

    // A persist from elsewhere starts the count again.
    settle(1);
    // Ten items count before the persist and nineteen after it. Had the count gone on, the tenth
    // after the persist would have been the twentieth and brought the journal's file back too
    // early.
    for (int i = 0; i < 10; ++i) b->settled_one();
    b->persist();
    EXPECT_NE(bytes(ledger_file), whole);
    fs::remove(journal_file);
    settle(2);
    for (int i = 0; i < 19; ++i) b->settled_one();
    EXPECT_FALSE(fs::exists(journal_file));
    b->settled_one();
    EXPECT_TRUE(fs::exists(journal_file));

    // Many changes: the whole ledger, which then holds them all.
    const std::size_t many = backup::whole_ledger_after(10 + 300);
    // The 300 entries added next must be more than the threshold, or the twentieth item would go
    // to the journal and the ledger's file would not return.
    ASSERT_LT(many, 300u);
    for (std::size_t i = 10; i < 10 + 300; ++i) add(*b, entry(key(i)));
    fs::remove(ledger_file);
    for (int i = 0; i < 20; ++i) b->settled_one();
    EXPECT_TRUE(fs::exists(ledger_file));
    // With the journal's file gone, the new engine can only read the ledger's. It finds all 310
    // entries, and key 2 as Done, which until now had been written to the journal alone.
    fs::remove(journal_file);
    auto again = open();
    EXPECT_EQ(again->ledger.entries.size(), 310u);
    EXPECT_EQ(again->ledger.entries.at(key(2)).state, State::Done);
}

// Items that settle while the ledger of the twentieth is being written
// start no write of their own (they would wait for it one by one); they
// count towards the next twentieth.
TEST_F(EngineTest, ItemsSettlingWhileTheLedgerIsWrittenCountTowardsTheNextWrite) {
    auto b = open();
    const auto ledger_file = backup_dir() / "ledger.qel";
    const auto journal_file = backup_dir() / "journal.qel";
    // Changes enough for the twentieth to write the whole ledger.
    for (std::size_t i = 0; i < backup::whole_ledger_after(0) + 1; ++i)
        add(*b, entry("folder:/p/" + std::to_string(i) + ".jpg"));
    // Holding the file's lock stops the twentieth item's write just before it reaches the disk.
    // The lock is released by hand further down.
    std::unique_lock stalled(b->ledger_file_m);
    std::jthread twentieth([&] {
        for (int i = 0; i < 20; ++i) b->settled_one();
    });
    // Waits until the write has taken the ledger's records, so that the nineteen items below
    // surely come after the twentieth was counted. Each look takes the lock, as the writing thread
    // changes the number.
    for (bool encoded = false; !encoded; std::this_thread::yield()) {
        std::lock_guard g(b->ledger_m);
        encoded = b->ledger_records == 1;
    }
    std::jthread meanwhile([&] {
        for (int i = 0; i < 19; ++i) b->settled_one();
    });
    meanwhile.join();  // returns while the write still waits
    EXPECT_FALSE(fs::exists(journal_file));
    stalled.unlock();
    twentieth.join();
    EXPECT_TRUE(fs::exists(ledger_file));
    fs::remove(journal_file);
    // Gives the next write something to record. The nineteen items from before and this one make
    // twenty, so a single call is enough to bring the journal's file back.
    add(*b, entry("folder:/p/late.jpg"));
    b->settled_one();
    EXPECT_TRUE(fs::exists(journal_file));
}

// A scan's merge takes the ledger lock one part at a time, asking before
// each whether the source is still wanted: the status and the commands wait
// for a part, never for the whole folder. A source no longer wanted, or a
// stop, ends it where it stands, with nothing of the scan's end merged and
// nothing that vanished taken out.
TEST_F(EngineTest, AScansMergeGoesInPartsAndEndsWhereTheSourceIsNoLongerWanted) {
    const std::string prefix = "folder:/p/";
    // Two full parts and a last one of 7. Numbers from 100,000 up all have the same width, so the
    // keys sort in the order they were made.
    std::vector<backup::ledger::Seen> seen(2 * backup::merged_at_once + 7);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        seen[i].key = prefix + std::to_string(100'000 + i) + ".jpg";
        seen[i].name = std::to_string(i) + ".jpg";
    }
    const auto fresh = [&] {
        auto b = open();
        add(*b, entry(prefix + "vanished.jpg"));
        return b;
    };

    // The number of parts allowed before the source counts as no longer wanted; 99 is more than
    // the merge ever asks for, so that run goes to the end.
    for (const std::size_t wanted_parts : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{99}}) {
        SCOPED_TRACE(wanted_parts);
        auto b = fresh();
        std::size_t asked = 0;
        std::vector<std::size_t> sizes;
        const bool whole = b->merge(prefix, seen, [&] {
            // The merge calls this with `ledger_m` held, so the ledger can be read as it is;
            // locking here would take the same lock twice on one thread.
            sizes.push_back(b->ledger.entries.size());  // under the lock
            return asked++ < wanted_parts;
        });
        EXPECT_EQ(whole, wanted_parts == 99);
        std::lock_guard g(b->ledger_m);
        if (!whole) {
            // The question that gets a no is counted as well, so with two parts allowed it is
            // asked three times. The ledger then holds both parts and the vanished item, and the
            // last 7 are missing.
            EXPECT_EQ(asked, wanted_parts + 1);
            EXPECT_EQ(b->ledger.entries.size(), 1 + wanted_parts * backup::merged_at_once);
            EXPECT_TRUE(b->ledger.entries.contains(prefix + "vanished.jpg"));
            continue;
        }
        // One part at a time: three parts of the scan, then the look for
        // what vanished.
        ASSERT_GE(sizes.size(), 4u);
        EXPECT_EQ(sizes[1], 1 + backup::merged_at_once);
        EXPECT_EQ(sizes[2], 1 + 2 * backup::merged_at_once);
        // The parts must add up to the same ledger as one `sync` over the whole scan, including
        // the removal of the vanished item.
        backup::ledger::Ledger synced;
        synced.put(entry(prefix + "vanished.jpg"));
        synced.sync(prefix, seen);
        EXPECT_EQ(b->ledger, synced);
    }

    auto b = fresh();
    std::stop_source stop;
    stop.request_stop();
    // An empty function is allowed in place of the question, and the stop alone ends the merge
    // before its first part.
    EXPECT_FALSE(b->merge(prefix, seen, {}, stop.get_token()));
    std::lock_guard g(b->ledger_m);
    EXPECT_EQ(b->ledger.entries.size(), 1u);
}

// While the write of the twentieth item is in flight, the lanes settle
// their items and go on: none waits for it but the one whose count reaches
// the next twentieth, and one write after it takes every item settled
// meanwhile into the journal's file.
TEST_F(EngineTest, ItemsSettledWhileAJournalWriteIsInFlightAllReachTheNextWrite) {
    auto b = open();
    const auto key = [](std::size_t i) { return "folder:/p/" + std::to_string(100 + i) + ".jpg"; };
    for (std::size_t i = 0; i < 100; ++i) add(*b, entry(key(i)));
    // Writes everything now, so that each later write has only a few changes and goes to the
    // journal.
    b->persist();

    // The first write holds once its changes are taken, until let go.
    std::promise<void> in_flight;
    std::promise<void> let_go;
    auto going_on = let_go.get_future().share();
    // The original function is copied before it is replaced, and the wrapper captures that copy by
    // value; calling through the member would make the wrapper call itself.
    auto take = b->journal_writes.ledger_changes;
    std::atomic<int> writes{0};
    b->journal_writes.ledger_changes = [&, take] {
        auto changes = take();
        if (writes.fetch_add(1) == 0) {
            // Only the first write gets here. By then its changes are taken, so items that settle
            // from now on are not part of it and need a second write.
            in_flight.set_value();
            going_on.wait();
        }
        return changes;
    };
    const auto settle = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            {
                std::lock_guard g(b->ledger_m);
                b->ledger.settle(key(i), State::Done, id_of(static_cast<std::uint8_t>(i)));
            }
            // Called after the block has let go of `ledger_m`, so that a write it starts can take
            // the lock itself.
            b->settled_one();
        }
    };

    std::jthread twentieth([&] { settle(0, 20); });
    ASSERT_EQ(in_flight.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    {
        // Three lanes settle nineteen items between them, and go on.
        std::jthread a([&] { settle(20, 26); });
        std::jthread c([&] { settle(26, 32); });
        std::jthread d([&] { settle(32, 39); });
    }
    EXPECT_EQ(b->settled.load(), 19u);
    // The next twentieth waits for the write in flight, then writes.
    std::jthread next([&] { settle(39, 40); });
    let_go.set_value();
    twentieth.join();
    next.join();
    // The first write holds items 0 to 19 and the second 20 to 39, so exactly two are enough for
    // all forty.
    EXPECT_EQ(writes.load(), 2);

    auto again = open();
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_EQ(again->ledger.entries.at(key(i)).state, i < 40 ? State::Done : State::Queued) << i;
}

TEST_F(EngineTest, RetryQueuesFailedItemsPersistsAndWakes) {
    auto b = open();
    auto failed = entry("folder:/p/a.jpg", State::Failed);
    failed.error = "broken";
    failed.attempts = 5;
    add(*b, failed);
    // The ledger got its own copy, so the same object can be changed and added again as a second
    // failed item.
    failed.key = "folder:/p/b.jpg";
    add(*b, failed);
    (void)b->wake.take();

    // Only entries that are in the ledger and have failed are counted: the key of none.jpg is
    // passed over, and a.jpg stays failed because it was not named.
    EXPECT_EQ(b->retry(std::vector<std::string>{"folder:/p/b.jpg", "folder:/p/none.jpg"}), 1u);
    EXPECT_TRUE(b->wake.take());
    EXPECT_EQ(b->ledger.entries.at("folder:/p/b.jpg").state, State::Queued);
    EXPECT_EQ(b->ledger.entries.at("folder:/p/a.jpg").state, State::Failed);
    // The retry leaves writing to the background, so a second engine may be opened only once that
    // write is done.
    b->writes_done();
    EXPECT_EQ(open()->ledger.entries.at("folder:/p/b.jpg").state, State::Queued);

    // Without a list every failed entry is queued again. That is a.jpg alone the first time, and
    // none the second.
    EXPECT_EQ(b->retry(std::nullopt), 1u);
    EXPECT_EQ(b->retry(std::nullopt), 0u);
}

// ---- status ---------------------------------------------------------------------------------

TEST_F(EngineTest, TheStatusShowsTheFirstFiftyFailuresOfTheChosenSources) {
    auto b = open();
    choose(*b, {"/chosen"}, false);
    // 70 failures under the chosen folder and 10 under one no longer chosen,
    // interleaved in time; the newest taken come first.
    for (int i = 0; i < 80; ++i) {
        // The multiples of 8 from 0 to 72 go to the folder that is not chosen, 10 of the 80.
        const bool chosen = i % 8 != 0;
        auto e = entry((chosen ? "folder:/chosen/" : "folder:/gone/") + std::to_string(100 + i) + ".jpg",
                       State::Failed);
        e.taken_ms = 1000 + i;
        if (i % 2 == 0) e.error = "error " + std::to_string(i);
        add(*b, e);
    }
    add(*b, entry("folder:/chosen/done.jpg", State::Done, id_of(1)));
    add(*b, entry("folder:/chosen/dup.jpg", State::Duplicate, id_of(2)));
    add(*b, entry("folder:/chosen/wait.jpg"));
    add(*b, entry("folder:/gone/wait.jpg"));

    const auto st = b->status();
    // Done and duplicate count together as 2, and the total is 70 + 2 + 1 = 73; the two entries
    // under the other folder that would add to failed or waiting do not appear.
    EXPECT_EQ(st.counts, (backup::ledger::Counts{2, 73, 70, 1}));
    ASSERT_EQ(st.failures.size(), 50u);
    std::vector<std::string> expected;
    for (int i = 79; i >= 0 && expected.size() < 50; --i)
        if (i % 8 != 0) expected.push_back("folder:/chosen/" + std::to_string(100 + i) + ".jpg");
    for (std::size_t k = 0; k < 50; ++k) {
        EXPECT_EQ(st.failures[k].key, expected[k]);
        // "folder:/chosen/" has 15 characters, so the three after it are the number: "179" gives
        // `i` = 79. Odd numbers had no error set, and the status shows these as empty text.
        const int i = std::stoi(expected[k].substr(15, 3)) - 100;
        EXPECT_EQ(st.failures[k].error, i % 2 == 0 ? "error " + std::to_string(i) : "");
        EXPECT_EQ(st.failures[k].name, std::to_string(100 + i) + ".jpg");
    }

    // Nothing chosen: nothing counted.
    choose(*b, {}, false);
    EXPECT_EQ(b->status().counts, backup::ledger::Counts{});
    EXPECT_TRUE(b->status().failures.empty());
}

TEST(EngineRecords, StatusJsonHasThePagesKeysInOrder) {
    backup::Status st;
    // Values that are not set are written as null and not left out, so the page finds the same
    // keys in every answer.
    EXPECT_EQ(backup::to_json(st),
              R"({"phase":"off","counts":{"done":0,"total":0,"failed":0,"waiting":0},)"
              R"("current":null,"going":0,"cloudPercent":null,"failures":[],"message":null})");
    st.phase = backup::phase::running;
    st.counts = {3, 9, 1, 5};
    st.current = "IMG_1.HEIC";
    st.going = 2;
    st.cloud_percent = 7;
    st.failures = {{"folder:/p/x.jpg", "x.jpg", "Reading stopped."}, {"apple:A:photo", "A.jpg", ""}};
    st.message = "hm";
    EXPECT_EQ(backup::to_json(st),
              R"({"phase":"running","counts":{"done":3,"total":9,"failed":1,"waiting":5},)"
              R"("current":"IMG_1.HEIC","going":2,"cloudPercent":7,"failures":[)"
              R"({"key":"folder:/p/x.jpg","name":"x.jpg","error":"Reading stopped."},)"
              R"({"key":"apple:A:photo","name":"A.jpg","error":""}],"message":"hm"})");
    EXPECT_EQ(backup::to_json(backup::ledger::Counts{1, 2, 3, 4}),
              R"({"done":1,"total":2,"failed":3,"waiting":4})");
    EXPECT_EQ(backup::to_json(backup::Failure{"k", "n", "e"}), R"({"key":"k","name":"n","error":"e"})");
}

TEST(EngineRecords, AccessWords) {
    using backup::library::Access;
    const std::pair<Access, const char*> cases[] = {{Access::NotDetermined, R"("notDetermined")"},
                                                    {Access::Denied, R"("denied")"},
                                                    {Access::Restricted, R"("restricted")"},
                                                    {Access::Limited, R"("limited")"},
                                                    {Access::Full, R"("full")"}};
    for (const auto& [access, text] : cases) EXPECT_EQ(backup::to_json(access), text);
}

TEST(EngineRecords, PercentOfAFraction) {
    // The fraction is cut, not rounded, so 0.999 gives 99 and only a full 1.0 gives 100. Values
    // outside 0 to 1 are held to the ends. NaN needs a case of its own, as it compares false with
    // everything and has no defined conversion to an integer.
    const std::pair<double, int> cases[] = {{-0.5, 0},  {0.0, 0},   {0.005, 0}, {0.5, 50},
                                            {0.999, 99}, {1.0, 100}, {7.0, 100},
                                            {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& [fraction, percent] : cases)
        EXPECT_EQ(backup::percent_of(fraction), percent) << fraction;
}

TEST(EngineRecords, SleepAfterAnIdleRound) {
    const std::uint64_t now = 1'700'000'000'000;
    struct Case {
        std::optional<std::uint64_t> retry;
        std::uint64_t sleep;
    };
    const Case cases[] = {
        {std::nullopt, 1'800'000}, {now + 300, 1'000},          {now - 5'000, 1'000},
        {now + 1'000, 1'000},      {now + 5'000, 5'000},        {now + 3 * 3'600'000, 1'800'000},
        {now + 1'800'000, 1'800'000},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::idle_sleep_ms(c.retry, now), c.sleep);
}

// ---- settings changes -------------------------------------------------------------------------

TEST_F(EngineTest, AChangeSavesDropsUnchosenWaitingItemsAndAsksForARescan) {
    auto b = open();
    ASSERT_TRUE(b->change([](backup::Settings& st) {
        st.folders = {"/a", "/b", "/b", "/a", "/c"};
        st.library = true;
    }));
    // Only neighbours that are equal are merged, so the second "/a" stays here. Once "/b" is
    // erased below, the two stand side by side and become one.
    EXPECT_EQ(b->folders(), (std::vector<fs::path>{"/a", "/b", "/a", "/c"}));
    add(*b, entry("folder:/b/wait.jpg"));
    add(*b, entry("folder:/b/failed.jpg", State::Failed));
    add(*b, entry("folder:/b/done.jpg", State::Done, id_of(1)));
    add(*b, entry("folder:/c/wait.jpg"));
    add(*b, entry("apple:A:photo"));
    // Both signals are cleared first, so that finding them set afterwards can only come from the
    // next change.
    b->rescan_asked.store(false);
    (void)b->wake.take();

    auto changed = b->change([](backup::Settings& st) {
        std::erase(st.folders, fs::path("/b"));
        st.library = false;
    });
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->folders, (std::vector<fs::path>{"/a", "/c"}));
    EXPECT_TRUE(b->rescan_asked.load());
    EXPECT_TRUE(b->wake.take());
    b->writes_done();
    std::vector<std::string> keys;
    for (const auto& [key, e] : b->ledger.entries) keys.push_back(key);
    // The failed item under "/b" goes along with the waiting one, and so does the library's item
    // now that the library is off. What is done stays, even though its folder is no longer chosen.
    EXPECT_EQ(keys, (std::vector<std::string>{"folder:/b/done.jpg", "folder:/c/wait.jpg"}));

    auto again = open();
    EXPECT_EQ(again->settings(), *changed);
    EXPECT_EQ(again->ledger.entries.size(), 2u);
}

// Settings that could never be written (a folder whose path is not UTF-8)
// are refused before anything changes, in memory or on disk.
TEST_F(EngineTest, SettingsThatCannotBeWrittenAreRefusedAndChangeNothing) {
    auto b = open();
    // No folder is chosen, so a change that went through would drop this item; finding it
    // afterwards shows that the refusal came before any dropping.
    add(*b, entry("folder:/a/wait.jpg"));
    b->rescan_asked.store(false);
    (void)b->wake.take();

    // The byte ff cannot occur in UTF-8, so this path has no valid text form.
    auto changed = b->change([](backup::Settings& st) { st.folders.push_back("/bad\xff"); });
    ASSERT_FALSE(changed);
    EXPECT_FALSE(changed.error().empty());
    EXPECT_TRUE(b->folders().empty());
    EXPECT_TRUE(b->ledger.entries.contains("folder:/a/wait.jpg"));
    EXPECT_FALSE(b->rescan_asked.load());
    EXPECT_FALSE(b->wake.take());
    EXPECT_FALSE(fs::exists(backup_dir() / "ledger.qel"));
}

// A change of the settings and a retry answer while the ledger's file is
// being written: the window's thread, which asks for both, never waits for a
// ledger of many entries to be written. The write follows.
TEST_F(EngineTest, AChangeAndARetryLeaveTheLedgersWriteToTheWriter) {
    auto b = open();
    auto failed = entry("folder:/p/a.jpg", State::Failed);
    failed.error = "broken";
    add(*b, failed);
    std::unique_lock file(b->ledger_file_m);
    // Runs the work on another thread and gives it 20 seconds. If it is stuck on the file's lock,
    // the lock is released before `get()`, so the test fails with a message and does not hang.
    const auto answers = [&](auto work) {
        auto done = std::async(std::launch::async, work);
        const bool ready = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(ready) << "it waited for the ledger's file";
        if (!ready && file.owns_lock()) file.unlock();
        return done.get();
    };
    // Choosing "/p" keeps the failed item in the ledger; without it the change would drop the item
    // and the retry would find nothing to queue.
    EXPECT_TRUE(answers(
        [&] { return b->change([](backup::Settings& st) { st.folders = {"/p"}; }).has_value(); }));
    EXPECT_EQ(answers([&] { return b->retry(std::nullopt); }), 1u);
    // `answers` may already have released the lock, and unlocking a lock that is not held throws.
    // It must be free before `writes_done()`, as the writer needs it to finish.
    if (file.owns_lock()) file.unlock();
    b->writes_done();
    EXPECT_EQ(open()->ledger.entries.at("folder:/p/a.jpg").state, State::Queued);
}

// A folder taken out drops its waiting items on the writer: the change
// answers while the ledger's lock is held, as it is through each part of a
// merge or a write, and the items go once the lock is free.
TEST_F(EngineTest, AChangeAnswersWhileTheLedgerIsHeldAndItsItemsGoAfter) {
    auto b = open();
    ASSERT_TRUE(b->change([](backup::Settings& st) { st.folders = {"/a", "/b"}; }));
    // Lets the writer finish the first change before the ledger's lock is taken below.
    b->writes_done();
    add(*b, entry("folder:/a/wait.jpg"));
    add(*b, entry("folder:/b/wait.jpg"));
    std::unique_lock held(b->ledger_m);
    auto done = std::async(std::launch::async, [&] {
        return b->change([](backup::Settings& st) { st.folders = {"/b"}; }).has_value();
    });
    const bool ready = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ready) << "the change waited for the ledger's lock";
    // Released before the checks that need the change's result, so that a change that did wait can
    // finish and the failure is reported.
    held.unlock();
    EXPECT_TRUE(done.get());
    b->writes_done();
    EXPECT_FALSE(b->ledger.entries.contains("folder:/a/wait.jpg"));
    EXPECT_TRUE(b->ledger.entries.contains("folder:/b/wait.jpg"));
    EXPECT_FALSE(open()->ledger.entries.contains("folder:/a/wait.jpg"));
}

TEST_F(EngineTest, AWakeGivenWhileNobodyWaitsIsKeptForTheNextSleep) {
    auto b = open();
    b->rescan();
    // Returns at once, without the clock moving.
    b->sleep_or_wake(1'800'000);
    // The sleep used up the wake it returned for, so none is left over to cut the next sleep
    // short.
    EXPECT_FALSE(b->wake.take());
}

// ---- favorites hand-over ------------------------------------------------------------------------

class GalleryFavoritesTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        b = open();
        // Only the library has to be switched on; handing over favorites is already on in the
        // default settings.
        on.library = true;
    }
    backup::library::Asset asset(std::string id, bool favorite) {
        backup::library::Asset a;
        a.id = std::move(id);
        a.favorite = favorite;
        return a;
    }
    bool in_favorites(const Id& id) { return s->favorites().state().local.contains(id); }

    Backup::Shared b;
    backup::Settings on;
};

TEST_F(GalleryFavoritesTest, AFavoriteGoesOverOnceItsPartsAreSettled) {
    b->note_gallery_favorites({asset("A", true), asset("B", false), asset("A", true)});
    // The set holds each favorite once, although "A" was in the scan twice, and leaves out "B",
    // which is not a favorite.
    EXPECT_EQ(b->gallery_favorites, std::set<std::string>{"A"});
    add(*b, entry("apple:A:photo", State::Done, id_of(1)));
    add(*b, entry("apple:A:pairedVideo", State::Queued));

    // The video still waits.
    EXPECT_EQ(b->take_gallery_favorites(on), 0u);
    EXPECT_FALSE(in_favorites(id_of(1)));

    add(*b, entry("apple:A:pairedVideo", State::Done, id_of(2)));
    // The count is of library items, not of files: one item whose photo and video both go over
    // counts as 1.
    EXPECT_EQ(b->take_gallery_favorites(on), 1u);
    EXPECT_TRUE(in_favorites(id_of(1)));
    EXPECT_TRUE(in_favorites(id_of(2)));
    EXPECT_EQ(b->ledger.favorites_taken, std::set<std::string>{"A"});
    // No persist is called here, so the hand-over itself has written which items were taken.
    EXPECT_EQ(open()->ledger.favorites_taken, std::set<std::string>{"A"});

    // Never handed twice, even once the drive's favorites let it go.
    ASSERT_NE(s->favorites().set(*s, std::vector<Id>{id_of(1), id_of(2)}, false, std::nullopt),
              favorites::Change::Same);
    EXPECT_EQ(b->take_gallery_favorites(on), 0u);
    EXPECT_FALSE(in_favorites(id_of(1)));
}

TEST_F(GalleryFavoritesTest, WhichItemsAreReady) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<Id> handed;  // empty: not ready
    };
    // An item is ready when none of its entries still waits and at least one is settled with a
    // node. A failed part does not hold the others back. The last row's key belongs to the asset
    // "D:x", which matching "apple:D:" as a mere beginning would mistake for "D".
    const Case cases[] = {
        {"duplicate hands its recorded node", {entry("apple:D:photo", State::Duplicate, id_of(3))}, {id_of(3)}},
        {"only entry failed", {entry("apple:D:photo", State::Failed)}, {}},
        {"failed part adds nothing",
         {entry("apple:D:photo", State::Done, id_of(4)), entry("apple:D:video", State::Failed)},
         {id_of(4)}},
        {"done without a node", {entry("apple:D:photo", State::Done)}, {}},
        {"no entries", {}, {}},
        {"another asset's id begins with it", {entry("apple:D:x:photo", State::Done, id_of(5))}, {}},
    };
    for (const auto& c : cases) {
        auto fresh = open();
        {
            std::lock_guard g(fresh->ledger_m);
            // A row that hands over stores "D" as taken, and the next engine reads that back.
            // Without clearing the ledger the later rows would be skipped for that reason and not
            // for their own.
            fresh->ledger = {};
        }
        for (const auto& e : c.entries) add(*fresh, e);
        fresh->note_gallery_favorites({asset("D", true)});
        EXPECT_EQ(fresh->take_gallery_favorites(on), c.handed.empty() ? 0u : 1u) << c.name;
        // The favorites live in the session and last from row to row, so each row that hands
        // something over uses an id of its own.
        for (const auto& id : c.handed) EXPECT_TRUE(in_favorites(id)) << c.name;
        EXPECT_EQ(fresh->ledger.favorites_taken.contains("D"), !c.handed.empty()) << c.name;
        // A skipped item stays noted for the next round.
        EXPECT_TRUE(fresh->gallery_favorites.contains("D")) << c.name;
    }
}

TEST_F(GalleryFavoritesTest, NothingGoesOverUnlessTheLibraryAndItsFavoritesAreOn) {
    b->note_gallery_favorites({asset("A", true)});
    add(*b, entry("apple:A:photo", State::Done, id_of(1)));
    auto off = on;
    off.library_favorites = false;
    EXPECT_EQ(b->take_gallery_favorites(off), 0u);
    // Starts again from the full settings, so that the library is the only thing off this time.
    off = on;
    off.library = false;
    EXPECT_EQ(b->take_gallery_favorites(off), 0u);
    EXPECT_FALSE(in_favorites(id_of(1)));
    EXPECT_TRUE(b->ledger.favorites_taken.empty());

    // A scan without favorites empties the set: nothing goes over.
    b->note_gallery_favorites({asset("A", false)});
    EXPECT_TRUE(b->gallery_favorites.empty());
    EXPECT_EQ(b->take_gallery_favorites(on), 0u);
}

TEST_F(GalleryFavoritesTest, OnlyTheGroupsTheFavoritesTookAreRecorded) {
    // The favorites one short of full: the first item's two nodes do not
    // fit, the second item's one does.
    std::vector<Id> filler;
    for (std::size_t i = 0; i + 1 < favorites::max_favorites; ++i) {
        Id id{};
        id[0] = 0xee;
        // Three bytes carry the number, so the ids all differ, and the first byte keeps them apart
        // from the ids of the items below.
        id[1] = static_cast<std::uint8_t>(i >> 8);
        id[2] = static_cast<std::uint8_t>(i);
        id[3] = static_cast<std::uint8_t>(i >> 16);
        filler.push_back(id);
    }
    const std::vector<std::vector<Id>> full{filler};
    // The filler goes in as a single group, so one group taken means that all of it fitted.
    ASSERT_EQ(s->favorites().add_from_gallery(*s, std::span<const std::vector<Id>>(full)).size(), 1u);

    add(*b, entry("apple:A:photo", State::Done, id_of(1)));
    add(*b, entry("apple:A:video", State::Done, id_of(2)));
    add(*b, entry("apple:B:photo", State::Done, id_of(3)));
    b->note_gallery_favorites({asset("A", true), asset("B", true)});
    // A group goes in whole or not at all. "A" needs two places and only one is left, so it is
    // passed over without stopping "B", which takes the last place.
    EXPECT_EQ(b->take_gallery_favorites(on), 1u);
    // "A" must not be recorded as taken, or it would never be offered again.
    EXPECT_EQ(b->ledger.favorites_taken, std::set<std::string>{"B"});
    EXPECT_TRUE(in_favorites(id_of(3)));
    EXPECT_FALSE(in_favorites(id_of(1)));
    // A is offered again and still does not fit.
    EXPECT_EQ(b->take_gallery_favorites(on), 0u);
    EXPECT_TRUE(b->gallery_favorites.contains("A"));
}

}  // namespace engine_test_unit
