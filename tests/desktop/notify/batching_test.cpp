/*
 * Checks how single changes in a share are gathered into batches and when each batch is sent as a
 * notice. Items go in through sender::add, which joins them to the batch of their share and kind
 * or draws an id for a new one; take_due closes the batches whose time has come and returns their
 * notices. Time is a plain number passed to each call, so hours pass without waiting. A batch that
 * gets more items after it was sent goes out again under the same id with a higher sequence
 * number. The last test goes through Notifications instead of a bare Batches.
 */
#include "notify/batching.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "notify/notifications.hpp"
#include "notify/sending.hpp"

namespace ridez_desktop::notify::batching_test_unit {
namespace {

namespace core = kovra_ridez_core;
using sender::Batches;
using sender::Change;
using sender::ItemClass;
using sender::Target;

// The start time for the tests, in milliseconds like all times here.
constexpr std::uint64_t t = 1'700'000'000'000;

// Fills the whole id with one byte, so ids are equal exactly when their numbers are. The targets
// use numbers below 10 and the batches start at 101, so the two cannot be confused.
core::Id id(std::uint8_t n) {
    core::Id out{};
    out.fill(n);
    return out;
}

// By position: share 2, no family, space kind 2, the space's name, the folder below the root with
// its id and name, and last the folder the item went into.
Target trip() {
    return Target{id(2), std::nullopt, 2, "Trip", std::pair{id(4), std::string("Day 1")}, id(5)};
}

// Batch ids drawn in turn: 101, 102, ...
struct Ids {
    std::uint8_t next = 101;
    std::optional<core::Id> operator()() { return id(next++); }
};

// The defaults let a test write {t} for a photo added to trip() at that time.
struct Item {
    std::uint64_t at;
    ItemClass item = ItemClass::Photo;
    Change change = Change::Added;
    Target target = trip();
    std::string name = "a.jpg";
};

// What the sender would send, taken at each due time as it comes, from the
// first item until `until`.
struct Sent {
    // The simulated time at which the notice was taken, not the time of an item.
    std::uint64_t at;
    sender::Due due;
};
// The items must not be empty and must be in order of time, because the clock starts at the first
// one and next only moves forward. The batches belong to the caller, who can look at what is left
// in them.
std::vector<Sent> run(const std::vector<Item>& items, std::uint64_t until, Batches& batches) {
    Ids ids;
    std::vector<Sent> sent;
    std::size_t next = 0;
    std::uint64_t now = items.front().at;
    while (now <= until) {
        // Items go in before anything is taken, so one that arrives exactly at a due time is still
        // counted in that notice.
        while (next < items.size() && items[next].at <= now) {
            const Item& i = items[next++];
            // std::ref passes the counter itself; a copy would give 101 for each new batch.
            EXPECT_TRUE(sender::add(batches, i.at, i.target, i.item, i.name, i.change, std::ref(ids)));
        }
        for (auto& d : sender::take_due(batches, now, "bob")) sent.push_back({now, std::move(d)});
        const auto due = sender::next_due(batches);
        std::uint64_t then = until + 1;
        // Jumps to the next due time or item, whichever is first, and past the end if there is
        // neither. With items at 0, 2 and 5 s the stops are 0, 2, 5 and 25 s. The now + 1 keeps
        // the loop moving if a due time is not later than now.
        if (due) then = std::min(then, std::max(*due, now + 1));
        if (next < items.size()) then = std::min(then, items[next].at);
        now = then;
    }
    return sent;
}

TEST(NotifyBatching, PhotosSecondsApartGoOutTogetherAfterTheQuietTime) {
    Batches batches;
    const auto sent = run({{t}, {t + 2'000}, {t + 5'000}}, t + 3'600'000, batches);
    ASSERT_EQ(sent.size(), 1u);
    // Each item restarts a quiet time of 20 s, so the notice is due 20 s after the last photo at 5
    // s.
    EXPECT_EQ(sent[0].at, t + 25'000);
    const auto& body = sent[0].due.body;
    EXPECT_EQ(sent[0].due.seq, 1u);
    EXPECT_EQ(sent[0].due.batch, id(101));
    EXPECT_EQ(sent[0].due.share, id(2));
    EXPECT_EQ(body.kind, core::notify::NoticeKind::Added);
    EXPECT_EQ(body.photos, 3u);
    // With more than one item there is no single name to give, only counts.
    EXPECT_EQ(body.item_name, std::nullopt);
    EXPECT_EQ(body.sub_name, "Day 1");
    EXPECT_EQ(body.folder, id(5));
    EXPECT_EQ(body.space_name, "Trip");
    EXPECT_EQ(body.space_kind, 2);
    EXPECT_EQ(body.sender_name, "bob");
}

TEST(NotifyBatching, ABusyShareSendsRevisionsOfOneBatch) {
    std::vector<Item> items;
    // Thirty items, one every 10 s from 0 to 290 s. The 20 s of quiet never pass between two of
    // them, so the first notice has to come from the other limit, 120 s after the first item.
    for (std::uint64_t s = 0; s < 300; s += 10) items.push_back({t + s * 1'000});
    Batches batches;
    const auto sent = run(items, t + 3'600'000, batches);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].at, t + 120'000);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].due.batch, id(101));
        EXPECT_EQ(sent[i].due.seq, i + 1);
    }
    // Each revision carries the totals so far; the last one all 30.
    EXPECT_EQ(sent[0].due.body.photos, 13u);
    // Totals are never reset between revisions, so a receiver that saw only the last one still has
    // the full count.
    EXPECT_EQ(sent.back().due.body.photos, 30u);
    // The last item at t + 290 s: the last revision 20 s after it.
    EXPECT_EQ(sent.back().at, t + 310'000);
}

TEST(NotifyBatching, TheJoinWindowEndsTenMinutesAfterTheLatestItem) {
    const struct {
        const char* name;
        std::uint64_t gap;
        bool joins;
    } cases[] = {
        {"exactly 10 min", 600'000, true},
        {"10 min + 1 ms", 600'001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Batches batches;
        const auto sent = run({{t}, {t + c.gap}}, t + c.gap + 3'600'000, batches);
        ASSERT_EQ(sent.size(), 2u);
        // The first photo goes out alone at 20 s in both cases. A second one exactly 600'000 ms
        // after it still joins: same id, sequence number 2, two photos. One millisecond later it
        // starts batch 102, with number 1 and one photo.
        EXPECT_EQ(sent[1].due.batch, c.joins ? id(101) : id(102));
        EXPECT_EQ(sent[1].due.seq, c.joins ? 2u : 1u);
        EXPECT_EQ(sent[1].due.body.photos, c.joins ? 2u : 1u);
    }
    // The late item replaced the old batch of that share and kind.
    Batches batches;
    Ids ids;
    ASSERT_TRUE(sender::add(batches, t, trip(), ItemClass::Photo, "a", Change::Added, std::ref(ids)));
    ASSERT_TRUE(sender::add(batches, t + 600'001, trip(), ItemClass::Photo, "b", Change::Added,
                            std::ref(ids)));
    ASSERT_EQ(batches.list.size(), 1u);
    EXPECT_EQ(batches.list[0].id, id(102));
    EXPECT_EQ(batches.list[0].item, "b");
}

TEST(NotifyBatching, BodiesOfBatches) {
    // Each target below differs from trip() in one respect, apart from root, which has neither a
    // sub nor a folder. All keep share 2, so their items still land in one batch.
    Target other_sub = trip();
    other_sub.sub = std::pair{id(6), std::string("Day 2")};
    Target other_folder = trip();
    other_folder.folder = id(7);
    Target root = trip();
    root.sub.reset();
    root.folder.reset();
    Target odd_kind = trip();
    odd_kind.space_kind = 7;
    Target family = trip();
    family.family = id(9);
    Target unnamed = trip();
    unnamed.space_name = "";
    // The place is given only if all items of the batch share it. If either the sub or the folder
    // differs, both are left out, even the one that was the same, as with other_folder.
    const struct {
        const char* name;
        std::vector<Item> items;
        std::string user = "bob";
        std::function<void(const core::notify::NoticeBody&)> check;
    } cases[] = {
        {"one photo names it",
         {{t, ItemClass::Photo, Change::Added, trip(), "beach.jpg"}},
         "bob",
         [](const auto& b) {
             EXPECT_EQ(b.photos, 1u);
             EXPECT_EQ(b.item_name, "beach.jpg");
         }},
        {"one folder names it",
         {{t, ItemClass::Folder, Change::Added, trip(), "Day 3"}},
         "bob",
         [](const auto& b) {
             EXPECT_EQ(b.folders, 1u);
             EXPECT_EQ(b.item_name, "Day 3");
         }},
        {"each class counted, no name",
         {{t, ItemClass::Photo}, {t, ItemClass::Video}, {t, ItemClass::File}, {t, ItemClass::Folder}},
         "bob",
         [](const auto& b) {
             EXPECT_EQ(std::tuple(b.photos, b.videos, b.files, b.folders), std::tuple(1u, 1u, 1u, 1u));
             EXPECT_EQ(b.item_name, std::nullopt);
         }},
        {"another folder below the root: mixed",
         {{t}, {t + 1, ItemClass::Photo, Change::Added, other_sub}},
         "bob",
         [](const auto& b) {
             EXPECT_EQ(b.sub_name, std::nullopt);
             EXPECT_EQ(b.folder, std::nullopt);
         }},
        {"another folder: mixed",
         {{t}, {t + 1, ItemClass::Photo, Change::Added, other_folder}},
         "bob",
         [](const auto& b) {
             EXPECT_EQ(b.sub_name, std::nullopt);
             EXPECT_EQ(b.folder, std::nullopt);
         }},
        {"the root, then a folder: mixed",
         {{t, ItemClass::Photo, Change::Added, root}, {t + 1}},
         "bob",
         [](const auto& b) {
             EXPECT_EQ(b.sub_name, std::nullopt);
             EXPECT_EQ(b.folder, std::nullopt);
         }},
        {"the same place twice",
         {{t}, {t + 1}},
         "bob",
         [](const auto& b) {
             EXPECT_EQ(b.sub_name, "Day 1");
             EXPECT_EQ(b.folder, id(5));
         }},
        {"space kind 7 is not told", {{t, ItemClass::Photo, Change::Added, odd_kind}}, "bob",
         [](const auto& b) { EXPECT_EQ(b.space_kind, 0); }},
        {"a family space", {{t, ItemClass::Photo, Change::Added, family}}, "bob",
         [](const auto& b) { EXPECT_EQ(b.family, id(9)); }},
        {"a space without a name, no a", {{t, ItemClass::Photo, Change::Added, unnamed}}, "bob",
         [](const auto& b) { EXPECT_EQ(b.space_name, std::nullopt); }},
        {"no user name, no g", {{t}}, "",
         [](const auto& b) { EXPECT_EQ(b.sender_name, std::nullopt); }},
        {"updated", {{t, ItemClass::File, Change::Updated}}, "bob",
         [](const auto& b) { EXPECT_EQ(b.kind, core::notify::NoticeKind::Updated); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Batches batches;
        Ids ids;
        for (const auto& i : c.items)
            ASSERT_TRUE(sender::add(batches, i.at, i.target, i.item, i.name, i.change, std::ref(ids)));
        // Different folders within a share do not split a batch; only the share and the kind of
        // change do.
        ASSERT_EQ(batches.list.size(), 1u);
        const auto body = sender::body(batches.list[0], c.user);
        EXPECT_EQ(body.share, id(2));
        // These three fields have no meaning for a batch of items and stay empty in each case.
        EXPECT_EQ(body.until_ms, std::nullopt);
        EXPECT_EQ(body.percent, std::nullopt);
        EXPECT_EQ(body.member, std::nullopt);
        c.check(body);
        // What goes out must encode.
        EXPECT_TRUE(body.encode());
    }
}

// The same share and nearly the same time, but the two kinds of change keep their own quiet times:
// the update at 15 s does not push the addition's due time from 20 s to 35 s.
TEST(NotifyBatching, AddedAndUpdatedAreSeparateBatches) {
    Batches batches;
    Ids ids;
    ASSERT_TRUE(sender::add(batches, t, trip(), ItemClass::File, "a", Change::Added, std::ref(ids)));
    ASSERT_TRUE(
        sender::add(batches, t + 15'000, trip(), ItemClass::File, "b", Change::Updated, std::ref(ids)));
    ASSERT_EQ(batches.list.size(), 2u);
    EXPECT_EQ(batches.list[0].kind, 1u);
    EXPECT_EQ(batches.list[1].kind, 2u);
    EXPECT_EQ(sender::due_ms(batches.list[0]), t + 20'000);
    EXPECT_EQ(sender::due_ms(batches.list[1]), t + 35'000);
    EXPECT_EQ(sender::next_due(batches), t + 20'000);
    // Takes only what is due at this time; the batch of updates stays open for its own.
    const auto first = sender::take_due(batches, t + 20'000, "bob");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].body.kind, core::notify::NoticeKind::Added);
    EXPECT_EQ(sender::next_due(batches), t + 35'000);
}

TEST(NotifyBatching, PruningAndTheLastSequenceNumber) {
    // Still open a day after its first item: dropped unsent.
    {
        Batches batches;
        Ids ids;
        ASSERT_TRUE(sender::add(batches, t, trip(), ItemClass::Photo, "a", Change::Added, std::ref(ids)));
        // The batch has long been due, but the age check comes first and an age of exactly one day
        // already counts as too old.
        EXPECT_TRUE(sender::take_due(batches, t + 86'400'000, "bob").empty());
        EXPECT_TRUE(batches.list.empty());
        ASSERT_TRUE(sender::add(batches, t + 86'400'000, trip(), ItemClass::Photo, "b",
                                Change::Added, std::ref(ids)));
        // A new id shows that the dropped batch was not picked up again.
        EXPECT_EQ(batches.list[0].id, id(102));
    }
    // Closed: kept 10 minutes after its latest item, then gone.
    {
        Batches batches;
        Ids ids;
        ASSERT_TRUE(sender::add(batches, t, trip(), ItemClass::Photo, "a", Change::Added, std::ref(ids)));
        ASSERT_EQ(sender::take_due(batches, t + 20'000, "bob").size(), 1u);
        // A sent batch is kept for as long as another item could still join it, which is the same
        // 600'000 ms, end included, as the join window.
        sender::prune(batches, t + 600'000);
        EXPECT_EQ(batches.list.size(), 1u);
        // Once taken, a batch is closed and has no due time until a new item opens it again.
        EXPECT_EQ(sender::next_due(batches), std::nullopt);
        sender::prune(batches, t + 600'001);
        EXPECT_TRUE(batches.list.empty());
    }
    // A batch at the highest sequence number stays open and is not taken.
    {
        Batches batches;
        Ids ids;
        ASSERT_TRUE(sender::add(batches, t, trip(), ItemClass::Photo, "a", Change::Added, std::ref(ids)));
        // One below the highest number, so the next take uses up the last one.
        batches.list[0].seq = sender::max_seq - 1;
        ASSERT_EQ(sender::take_due(batches, t + 20'000, "bob").size(), 1u);
        ASSERT_TRUE(sender::add(batches, t + 30'000, trip(), ItemClass::Photo, "b", Change::Added,
                                std::ref(ids)));
        // The item at 30 s joined and reopened the batch, and its 20 s of quiet end exactly here.
        // It is still not taken, because no higher number is left to mark another revision.
        EXPECT_TRUE(sender::take_due(batches, t + 50'000, "bob").empty());
        EXPECT_TRUE(batches.list[0].open());
        EXPECT_EQ(batches.list[0].seq, sender::max_seq);
    }
}

TEST(NotifyBatching, NoIdDropsTheItem) {
    Batches batches;
    Ids ids;
    ASSERT_TRUE(sender::add(batches, t, trip(), ItemClass::Photo, "a", Change::Added, std::ref(ids)));
    // Stands for a source that fails to draw an id. Without one no batch can be started, so add
    // returns false, and the expired batch is not brought back in its place.
    const auto none = [] { return std::optional<core::Id>{}; };
    // Too late to join: the old batch goes, and nothing takes the item.
    EXPECT_FALSE(
        sender::add(batches, t + 600'001, trip(), ItemClass::Photo, "b", Change::Added, none));
    EXPECT_TRUE(batches.list.empty());
}

// Through the service: the batches are kept, and the sender is woken.
TEST(NotifyBatching, TheServiceKeepsBatchesAndWakesTheSender) {
    auto notices = Notifications::open("/nonexistent-notify-test", "acc", std::nullopt, id(1));
    EXPECT_EQ(next_due(notices), std::nullopt);
    // Whoever waits for work can tell from the epoch that something changed. It must differ after
    // an item is added; by how much does not matter.
    const auto seen = notices.wake().epoch();
    added(notices, t, trip(), ItemClass::Photo, "a.jpg", Change::Added);
    EXPECT_NE(notices.wake().epoch(), seen);
    // The unqualified added and next_due work on the service, while sender::add and
    // sender::next_due work on a bare Batches.
    EXPECT_EQ(next_due(notices), t + 20'000);
    added(notices, t + 5'000, trip(), ItemClass::Video, "b.mov", Change::Added);
    const auto kept = notices.kept();
    // The video joined the photo's batch, since the class of an item does not separate batches,
    // and moved the due time from 20 s to 25 s.
    ASSERT_EQ(kept.batches.list.size(), 1u);
    EXPECT_EQ(kept.batches.list[0].photos, 1u);
    EXPECT_EQ(kept.batches.list[0].videos, 1u);
    EXPECT_EQ(next_due(notices), t + 25'000);
}

}  // namespace
}  // namespace ridez_desktop::notify::batching_test_unit
