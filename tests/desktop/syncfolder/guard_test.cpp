// The mass-deletion guard: which sides go ahead, the batch it holds and its
// stable id, and the user's answers "delete", "restore" and "later".
#include "syncfolder/guard.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace guard_test_unit {

namespace {

using namespace ridez_desktop::syncfolder::guard;

// Writes `n` big-endian into the last four bytes, so ids of different numbers never collide and
// sort in numeric order: id_of(300) ends in the bytes 00 00 01 2c.
Id id_of(std::uint32_t n) {
    Id id{};
    id[12] = static_cast<std::uint8_t>(n >> 24);
    id[13] = static_cast<std::uint8_t>(n >> 16);
    id[14] = static_cast<std::uint8_t>(n >> 8);
    id[15] = static_cast<std::uint8_t>(n);
    return id;
}

// `count` deletions with ids from `first` on, all at the top level.
std::vector<Deletion> deletions(std::uint32_t count, std::uint32_t first = 0) {
    std::vector<Deletion> out;
    for (std::uint32_t i = 0; i < count; ++i)
        out.push_back({id_of(first + i), "file " + std::to_string(first + i)});
    return out;
}

TEST(Guard, BatchIdIsTheHeadOfTheDigestOfSideAndSortedIds) {
    Id ones{}, twos{};
    ones.fill(0x01);
    twos.fill(0x02);
    // The expected ids are written out rather than computed, so any change to what goes into the
    // digest, or in which order, fails here. The two lines differ only in the side, which must
    // give another id for the same items.
    EXPECT_EQ(batch_id(Side::ridez, {ones, twos}), "742f2b9a62aeb5a8");
    EXPECT_EQ(batch_id(Side::local, {ones, twos}), "c9d4b7a8665de696");

    // What `check` holds carries the same id, whatever order the pass gives.
    Guard guard(Limits{.max = 1});
    // Two deletions exceed a `max` of 1, which is what gets them held with nothing synced. They
    // are passed in descending order, so the id matches only if the ids are sorted first.
    guard.check(Side::local, {{twos, "b"}, {ones, "a"}}, 0);
    ASSERT_EQ(guard.held().size(), 1u);
    EXPECT_EQ(guard.held()[0].id, "c9d4b7a8665de696");
}

TEST(Guard, LimitsDecideWhetherASideGoesAhead) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        Limits limits;
        std::uint32_t count;
        std::uint64_t synced;
        bool held;
        bool always = false;
    };
    // By default a side is held above 100 deletions or, from 20 synced items on, above a tenth of
    // them. 100 of 1000 is exactly a tenth and goes; 3 of 20 is 300 against 200 once both sides
    // are scaled, and is held. In the saturation row 20 times 2^63 would wrap to 0, and any count
    // would then look too large.
    const Case cases[] = {
        {"a hundred of a thousand go", {}, 100, 1000, false},
        {"a hundred and one are too many", {}, 101, 1000, true},
        {"three of twenty are more than a tenth", {}, 3, 20, true},
        {"below twenty synced the share does not count", {}, 15, 19, false},
        {"the count still counts below the floor", {}, 101, 19, true},
        {"nothing to delete always goes", {}, 0, 1000, false},
        {"the product saturates instead of wrapping to 0", {.percent = 1ull << 63}, 100, 20, false},
        {"so does a synced count near the top", {}, 100, most, false},
        {"with no floor the share counts from the first item", {.floor = 0}, 1, 9, true},
        {"asked always: five of five below the floor", {}, 5, 5, true, true},
        {"asked always: one of a thousand", {}, 1, 1000, true, true},
        {"asked always: nothing to delete still goes", {}, 0, 5, false, true},
    };
    for (const auto& c : cases) {
        Guard guard(c.limits);
        // `check` returns the ids it holds back, so an empty result means the side goes ahead. Its
        // size and the record in `held()` must agree with that.
        const auto held = guard.check(Side::ridez, deletions(c.count), c.synced, c.always);
        EXPECT_EQ(!held.empty(), c.held) << c.name;
        EXPECT_EQ(held.size(), c.held ? c.count : 0u) << c.name;
        EXPECT_EQ(guard.held().size(), c.held ? 1u : 0u) << c.name;
    }
}

