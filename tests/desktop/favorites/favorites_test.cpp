/*
 * Runs the favorites service against a scripted server, an in-memory index and a fake clock, so
 * that every delay is exact and no test really waits. Each test builds a World, changes favorites
 * through set, queues the server's answers in the order they will be used, and then calls flush,
 * refresh or resume. It then reads the state, the next due time and the views emitted to the
 * listener. Revisions tie the parts together: a record opens only under the revision it was sealed
 * for, and a change is sent under the one after the server's.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "favorites/favorites.hpp"
#include "favorites/record.hpp"
#include "favorites/send.hpp"
#include "index/index.hpp"
#include "lanes/clock.hpp"

namespace favorites_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
namespace core = kovra_ridez_core;
using favorites::Change;
using favorites::Favorites;
using favorites::Notice;
using favorites::Record;
using favorites::Waiting;
using nlohmann::json;

namespace {

class Issuer final : public api::AssertionIssuer {
  public:
    // The time in the assertion is one hour past the now_ms passed in, so it follows the caller's
    // clock and not the real one.
    std::expected<accounts::Assertion, accounts::AccountError> ridez_assertion(
        std::string_view, const api::DeviceKey&, std::uint64_t now_ms, std::stop_token) override {
        return accounts::Assertion{"tok", "sub", "name", now_ms + 3'600'000};
    }
};

core::Key key_of(std::uint8_t n) {
    core::Key k;
    k[0] = n;
    k[31] = 0x5a;
    return k;
}

// The n-th id, big-endian in its last bytes; never zero for n above 0.
core::Id nth(std::uint32_t n) {
    // All ids share the first byte and end in n, so their byte order is the order of n: nth(1)
    // sorts before nth(2). nth(0x7777) ends in the bytes 0x77 0x77.
    core::Id out{};
    out[0] = 0x01;
    out[12] = static_cast<std::uint8_t>(n >> 24);
    out[13] = static_cast<std::uint8_t>(n >> 16);
    out[14] = static_cast<std::uint8_t>(n >> 8);
    out[15] = static_cast<std::uint8_t>(n);
    return out;
}

std::vector<core::Id> counting(std::uint32_t from, std::uint32_t count) {
    std::vector<core::Id> out;
    for (std::uint32_t n = from; n < from + count; ++n) out.push_back(nth(n));
    return out;
}

// One account's favorites over a scripted server, on virtual time.
struct World {
    // The fields are initialized in this order: make_api needs clock and transport, and reopen
    // needs account_key, account, index_mutex and index. Moving api or fav above them would use
    // fields that don't exist yet.
    std::shared_ptr<lanes::FakeClock> clock = std::make_shared<lanes::FakeClock>();
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<api::RidezApi> api = make_api();
    core::Key account_key = key_of(9);
    core::Id account = nth(0x7777);
    std::mutex index_mutex;
    index::Index index = index::Index::memory(account, core::Key{});
    std::unique_ptr<Favorites> fav = reopen();
    std::vector<favorites::View> emitted;

    std::shared_ptr<api::RidezApi> make_api() {
        auto identity = std::make_shared<const core::manifest::SigningIdentity>(
            core::manifest::SigningIdentity::from_seed(key_of(7)));
        auto assertions = std::make_shared<api::Assertions>(
            std::make_shared<Issuer>(), "session-token", identity->public_key(), clock);
        return std::make_shared<api::RidezApi>("https://ridez.example", transport, identity,
                                               assertions, clock);
    }

    // Opens another service over the same index, as a restart would. It reports into the same
    // emitted list as fav, so a test that uses both can't tell from the list which one spoke.
    std::unique_ptr<Favorites> reopen() {
        std::unique_ptr<Favorites> f;
        {
            std::lock_guard held(index_mutex);
            f.reset(new Favorites(Favorites::open(index, account_key, account)));
        }
        // Not under the index's lock: the service takes its listener's lock
        // before its own, and its own before the index's.
        f->on_change([this](const favorites::View& v) { emitted.push_back(v); });
        return f;
    }

    // The access refers to this World and must not outlive it. Its callback locks index_mutex,
    // which is not recursive, so no test may hold that lock while it calls the service.
    favorites::Access access() {
        return favorites::Access{*api, [this](const std::function<void(index::Index&)>& f) {
                                     std::lock_guard held(index_mutex);
                                     f(index);
                                     return true;
                                 }};
    }

    // The revision is part of the seal: a blob made for 4 does not open as 3. Tests use this to
    // make records that can't be opened.
    core::Bytes seal(const Record& r, std::uint64_t revision) const {
        return *r.seal(account_key, account, revision);
    }

    // The stored meta value, if any.
    std::optional<core::cbor::Value> stored() {
        std::lock_guard held(index_mutex);
        for (const auto& [name, value] : index.meta())
            if (name == favorites::record::meta_name) return value;
        return std::nullopt;
    }

    Change set(std::vector<core::Id> ids, bool on = true,
               std::optional<std::uint64_t> told = std::nullopt) {
        return fav->set(access(), ids, on, told);
    }
    std::uint64_t now() { return clock->now_ms(); }
    // Milliseconds until the next scheduled send, or empty if nothing is scheduled. The
    // subtraction is unsigned, so it makes sense only for a due time that is not in the past.
    std::optional<std::uint64_t> wait() {
        auto d = fav->due();
        if (!d) return std::nullopt;
        return *d - now();
    }
};

Record record_of(std::vector<core::Id> ids) {
    Record r;
    r.ids.insert(ids.begin(), ids.end());
    return r;
}

// A missing blob is written as an explicit JSON null, while a missing error leaves its key out.
// The 200 answers to a GET and the 409 answers to a PUT can thus share this one shape.
std::string answer_body(std::uint64_t revision, const std::optional<core::Bytes>& sealed,
                        std::optional<std::string> error = std::nullopt) {
    json j = json::object();
    if (error) j["error"] = *error;
    j["revision"] = revision;
    j["sealed"] = sealed ? json(b64::encode(*sealed)) : json(nullptr);
    return j.dump();
}

}  // namespace

// ---- service ---------------------------------------------------------------------

TEST(FavoritesService, SetEdgeCases) {
    struct Case {
        const char* what;
        std::vector<core::Id> start;
        std::vector<core::Id> ids;
        bool on;
        std::optional<std::uint64_t> told;
        Change answer;
        std::size_t count_after;
        std::optional<Notice> notice;
        bool emits;
    };
    const core::Id zero{};
    // The limit is 15,000 ids and a call is taken whole or not at all. 14,999 plus one fits;
    // 14,999 plus two would make 15,001, so neither id is added, yet a view is still emitted
    // because the notice changed. Repeated ids count once, as in "added, told", where three
    // entries make two favorites.
    const std::vector<Case> cases{
        {"empty list", {}, {}, true, {}, Change::Same, 0, {}, false},
        {"only zero ids", {}, {zero, zero}, true, {}, Change::Same, 0, {}, false},
        {"all present", counting(1, 2), counting(1, 2), true, {}, Change::Same, 2, {}, false},
        {"present, off", counting(1, 2), counting(1, 2), false, {}, Change::Changed, 0, {}, true},
        {"added, told",
         {},
         {nth(2), nth(1), nth(2)},
         true,
         2,
         Change::Changed,
         2,
         Notice{Notice::Kind::Added, 2},
         true},
        {"one to the limit",
         counting(1, 14'999),
         {nth(20'000)},
         true,
         {},
         Change::Changed,
         15'000,
         {},
         true},
        {"two past the limit",
         counting(1, 14'999),
         {nth(20'000), nth(20'001)},
         true,
         {},
         Change::Limit,
         14'999,
         Notice{Notice::Kind::Limit, 0},
         true},
    };
    for (const auto& c : cases) {
        World w;
        // Setting an empty list answers Same, so the check for Changed would fail for the cases
        // that start with nothing.
        if (!c.start.empty()) {
            ASSERT_EQ(w.set(c.start), Change::Changed) << c.what;
        }
        // Drops the views emitted by the setup, so that emits speaks only of the call under test.
        w.emitted.clear();
        EXPECT_EQ(w.set(c.ids, c.on, c.told), c.answer) << c.what;
        const auto v = w.fav->view();
        EXPECT_EQ(v.ids.size(), c.count_after) << c.what;
        EXPECT_EQ(v.notice, c.notice) << c.what;
        EXPECT_EQ(!w.emitted.empty(), c.emits) << c.what;
    }
}

TEST(FavoritesService, RemovalsClearOrReplaceALimitNotice) {
    World w;
    ASSERT_EQ(w.set(counting(1, 15'000)), Change::Changed);
    ASSERT_EQ(w.set({nth(30'000)}), Change::Limit);
    // No told count is given, so the removal leaves no notice of its own and just clears the one
    // about the limit.
    ASSERT_EQ(w.set({nth(1)}, false), Change::Changed);
    EXPECT_EQ(w.fav->view().notice, std::nullopt);
    // The removal left 14,999 ids, so one new id would fit. It takes two to be refused again.
    ASSERT_EQ(w.set({nth(30'000), nth(30'001)}), Change::Limit);
    ASSERT_EQ(w.set({nth(2)}, false, 1), Change::Changed);
    EXPECT_EQ(w.fav->view().notice, (Notice{Notice::Kind::Removed, 1}));
}

TEST(FavoritesService, GalleryGroupsUpToTheLimitTellOnce) {
    World w;
    ASSERT_EQ(w.set(counting(1, 14'998)), Change::Changed);
    w.emitted.clear();
    // The groups are weighed one by one: 14,998 plus two reaches 15,000 exactly, and the next id
    // would be one too many. The result lists the indexes of the groups taken, here only 0.
    const std::vector<std::vector<core::Id>> groups{{nth(20'001), nth(20'002)}, {nth(20'003)}};
    EXPECT_EQ(w.fav->add_from_gallery(w.access(), groups), (std::vector<std::size_t>{0}));
    EXPECT_EQ(w.fav->view().ids.size(), 15'000u);
    EXPECT_EQ(w.fav->view().notice, (Notice{Notice::Kind::Limit, 0}));
    // The added ids and the limit notice arrive in one view, not in two.
    ASSERT_EQ(w.emitted.size(), 1u);

    // With the old notice gone, the empty notice below shows that a refusal by an already full
    // list sets no new one.
    w.fav->dismiss();
    w.emitted.clear();
    const std::vector<std::vector<core::Id>> again{{nth(20'004)}, {nth(1)}};
    // The group of a present id is taken and changes nothing.
    EXPECT_EQ(w.fav->add_from_gallery(w.access(), again), (std::vector<std::size_t>{1}));
    EXPECT_EQ(w.fav->view().notice, std::nullopt);
    EXPECT_TRUE(w.emitted.empty());
}

TEST(FavoritesService, ViewSortsByBytesAndShowsWaitingOnlyWhilePending) {
    World w;
    // "_" sorts after "A" as text, 0xfc before 0xff as bytes.
    core::Id low{}, high{};
    low.fill(0xfc);   // "_Pz8..." in base64url
    high.fill(0x03);  // "AwMD..."
    low[15] = 1;
    ASSERT_EQ(w.set({low, high}), Change::Changed);
    // The expected key order is not alphabetical, so to_json has to return a type that keeps
    // insertion order; nlohmann's plain json would sort the keys.
    const auto v = w.fav->view().to_json();
    // high comes first, since its first byte 0x03 is below the 0xfc of low.
    EXPECT_EQ(v["ids"][0], b64::encode(high));
    EXPECT_EQ(v["ids"][1], b64::encode(low));
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ids", "pending", "waiting", "notice", "max"}));
    EXPECT_EQ(v["max"], 15'000);

    // A 429: "rate" while pending, null once nothing is.
    w.transport->push(Answer::of(429, R"({"retryAfter":5})"));
    w.fav->flush(w.access());
    EXPECT_EQ(w.fav->view().to_json()["waiting"], "rate");
    w.transport->push(Answer::of(200, "{}"));
    // Five seconds is just the retryAfter of the 429, so the next flush comes when the wait has
    // run out.
    w.clock->advance(5'000);
    w.fav->flush(w.access());
    const auto after = w.fav->view().to_json();
    EXPECT_EQ(after["pending"], false);
    EXPECT_TRUE(after["waiting"].is_null());
}

TEST(FavoritesService, ATrashedFavoriteGoneFromTheIndexLeavesOnlyOnceTheTreeWasRead) {
    World w;
    favorites::record::Stored stored;
    // Sealed for revision 1 because the local copy is kept one revision ahead of the server's,
    // which is still 0 here.
    stored.local = w.seal(record_of({nth(1), nth(2)}), 1);
    stored.trashed = {nth(1)};
    {
        std::lock_guard held(w.index_mutex);
        w.index.set_meta(favorites::record::meta_name, stored.to_value());
    }
    // The fav of this World was opened before the record was written, so only a newly opened
    // service reads it.
    auto f = w.reopen();
    // Before the tree was read, an id missing from the index proves nothing, since the index may
    // just not be filled yet. Dropping it here would lose a favorite that still exists.
    f->drop_deleted(w.access());
    EXPECT_EQ(f->state().local, record_of({nth(1), nth(2)}));
    EXPECT_TRUE(w.emitted.empty());
    // Neither id is in this empty index: the watch leaves both alone.
    f->tree_read(w.access());
    EXPECT_EQ(f->state().trashed.size(), 1u);
    // Both ids are missing from the index, but only nth(1) is also in the trashed set. An id has
    // to be both to leave, so nth(2) stays.
    f->drop_deleted(w.access());
    EXPECT_EQ(f->state().local, record_of({nth(2)}));
    EXPECT_TRUE(f->state().trashed.empty());
    EXPECT_EQ(w.emitted.size(), 1u);
}

// ---- the record in the index ----------------------------------------------------

TEST(FavoritesIndexRecord, KeysInOrderAndAPendingChangeSurvivesAReopen) {
    World w;
    ASSERT_EQ(w.set({nth(3), nth(1)}), Change::Changed);
    // Nothing has been flushed, so the record found here was written by set itself. That is what
    // lets an unsent change survive a restart.
    auto stored = w.stored();
    ASSERT_TRUE(stored);
    std::vector<std::string> keys;
    for (const auto& e : *stored->as_map()) keys.emplace_back(*e.key.as_text());
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "r", "b", "l", "t"}));

    auto again = w.reopen();
    const auto state = again->state();
    EXPECT_EQ(state.revision, 0u);
    EXPECT_TRUE(state.pending());
    EXPECT_EQ(state.local, record_of({nth(1), nth(3)}));
}

TEST(FavoritesIndexRecord, UnusableRecordsStartEmpty) {
    using core::cbor::Value;
    World w;
    // The cases below give the server's copy revision 2, so a local copy has to be sealed for 3.
    // The one sealed for 4 is sound in itself but fails to open in that place.
    const auto server = w.seal(record_of({nth(1)}), 2);
    const auto local_ok = w.seal(record_of({nth(1), nth(2)}), 3);
    const auto local_wrong = w.seal(record_of({nth(1), nth(2)}), 4);
    // Builds the stored map by hand, with its keys in the order the service writes them, so that a
    // case can put a wrong type or value in any one place.
    auto record = [&](Value v, Value r, Value b, Value l) {
        Value::Map m;
        m.push_back({Value::text("v"), std::move(v)});
        m.push_back({Value::text("r"), std::move(r)});
        m.push_back({Value::text("b"), std::move(b)});
        m.push_back({Value::text("l"), std::move(l)});
        m.push_back({Value::text("t"),
                     Value::array(Value::Array{Value::bytes(nth(1)), Value::bytes(core::Id{})})});
        return Value::map(std::move(m));
    };
    struct Case {
        const char* what;
        Value stored;
        std::size_t ids;  // of the local copy once opened
    };
    // A null local copy is fine and falls back to the server's, which holds one id. Any
    // contradiction discards the whole record: a server copy at revision 0, none above 0, a blob
    // that does not open, or a field of the wrong type. Nothing is kept from the parts that could
    // still be read.
    const std::vector<Case> cases{
        {"usable",
         record(Value::uint(1), Value::uint(2), Value::bytes(server), Value::bytes(local_ok)), 2},
        {"no local", record(Value::uint(1), Value::uint(2), Value::bytes(server), Value::null()),
         1},
        {"r 0 with b", record(Value::uint(1), Value::uint(0), Value::bytes(server), Value::null()),
         0},
        {"b missing above 0", record(Value::uint(1), Value::uint(2), Value::null(), Value::null()),
         0},
        {"l does not open",
         record(Value::uint(1), Value::uint(2), Value::bytes(server), Value::bytes(local_wrong)),
         0},
        {"v 2", record(Value::uint(2), Value::uint(2), Value::bytes(server), Value::null()), 0},
        {"b text", record(Value::uint(1), Value::uint(2), Value::text("x"), Value::null()), 0},
        {"not a map", Value::uint(1), 0},
    };
    for (const auto& c : cases) {
        // The blobs were sealed in another World but open here, because every World uses the same
        // account key and account id.
        World fresh;
        {
            std::lock_guard held(fresh.index_mutex);
            fresh.index.set_meta(favorites::record::meta_name, c.stored);
        }
        // The reopened service lives only until the end of this statement; auto takes a copy of
        // its state, so the checks below don't refer to a destroyed object.
        const auto state = fresh.reopen()->state();
        EXPECT_EQ(state.local.ids.size(), c.ids) << c.what;
        // The trash set goes with the rest; its zero id is skipped.
        EXPECT_EQ(state.trashed.size(), c.ids == 0 ? 0u : 1u) << c.what;
        if (c.ids == 0) {
            EXPECT_EQ(state.revision, 0u) << c.what;
        }
    }
}

// ---- synchronisation on virtual time ---------------------------------------------

TEST(FavoritesSend, PutsTheNextRevisionOneSecondAfterAChange) {
    World w;
    // Declared after w, so if an ASSERT returns early the thread is stopped and joined before the
    // World it works on is destroyed.
    std::jthread task([&](std::stop_token stop) { w.fav->run(w.access(), stop); });
    ASSERT_EQ(w.set({nth(1)}), Change::Changed);
    // The clock may be read or moved only once the task sleeps on it. Without this wait the
    // deadline might not be set yet, and the check would depend on thread timing.
    ASSERT_TRUE(w.clock->wait_for_sleepers(1));
    EXPECT_EQ(w.clock->next_deadline(), w.now() + 1'000);
    EXPECT_EQ(w.transport->count(), 0u);
    std::promise<std::string> put;
    // Queued before the clock moves, because the task may send as soon as it wakes. The handler
    // runs on the task's thread, so the request text is handed over through the promise.
    w.transport->push([&](const net::HttpRequest& r) {
        put.set_value(r.method + " " + r.url + " " + text(r.body));
        return respond(Answer::of(200, "{}"));
    });
    w.clock->advance(1'000);
    const auto sent = put.get_future().get();
    task.request_stop();
    // The promise is fulfilled while the request is still being answered. Only after the join has
    // the task finished, so that the state can be read for its result.
    task.join();
    EXPECT_TRUE(
        sent.starts_with("PUT https://ridez.example/v1/favorites {\"revision\":1,\"sealed\":\""))
        << sent;
    EXPECT_EQ(w.fav->state().revision, 1u);
    EXPECT_FALSE(w.fav->state().pending());
}

TEST(FavoritesSend, WhatEachAnswerSchedules) {
    struct Case {
        const char* what;
        std::vector<Answer> answers;  // empty: no answer at all
        // Empty means that nothing is scheduled: the change stays pending, but no retry is
        // planned.
        std::optional<std::uint64_t> wait_ms;
        std::optional<Waiting> waiting;
        bool emits;
        std::size_t puts;
    };
    // Three outcomes are told apart. A 429 waits as long as it asks, held between one second and
    // one hour, or 60 seconds if it names no time. A 503 or no answer at all retries after 30
    // seconds, though only the latter counts as offline. 403, 201 and read_only plan no retry;
    // even 201 is not taken as success, which only 200 is.
    const std::vector<Case> cases{
        {"429 retryAfter 0.2",
         {Answer::of(429, R"({"retryAfter":0.2})")},
         1'000,
         Waiting::Rate,
         true,
         1},
        {"429 retryAfter 7200",
         {Answer::of(429, R"({"retryAfter":7200})")},
         3'600'000,
         Waiting::Rate,
         true,
         1},
        {"429 header 0",
         {Answer::of(429, "x").header("retry-after", "0")},
         1'000,
         Waiting::Rate,
         true,
         1},
        {"429 neither", {Answer::of(429)}, 60'000, Waiting::Rate, true, 1},
        {"503", {Answer::of(503)}, 30'000, std::nullopt, false, 1},
        {"403",
         {Answer::of(403, R"({"error":"forbidden"})")},
         std::nullopt,
         std::nullopt,
         false,
         1},
        {"201", {Answer::of(201, "{}")}, std::nullopt, std::nullopt, false, 1},
        {"409 read_only",
         {Answer::of(409, R"({"error":"read_only"})")},
         std::nullopt,
         std::nullopt,
         false,
         1},
        {"no answer", {}, 30'000, Waiting::Offline, true, 1},
    };
    for (const auto& c : cases) {
        World w;
        ASSERT_EQ(w.set({nth(1)}), Change::Changed);
        // Copies each answer, since the cases are const and push is given an rvalue.
        for (auto a : c.answers) w.transport->push(std::move(a));
        if (c.answers.empty()) w.transport->push(net::NetError::Failed);
        w.emitted.clear();
        w.fav->flush(w.access());
        EXPECT_EQ(w.transport->count(), c.puts) << c.what;
        EXPECT_EQ(w.wait(), c.wait_ms) << c.what;
        EXPECT_EQ(w.fav->state().waiting, c.waiting) << c.what;
        // In this table a view goes out just where the waiting state changes. The 503 is retried
        // without telling the listener.
        EXPECT_EQ(!w.emitted.empty(), c.emits) << c.what;
        EXPECT_TRUE(w.fav->state().pending()) << c.what;
    }
}

TEST(FavoritesSend, FourConflictsEndTheFlushForThirtySeconds) {
    World w;
    ASSERT_EQ(w.set({nth(1)}), Change::Changed);
    // Each answer names a newer record that opens, so every try rebases.
    for (std::uint64_t r = 1; r <= 4; ++r)
        w.transport->push(
            Answer::of(409, answer_body(r, w.seal(record_of({nth(100 + r)}), r), "changed")));
    w.fav->flush(w.access());
    // The flush gives up after the fourth conflict and plans the next try in 30 seconds, so a
    // server that keeps changing can't hold it in a loop.
    EXPECT_EQ(w.transport->count(), 4u);
    EXPECT_EQ(w.wait(), 30'000u);
    const auto state = w.fav->state();
    EXPECT_EQ(state.revision, 4u);
    // Each rebase starts from the newest server record and puts the local change on top. The
    // records hold nth(101) to nth(104), one each, so only the last of them remains beside nth(1).
    EXPECT_EQ(state.local, record_of({nth(1), nth(104)}));
}

TEST(FavoritesSend, TwoDevicesMergeTheirChanges) {
    // Both start from revision 4 holding 1 and 2; B adds 3 and removes 1,
    // A adds 4 and is first.
    World b;
    const auto base = b.seal(record_of({nth(1), nth(2)}), 4);
    b.transport->push(Answer::of(200, answer_body(4, base)));
    // The last argument is a hint of the newest revision known. The largest value is above any
    // revision held here, so the GET is sent.
    b.fav->refresh(b.access(), UINT64_MAX);
    ASSERT_EQ(b.fav->state().revision, 4u);
    ASSERT_EQ(b.set({nth(3)}), Change::Changed);
    ASSERT_EQ(b.set({nth(1)}, false), Change::Changed);
    const auto a_record = b.seal(record_of({nth(1), nth(2), nth(4)}), 5);
    // The first PUT, for revision 5, loses against the other device. The differences from the
    // common base, plus 3 and minus 1, are then applied to {1, 2, 4}, which gives {2, 3, 4} for
    // revision 6.
    b.transport->push(Answer::of(409, answer_body(5, a_record, "changed")));
    std::string second;
    b.transport->push([&](const net::HttpRequest& r) {
        second = text(r.body);
        return respond(Answer::of(200, "{}"));
    });
    b.fav->flush(b.access());
    // If no second PUT was made, the text is empty and parse throws, so the test can't pass by
    // accident.
    const auto body = json::parse(second);
    EXPECT_EQ(body["revision"], 6);
    // Opening under 6 shows that the merged record was sealed again for its new revision, not just
    // sent with another number.
    auto sent = Record::open(b.account_key, b.account, 6,
                             *b64::decode(body["sealed"].get<std::string>()), 0);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, record_of({nth(2), nth(3), nth(4)}));
    EXPECT_EQ(b.fav->state().revision, 6u);
    EXPECT_FALSE(b.fav->state().pending());
}

TEST(FavoritesSend, RefreshAndConflictAnswersThatTakeNothing) {
    // A GET with "sealed" null does nothing, whatever its revision.
    {
        World w;
        w.transport->push(Answer::of(200, answer_body(9, std::nullopt)));
        w.fav->refresh(w.access(), UINT64_MAX);
        EXPECT_EQ(w.fav->state().revision, 0u);
        EXPECT_TRUE(w.emitted.empty());
    }
    // A newer record that does not open: the integrity notice, state kept.
    {
        World w;
        ASSERT_EQ(w.set({nth(1)}), Change::Changed);
        w.emitted.clear();
        // Announced as revision 3 but sealed for 2, so it can't be opened. Taking over the number
        // alone would leave the state at a revision whose record was never read.
        w.transport->push(Answer::of(200, answer_body(3, w.seal(record_of({nth(5)}), 2))));
        w.fav->refresh(w.access(), UINT64_MAX);
        const auto state = w.fav->state();
        EXPECT_EQ(state.revision, 0u);
        EXPECT_EQ(state.local, record_of({nth(1)}));
        EXPECT_EQ(state.notice, (Notice{Notice::Kind::Integrity, 0}));
        EXPECT_FALSE(w.emitted.empty());
        // Pending changes are scheduled at once after the fetch.
        EXPECT_EQ(w.wait(), 0u);
    }
    // A hint not above the revision sends no GET but schedules the changes.
    {
        World w;
        ASSERT_EQ(w.set({nth(1)}), Change::Changed);
        // The hint 0 equals the revision held, so there is nothing newer to fetch. The pending
        // change still loses its one-second delay and becomes due now.
        w.fav->refresh(w.access(), 0);
        EXPECT_EQ(w.transport->count(), 0u);
        EXPECT_EQ(w.wait(), 0u);
    }
    // 409 with null: an empty server copy at revision 0, integrity above.
    {
        World w;
        ASSERT_EQ(w.set({nth(1)}), Change::Changed);
        w.transport->push(Answer::of(409, answer_body(0, std::nullopt, "changed")));
        w.transport->push(Answer::of(200, "{}"));
        w.fav->flush(w.access());
        // The null copy at revision 0 is a valid empty start, so the same flush goes on to a
        // second PUT, which is accepted as revision 1.
        EXPECT_EQ(w.transport->count(), 2u);
        EXPECT_EQ(w.fav->state().revision, 1u);
    }
    {
        World w;
        w.transport->push(Answer::of(200, answer_body(2, w.seal(record_of({nth(7)}), 2))));
        w.fav->refresh(w.access(), UINT64_MAX);
        ASSERT_EQ(w.fav->state().revision, 2u);
        ASSERT_EQ(w.set({nth(1)}), Change::Changed);
        w.transport->push(Answer::of(409, answer_body(3, std::nullopt, "changed")));
        w.fav->flush(w.access());
        // One GET from the setup and one PUT. A null copy above revision 0 ends the flush:
        // retrying over it could overwrite favorites that the server should still have.
        EXPECT_EQ(w.transport->count(), 2u);
        EXPECT_EQ(w.fav->state().notice, (Notice{Notice::Kind::Integrity, 0}));
        EXPECT_EQ(w.fav->state().revision, 2u);
        // Unlike the failed refresh above, this conflict leaves no send scheduled, though the
        // change is not lost.
        EXPECT_EQ(w.wait(), std::nullopt);
    }
}

TEST(FavoritesSend, ResumeClearsOfflineAndSendsAtOnceButNotBeforeARateLimit) {
    World w;
    ASSERT_EQ(w.set({nth(1)}), Change::Changed);
    w.transport->push(net::NetError::Failed);
    w.fav->flush(w.access());
    ASSERT_EQ(w.fav->state().waiting, Waiting::Offline);
    w.emitted.clear();
    // The failed flush had planned a retry in 30 seconds. Resuming drops both that wait and the
    // offline state, and tells the listener once.
    w.fav->resume(w.access());
    EXPECT_EQ(w.fav->state().waiting, std::nullopt);
    EXPECT_EQ(w.wait(), 0u);
    EXPECT_EQ(w.emitted.size(), 1u);

    w.transport->push(Answer::of(429, R"({"retryAfter":20})"));
    w.fav->flush(w.access());
    w.emitted.clear();
    // A wait the server asked for is kept in full: all 20 seconds are left, and with nothing
    // changed no view is emitted.
    w.fav->resume(w.access());
    EXPECT_EQ(w.wait(), 20'000u);
    EXPECT_EQ(w.fav->state().waiting, Waiting::Rate);
    EXPECT_TRUE(w.emitted.empty());
}

TEST(FavoritesSend, AStoppedRequestIsNoSpellOffline) {
    World w;
    ASSERT_EQ(w.set({nth(1)}), Change::Changed);
    std::stop_source stopped;
    // Stopped before either call, so both get a token that already asks them to end. Being
    // cancelled says nothing about the network, so the state must not turn to offline, and the
    // change stays pending for a later run.
    stopped.request_stop();
    w.emitted.clear();
    w.fav->refresh(w.access(), UINT64_MAX, stopped.get_token());
    w.fav->flush(w.access(), stopped.get_token());
    EXPECT_EQ(w.fav->state().waiting, std::nullopt);
    EXPECT_TRUE(w.emitted.empty());
    EXPECT_TRUE(w.fav->state().pending());
}

TEST(FavoritesSend, LimitWait) {
    struct Case {
        const char* body;
        std::optional<std::uint32_t> header;
        std::uint64_t seconds;
    };
    // A positive number in the body wins; otherwise the header counts, and without one the wait is
    // 60 seconds. Zero, negative numbers and strings in the body are passed over: 0 with header 7
    // gives 7. The result stays within 1 and 3,600, so header 0 gives 1 and 9,000 gives 3,600. The
    // fraction in 3599.5 is not cut off, which would give 3,599 and a retry that comes too early.
    const std::vector<Case> cases{
        {R"({"retryAfter":0.2})", {}, 1},
        {R"({"retryAfter":7200})", {}, 3'600},
        {R"({"retryAfter":3599.5})", {}, 3'600},
        {R"({"retryAfter":0})", 7, 7},
        {R"({"retryAfter":-3})", {}, 60},
        {R"({"retryAfter":"5"})", 0, 1},
        {"", 0, 1},
        {"", 9'000, 3'600},
        {"", {}, 60},
    };
    for (const auto& c : cases) {
        api::Reply r;
        r.status = 429;
        // Copies the text without its closing zero byte, so the empty string makes a body of no
        // bytes.
        r.body = core::Bytes(c.body, c.body + std::strlen(c.body));
        r.retry_after_s = c.header;
        EXPECT_EQ(favorites::send::limit_wait_s(r), c.seconds) << c.body;
    }
}

}  // namespace favorites_test_unit
