// The favorites of one account on two of its computers against the test
// server: sent, announced, fetched, merged, held back and dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "albums/favorites.hpp"
#include "events/events.hpp"
#include "favorites/favorites.hpp"
#include "integration/event_stream.hpp"
#include "integration/fixture.hpp"
#include "prim/base64.hpp"

namespace integration::favorites_unit {

namespace {

using favorites::Change;
using favorites::Favorites;
using Record = kovra_ridez_core::favorites::Favorites;
using RidezEvent = events::RidezEvent;

// Fills the whole id with one byte value, so ids from different numbers are distinct and easy to
// list in ascending order.
core::Id nth(std::uint8_t n) {
    core::Id id{};
    id.fill(n);
    return id;
}

Record record_of(std::vector<core::Id> ids) {
    Record r;
    r.ids.insert(ids.begin(), ids.end());
    return r;
}

class FavoritesStack : public InDrive {
  protected:
    // Looks the favorites up through `session` on each call, so it follows the session that the
    // restart test puts in place; a reference kept across that swap would dangle.
    Favorites& mine() { return session->favorites(); }

    // The server's record as "/test/favorites" reads it, opened.
    std::pair<std::uint64_t, std::optional<Record>> on_server() {
        const json r = post("/test/favorites", json{{"username", "alice"}});
        const auto revision = r.at("revision").get<std::uint64_t>();
        // The revision is returned even when no record is stored, which lets a test check for
        // revision 0.
        if (r.at("sealed").is_null()) return {revision, std::nullopt};
        const auto sealed = core::prim::from_base64url(r.at("sealed").get<std::string>());
        // Opens with the revision the server reports, the same number `put_on_server` both seals
        // with and sends beside the record.
        auto opened = Record::open(account_key, context.id, revision, *sealed, 0);
        // A record that does not open gives the same empty result as no record, so comparing with
        // an expected record catches both.
        return {revision, opened ? std::optional<Record>(*opened) : std::nullopt};
    }

    // Stores a record through the test switch, past both computers' favorites, so neither has it
    // until it refreshes.
    void put_on_server(const Record& r, std::uint64_t revision) {
        const auto sealed = r.seal(account_key, context.id, revision).value();
        post("/test/favorites",
             json{{"username", "alice"},
                  {"record", {{"revision", revision}, {"sealed", core::prim::base64url(sealed)}}}});
    }

    std::vector<core::Id> ids_of(Favorites& f) { return f.view().ids; }
};

}  // namespace

TEST_F(FavoritesStack, ASecondComputerGetsTheEventAndTheIds) {
    Computer there;
    auto other = open_session(second_computer(there));
    ASSERT_TRUE(other && other->sync());
    // The stream is opened and its Connected event taken before the change is made, so the
    // announcement cannot come before anyone listens.
    EventStream events(other->connection().api_ptr());
    ASSERT_TRUE(events.next<RidezEvent::Connected>());

    // Given as 2, 1; the other computer's view below lists them as 1, 2.
    ASSERT_EQ(mine().set(*session, std::vector{nth(2), nth(1)}, true, std::nullopt),
              Change::Changed);
    mine().flush(*session);
    EXPECT_EQ(mine().state().revision, 1u);
    const auto seen = events.next<RidezEvent::Favorites>();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->seq, 1u);
    other->favorites().refresh(*other, seen->seq);
    EXPECT_EQ(ids_of(other->favorites()), (std::vector{nth(1), nth(2)}));
    EXPECT_EQ(on_server().second, record_of({nth(1), nth(2)}));
}

TEST_F(FavoritesStack, TwoComputersChangingAtOnceEndAtRevisionSixWithBothChanges) {
    Computer there;
    auto other = open_session(second_computer(there));
    ASSERT_TRUE(other && other->sync());
    put_on_server(record_of({nth(1), nth(2)}), 4);
    // No revision is higher than this one, so the refresh cannot count as already caught up; both
    // computers then start from revision 4.
    mine().refresh(*session, UINT64_MAX);
    other->favorites().refresh(*other, UINT64_MAX);
    ASSERT_EQ(mine().state().revision, 4u);
    ASSERT_EQ(other->favorites().state().revision, 4u);

    ASSERT_EQ(mine().set(*session, std::vector{nth(3)}, true, std::nullopt), Change::Changed);
    ASSERT_EQ(other->favorites().set(*other, std::vector{nth(4)}, true, std::nullopt),
              Change::Changed);
    ASSERT_EQ(other->favorites().set(*other, std::vector{nth(1)}, false, std::nullopt),
              Change::Changed);
    // The first flush stores {1, 2, 3} as revision 5. The other computer still builds on 4, so its
    // flush has to merge: adding 4 and removing 1 gives {2, 3, 4} as revision 6.
    mine().flush(*session);
    other->favorites().flush(*other);

    const auto [revision, record] = on_server();
    EXPECT_EQ(revision, 6u);
    EXPECT_EQ(record, record_of({nth(2), nth(3), nth(4)}));
    // This computer last sent revision 5 and learns of the other's changes only by fetching.
    mine().refresh(*session, revision);
    EXPECT_EQ(ids_of(mine()), (std::vector{nth(2), nth(3), nth(4)}));
    EXPECT_FALSE(mine().state().pending());
}