TEST(Guard, HeldRecordDescribesTheBatchShallowestFirst) {
    Guard guard(Limits{});
    std::vector<Deletion> found = {
        {id_of(1), "b/deep/x"}, {id_of(2), "b"},   {id_of(3), "a/y"}, {id_of(4), "c"},
        {id_of(5), "a"},        {id_of(6), "a/z"}, {id_of(2), "b"},  // repeated: counts once
    };
    // Seven entries with one id repeated make six deletions, and 6 of 20 is over a tenth.
    const auto held = guard.check(Side::local, found, 20);
    EXPECT_EQ(held.size(), 6u);
    const auto all = guard.held();
    ASSERT_EQ(all.size(), 1u);
    const Held& h = all[0];
    EXPECT_EQ(h.side, Side::local);
    EXPECT_EQ(h.count, 6u);
    EXPECT_EQ(h.synced, 20u);
    // Names are ordered by depth and then by path, and five are listed at most: "b/deep/x", the
    // deepest, is left out although `count` includes it.
    EXPECT_EQ(h.names, (std::vector<std::string>{"a", "b", "c", "a/y", "a/z"}));
    EXPECT_FALSE(h.later);
    // The JSON is compared as text, so the order of its keys matters as well as their values.
    EXPECT_EQ(h.to_json().dump(),
              R"({"side":"local","id":")" + h.id +
                  R"(","count":6,"synced":20,"names":["a","b","c","a/y","a/z"],"later":false})");
}

TEST(Guard, HeldListsRidezBeforeLocalAndAnEmptyCheckClearsASide) {
    Guard guard(Limits{});
    // The local side is checked first on purpose: the order in `held()` must come from the side,
    // not from the order of the calls.
    guard.check(Side::local, deletions(3), 20);
    guard.check(Side::ridez, deletions(4, 100), 20);
    auto held = guard.held();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].side, Side::ridez);
    EXPECT_EQ(held[1].side, Side::local);

    // An empty check lifts only the hold of its own side; the local batch stays.
    EXPECT_TRUE(guard.check(Side::ridez, {}, 20).empty());
    held = guard.held();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].side, Side::local);
}

TEST(Guard, DeleteApprovesTheBatchAndOnlyNewDeletionsAreCounted) {
    Guard guard(Limits{});
    const auto batch = deletions(11);
    // 11 of 100 is the smallest count over a tenth.
    ASSERT_EQ(guard.check(Side::ridez, batch, 100).size(), 11u);
    const std::string id = guard.held()[0].id;
    ASSERT_TRUE(guard.batch(Side::ridez, id));
    guard.answer(Side::ridez, id, Answer::Delete);
    EXPECT_TRUE(guard.held().empty());

    // Two more deleted meanwhile: 2 of 100 pass, and the approved ones with them.
    auto more = batch;
    for (const auto& d : deletions(2, 50)) more.push_back(d);
    // Thirteen deletions are passed but the eleven approved ones are not counted. Counted
    // together, 13 of 100 would be held.
    EXPECT_TRUE(guard.check(Side::ridez, more, 100).empty());

    // Eleven new ones are held on their own; the approved are not in the batch.
    for (const auto& d : deletions(9, 60)) more.push_back(d);
    // Of the 22 passed, 11 are approved. The two that went ahead above were never approved, so
    // they count again beside the nine new ones, and 11 of 100 is too many.
    const auto held = guard.check(Side::ridez, more, 100);
    EXPECT_EQ(held.size(), 11u);
    EXPECT_FALSE(held.contains(batch[0].id));
}

TEST(Guard, ApprovalEndsOnceTheItemIsNoLongerDeleted) {
    Guard guard(Limits{});
    const auto batch = deletions(11);
    guard.check(Side::ridez, batch, 100);
    guard.answer(Side::ridez, guard.held()[0].id, Answer::Delete);
    // A check forgets the approval of each id that is missing from its deletions. Without that,
    // deleting the same items again later would pass unasked.
    EXPECT_TRUE(guard.check(Side::ridez, {}, 100).empty());  // carried out
    EXPECT_EQ(guard.check(Side::ridez, batch, 100).size(), 11u);
}

TEST(Guard, LaterKeepsTheBatchHeldAndMarkedUntilAnsweredOtherwise) {
    Guard guard(Limits{});
    const auto batch = deletions(5);
    guard.check(Side::local, batch, 20);
    const std::string id = guard.held()[0].id;
    guard.answer(Side::local, id, Answer::Later);
    EXPECT_TRUE(guard.held()[0].later);

    // The mark belongs to the batch id, so another pass with the same deletions must not ask
    // afresh.
    EXPECT_EQ(guard.check(Side::local, batch, 20).size(), 5u);
    EXPECT_TRUE(guard.held()[0].later);
    EXPECT_EQ(guard.held()[0].id, id);

    // Other deletions are another batch, not answered yet.
    guard.check(Side::local, deletions(6), 20);
    // The six include all five of the batch put off, but the id covers the whole set, so one more
    // item makes it a different question.
    EXPECT_FALSE(guard.held()[0].later);

    guard.check(Side::local, batch, 20);
    // Returning to the first five finds their mark again: holding another batch in between did not
    // erase it.
    EXPECT_TRUE(guard.held()[0].later);
    guard.answer(Side::local, id, Answer::Restore);
    EXPECT_TRUE(guard.held().empty());
    guard.check(Side::local, batch, 20);
    // "Restore" also removes the mark, so the same deletions come back as a new question.
    EXPECT_FALSE(guard.held()[0].later);
}

