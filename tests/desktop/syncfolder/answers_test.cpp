/*
 * Tests how a sync folder engine takes the user's answers: changed settings, resolved conflicts
 * and decisions on held deletions. The fixture places a small drive tree in the index, scripts the
 * engine's passes and lets the guard hold a batch. Tests then call the engine and look at its
 * status, its records and the requests that reached the server. The last test covers place_in on
 * its own, the lookup that says whether an item is present, trashed or gone.
 */
#include "syncfolder/answers.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/syncfolder/engine_support.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "syncfolder/engine.hpp"

namespace answers_test_unit {

namespace fs = std::filesystem;
using namespace ridez_desktop::syncfolder;
using ridez_desktop::index::Index;
using ridez_desktop::index::NodeRow;
using ridez_desktop::testing::EngineStep;
using ridez_desktop::testing::TreeWorld;
using Id = kovra_ridez_core::Id;

namespace {

std::string t(std::string_view key) {
    return std::string(ridez_desktop::i18n::t(key));
}

Id id(std::uint32_t n) {
    return TreeWorld::id(n);
}

Record record_of(std::uint32_t n, std::string key) {
    Record r;
    r.node = id(n);
    r.key = std::move(key);
    return r;
}

Conflict conflict(std::string c) {
    return Conflict{std::move(c), "p/" + c, 1, 2, 3, 4};
}

// The drive as the tests see it: 1 the drive root, 2 the pair's drive folder;
// 3 a trashed folder in it holding files 4, 5 and 6; 7 a trashed file in it;
// 9 a folder holding 10 that is trashed beneath a trashed 9.
std::vector<kovra_ridez_core::feed::RemoteNode> drive(const TreeWorld& w) {
    // Marks a copy of the node. Only the flag changes, so the wrapped key and sealed metadata stay
    // valid.
    auto trashed = [](kovra_ridez_core::feed::RemoteNode n) {
        n.trashed = true;
        return n;
    };
    // Parents stand before their children, so nothing has to be deferred. Files 4, 5 and 6 are not
    // flagged themselves: they are in the trash only because folder 3 is.
    return {w.folder(1, std::nullopt),
            w.folder(2, 1),
            trashed(w.folder(3, 2)),
            w.file(4, 3),
            w.file(5, 3),
            w.file(6, 3),
            trashed(w.file(7, 2)),
            trashed(w.folder(9, 2)),
            trashed(w.file(10, 9))};
}

// Gives each test a session over the drive above and engines whose pair and guard are in a known
// state.
class Answers : public ridez_desktop::testing::EngineWorld {
  protected:
    void SetUp() override {
        EngineWorld::SetUp();
        // A failed ASSERT in the base set-up only leaves that function. Without this check the
        // lines below would work on a half-built world.
        if (HasFatalFailure()) return;
        start(drive(world));
        passes->script({});
    }

    // Points the pair at folder 2, so the trashed items 3, 7 and 9 lie within the pair's drive
    // folder.
    Pair pair_in_drive() const {
        Pair p = pair_here();
        p.ridez = id(2);
        return p;
    }

    // An engine whose guard holds, on `side`, the deletion of `ids` out of 20
    // synced items, each with its record.
    std::shared_ptr<SyncFolder> holding(guard::Side side, const std::vector<std::uint32_t>& ids,
                                        std::string& batch) {
        // The records are stored before the engine is made over the store, so the engine knows
        // these items from the start.
        auto store = store_of(pair_in_drive());
        std::vector<guard::Deletion> gone;
        for (std::uint32_t n : ids) {
            store->put(record_of(n, "f" + std::to_string(n)));
            gone.push_back({id(n), "f" + std::to_string(n)});
        }
        auto engine = make_over(std::move(store));
        const auto held = engine->with_guard([&](guard::Guard& g) {
            // The share of deleted items decides whether they are held, here for instance 3 of 20.
            // The check below makes sure the guard put them all into a single batch.
            g.check(side, gone, 20);
            return g.held();
        });
        EXPECT_EQ(held->size(), 1u);
        // The id comes from the guard and is what decide expects back. It is empty if nothing was
        // held, as the EXPECT above does not end the function.
        batch = held->empty() ? "" : held->front().id;
        return engine;
    }

