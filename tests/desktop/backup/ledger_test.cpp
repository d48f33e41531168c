/*
 * Builds small backup ledgers, drives them through scans, failures, settling, retries and writing,
 * and checks what they then hold and answer. Helpers make scan results and ledgers in chosen
 * states, and a test changes an entry through put or the ledger's own calls, so that what the
 * ledger keeps beside its entries stays in step. The earlier tests compare with literal values.
 * The later ones compare with plain walks over the entries, with a fresh ledger of the same
 * entries, or with one whole sync. Each test builds its own ledgers, so their order does not
 * matter.
 */
#include "backup/ledger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "cbor.hpp"

namespace ledger_test_unit {

namespace ledger = ridez_desktop::backup::ledger;
namespace core = kovra_ridez_core;
using core::cbor::Value;
using ledger::Entry;
using ledger::Ledger;
using ledger::Seen;
using ledger::State;

// The default size and stamp matter: calling this twice with the same key gives a source that
// counts as unchanged, while another size or stamp makes it a changed one. A test that wants a
// changed source passes one of these on purpose.
Seen seen(std::string key, std::uint64_t size = 10, std::int64_t stamp = 1000, std::int64_t taken = 0) {
    Seen s;
    // The name has to be cut out before the key is moved away on the next line. A key without a
    // slash becomes its own name, because rfind then gives npos and npos + 1 wraps to 0.
    s.name = key.substr(key.rfind('/') + 1);
    s.key = std::move(key);
    s.size = size;
    s.stamp = stamp;
    s.taken_ms = taken;
    return s;
}

ridez_desktop::upload::photo::PhotoFacts camera(std::string name) {
    ridez_desktop::upload::photo::PhotoFacts f;
    f.camera = std::move(name);
    return f;
}

// The order is done, total, failed, waiting. Total covers the other three together, so counts(2,
// 4, 1, 1) reads as two done, one failed and one waiting out of four.
ledger::Counts counts(std::uint64_t done, std::uint64_t total, std::uint64_t failed, std::uint64_t waiting) {
    ledger::Counts c;
    c.done = done;
    c.total = total;
    c.failed = failed;
    c.waiting = waiting;
    return c;
}

ledger::Id node_of(std::uint8_t b) {
    ledger::Id id{};
    id.fill(b);
    return id;
}

// The keys come out in the order the entries are walked, so tests that compare this with a literal
// list also check key order.
std::vector<std::string> keys_of(const Ledger& l) {
    std::vector<std::string> out;
    for (const auto& [k, e] : l.entries) out.push_back(k);
    return out;
}

// Changes an entry as a test needs it, through the ledger.
void edit(Ledger& l, const std::string& key, const std::function<void(Entry&)>& change) {
    // The entry is copied, changed and put back rather than changed in place, so the ledger sees
    // the change and can update its counts and queue. A key that is not there throws from at and
    // fails the test.
    Entry e = l.entries.at(key);
    change(e);
    l.put(std::move(e));
}

// Changes the state alone: attempts, error and retry_at stay as they were, unlike with failed or
// settle. An entry set to Failed this way still has 0 attempts and no error.
void set_state(Ledger& l, const std::string& key, State state) {
    edit(l, key, [&](Entry& e) { e.state = state; });
}

// Three items, their states set after a first merge.
Ledger with(std::initializer_list<std::pair<std::string, State>> items) {
    Ledger l;
    std::vector<Seen> all;
    for (const auto& [key, state] : items) all.push_back(seen(key));
    // Every key begins with the empty prefix, so one sync takes items of several sources at once
    // and regards them all as its own.
    l.sync("", all);
    for (const auto& [key, state] : items) set_state(l, key, state);
    return l;
}

TEST(LedgerSyncTest, ANewItemIsQueuedAndASecondScanChangesOnlyItsSideFacts) {
    Ledger l;
    EXPECT_EQ(l.sync("folder:/a/", {seen("folder:/a/x.jpg")}), 1u);
    // This reference is read again after two more syncs and a put, so the checks below also rely
    // on the entry being updated in place and not erased and inserted anew.
    const auto& e = l.entries.at("folder:/a/x.jpg");
    EXPECT_EQ(e.state, State::Queued);
    EXPECT_EQ(e.attempts, 0u);
    EXPECT_FALSE(e.node);
    EXPECT_EQ(e.name, "x.jpg");

    // Size and stamp are the same as before, so the source counts as unchanged although its name
    // and taken time differ. Those two are ignored, while albums, content id and facts are taken
    // over without the item being counted as changed.
    auto again = seen("folder:/a/x.jpg", 10, 1000, 555);
    again.name = "other.jpg";
    again.albums = {"folder:sub"};
    again.content_id = "C1";
    again.facts = camera("Cam");
    EXPECT_EQ(l.sync("folder:/a/", {again}), 0u);
    EXPECT_EQ(e.name, "x.jpg");
    EXPECT_EQ(e.taken_ms, 0);
    EXPECT_EQ(e.albums, again.albums);
    EXPECT_EQ(e.content_id, "C1");
    EXPECT_EQ(e.facts, again.facts);  // queued: the new facts

    // Done with facts: they stay; a scan without a content id keeps the old one.
    set_state(l, "folder:/a/x.jpg", State::Done);
    // This scan brings neither albums nor a content id. The albums are replaced by the empty list,
    // but the missing content id does not wipe the known one.
    auto third = seen("folder:/a/x.jpg");
    third.facts = camera("Other");
    EXPECT_EQ(l.sync("folder:/a/", {third}), 0u);
    EXPECT_EQ(e.facts->camera, "Cam");
    EXPECT_EQ(e.content_id, "C1");
    EXPECT_TRUE(e.albums.empty());
}

TEST(LedgerSyncTest, AChangedSourceGoesBackToTheQueueKeepingANamedNode) {
    Ledger l;
    l.sync("folder:/a/", {seen("folder:/a/x.jpg"), seen("folder:/a/y.jpg")});
    edit(l, "folder:/a/x.jpg", [](Entry& done) {
        done.state = State::Done;
        done.node = node_of(4);
        done.attempts = 3;
        done.error = "old";
        done.retry_at = 77;
    });
    const auto& done = l.entries.at("folder:/a/x.jpg");

    // Both size and stamp differ here, while y below differs in its stamp alone, by 1. Either is
    // enough to count as changed, hence the result of 2.
    auto grown = seen("folder:/a/x.jpg", 11, 2000, 900);
    grown.name = "renamed.jpg";
    grown.albums = {"folder:b"};
    grown.content_id = "C";
    grown.facts = camera("New");
    grown.facts->width = 3;
    auto y = seen("folder:/a/y.jpg", 10, 1001);
    y.name = "new-y.jpg";
    EXPECT_EQ(l.sync("folder:/a/", {grown, y}), 2u);

    EXPECT_EQ(done.state, State::Queued);
    EXPECT_EQ(done.attempts, 0u);
    EXPECT_EQ(done.retry_at, 0u);
    EXPECT_FALSE(done.error);
    // The node outlives the return to the queue, and the old name stays with it: the new name in
    // the scan is ignored for an entry that has a node. Attempts, error and retry time start over.
    EXPECT_EQ(done.node, node_of(4));
    EXPECT_EQ(done.name, "x.jpg");
    EXPECT_EQ(done.size, 11u);
    EXPECT_EQ(done.stamp, 2000);
    EXPECT_EQ(done.taken_ms, 900);
    EXPECT_EQ(done.albums, grown.albums);
    EXPECT_EQ(done.content_id, "C");
    EXPECT_EQ(done.facts, grown.facts);
    EXPECT_EQ(l.entries.at("folder:/a/y.jpg").name, "new-y.jpg");  // no node: the new name
}

TEST(LedgerSyncTest, VanishedItemsGoUnlessInTheDriveOrOfAnotherSource) {
    auto l = with({{"apple:F:photo", State::Failed},
                   {"apple:D:photo", State::Done},
                   {"apple:P:photo", State::Duplicate},
                   {"apple:Q:photo", State::Queued},
                   {"folder:/a/q.jpg", State::Queued},
                   {"folder:/a/f.jpg", State::Failed}});
    // The scan of this source found nothing. Its failed and queued entries go, its done and
    // duplicate ones stay, and the folder entries stay because they do not begin with the prefix.
    // Removals are not part of the returned count, so it is 0.
    EXPECT_EQ(l.sync("apple:", {}), 0u);
    EXPECT_EQ(keys_of(l), (std::vector<std::string>{"apple:D:photo", "apple:P:photo", "folder:/a/f.jpg",
                                                    "folder:/a/q.jpg"}));
    // Found again unchanged: not queued again.
    EXPECT_EQ(l.sync("apple:", {seen("apple:D:photo")}), 0u);
    EXPECT_EQ(l.entries.at("apple:D:photo").state, State::Done);
}

// Settled entries first in key order, then waiting ones found again and gone.
TEST(LedgerSyncTest, OnlyVanishedWaitingItemsGoAmongFoundAndSettledOnes) {
    auto l = with({{"folder:/a/1.jpg", State::Done},
                   {"folder:/a/2.jpg", State::Queued},
                   {"folder:/a/3.jpg", State::Failed},
                   {"folder:/a/4.jpg", State::Queued},
                   {"folder:/a/5.jpg", State::Duplicate}});
    // Item 2 is queued and missing from the scan, so it goes. Item 3 is found unchanged and keeps
    // its entry without being queued again, so the result is 0. Items 1 and 5 are missing too but
    // settled, so they stay.
    EXPECT_EQ(l.sync("folder:/a/", {seen("folder:/a/3.jpg"), seen("folder:/a/4.jpg")}), 0u);
    EXPECT_EQ(keys_of(l), (std::vector<std::string>{"folder:/a/1.jpg", "folder:/a/3.jpg", "folder:/a/4.jpg",
                                                    "folder:/a/5.jpg"}));
}

TEST(LedgerNextTest, NewestTakenFirstEqualTimesBySmallestKey) {
    Ledger l;
    // The last argument is the taken time: c and a tie at 300, b has 100 and d has 999. The item d
    // would come first by time but is put off until 5000, so it must stay out of the answers
    // before then.
    l.sync("", {seen("b", 1, 1, 100), seen("c", 1, 1, 300), seen("a", 1, 1, 300), seen("d", 1, 1, 999)});
    l.later("d", 5000);
    EXPECT_EQ(l.next(0, {})->key, "a");
    EXPECT_EQ(l.next(0, {"a"})->key, "c");
    EXPECT_EQ(l.next(0, {"a", "c"})->key, "b");
    EXPECT_FALSE(l.next(4999, {"a", "b", "c"}));
    // An item is due from the very moment of its retry time: at 4999 there was nothing left to
    // take, at 5000 d is there and its time of 999 puts it ahead of the others.
    EXPECT_EQ(l.next(5000, {})->key, "d");
    set_state(l, "d", State::Done);
    EXPECT_EQ(l.next(9999, {"a", "b", "c"}), std::nullopt);
}

// An item of a source no longer chosen is not taken, whatever its time.
TEST(LedgerNextTest, OnlyItemsOfTheSourcesAskedForAreTaken) {
    Ledger l;
    l.sync("", {seen("apple:A:photo", 1, 1, 900), seen("folder:/a/x.jpg", 1, 1, 500),
                seen("folder:/ab/y.jpg", 1, 1, 700)});
    // No list at all means no limit, while an empty list means no source and so no item. The two
    // folder sources differ by one letter before the slash: folder:/a/ must not take in
    // folder:/ab/y.jpg, although that item is newer.
    const struct {
        std::optional<std::vector<std::string>> sources;
        std::optional<std::string> next;
    } cases[] = {
        {std::nullopt, "apple:A:photo"},
        {std::vector<std::string>{"folder:/a/", "folder:/ab/"}, "folder:/ab/y.jpg"},
        {std::vector<std::string>{"folder:/a/"}, "folder:/a/x.jpg"},
        {std::vector<std::string>{"apple:"}, "apple:A:photo"},
        {std::vector<std::string>{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = l.next(0, {}, c.sources);
        EXPECT_EQ(got ? std::optional(got->key) : std::nullopt, c.next);
    }
    // The skip list and the sources hold together. The one item of this source is skipped, and
    // items of other sources do not step in for it.
    EXPECT_FALSE(l.next(0, {"folder:/a/x.jpg"}, std::vector<std::string>{"folder:/a/"}));
}

TEST(LedgerNextTest, NextRetryIsTheEarliestQueuedTime) {
    Ledger l;
    EXPECT_FALSE(l.next_retry());
    l.sync("", {seen("a"), seen("b")});
    l.later("a", 700);
    l.later("b", 300);
    // The earliest time belongs to b with 300. Once b has failed it no longer waits, so the answer
    // moves on to 700 from a. With no queued entry left there is no answer at all, which differs
    // from 0, the answer for an item due at once.
    EXPECT_EQ(l.next_retry(), 300u);
    set_state(l, "b", State::Failed);
    EXPECT_EQ(l.next_retry(), 700u);
    l.later("a", 0);
    EXPECT_EQ(l.next_retry(), 0u);
    set_state(l, "a", State::Done);
    EXPECT_FALSE(l.next_retry());
}

TEST(LedgerFailedTest, FourRetriesThenFailedAPermanentOneAtOnce) {
    Ledger l;
    l.sync("", {seen("a"), seen("b")});
    const std::uint64_t now = 1'000'000;
    // Failure number i + 1 puts the item off by waits[i] from the time given, so the first one at
    // 1'000'000 gives 1'030'000. There are four waits, and the fifth failure finds none left and
    // ends in Failed.
    const std::uint64_t waits[] = {30'000, 120'000, 600'000, 1'800'000};
    for (std::uint32_t i = 0; i < 4; ++i) {
        l.failed("a", "e" + std::to_string(i), now, false);
        const auto& e = l.entries.at("a");
        EXPECT_EQ(e.state, State::Queued) << i;
        EXPECT_EQ(e.attempts, i + 1);
        EXPECT_EQ(e.retry_at, now + waits[i]);
        EXPECT_EQ(e.error, "e" + std::to_string(i));
    }
    // The time passed here is 5 later than before, so a retry time worked out anew would show. It
    // keeps the value of the fourth failure, as a failed entry is not waiting for a time.
    l.failed("a", "last", now + 5, false);
    EXPECT_EQ(l.entries.at("a").state, State::Failed);
    EXPECT_EQ(l.entries.at("a").attempts, 5u);
    EXPECT_EQ(l.entries.at("a").retry_at, now + 1'800'000);  // left as it was

    l.failed("b", "gone", now, true);
    EXPECT_EQ(l.entries.at("b").state, State::Failed);
    EXPECT_EQ(l.entries.at("b").attempts, 1u);
    EXPECT_EQ(l.entries.at("b").retry_at, 0u);

    // A key the ledger does not know must change nothing. An upload can finish after a scan has
    // dropped its entry, and its result must then not create one.
    const auto before = l;
    l.failed("nope", "x", now, false);
    l.later("nope", 5);
    l.settle("nope", State::Done, node_of(1));
    EXPECT_EQ(l, before);
}

TEST(LedgerSettleTest, SettleClearsTheFailureAndKeepsANodeWhenNoneIsGiven) {
    Ledger l;
    l.sync("", {seen("a")});
    // The failure comes first so that there is an error, an attempt and a retry time for settle to
    // clear. On a new entry those checks would pass without settle doing anything.
    l.failed("a", "x", 10, false);
    l.settle("a", State::Done, node_of(2));
    const auto& e = l.entries.at("a");
    EXPECT_EQ(e.state, State::Done);
    EXPECT_EQ(e.node, node_of(2));
    EXPECT_FALSE(e.error);
    EXPECT_EQ(e.attempts, 0u);
    EXPECT_EQ(e.retry_at, 0u);
    // Settling again without a node still changes the state, but the node already known stays.
    l.settle("a", State::Duplicate, std::nullopt);
    EXPECT_EQ(e.state, State::Duplicate);
    EXPECT_EQ(e.node, node_of(2));
}

TEST(LedgerRetryTest, PutsBackAllListedOrNone) {
    struct Case {
        std::optional<std::vector<std::string>> keys;
        std::size_t back;
        std::vector<std::string> queued;
    };
    // No list puts back both failed entries. In the second case f2 counts, d is done and absent
    // has no entry, so one goes back and f1 stays failed. An empty list puts back none, so it must
    // not be taken for no list.
    const std::vector<Case> cases{
        {std::nullopt, 2, {"f1", "f2", "q"}},
        {std::vector<std::string>{"f2", "d", "absent"}, 1, {"f2", "q"}},
        {std::vector<std::string>{}, 0, {"q"}},
    };
    for (const auto& c : cases) {
        auto l = with({{"f1", State::Failed}, {"f2", State::Failed}, {"d", State::Done}, {"q", State::Queued}});
        // Gives f2 an error and one attempt, so the checks below show that retry clears them. The
        // entry q was queued before, so it appears among the queued ones but not in the count that
        // retry returns.
        l.failed("f2", "x", 5, true);
        EXPECT_EQ(l.retry(c.keys), c.back);
        std::vector<std::string> queued;
        for (const auto& [k, e] : l.entries)
            if (e.state == State::Queued) {
                queued.push_back(k);
                EXPECT_EQ(e.attempts, 0u);
                EXPECT_FALSE(e.error);
            }
        EXPECT_EQ(queued, c.queued);
    }
}

TEST(LedgerSourcesTest, KeepSourcesDropsOnlyWaitingAndFailedOfOtherSources) {
    const auto base = with({{"apple:X:photo", State::Queued},
                            {"apple:Y:photo", State::Done},
                            {"folder:/a/q.jpg", State::Queued},
                            {"folder:/a/f.jpg", State::Failed},
                            {"folder:/b/d.jpg", State::Duplicate},
                            {"folder:/b/f.jpg", State::Failed}});
    struct Case {
        std::vector<std::string> prefixes;
        std::vector<std::string> left;
    };
    // Without prefixes no source is kept, so the queued and failed entries all go while the done
    // and duplicate ones stay. Settled entries stay in the other cases too, whether or not a
    // prefix covers them.
    const std::vector<Case> cases{
        {{}, {"apple:Y:photo", "folder:/b/d.jpg"}},
        {{"folder:/a/"}, {"apple:Y:photo", "folder:/a/f.jpg", "folder:/a/q.jpg", "folder:/b/d.jpg"}},
        {{"apple:", "folder:/b/"},
         {"apple:X:photo", "apple:Y:photo", "folder:/b/d.jpg", "folder:/b/f.jpg"}},
    };
    for (const auto& c : cases) {
        auto l = base;
        EXPECT_EQ(l.keep_sources(c.prefixes), std::nullopt);
        EXPECT_EQ(keys_of(l), c.left);
        // The same a few entries at a time, each part going on where the
        // one before stopped.
        for (const std::size_t count : {1u, 2u, 4u}) {
            auto parted = base;
            std::size_t parts = 0;
            // The empty string sorts before every key, so the first part starts at the beginning.
            // Each call returns the key to go on from, or nothing at the end, and parts then holds
            // the number of calls made.
            for (std::optional<std::string> from = std::string(); from; ++parts)
                from = parted.keep_sources(c.prefixes, *from, count);
            EXPECT_EQ(keys_of(parted), c.left) << count;
            // Makes sure the work really was split. With six entries and one at a time there must
            // be more than 6 / 1 / 2 = 3 calls; with four at a time the bound is 0 and one call is
            // enough.
            EXPECT_GT(parts, base.entries.size() / count / 2) << count;
        }
    }
}

TEST(LedgerCountsTest, CountsEachEntryOnceOverItsPrefixes) {
    const auto l = with({{"folder:/a/x.jpg", State::Duplicate},
                         {"folder:/a/y.jpg", State::Failed},
                         {"folder:/a/z.jpg", State::Queued},
                         {"folder:/a/w.jpg", State::Done},
                         {"folder:/ab/x.jpg", State::Done}});
    struct Case {
        std::vector<std::string> prefixes;
        ledger::Counts counts;
    };
    // Under folder:/a/ the duplicate and the done entry both count as done, which gives 2 of 4.
    // The second prefix of the overlapping pair matches x.jpg again, but the entry is still
    // counted once. An empty list of prefixes counts nothing.
    const std::vector<Case> cases{
        {{}, {}},
        {{"folder:/a/"}, counts(2, 4, 1, 1)},
        {{"folder:/a/", "folder:/a/x"}, counts(2, 4, 1, 1)},
        {{"folder:/ab/"}, counts(1, 1, 0, 0)},
        {{"apple:"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(l.counts(c.prefixes), c.counts) << c.prefixes.size();
}

TEST(LedgerFailuresTest, NewestTakenFirstEqualTimesInKeyOrder) {
    Ledger l;
    // The entry d is the newest but does not fail, so it must not be listed. Entries a and c tie
    // at 100 and come in key order after b with 300.
    l.sync("", {seen("a", 1, 1, 100), seen("b", 1, 1, 300), seen("c", 1, 1, 100), seen("d", 1, 1, 900)});
    for (const char* k : {"a", "b", "c"}) l.failed(k, "x", 0, true);
    std::vector<std::string> order;
    for (const auto* e : l.failures()) order.push_back(e->key);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(LedgerLibraryTest, LibraryItemTakesOnlySlotWordsOfThatAsset) {
    Ledger l;
    // These keys are near misses. The asset X has the slots photo and pairedVideo. The word thumb
    // is no such slot, the empty one is none either, XY is another asset, and apple:X:Y:photo
    // belongs to the asset X:Y although it begins with apple:X: as well.
    l.sync("", {seen("apple:X:photo"), seen("apple:X:pairedVideo"), seen("apple:X:Y:photo"),
                seen("apple:X:thumb"), seen("apple:XY:photo"), seen("apple:X:")});
    std::vector<std::string> got;
    for (const auto* e : l.library_item("X")) got.push_back(e->key);
    EXPECT_EQ(got, (std::vector<std::string>{"apple:X:pairedVideo", "apple:X:photo"}));
    got.clear();
    for (const auto* e : l.library_item("X:Y")) got.push_back(e->key);
    EXPECT_EQ(got, (std::vector<std::string>{"apple:X:Y:photo"}));

    l.album_names["apple:album:1"] = "Trips";
    EXPECT_EQ(l.album_name("apple:album:1"), "Trips");
    EXPECT_FALSE(l.album_name("apple:album:2"));
}

// ---- the record ----

core::Bytes bytes_of(const Value& v) { return core::cbor::encode(v); }

Value text(std::string_view s) { return Value::text(s); }

// Starts from the nine fields an entry needs to be read and leaves out node, error, facts, albums
// and content_id, which may be absent. To replace a field, name it in both drop and extra; given
// in extra alone it appears twice, which is how the duplicate field case is made. The default drop
// is empty and matches no field.
Value entry_map(std::initializer_list<std::pair<std::string_view, Value>> extra = {},
                std::string_view drop = {}) {
    std::vector<std::pair<std::string_view, Value>> fields{
        {"key", text("k")},          {"name", text("n.jpg")},     {"size", Value::uint(5)},
        {"stamp", Value::integer(-3)}, {"video", Value::boolean(false)}, {"state", text("Queued")},
        {"attempts", Value::uint(0)}, {"retry_at", Value::uint(0)}, {"taken_ms", Value::integer(-9)}};
    Value::Map m;
    for (auto& [k, v] : fields)
        if (k != drop) m.push_back({text(k), v});
    for (auto& [k, v] : extra) m.push_back({text(k), v});
    return Value::map(std::move(m));
}

// The lists are optional when reading, so they are added on request. Without them the record has
// entries alone.
Value ledger_map(Value entry, bool lists = false) {
    Value::Map entries{{text("k"), std::move(entry)}};
    Value::Map top{{text("entries"), Value::map(std::move(entries))}};
    if (lists) {
        top.push_back({text("album_names"), Value::map({{text("a"), text("A")}})});
        top.push_back({text("favorites_taken"), Value::array({text("z"), text("y")})});
    }
    return Value::map(std::move(top));
}

TEST(LedgerRecordTest, AWholeLedgerWritesAndReadsBackTheSame) {
    Ledger l;
    auto s = seen("apple:X:photo", 99, -5, -77);
    s.video = true;
    s.albums = {"apple:hidden", "folder:a"};
    s.content_id = "CID";
    s.facts = camera("C");
    s.facts->captured_ms = 12;
    s.facts->motion = 1;
    // One entry is made to carry facts, albums, an error and a retry time, the other a node and no
    // error. Between them the optional fields are written both filled and absent.
    l.sync("apple:", {s, seen("apple:Y:photo")});
    l.settle("apple:Y:photo", State::Duplicate, node_of(200));
    l.failed("apple:X:photo", "no", 3, false);
    l.album_names = {{"k1", "One"}, {"k0", "Zero"}};
    l.favorites_taken = {"b", "a"};
    auto bytes = ledger::write(l);
    ASSERT_TRUE(bytes);
    auto back = ledger::read(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, l);

    // Entries in key order, 14 fields each, the node as 16 small integers.
    auto v = core::cbor::decode(*bytes);
    ASSERT_TRUE(v);
    const auto& top = *v->as_map();
    // Three fields and no more, because this ledger is written without a record number.
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].key, text("entries"));
    EXPECT_EQ(top[1].key, text("album_names"));
    EXPECT_EQ(top[2].key, text("favorites_taken"));
    // The favorites were given as b, a and are written in sorted order, so equal ledgers give
    // equal bytes.
    EXPECT_EQ(top[2].value, Value::array({text("a"), text("b")}));
    const auto& entries = *top[0].value.as_map();
    EXPECT_EQ(entries[0].key, text("apple:X:photo"));
    const auto& y = *entries[1].value.as_map();
    ASSERT_EQ(y.size(), 14u);
    const char* order[] = {"key",      "name",     "size",  "stamp",    "video", "state",  "node",
                           "attempts", "retry_at", "error", "taken_ms", "facts", "albums", "content_id"};
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(y[i].key, text(order[i]));
    EXPECT_EQ(y[5].value, text("Duplicate"));
    EXPECT_EQ(y[6].value, Value::byte_array(node_of(200)));
    EXPECT_TRUE(y[6].value.is(Value::Type::Array));
    // An absent value is written as null and not left out, so the field count stays at 14 and the
    // positions checked above hold for an entry without an error too.
    EXPECT_TRUE(y[9].value.is_null());
}

TEST(LedgerRecordTest, ReadingRules) {
    struct Case {
        const char* what;
        Value record;
        std::optional<std::string> error;  // none: reads
    };
    Value::Map byte_keys;
    // Held in a variable because the loop below walks its map through the pointer from as_map, and
    // a temporary would be gone before the loop body runs.
    const auto stateless = entry_map({}, "state");
    for (const auto& e : *stateless.as_map()) {
        const auto* t = e.key.as_text();
        byte_keys.push_back({Value::bytes({reinterpret_cast<const std::uint8_t*>(t->data()), t->size()}), e.value});
    }
    // The state is given as bytes as well, so both field names and the state's value are read from
    // byte strings. The 4 is the length of Done without its closing zero.
    byte_keys.push_back({text("state"), Value::bytes({reinterpret_cast<const std::uint8_t*>("Done"), 4})});
    // Two entries under the same key are allowed and the second replaces the first, while a field
    // named twice within an entry, or at the top, is an error. The names differ so that the check
    // at the end can tell which entry won.
    Value::Map two_entries{{text("k"), entry_map({{"name", text("first")}}, "name")},
                           {text("k"), entry_map({{"name", text("second")}}, "name")}};
    const std::vector<Case> cases{
        {"only entries", ledger_map(entry_map()), std::nullopt},
        {"with lists and unknown keys", ledger_map(entry_map({{"extra", Value::uint(1)}}), true), std::nullopt},
        {"nulls are absent",
         ledger_map(entry_map({{"node", Value::null()},
                               {"error", Value::null()},
                               {"facts", Value::null()},
                               {"content_id", Value::null()}})),
         std::nullopt},
        {"byte keys and state", ledger_map(Value::map(byte_keys)), std::nullopt},
        {"later entry wins", Value::map({{text("entries"), Value::map(two_entries)}}), std::nullopt},
        {"no entries", Value::map({{text("album_names"), Value::map()}}), "missing field `entries`"},
        {"no taken_ms", ledger_map(entry_map({}, "taken_ms")), "missing field `taken_ms`"},
        {"no key", ledger_map(entry_map({}, "key")), "missing field `key`"},
        {"no retry_at", ledger_map(entry_map({}, "retry_at")), "missing field `retry_at`"},
        {"key twice", ledger_map(entry_map({{"size", Value::uint(6)}})), "duplicate field `size`"},
        {"entries twice",
         Value::map({{text("entries"), Value::map()}, {text("entries"), Value::map()}}),
         "duplicate field `entries`"},
        {"unknown state", ledger_map(entry_map({{"state", text("Waiting")}}, "state")), std::string()},
        {"short node", ledger_map(entry_map({{"node", Value::array({Value::uint(1)})}})), std::string()},
        {"negative size", ledger_map(entry_map({{"size", Value::integer(-1)}}, "size")), std::string()},
        {"not a map", Value::array(), std::string()},
    };
    for (const auto& c : cases) {
        auto r = ledger::read(bytes_of(c.record));
        if (!c.error) {
            EXPECT_TRUE(r) << c.what << ": " << r.error();
            continue;
        }
        ASSERT_FALSE(r) << c.what;
        // An empty expected text means that the record must fail but the wording is left open.
        // Where a text is given it must match exactly.
        if (!c.error->empty()) {
            EXPECT_EQ(r.error(), *c.error) << c.what;
        }
    }
    // The cases above show that these records read; from here on the checks are on what was read.
    // Lists absent from the record become empty ones.
    auto lists = ledger::read(bytes_of(ledger_map(entry_map())));
    EXPECT_TRUE(lists->album_names.empty());
    EXPECT_TRUE(lists->favorites_taken.empty());
    EXPECT_TRUE(lists->entries.at("k").albums.empty());
    auto bytes = ledger::read(bytes_of(ledger_map(Value::map(byte_keys))));
    EXPECT_EQ(bytes->entries.at("k").state, State::Done);
    auto later = ledger::read(bytes_of(Value::map({{text("entries"), Value::map(two_entries)}})));
    EXPECT_EQ(later->entries.at("k").name, "second");
}

// A key given as bytes reads only when the bytes are UTF-8: the ledger writes
// its keys back as text, and text that is not UTF-8 does not read again.
TEST(LedgerRecordTest, AKeyGivenAsBytesReadsOnlyWhenItsBytesAreText) {
    const auto bytes = [](std::string_view s) {
        return Value::bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    };
    // The byte BF follows the 0 directly, and a continuation byte without a lead byte before it is
    // not UTF-8. The pair CE BD after it is well formed, so the whole key must be checked and not
    // just a part of it.
    const std::string broken = "apple:0\xbf\xce\xbd\xbepairedVideo";
    const std::string accented = "folder:/p/caf\xc3\xa9.jpg";
    // The entry placed under this key still names k in its own key field. Finding it later under
    // the accented key therefore shows that the key of the map is the one that counts.
    const auto with_entry = [&](const Value& key) {
        return Value::map({{text("entries"), Value::map({{key, entry_map()}})}});
    };
    const auto with_album = [&](const Value& key) {
        return Value::map({{text("entries"), Value::map()}, {text("album_names"), Value::map({{key, text("T")}})}});
    };
    struct Case {
        const char* what;
        Value record;
        bool reads;
    };
    const std::vector<Case> cases{
        {"entry key as UTF-8 bytes", with_entry(bytes(accented)), true},
        {"album key as UTF-8 bytes", with_album(bytes(accented)), true},
        {"entry key as bytes not UTF-8", with_entry(bytes(broken)), false},
        {"album key as bytes not UTF-8", with_album(bytes(broken)), false},
        {"one bad byte at the end", with_entry(bytes("folder:/p/a\xff")), false},
    };
    for (const auto& c : cases) {
        auto r = ledger::read(bytes_of(c.record));
        if (!c.reads) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), "invalid type: expected a text key") << c.what;
            continue;
        }
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        // Reading alone is not enough: the key came in as bytes and goes out as text, so a second
        // reading shows that what was accepted can also be written and read again.
        auto written = ledger::write(*r);
        ASSERT_TRUE(written) << c.what;
        auto again = ledger::read(*written);
        ASSERT_TRUE(again) << c.what << ": " << again.error();
        EXPECT_EQ(*again, *r) << c.what;
        EXPECT_TRUE(again->entries.contains(accented) || again->album_name(accented)) << c.what;
    }
}

// ---- what the ledger keeps beside its entries ------------------------------------------

// The answers of the queries as a plain walk over the entries gives them.
std::optional<std::string> walk_next(const Ledger& l, std::uint64_t now, const std::vector<std::string>& skip) {
    const Entry* best = nullptr;
    for (const auto& [key, e] : l.entries) {
        if (e.state != State::Queued || e.retry_at > now) continue;
        if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
        // The comparison is strict, so with equal times the first entry met stays the best. As the
        // walk goes in key order, that is the smallest key, the same rule that next has to follow.
        if (!best || e.taken_ms > best->taken_ms) best = &e;
    }
    if (!best) return std::nullopt;
    return best->key;
}

std::optional<std::uint64_t> walk_next_retry(const Ledger& l) {
    std::optional<std::uint64_t> soonest;
    for (const auto& [key, e] : l.entries)
        if (e.state == State::Queued && (!soonest || e.retry_at < *soonest)) soonest = e.retry_at;
    return soonest;
}

ledger::Counts recount(const Ledger& l, const std::vector<std::string>& prefixes) {
    ledger::Counts c;
    if (prefixes.empty()) return c;
    for (const auto& [key, e] : l.entries) {
        // Asking whether no prefix matches counts an entry once, however many of the prefixes
        // cover it. The prefix that is an empty string matches every key, whereas the empty list
        // has already returned zeros above.
        if (std::none_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return key.starts_with(p); }))
            continue;
        ++c.total;
        if (e.state == State::Done || e.state == State::Duplicate) ++c.done;
        if (e.state == State::Failed) ++c.failed;
        if (e.state == State::Queued) ++c.waiting;
    }
    return c;
}

std::vector<std::string> walk_failures(const Ledger& l) {
    std::vector<const Entry*> failed;
    for (const auto& [key, e] : l.entries)
        if (e.state == State::Failed) failed.push_back(&e);
    // The sort must be stable: the entries were collected in key order, and those with equal taken
    // times have to keep it.
    std::stable_sort(failed.begin(), failed.end(),
                     [](const Entry* a, const Entry* b) { return a->taken_ms > b->taken_ms; });
    std::vector<std::string> out;
    for (const auto* e : failed) out.push_back(e->key);
    return out;
}

// Every query against its walk, for a few prefixes, times (the clock also
// going back) and skips; the counts of the prefixes asked for last are kept
// up to date by the changes that follow, so they are asked for first.
void same_as_walk(const Ledger& l, const std::vector<std::string>& kept_prefixes, const std::string& when) {
    EXPECT_EQ(l.counts(kept_prefixes), recount(l, kept_prefixes)) << when;
    const std::vector<std::vector<std::string>> prefix_sets = {
        {}, {"folder:/a/"}, {"folder:/a/", "apple:"}, {"folder:/a/", "folder:/a/sub/"}, {""}};
    for (const auto& prefixes : prefix_sets) EXPECT_EQ(l.counts(prefixes), recount(l, prefixes)) << when;
    // The other sets were asked for in between, so this goes back to prefixes that are no longer
    // the last ones asked for. It also leaves them as the last, so that the next change in the
    // test has these counts to keep up to date.
    EXPECT_EQ(l.counts(kept_prefixes), recount(l, kept_prefixes)) << when;
    EXPECT_EQ(l.next_retry(), walk_next_retry(l)) << when;
    std::vector<std::string> failures;
    for (const auto* e : l.failures()) failures.push_back(e->key);
    EXPECT_EQ(failures, walk_failures(l)) << when;
    // The times step back from 10'000'000 to 35'000 and to 0, so an item found due at a later time
    // must not be handed out when asked again for an earlier one. Retry times in the tests fall
    // between these values or exactly on them.
    for (std::uint64_t now : {std::uint64_t{0}, std::uint64_t{40'000}, std::uint64_t{10'000'000},
                              std::uint64_t{35'000}, std::uint64_t{0}}) {
        std::vector<std::string> skip;
        for (int i = 0; i < 4; ++i) {
            const auto got = l.next(now, skip);
            const auto want = walk_next(l, now, skip);
            // A failed ASSERT leaves this helper and not the test that called it, so the message
            // names the step, the time and the number of items skipped.
            ASSERT_EQ(got ? std::optional<std::string>(got->key) : std::nullopt, want)
                << when << " at " << now << " skipping " << skip.size();
            if (!want) break;
            skip.push_back(*want);
        }
    }
}

// The changes since the last record as their bytes, which show what was marked changed.
std::string changes_bytes(const Ledger& l) {
    kovra_ridez_core::SecretBytes out;
    // This checks that the call succeeded. Whether there was something to write is the value
    // inside its result, and with no changes the buffer stays empty, which is a fair result to
    // compare too.
    EXPECT_TRUE(ledger::write_changes_to(l, 0, out));
    return std::string(out.begin(), out.end());
}

// A ledger a scan merges into: entries of every state under the source, and
// one of another source.
Ledger before_a_scan() {
    auto l = with({{"folder:/a/done.jpg", State::Done},
                   {"folder:/a/dup.jpg", State::Duplicate},
                   {"folder:/a/failed.jpg", State::Failed},
                   {"folder:/a/gone-done.jpg", State::Done},
                   {"folder:/a/gone-failed.jpg", State::Failed},
                   {"folder:/a/gone-queued.jpg", State::Queued},
                   {"folder:/a/queued.jpg", State::Queued},
                   {"folder:/a/refused.jpg", State::Queued},
                   {"folder:/b/other.jpg", State::Queued}});
    // The state was set to Failed by hand, so this adds the error and the attempt a real failure
    // leaves, for the merge to carry along.
    l.failed("folder:/a/failed.jpg", "e", 9, true);
    // Beginning and confirming a record clears the marks left by the setup. What changes_bytes
    // gives afterwards then comes from the merge alone.
    l.writing(1);
    l.written(1);
    return l;
}

// New, changed, unchanged with new side facts and refused items, in an
// order other than the keys'.
std::vector<Seen> a_scan() {
    auto refused = seen("folder:/a/refused.jpg");
    refused.refused = "not text";
    auto side = seen("folder:/a/dup.jpg");
    side.albums = {"folder:x"};
    std::vector<Seen> out = {seen("folder:/a/z-new.jpg", 1, 1, 40), seen("folder:/a/done.jpg", 11),
                             side,
                             seen("folder:/a/failed.jpg"),
                             refused,
                             seen("folder:/a/queued.jpg"),
                             seen("folder:/a/new.jpg", 3, 3, 70)};
    for (int i = 0; i < 5; ++i) out.push_back(seen("folder:/a/n" + std::to_string(i) + ".jpg"));
    return out;
}

// However small its parts, the merge leaves the ledger as one `sync` does,
// with the same changes marked for the next write.
TEST(LedgerMergeTest, InPartsOfAnySizeTheMergeIsTheSync) {
    const auto scan = a_scan();
    Ledger whole = before_a_scan();
    const auto changed = whole.sync("folder:/a/", scan);
    // Nine entries, less the vanished gone-failed and gone-queued, plus seven new ones make 14.
    // That includes refused.jpg: an item the scan saw but refused keeps its waiting entry and is
    // not treated as vanished.
    EXPECT_EQ(keys_of(whole).size(), 14u);
    // The scan has 12 items, so the sizes run from one item a part to 22, well past the whole
    // scan, where a part is larger than what is left to do.
    for (std::size_t part = 1; part <= scan.size() + 10; ++part) {
        SCOPED_TRACE(part);
        // A fresh ledger for each size. Its counts are asked for before the merge begins, so the
        // ledger has to keep them up to date through every part instead of working them out at the
        // end.
        Ledger l = before_a_scan();
        (void)l.counts({"folder:/a/"});
        ledger::Merge merge("folder:/a/", scan);
        std::size_t parts = 0;
        while (merge.next(l, part)) {
            ++parts;
            // Calling prepare after each second part covers both ways to go on, with and without
            // it, within the same merge.
            if (parts % 2 == 0) merge.prepare();
        }
        // The scan's items alone need this many parts, rounded up: with 5 a part, (12 + 4) / 5 =
        // 3. Dealing with the vanished entries may take more, so this is a lower bound. The call
        // that returned false is not counted.
        EXPECT_GE(parts, (scan.size() + part - 1) / part);
        EXPECT_EQ(merge.changed(), changed);
        EXPECT_EQ(l, whole);
        EXPECT_EQ(changes_bytes(l), changes_bytes(whole));
        same_as_walk(l, {"folder:/a/"}, "merged in parts");
    }
}

// What other callers change between two parts stands, wherever the merge
// is: an item settled stays settled, one that vanished and settled stays
// too, and an entry taken out leaves the rest of the merge as it was.
TEST(LedgerMergeTest, WhatChangesBetweenPartsStands) {
    const auto scan = a_scan();
    Ledger whole = before_a_scan();
    whole.sync("folder:/a/", scan);
    // Each round makes the outside changes one call later, starting before the first part. The
    // loop has no bound of its own, as the number of calls is known only once a merge has run; it
    // ends at the break below.
    for (std::size_t at = 0;; ++at) {
        SCOPED_TRACE(at);
        Ledger l = before_a_scan();
        ledger::Merge merge("folder:/a/", scan);
        std::size_t call = 0;
        bool new_there = false;
        bool gone_there = false;
        bool more = true;
        while (more) {
            if (call++ == at) {
                // Settling an item that is not there does nothing, so the outcome depends on how
                // far the merge had come. Both facts are noted before the changes and decide what
                // is expected further down.
                new_there = l.entries.contains("folder:/a/z-new.jpg");
                gone_there = l.entries.contains("folder:/a/gone-queued.jpg");
                l.settle("folder:/a/z-new.jpg", State::Done, node_of(1));
                l.settle("folder:/a/gone-queued.jpg", State::Done, node_of(2));
                ledger::Changes out;
                // A key without an entry means that the entry is removed when the changes are
                // applied, the same form in which a written set of changes names what went.
                out.entries.emplace_back("folder:/a/gone-done.jpg", std::nullopt);
                l.apply(std::move(out));
            }
            more = merge.next(l, 1);
        }
        // The merge ended before the call where the changes were due, so none were made in this
        // round and all places have been tried.
        if (at >= call) break;
        same_as_walk(l, {"folder:/a/"}, "changed between parts");
        EXPECT_FALSE(l.entries.contains("folder:/a/gone-done.jpg"));
        // If the new item was already merged, its settling stands. If not, the settle found
        // nothing and the merge added the item later as queued.
        EXPECT_EQ(l.entries.at("folder:/a/z-new.jpg").state, new_there ? State::Done : State::Queued);
        // An entry settled before the merge came to remove it must stay. One already removed must
        // not be brought back by the settle.
        EXPECT_EQ(l.entries.contains("folder:/a/gone-queued.jpg"), gone_there);
        if (gone_there) {
            EXPECT_EQ(l.entries.at("folder:/a/gone-queued.jpg").state, State::Done);
        }
        for (const auto& [key, e] : whole.entries) {
            // These two were changed on purpose and differ from the plain sync. The entry
            // gone-queued needs no exception, because the sync removed it and it is not among the
            // entries walked here.
            if (key == "folder:/a/z-new.jpg" || key == "folder:/a/gone-done.jpg") continue;
            ASSERT_TRUE(l.entries.contains(key)) << key;
            EXPECT_EQ(l.entries.at(key), e) << key;
        }
    }
}

// After every kind of change, the running counts, the queue of `next`, the
// earliest retry and the failures answer as a walk over the entries does.
TEST(LedgerKeptTest, EveryChangeAnswersAsAWalkOverTheEntries) {
    Ledger l;
    const std::vector<std::string> chosen = {"folder:/a/", "apple:"};
    (void)l.counts(chosen);
    l.sync("folder:/a/", {seen("folder:/a/x.jpg", 1, 1, 300), seen("folder:/a/y.jpg", 1, 1, 300),
                          seen("folder:/a/sub/z.jpg", 1, 1, 100), seen("folder:/a/w.jpg", 1, 1, 900)});
    l.sync("apple:", {seen("apple:A:photo", 1, 1, 500), seen("apple:B:photo", 1, 1, 300)});
    l.sync("folder:/b/", {seen("folder:/b/q.jpg", 1, 1, 700)});
    same_as_walk(l, chosen, "merged");

    // The item w becomes due between the times 0 and 35'000 that are tried, and apple:A:photo
    // exactly at 10'000'000, so both sides and the edge of a retry time are met.
    l.later("folder:/a/w.jpg", 30'000);
    l.later("apple:A:photo", 10'000'000);
    same_as_walk(l, chosen, "put off");
    // The first failure adds 30'000 to 5'000, so x is due at 35'000, exactly one of the times
    // tried.
    l.failed("folder:/a/x.jpg", "e", 5'000, false);
    l.failed("apple:B:photo", "gone", 5'000, true);
    l.failed("folder:/b/q.jpg", "gone", 5'000, true);
    same_as_walk(l, chosen, "failed");
    l.settle("folder:/a/y.jpg", State::Done, node_of(1));
    l.settle("folder:/a/sub/z.jpg", State::Duplicate, node_of(2));
    same_as_walk(l, chosen, "settled");
    l.later("apple:A:photo", 0);
    same_as_walk(l, chosen, "due again");

    // A settled source that changed, one that vanished, one new.
    l.sync("folder:/a/", {seen("folder:/a/x.jpg", 1, 1, 300), seen("folder:/a/y.jpg", 2, 1, 50),
                          seen("folder:/a/v.jpg", 1, 1, 300)});
    same_as_walk(l, chosen, "scanned again");
    EXPECT_EQ(l.retry(std::vector<std::string>{"apple:B:photo"}), 1u);
    same_as_walk(l, chosen, "one retried");
    l.failed("apple:B:photo", "gone", 6'000, true);
    EXPECT_EQ(l.retry(std::nullopt), 2u);
    same_as_walk(l, chosen, "all retried");
    l.failed("folder:/b/q.jpg", "gone", 7'000, true);
    l.keep_sources(chosen);
    same_as_walk(l, chosen, "a source dropped");
    // Turns a settled entry into a failed one with another taken time through put, so the counts
    // and the order of failures must both follow a change made from outside the usual calls.
    auto e = l.entries.at("folder:/a/sub/z.jpg");
    e.state = State::Failed;
    e.taken_ms = 950;
    l.put(e);
    Entry fresh;
    fresh.key = "folder:/a/new.jpg";
    fresh.retry_at = 20'000;
    l.put(fresh);
    same_as_walk(l, chosen, "put");

    // A copy answers on its own; a ledger read back from its record too.
    Ledger copy = l;
    copy.settle("folder:/a/new.jpg", State::Done, node_of(3));
    same_as_walk(copy, chosen, "the copy changed");
    same_as_walk(l, chosen, "the original after its copy changed");
    Ledger moved = std::move(copy);
    same_as_walk(moved, chosen, "moved");
    Ledger assigned;
    assigned = moved;
    moved.settle("folder:/a/x.jpg", State::Done, node_of(4));
    same_as_walk(assigned, chosen, "assigned");
    EXPECT_EQ(assigned.entries.at("folder:/a/x.jpg").state, State::Queued);
    auto back = ledger::read(*ledger::write(l));
    ASSERT_TRUE(back);
    same_as_walk(*back, chosen, "read back");
}

// Writing again and again while entries change gives the bytes of a ledger
// with the same entries written once.
TEST(LedgerKeptTest, WritingAgainGivesTheBytesOfAFreshWrite) {
    Ledger l;
    l.favorites_taken = {"F"};
    // The fresh ledger gets its entries through put and has not been written before, so its bytes
    // owe nothing to an earlier write. Each call also writes the long-lived ledger, which sets up
    // the next step: whatever it kept from this write must not show once entries have changed.
    const auto same = [&](const std::string& when) {
        Ledger fresh;
        for (const auto& [key, e] : l.entries) fresh.put(e);
        fresh.album_names = l.album_names;
        fresh.favorites_taken = l.favorites_taken;
        const auto again = ledger::write(l);
        const auto once = ledger::write(fresh);
        ASSERT_TRUE(again && once) << when;
        EXPECT_EQ(*again, *once) << when;
    };
    auto x = seen("folder:/a/x.jpg", 1, 1, 300);
    x.facts = camera("C");
    l.sync("folder:/a/", {x, seen("folder:/a/y.jpg"), seen("folder:/a/z.jpg")});
    same("merged");
    l.settle("folder:/a/x.jpg", State::Done, node_of(1));
    l.failed("folder:/a/y.jpg", "e", 9, false);
    same("settled and failed");
    l.later("folder:/a/y.jpg", 77);
    l.album_names["k"] = "K";
    same("put off, an album named");
    // An unchanged scan that brings other albums, a content id and facts.
    auto x2 = x;
    x2.albums = {"folder:b"};
    x2.content_id = "CID";
    auto z2 = seen("folder:/a/z.jpg");
    z2.facts = camera("Z");
    l.sync("folder:/a/", {x2, seen("folder:/a/y.jpg"), z2});
    same("side facts");
    // The queued z is missing from this scan and goes, and y comes back with another size. The
    // record must lose the one and write the other anew.
    l.sync("folder:/a/", {x2, seen("folder:/a/y.jpg", 5)});
    same("one changed, one gone");
    // No entry is failed at this point, so the retry must leave the bytes right without changing
    // an entry. Then y fails for good and is dropped with its source, and x stays because it is
    // done.
    l.retry(std::nullopt);
    l.failed("folder:/a/y.jpg", "again", 10, true);
    l.keep_sources({});
    same("sources dropped");
    same("written twice with nothing changed");
}

// A record goes after what the buffer holds; an entry that cannot be
// written fails the record, leaves the buffer as it was and keeps nothing of
// its half-written bytes for the next write.
TEST(LedgerKeptTest, WritingIntoABufferAppendsOrLeavesItAsItWas) {
    Ledger l;
    l.sync("folder:/a/", {seen("folder:/a/a.jpg"), seen("folder:/a/b.jpg"), seen("folder:/a/c.jpg")});
    const auto whole = ledger::write(l);
    ASSERT_TRUE(whole);
    kovra_ridez_core::SecretBytes out{'A', 'B'};
    ASSERT_TRUE(ledger::write_to(l, out));
    kovra_ridez_core::SecretBytes expected{'A', 'B'};
    expected.insert(expected.end(), whole->begin(), whole->end());
    EXPECT_EQ(out, expected);

    // The bad entry is the middle one of three, so the write has already put out the entry before
    // it when it fails. That part must be taken back too.
    Entry bad = l.entries.at("folder:/a/b.jpg");
    bad.facts = camera("B");
    // The byte FF does not occur in UTF-8, so this path cannot be written as text and the record
    // has to fail.
    bad.facts->render_from = std::filesystem::path(std::string("/r/\xff.jpg"));
    l.put(bad);
    out = {'A', 'B'};
    EXPECT_FALSE(ledger::write_to(l, out));
    EXPECT_EQ(out, (kovra_ridez_core::SecretBytes{'A', 'B'}));
    EXPECT_FALSE(ledger::write(l));

    // With the path mended the ledger must write like a fresh one. Bytes left over from the failed
    // attempt would show up in this comparison.
    bad.facts->render_from = "/r/b.jpg";
    l.put(bad);
    Ledger fresh;
    for (const auto& [key, e] : l.entries) fresh.put(e);
    EXPECT_EQ(ledger::write(l), ledger::write(fresh));
}

// What changed since the record last written reads back over that record
// as the ledger; a record begun keeps its changes until it is known written,
// so one that failed leaves them to the next.
TEST(LedgerChangesTest, TheChangesSinceTheRecordWrittenReadBackOverItAsTheLedger) {
    // Gives the changes as they read back from their bytes, or nothing when there were none to
    // write. In that case the buffer must be untouched, not filled with an empty record.
    const auto changes_of = [](const Ledger& l, std::uint64_t upto) -> std::optional<ledger::Changes> {
        kovra_ridez_core::SecretBytes out;
        const auto written = ledger::write_changes_to(l, upto, out);
        EXPECT_TRUE(written);
        if (!written || !*written) {
            EXPECT_TRUE(out.empty());
            return std::nullopt;
        }
        const auto value = kovra_ridez_core::cbor::decode(kovra_ridez_core::ByteView(out.data(), out.size()));
        EXPECT_TRUE(value);
        auto changes = ledger::read_changes(*value);
        EXPECT_TRUE(changes) << changes.error();
        return changes ? std::optional(*changes) : std::nullopt;
    };
    // Marks a removed entry with gone, so one list of texts shows both which keys changed and
    // which of them went.
    const auto keys_of = [](const ledger::Changes& c) {
        std::vector<std::string> out;
        for (const auto& [key, e] : c.entries) out.push_back(key + (e ? "" : " gone"));
        return out;
    };

    Ledger l;
    l.sync("folder:/a/", {seen("folder:/a/x.jpg"), seen("folder:/a/y.jpg"), seen("folder:/a/z.jpg")});
    l.album_names["k"] = "K";
    // Three entries changed. The album name set above is not counted, as the count is of entries.
    EXPECT_EQ(l.changed_count(), 3u);
    // The order is to begin the record with its number, write it with the same number, and then
    // report it written. Only the last step lets the ledger forget the changes; the number goes
    // into the record and reads back as its generation.
    l.writing(1);
    kovra_ridez_core::SecretBytes record;
    ASSERT_TRUE(ledger::write_to(l, record, 1));
    l.written(1);
    EXPECT_EQ(l.changed_count(), 0u);
    EXPECT_EQ(changes_of(l, 1), std::nullopt);

    l.settle("folder:/a/x.jpg", State::Done, node_of(1));
    l.sync("folder:/a/", {seen("folder:/a/x.jpg"), seen("folder:/a/y.jpg", 11)});
    l.favorites_taken.insert("F");
    auto changes = changes_of(l, 1);
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->upto, 1u);
    EXPECT_EQ(keys_of(*changes),
              (std::vector<std::string>{"folder:/a/x.jpg", "folder:/a/y.jpg", "folder:/a/z.jpg gone"}));
    // The album names are as they were when the record was written, so they are left out. The
    // favorites did change and are given as a whole set and not as the one added.
    EXPECT_EQ(changes->album_names, std::nullopt);
    EXPECT_EQ(changes->favorites_taken, (std::set<std::string>{"F"}));
    auto back = ledger::read(kovra_ridez_core::ByteView(record.data(), record.size()));
    ASSERT_TRUE(back);
    // The generation of the record equals the number the changes were written with, which ties the
    // two together. Applied over it, they must give the ledger as it is now, with the entry z
    // removed.
    EXPECT_EQ(back->generation, 1u);
    back->apply(*changes);
    EXPECT_EQ(*back, l);

    l.writing(2);  // never written
    l.later("folder:/a/y.jpg", 50);
    l.writing(3);
    // Beginning record 2 set x, y and z aside under it, and the later change to y went under 3. As
    // neither is known written, the changes are both groups together, with y named once.
    changes = changes_of(l, 3);
    ASSERT_TRUE(changes);
    EXPECT_EQ(keys_of(*changes),
              (std::vector<std::string>{"folder:/a/x.jpg", "folder:/a/y.jpg", "folder:/a/z.jpg gone"}));
    // What it forgets it hands back, the one never written with it, for
    // the caller to free after the ledger's lock.
    const auto forgotten = l.written(3);
    EXPECT_EQ(changes_of(l, 3), std::nullopt);
    ASSERT_EQ(forgotten.size(), 2u);
    EXPECT_EQ(forgotten.begin()->first, 2u);
    EXPECT_EQ(forgotten.at(2).keys, (std::unordered_set<std::string>{
                                        "folder:/a/x.jpg", "folder:/a/y.jpg", "folder:/a/z.jpg"}));
    EXPECT_EQ(forgotten.at(3).keys, (std::unordered_set<std::string>{"folder:/a/y.jpg"}));

    // A record written without a number, as before records had one.
    const auto plain = ledger::write(l);
    ASSERT_TRUE(plain);
    EXPECT_EQ(ledger::read(kovra_ridez_core::ByteView(plain->data(), plain->size()))->generation, 0u);
}

// Changes taken under the lock are put into bytes after it, while the
// ledger goes on: they write as they stood when taken, whatever changed,
// went or was written since.
TEST(LedgerChangesTest, ChangesTakenWriteAsTheyStoodWhenTakenWhateverTheLedgerDoesAfter) {
    Ledger l;
    l.sync("folder:/a/", {seen("folder:/a/x.jpg"), seen("folder:/a/y.jpg"), seen("folder:/a/z.jpg")});
    l.writing(1);
    l.written(1);
    l.settle("folder:/a/x.jpg", State::Done, node_of(1));
    l.later("folder:/a/y.jpg", 50);
    l.sync("folder:/a/", {seen("folder:/a/x.jpg"), seen("folder:/a/y.jpg"), seen("folder:/a/w.jpg")});
    l.album_names["k"] = "K";
    l.writing(2);  // begun, not yet known written
    l.failed("folder:/a/w.jpg", "e", 9, true);

    // The copy holds the state at the moment of taking and is written at the end for comparison.
    // Record 2 is begun but not confirmed, so its changes and the failure of w after it both
    // belong to what is taken.
    const Ledger then = l;
    auto taken = ledger::take_changes(l, 2);
    ASSERT_TRUE(taken);

    // From here on the entries taken are settled again, changed or removed, the album names are
    // cleared, and the records are confirmed, so the ledger forgets the very changes that were
    // taken. The whole ledger is written as well, in case that disturbs them.
    l.settle("folder:/a/x.jpg", State::Duplicate, node_of(2));
    l.sync("folder:/a/", {seen("folder:/a/w.jpg", 2)});
    l.favorites_taken.insert("F");
    l.album_names.clear();
    l.written(2);
    l.writing(3);
    l.written(3);
    kovra_ridez_core::SecretBytes record;
    ASSERT_TRUE(ledger::write_to(l, record));

    // Both buffers start with a byte of their own, so the comparison also shows that the changes
    // are added after it. The result true means that the call succeeded and had something to
    // write.
    kovra_ridez_core::SecretBytes got{'A'};
    kovra_ridez_core::SecretBytes want{'A'};
    ASSERT_EQ(ledger::write_changes_to(*taken, got), true);
    ASSERT_EQ(ledger::write_changes_to(then, 2, want), true);
    EXPECT_EQ(got, want);

    // Nothing changed since the last record: nothing to write.
    auto none = ledger::take_changes(l, 3);
    ASSERT_TRUE(none);
    kovra_ridez_core::SecretBytes empty;
    // The result false is a success with nothing to write, not a failure, and the buffer stays
    // empty.
    EXPECT_EQ(ledger::write_changes_to(*none, empty), false);
    EXPECT_TRUE(empty.empty());
}

}  // namespace ledger_test_unit