TEST_F(FavoritesStack, ForcedAnswersHoldChangesBackUntilTheyGoUp) {
    ASSERT_EQ(mine().set(*session, std::vector{nth(5)}, true, std::nullopt), Change::Changed);
    post("/test/favorites", json{{"username", "alice"},
                                 {"answers",
                                  {{{"status", 429}, {"body", {{"retryAfter", 0.2}}}},
                                   {{"status", 409}, {"code", "read_only"}}}}});
    // The due time is set somewhere inside the flush, so the clock is read on both sides of it to
    // bound the result.
    const auto before = session->api().clock().now_ms();
    mine().flush(*session);
    const auto after = session->api().clock().now_ms();
    EXPECT_EQ(mine().view().to_json()["waiting"], "rate");
    // 0.2 s asked: one whole second.
    const auto due = mine().due().value_or(0);
    // A missing due time reads as 0 and fails here.
    EXPECT_GE(due, before + 1'000);
    EXPECT_LE(due, after + 1'000);
    // This flush meets the second forced answer, 409 read_only, which leaves no time to try again
    // at; the change then waits for `resume`.
    mine().flush(*session);
    EXPECT_EQ(mine().due(), std::nullopt);
    // Still revision 0: neither forced answer let the record be stored.
    EXPECT_EQ(on_server().first, 0u);
    mine().resume(*session);
    mine().flush(*session);
    EXPECT_EQ(on_server().second, record_of({nth(5)}));
    EXPECT_TRUE(mine().view().to_json()["waiting"].is_null());
}

TEST_F(FavoritesStack, APendingChangeSurvivesARestartAndGoesUp) {
    ASSERT_EQ(mine().set(*session, std::vector{nth(6)}, true, std::nullopt), Change::Changed);
    // The change was never flushed, so the reopened session can only know it from what this
    // computer kept.
    session.reset();
    session = open_session(connection);
    ASSERT_TRUE(session);
    EXPECT_TRUE(mine().state().pending());
    mine().flush(*session);
    EXPECT_EQ(on_server(), (std::pair{std::uint64_t{1}, std::optional(record_of({nth(6)}))}));
}

TEST_F(FavoritesStack, AFavoriteTrashedThenDeletedForGoodLeavesAfterTheNextFlush) {
    auto made = session->create_folder(root, "Kept");
    ASSERT_TRUE(made);
    const core::Id kept = *made;
    // One id is a real folder and the other was never in the drive, to tell a deleted favorite
    // from an unknown one.
    ASSERT_EQ(mine().set(*session, std::vector{kept, nth(7)}, true, std::nullopt), Change::Changed);
    mine().flush(*session);
    ASSERT_EQ(on_server().first, 1u);

    ASSERT_TRUE(session->move_to_trash(kept));
    // The sync brings the move to the trash into the favorites' state; the id is still a favorite
    // at this point.
    ASSERT_TRUE(session->sync());
    EXPECT_TRUE(mine().state().trashed.contains(kept));
    // The helper's own ASSERTs only return from the helper, so the wrapper is what ends the test
    // when one fails.
    ASSERT_NO_FATAL_FAILURE(step_up());
    ASSERT_EQ(session->delete_forever(kept), true);
    ASSERT_TRUE(session->sync());
    // No `set` call removes the folder: the deletion seen by the sync is enough for this flush to
    // send revision 2 without it.
    mine().flush(*session);
    // The id never seen in the drive stays.
    EXPECT_EQ(on_server(), (std::pair{std::uint64_t{2}, std::optional(record_of({nth(7)}))}));
    EXPECT_TRUE(mine().state().trashed.empty());
}

TEST_F(FavoritesStack, AFavoriteRestoredFromTheTrashLeavesTheTrashSet) {
    auto made = session->create_folder(root, "Back");
    ASSERT_TRUE(made);
    const core::Id back = *made;
    ASSERT_EQ(mine().set(*session, std::vector{back}, true, std::nullopt), Change::Changed);
    ASSERT_TRUE(session->move_to_trash(back));
    ASSERT_TRUE(session->sync());
    // Checked first, so that the empty set at the end shows a removal and not a set that was never
    // filled.
    ASSERT_TRUE(mine().state().trashed.contains(back));
    ASSERT_TRUE(session->restore(back));
    ASSERT_TRUE(session->sync());
    EXPECT_TRUE(mine().state().trashed.empty());
    EXPECT_TRUE(mine().state().local.contains(back));
}

TEST_F(FavoritesStack, TheServerKeepsRecordsOfPossibleSizesUnderTheNextRevision) {
    struct Case {
        std::size_t size;
        std::uint64_t revision;
        int status;
    };
    // The cases share one server and run in order. Accepted sizes are a multiple of 4096 plus 40,
    // here with 1, 2 and 63 as the multiplier; 64 is refused. A refused record uses up no
    // revision, so 2 is still free after the 400, and 9 conflicts because 4 is next.
    const std::vector<Case> cases{
        {4'135, 1, 400},   {4'136, 1, 200},   {4'137, 2, 400}, {8'232, 2, 200},
        {258'088, 3, 200}, {262'184, 4, 400}, {4'136, 9, 409},
    };
    for (const auto& c : cases) {
        // Filler instead of a sealed record: the server accepts it, so the outcome turns on size
        // and revision alone.
        const core::Bytes sealed(c.size, 0x5a);
        auto reply = session->api().exchange_json(
            "PUT", "/v1/favorites",
            json{{"revision", c.revision}, {"sealed", core::prim::base64url(sealed)}}, 1);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << c.size << " " << c.revision;
        // The conflict answer carries the stored record, here the 258,088 bytes of revision 3.
        // Unpadded base64 takes four characters for three bytes, rounded up: 344,118.
        if (c.status == 409) {
            const auto body = json::parse(reply->body.begin(), reply->body.end());
            EXPECT_EQ(body.at("error"), "changed");
            EXPECT_EQ(body.at("revision"), 3);
            EXPECT_EQ(body.at("sealed").get<std::string>().size(), (258'088u * 4 + 2) / 3);
        }
    }
}

}  // namespace integration::favorites_unit