    std::size_t restores() {
        std::size_t n = 0;
        // Deleting an upload is not a restore, so those requests are left out of the count; any
        // other request counts.
        for (const auto& r : taken()) n += !r.starts_with("DELETE /v1/uploads/");
        return n;
    }
};

}  // namespace

// ---- settings ----------------------------------------------------------------------

TEST_F(Answers, PausingShowsPausedAndResumingShowsIdleUntilTheNextSettle) {
    // A settle while paused reports Paused and leaves no time of a last sync, which is why last_ms
    // is still empty after resuming.
    auto engine = make(pair_here());
    ASSERT_TRUE(engine->set_paused(true));
    EXPECT_TRUE(engine->pair()->paused);
    EXPECT_EQ(engine->status().state, PairState::Paused);
    EXPECT_EQ(engine->settle().state, PairState::Paused);
    ASSERT_TRUE(engine->set_paused(false));
    EXPECT_FALSE(engine->pair()->paused);
    EXPECT_EQ(engine->status().state, PairState::Idle);
    EXPECT_EQ(engine->status().last_ms, std::nullopt);
}

TEST_F(Answers, SettingsOfAPairWithoutSettingsAreRefused) {
    auto engine = make(std::nullopt);
    const ridez_desktop::syncfolder::settings::Places places;
    // The list is built first, so all three calls are made before the first result is checked. The
    // state afterwards shows that none of them switched the engine on.
    for (auto result : {engine->set_paused(true), engine->set_ask(true),
                        engine->set_release_local(true, places)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(explain(result.error()), t("sync.no_pair"));
    }
    EXPECT_EQ(engine->status().state, PairState::Off);
}

TEST_F(Answers, AskingIsStoredAndKeepsTheRecords) {
    auto store = store_of(pair_here());
    store->put(record_of(4, "a.txt"));
    auto engine = make_over(std::move(store));
    ASSERT_TRUE(engine->set_ask(true));
    EXPECT_TRUE(engine->pair()->ask);
    // Changing this setting must not drop the records, unlike set_release_local further down.
    EXPECT_TRUE(engine->syncs(id(4)));
    EXPECT_EQ(engine->status().state, PairState::Off);
}

TEST_F(Answers, ReleaseIsOnlyForTheDefaultFolderWithoutProviderAndSwitchingEmptiesTheRunState) {
    const auto places =
        ridez_desktop::syncfolder::settings::Places::this_computer(data, data / "app");
    // Makes sure the pair's usual folder is the default one. Otherwise the second row could be
    // refused for its folder and not for its provider.
    ASSERT_EQ(ridez_desktop::syncfolder::settings::default_folder(data), local);

    struct Row {
        const char* name;
        fs::path folder;
        std::optional<Provider> cloud;
    };
    // The folder really exists, so the refusal is about which folder it is, not about a missing
    // one.
    fs::create_directories(data / "Other");
    const Row refused[] = {
        {"another folder", data / "Other", std::nullopt},
        {"a provider keeps it", local, Provider::Icloud},
    };
    for (const Row& row : refused) {
        Pair p = pair_here();
        p.local = row.folder;
        p.cloud = row.cloud;
        auto engine = make(p);
        const auto result = engine->set_release_local(true, places);
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(explain(result.error()), t("sync.release_folder")) << row.name;
        EXPECT_FALSE(engine->pair()->release_local) << row.name;
    }

    // A settle leaves conflicts, waiting items and a held batch behind.
    auto store = store_of(pair_here());
    store->put(record_of(4, "a.txt"));
    // The scripted pass writes straight into the run state: one conflict and three waiting items.
    // Together with the batch below, each kind of leftover is there to be cleared.
    passes->script({EngineStep{Done{false}, [](auto& in) {
                                   in.run.conflicts = {conflict("c1")};
                                   in.run.waiting = 3;
                               }}});
    auto engine = make_over(std::move(store));
    std::vector<guard::Deletion> gone{{id(4), "a"}, {id(5), "b"}, {id(6), "c"}};
    ASSERT_TRUE(
        engine->with_guard([&](guard::Guard& g) { g.check(guard::Side::local, gone, 20); }));
    // Shows that the leftovers are in place before the switch; without this the empty lists
    // afterwards would prove nothing.
    const Status before = engine->settle();
    EXPECT_EQ(before.conflicts.size(), 1u);
    EXPECT_EQ(before.held.size(), 1u);

    ASSERT_TRUE(engine->set_release_local(true, places));
    EXPECT_TRUE(engine->pair()->release_local);
    EXPECT_FALSE(engine->syncs(id(4)));  // records go with the switch
    const Status after = engine->status();
    EXPECT_TRUE(after.conflicts.empty());
    EXPECT_TRUE(after.held.empty());
    // Asked of the guard itself as well, because an empty status alone could hide a batch that is
    // still held.
    EXPECT_EQ(engine->with_guard([](guard::Guard& g) { return g.held().size(); }), 0u);
    EXPECT_EQ(engine->recheck_after_ms(), std::nullopt);  // waiting emptied
    EXPECT_EQ(passes->detach_recoveries(), 0u);

    // Only switching off calls for a recovery: the count is 0 after switching on and 1 after this.
    ASSERT_TRUE(engine->set_release_local(false, places));
    EXPECT_FALSE(engine->pair()->release_local);
    EXPECT_EQ(passes->detach_recoveries(), 1u);  // staged files put back first
}

// ---- conflicts ---------------------------------------------------------------------

TEST_F(Answers, ResolvingAnswersOneOrAllWaitingConflictsAndTheNextPassGetsTheAnswers) {
    // Filled by the second scripted pass through a reference, so it has to outlive both settles.
    std::map<std::string, Answer> seen;
    passes->script({
        EngineStep{Done{false},
                   [](auto& in) {
                       in.run.conflicts = {conflict("c1"), conflict("c2"), conflict("c3")};
                   }},
        EngineStep{Done{false}, [&](auto& in) { seen = in.run.answers; }},
    });
    auto engine = make(pair_here());
    ASSERT_EQ(engine->settle().conflicts.size(), 3u);

    // An id that is not waiting is refused, and the three conflicts stay as they were.
    const auto unknown = engine->resolve("c9", Answer::Here);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(explain(unknown.error()), t("sync.conflict_changed"));
    EXPECT_EQ(engine->status().conflicts.size(), 3u);

    ASSERT_TRUE(engine->resolve("c2", Answer::Ridez));
    EXPECT_EQ(engine->status().conflicts, (std::vector<Conflict>{conflict("c1"), conflict("c3")}));
    // No id means all conflicts still waiting. c2 has left the list by now, so it keeps its own
    // answer while c1 and c3 get Both.
    ASSERT_TRUE(engine->resolve(std::nullopt, Answer::Both));
    EXPECT_TRUE(engine->status().conflicts.empty());  // at once, before a pass

    engine->settle();
    // The answers are kept although the conflicts are gone from the status, and the next pass
    // receives all three at once.
    EXPECT_EQ(seen, (std::map<std::string, Answer>{
                        {"c1", Answer::Both}, {"c2", Answer::Ridez}, {"c3", Answer::Both}}));
}

// ---- held deletions ------------------------------------------------------------------

TEST_F(Answers, ABatchNoLongerHeldIsRefusedAndChangesNothing) {
    std::string batch;
    auto engine = holding(guard::Side::ridez, {4, 5, 6}, batch);
    // The id is right but the side is wrong: the batch is held for ridez. The call after it has
    // the right side and an unknown id. Both have to match, or an answer could reach deletions the
    // user was not shown.
    const auto result = engine->decide(guard::Side::local, batch, guard::Answer::Restore);
    ASSERT_FALSE(result);
    EXPECT_EQ(explain(result.error()), t("sync.held_changed"));
    EXPECT_FALSE(engine->decide(guard::Side::ridez, "0000000000000000", guard::Answer::Delete));
    EXPECT_TRUE(engine->syncs(id(4)));
    EXPECT_TRUE(
        engine->with_guard([&](guard::Guard& g) { return g.batch(guard::Side::ridez, batch); })
            ->has_value());
}

TEST_F(Answers, LaterAndDeleteOnlyAnswerTheGuard) {
    for (auto choice : {guard::Answer::Later, guard::Answer::Delete}) {
        std::string batch;
        auto engine = holding(guard::Side::ridez, {4, 5, 6}, batch);
        ASSERT_TRUE(engine->decide(guard::Side::ridez, batch, choice));
        // decide itself neither forgets records nor sends requests for these two answers; it only
        // changes what the guard holds.
        for (std::uint32_t n : {4u, 5u, 6u}) EXPECT_TRUE(engine->syncs(id(n)));
        EXPECT_EQ(restores(), 0u);
        const auto held = engine->with_guard([](guard::Guard& g) { return g.held(); }).value();
        // The status has to follow the guard at once, without a settle in between.
        EXPECT_EQ(engine->status().held, held);
        // Later keeps the batch held and marks it; for Delete the test leaves open what the guard
        // still lists.
        if (choice == guard::Answer::Later) {
            ASSERT_EQ(held.size(), 1u);
            EXPECT_TRUE(held[0].later);
        }
    }
}

TEST_F(Answers, RestoringOnThisComputersSideForgetsTheRecordsSoTheDriveCopiesComeBack) {
    std::string batch;
    auto engine = holding(guard::Side::ridez, {4, 5, 6}, batch);
    ASSERT_TRUE(engine->decide(guard::Side::ridez, batch, guard::Answer::Restore));
    // Forgetting is the whole effect here. Without a record, a drive item looks new to the next
    // pass, so no request is needed now.
    for (std::uint32_t n : {4u, 5u, 6u}) EXPECT_FALSE(engine->syncs(id(n)));
    EXPECT_EQ(restores(), 0u);
}

TEST_F(Answers, RestoringOnTheDriveSideBringsEachTrashedFolderBackOnceAndForgetsWhatIsGone) {
    // The server accepts each restore, so the number of requests depends only on how the items are
    // grouped.
    other_status = 200;
    other_body = "{}";
    // 4, 5, 6 under trashed 3; 7 trashed itself; 10 under trashed 9; 8 unknown.
    std::string batch;
    auto engine = holding(guard::Side::local, {4, 5, 6, 7, 8, 10}, batch);
    // Takes away the requests made so far, so that the count below covers decide alone.
    taken();
    ASSERT_TRUE(engine->decide(guard::Side::local, batch, guard::Answer::Restore));
    // Items 4, 5 and 6 all lead to folder 3, item 10 leads to folder 9 and file 7 to itself. Six
    // items thus need three requests, and item 8, not in the index, needs none.
    EXPECT_EQ(restores(), 3u);  // folders 3 and 9, file 7
    // Restored items keep their records, so the engine still knows them as synced.
    for (std::uint32_t n : {4u, 5u, 6u, 7u, 10u}) EXPECT_TRUE(engine->syncs(id(n))) << n;
    EXPECT_FALSE(engine->syncs(id(8)));  // uploads again as a new item
}

TEST_F(Answers, ARestoreThatFailsForTheConnectionOrTheServerEndsTheAnswerAndKeepsTheBatch) {
    struct Row {
        const char* name;
        std::uint16_t status;  // 0: no answer
        bool ends;
    };
    // Failures that say nothing about the item end the whole answer, so the user can give it again
    // later. A 400 concerns the item alone and lets the rest go on.
    const Row rows[] = {
        {"no network", 0, true},          {"session gone", 401, true},
        {"forbidden", 403, true},         {"time-out", 408, true},
        {"too many requests", 429, true}, {"server error", 500, true},
        {"unavailable", 503, true},       {"refused for this item", 400, false},
    };
    for (const Row& row : rows) {
        // The base world's server answers with this status. Each row also gets a new engine and
        // batch, so no row sees the effects of an earlier one.
        other_status = row.status;
        other_body = R"({"error":"nope"})";
        std::string batch;
        auto engine = holding(guard::Side::local, {4, 5, 6, 7}, batch);
        const auto result =
            run([&] { return engine->decide(guard::Side::local, batch, guard::Answer::Restore); });
        const auto still = engine->with_guard(
            [&](guard::Guard& g) { return g.batch(guard::Side::local, batch).has_value(); });
        if (row.ends) {
            EXPECT_FALSE(result) << row.name;
            EXPECT_TRUE(*still) << row.name;
            // Not one record may be forgotten when the answer ends early, or a restore that never
            // happened would lead to new uploads.
            for (std::uint32_t n : {4u, 5u, 6u, 7u}) EXPECT_TRUE(engine->syncs(id(n))) << row.name;
        } else {
            // Refused for these items alone: they upload again.
            EXPECT_TRUE(result) << row.name;
            for (std::uint32_t n : {4u, 5u, 6u, 7u}) EXPECT_FALSE(engine->syncs(id(n))) << row.name;
        }
    }
}

// ---- where a deleted item is ---------------------------------------------------------

TEST(PlaceIn, FindsTheHighestTrashedNodeOnTheWayUpToTheDriveFolder) {
    // An index in memory is enough, as place_in needs only parents, flags and wrapped keys.
    Index index = Index::memory(id(0xFF), kovra_ridez_core::Key{});
    auto put = [&](std::uint32_t n, std::optional<std::uint32_t> parent, bool trashed,
                   bool readable = true) {
        NodeRow row;
        row.id = id(n);
        if (parent) row.parent = id(*parent);
        row.trashed = trashed;
        // Both lengths are filled with zeros, so the length alone makes a row readable or not.
        row.wrapped_key.assign(readable ? 72 : 10, 0);
        index.put(std::move(row));
    };
    put(1, std::nullopt, false);
    put(2, 1, false);  // the drive folder
    put(3, 2, true);   // trashed
    put(4, 3, true);   // trashed beneath a trashed folder
    put(5, 4, false);
    put(6, 2, false);         // present
    put(7, 1, false);         // outside the drive folder
    put(8, 2, false, false);  // unreadable
    put(9, 8, false);
    // A chain 299 and 300 levels below the drive folder.
    std::uint32_t above = 2;
    // Node n lies n - 999 levels below folder 2: 1000 is one level down, 1298 is 299 and 1299 is
    // 300. The walk up still reaches the drive folder from 1298 but gives up from 1299, which also
    // bounds it should parents form a loop.
    for (std::uint32_t n = 1000; n < 1300; ++n) {
        put(n, above, false);
        above = n;
    }

    struct Row {
        const char* name;
        std::uint32_t node;
        Place place;
    };
    // Node 5 lies under 4 and 3, both trashed. A walk that stopped at the first trashed one would
    // give 4, but the expected answer is the highest, 3. Node 9 is gone because its parent 8
    // cannot be read, even though the drive folder is above it.
    const Row rows[] = {
        {"the drive folder itself", 2, Place{Place::Present{}}},
        {"present", 6, Place{Place::Present{}}},
        {"trashed itself", 3, Place{Place::Trashed{id(3)}}},
        {"under two trashed folders", 5, Place{Place::Trashed{id(3)}}},
        {"outside the drive folder", 7, Place{Place::Gone{}}},
        {"not in the index", 77, Place{Place::Gone{}}},
        {"under a node that cannot be read", 9, Place{Place::Gone{}}},
        {"299 levels below", 1298, Place{Place::Present{}}},
        {"300 levels below", 1299, Place{Place::Gone{}}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(place_in(index, id(2), id(row.node)), row.place) << row.name;

    const Index empty = Index::memory(id(0xFF), kovra_ridez_core::Key{});
    // The drive folder counts as present even when the index has no row for it, so it is
    // recognised by its id before any lookup.
    EXPECT_EQ(place_in(empty, id(2), id(2)), Place{Place::Present{}});
    EXPECT_EQ(place_in(empty, id(2), id(3)), Place{Place::Gone{}});
}

}  // namespace answers_test_unit