TEST(Guard, AHeldBatchStaysHeldWhenItFallsUnderTheLimitsUntilAnswered) {
    Guard guard(Limits{});
    // An emptied folder is asked about; then a file turns up in it and the
    // pass no longer asks always.
    ASSERT_EQ(guard.check(Side::ridez, deletions(5), 5, true).size(), 5u);
    // By the limits alone 5 of 6 would go, since 6 synced is below the floor of 20. It stays held
    // because the side still has an unanswered batch.
    EXPECT_EQ(guard.check(Side::ridez, deletions(5), 6).size(), 5u);
    EXPECT_EQ(guard.check(Side::ridez, deletions(3), 6).size(), 3u) << "fewer, still unanswered";
    ASSERT_EQ(guard.held().size(), 1u);
    guard.answer(Side::ridez, guard.held()[0].id, Answer::Restore);
    // The same three deletions now pass: the answer ended the hold, and the limits alone decide
    // again.
    EXPECT_TRUE(guard.check(Side::ridez, deletions(3), 6).empty());

    // Nothing left to delete ends the question.
    guard.check(Side::local, deletions(50), 60);
    EXPECT_TRUE(guard.check(Side::local, {}, 60).empty());
    // 50 of 60 was held, but the empty check between ended that hold, so 1 of 60 is judged by the
    // limits and goes.
    EXPECT_TRUE(guard.check(Side::local, deletions(1), 60).empty());
}

TEST(Guard, HoldAllHoldsEvenNoDeletionsAsOneBatch) {
    Guard guard(Limits{});
    // The result is empty although a batch is held, so after `hold_all` only `held()` tells
    // whether the side waits.
    EXPECT_TRUE(guard.hold_all(Side::ridez, {}, 5).empty());
    auto held = guard.held();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].count, 0u);
    EXPECT_EQ(held[0].id, batch_id(Side::ridez, {}));
    const auto ids = guard.batch(Side::ridez, held[0].id);
    // An empty set of ids is a valid batch and differs from no result, which stands for an id that
    // is not held.
    ASSERT_TRUE(ids);
    EXPECT_TRUE(ids->empty());

    EXPECT_EQ(guard.hold_all(Side::ridez, deletions(1), 1000).size(), 1u) << "one of a thousand";
    guard.answer(Side::ridez, guard.held()[0].id, Answer::Delete);
    EXPECT_TRUE(guard.held().empty());
    EXPECT_TRUE(guard.hold_all(Side::ridez, deletions(1), 1000).empty()) << "approved";
    // Approved deletions are left out here too, yet `hold_all` still holds a batch, now one with
    // nothing in it.
    EXPECT_TRUE(guard.held()[0].names.empty());
}

TEST(Guard, RestoreDropsTheBatchWithoutApprovingIt) {
    Guard guard(Limits{});
    const auto batch = deletions(5);
    guard.check(Side::ridez, batch, 20);
    guard.answer(Side::ridez, guard.held()[0].id, Answer::Restore);
    EXPECT_TRUE(guard.held().empty());
    // Unlike after "delete", the same 5 of 20 are held again, because no approval was recorded.
    EXPECT_EQ(guard.check(Side::ridez, batch, 20).size(), 5u);
}

TEST(Guard, BatchAnswersOnlyTheHeldIdOfThatSide) {
    Guard guard(Limits{});
    guard.check(Side::ridez, deletions(5), 20);
    const std::string old_id = guard.held()[0].id;
    guard.check(Side::ridez, deletions(6), 20);  // the deletions changed
    const std::string new_id = guard.held()[0].id;
    EXPECT_NE(old_id, new_id);
    // An answer to a question that has since changed must find nothing, or it would apply to
    // deletions the user was not shown.
    EXPECT_FALSE(guard.batch(Side::ridez, old_id));
    EXPECT_FALSE(guard.batch(Side::local, new_id));
    const auto ids = guard.batch(Side::ridez, new_id);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 6u);
}

}  // namespace

}  // namespace guard_test_unit
