/*
 * Exercises an account's notification state against a scripted server: the publishing of the
 * notify card, the key generations, the sealed state file, the directory of names and the opening
 * of notices. The fixture records each request and answers it from a queue, so a test queues
 * answers, publishes, and then compares what was sent with what was kept. Opening the same folder
 * again with the same key is how the tests show that a value reached the disk. Two tests in
 * between look at the encoded record by itself, with no session and no file.
 */
#include "notify/notifications.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "cbor.hpp"
#include "i18n/i18n.hpp"
#include "desktop/support/session_world.hpp"
#include "keys.hpp"
#include "notify/directory.hpp"
#include "notify/key.hpp"
#include "notify/seal.hpp"
#include "sealed/sealed.hpp"

namespace notify_notifications_test_unit {

namespace core = kovra_ridez_core;
namespace b64 = ridez_desktop::b64;
namespace notify = ridez_desktop::notify;
using core::Id;
using core::Key;
using nlohmann::json;
using notify::Kept;
using notify::Notifications;
using notify::Previous;
using ridez_desktop::api::ApiError;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::SessionWorld;

namespace {

// Fills the key with one repeated byte, so different arguments give different keys.
Key key_of(std::uint8_t b) {
    Key k;
    for (std::size_t i = 0; i < 32; ++i) k[i] = b;
    return k;
}

// The key open() takes by default. Tests that place a file in the folder by hand must seal it
// under this key, or under one derived from it.
const Key store_key = key_of(0x5a);

// Reads four bytes, highest first, and checks no bounds: `at + 3` must lie inside `b`. Each byte
// is widened before the shift so that a high byte moved by 24 bits stays unsigned. The bytes 00 00
// 00 05 give 5.
std::uint32_t be32(const core::Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}

class NoticeService : public SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        start();
        identity = core::manifest::SigningIdentity::from_seed(key_of(0x11));
        transport->on_ridez([this](const ridez_desktop::net::HttpRequest& r) {
            // The lock covers both the recording and the taking of an answer, so the request at
            // index i of `sent` is the one that got the answer queued at position i.
            std::lock_guard lock(mutex);
            json body;
            // A request without a body keeps a null json here, because parsing empty text would
            // throw.
            if (!r.body.empty()) body = json::parse(r.body.begin(), r.body.end());
            // The host is cut off, so expectations name the path alone. The url must contain
            // "/v1/", since substr throws when find gives npos.
            sent.push_back({r.method, r.url.substr(r.url.find("/v1/")), body});
            // A request nobody planned for is still recorded, and gets a server error rather than
            // a success that could hide it.
            if (answers.empty()) return Answer::of(500);
            Answer a = std::move(answers.front());
            answers.pop_front();
            return a;
        });
    }

    // Each call makes a separate object that reads the folder anew, so `open().kept()` shows what
    // is on disk and not what another object holds in memory. Passing std::nullopt gives an object
    // without a store key, which writes nothing.
    Notifications open(std::optional<Key> key = store_key) {
        return Notifications::open(data, "acct", std::move(key), context.id);
    }
    std::filesystem::path state_file() const {
        return Notifications::dir_for(data, "acct") / "state.qel";
    }
    ridez_desktop::api::ApiResult<void> publish(Notifications& n) {
        return run([&] { return n.publish_card(s->api(), world.account_key, identity); });
    }

    struct Sent {
        std::string method;
        std::string path;
        json body;
    };
    std::mutex mutex;
    std::vector<Sent> sent;
    std::deque<Answer> answers;
    // SetUp replaces this value before a test body runs, so the cards are signed by the identity
    // of seed 0x11.
    core::manifest::SigningIdentity identity = core::manifest::SigningIdentity::from_seed(key_of(1));
};

TEST_F(NoticeService, FirstCardIsGenerationOneAndItsRevisionIsKept) {
    auto n = open();
    EXPECT_EQ(n.kept(), Kept{});
    // One answer only: if the second publish below sent a request, it would meet the 500 of the
    // empty queue.
    answers.push_back(Answer::of(200, "{}"));
    ASSERT_TRUE(publish(n));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].path, "/v1/identity/notify-card");
    const auto card = b64::decode(sent[0].body.at("card").get<std::string>()).value();
    // The offsets checked from here on: four letters at 0, one byte at 4, the 16 byte account id
    // from 5, and the generation as a big-endian number at 5 + 16 = 21.
    ASSERT_EQ(card.size(), 1305u);
    EXPECT_EQ(std::string(card.begin(), card.begin() + 4), "QELN");
    EXPECT_EQ(card[4], 1);
    EXPECT_TRUE(std::equal(context.id.begin(), context.id.end(), card.begin() + 5));
    EXPECT_EQ(be32(card, 21), 1u);
    // The field checks above would pass on a card with a bad signature, so the whole card also
    // goes through the core's check with the account id and the public key.
    EXPECT_TRUE(core::notify::key::check_card(card, context.id, identity.public_key(), 0));
    EXPECT_TRUE(n.card_published().load());

    // Published once per session: no second request.
    ASSERT_TRUE(publish(n));
    EXPECT_EQ(sent.size(), 1u);
    // The file carries revision 1.
    EXPECT_EQ(open().kept().revision, 1u);
}

// The server's 409 "exists" names the generation it holds: a higher one is
// followed, a card of it sent again, two passes in all.
TEST_F(NoticeService, ConflictsFollowTheServersGeneration) {
    // The revision is taken as json so that a row can send a number, a text or a number too large
    // for 32 bits.
    const auto exists = [](json revision) {
        return Answer::of(409, json{{"error", "exists"}, {"revision", revision}}.dump());
    };
    // One publish per row. `held` is the revision on disk beforehand, 0 for none. In the first row
    // the card of generation 1 meets a conflict naming 5, so 5 is kept with 1 as the previous one,
    // and the card of generation 5 is accepted. In the second row a conflict naming 6 follows: 6
    // is kept with 5 as previous, but no third card goes out.
    const struct Case {
        const char* name;
        std::uint32_t held;
        std::vector<Answer> answers;
        bool ok;
        std::vector<std::uint32_t> put;  // the generation of each card sent
        std::uint32_t revision;          // kept afterwards
        // The generation that was replaced, unset when the revision did not move.
        std::optional<std::uint32_t> previous;
        // The generations with a cached pair, the current one first. With none held and the card
        // refused this is {1} while the kept revision stays 0: the pair was needed for the card,
        // but no generation was confirmed.
        std::vector<std::uint32_t> cached;
    } cases[] = {
        {"5 while 1 is held", 1, {exists(5), Answer::of(200, "{}")}, true, {1, 5}, 5, 1, {5, 1}},
        {"5 then 6", 1, {exists(5), exists(6)}, false, {1, 5}, 6, 5, {6, 5}},
        {"2 while 2 is held", 2, {exists(2)}, false, {2}, 2, std::nullopt, {2}},
        {"1 while 2 is held", 2, {exists(1)}, false, {2}, 2, std::nullopt, {2}},
        {"1 while none is held", 0, {exists(1)}, false, {1}, 0, std::nullopt, {1}},
        {"no revision", 1, {Answer::of(409, R"({"error":"exists"})")}, false, {1}, 1, std::nullopt, {1}},
        {"revision past 32 bits", 1, {exists(4294967296)}, false, {1}, 1, std::nullopt, {1}},
        {"revision as text", 1, {exists("5")}, false, {1}, 1, std::nullopt, {1}},
        {"another refusal", 1, {Answer::of(400, R"({"error":"bad_request"})")}, false, {1}, 1,
         std::nullopt, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a row would start from the revision the row before it left behind.
        std::filesystem::remove_all(Notifications::dir_for(data, "acct"));
        {
            // This object is gone before the next one opens, so the publish starts from a revision
            // read back from the file.
            auto n = open();
            n.update([&](Kept& k) { k.revision = c.held; });
        }
        auto n = open();
        sent.clear();
        answers.assign(c.answers.begin(), c.answers.end());
        // Taken before the publish and compared exactly below, so the test relies on the clock
        // standing still meanwhile.
        const std::uint64_t now = clock->now_ms();
        const auto result = publish(n);
        EXPECT_EQ(result.has_value(), c.ok);
        // Two cards sent and still no success means that the second conflict reaches the caller.
        // Rows that stop after one card are checked for failure alone, since their errors differ.
        if (!c.ok && c.put.size() == 2) {
            EXPECT_EQ(result.error(), ApiError::http(409, "exists"));
        }
        ASSERT_EQ(sent.size(), c.put.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const auto card = b64::decode(sent[i].body.at("card").get<std::string>()).value();
            EXPECT_EQ(be32(card, 21), c.put[i]);
        }
        EXPECT_EQ(n.card_published().load(), c.ok);
        // Read through another object, so the values come from the file and not from the memory of
        // `n`.
        const Kept kept = open().kept();
        EXPECT_EQ(kept.revision, c.revision);
        if (c.previous) {
            // The replaced generation is kept for 604,800,000 ms, which is seven days of
            // 86,400,000 ms.
            EXPECT_EQ(kept.previous, (Previous{*c.previous, now + 604'800'000}));
        } else {
            EXPECT_EQ(kept.previous, std::nullopt);
        }
        // Asked of the object that published: open() is not given the account key the pairs are
        // derived from, so a newly opened object could not answer this.
        EXPECT_EQ(n.cached_generations(), c.cached);
    }
}

TEST_F(NoticeService, KeysFollowTheKeptGenerations) {
    auto n = open();
    const std::uint64_t now = 1'000'000;
    // With nothing kept the generation in force counts as 1, which is why adopting 3 records 1 as
    // the previous one.
    ASSERT_TRUE(n.adopt(world.account_key, 3, now));
    EXPECT_EQ(n.kept().previous, (Previous{1, now + 604'800'000}));
    EXPECT_EQ(n.cached_generations(), (std::vector<std::uint32_t>{3, 1}));

    // Not above the current one: nothing changes but the file is written and
    // the cache derived again.
    const auto before = n.kept();
    // Removed so that the file found afterwards can only come from the second adopt.
    std::filesystem::remove(state_file());
    ASSERT_TRUE(n.adopt(world.account_key, 2, now));
    EXPECT_EQ(n.kept(), before);
    EXPECT_TRUE(std::filesystem::exists(state_file()));
    EXPECT_EQ(n.cached_generations(), (std::vector<std::uint32_t>{3, 1}));

    // Past the keep-until time only the current generation stays.
    ASSERT_TRUE(n.ensure_keys(world.account_key, now + 604'800'000 - 1));
    EXPECT_EQ(n.cached_generations(), (std::vector<std::uint32_t>{3, 1}));
    ASSERT_TRUE(n.ensure_keys(world.account_key, now + 604'800'000));
    EXPECT_EQ(n.cached_generations(), (std::vector<std::uint32_t>{3}));

    // The pairs are those every device derives.
    const auto pair = core::notify::NotifyKey::derive(world.account_key, context.id, 3).value();
    EXPECT_EQ(n.kept().current(), pair.generation);
}

TEST_F(NoticeService, KeptStateWrittenAndRead) {
    {
        // Three ways of changing the record are used in this block: answer, update and
        // keep_settings. None may undo what another wrote, and the object is gone before the file
        // is read again.
        auto n = open();
        n.answer(true);
        // Each value differs from its default, so an entry lost on the way to the file or back
        // would show.
        n.update([](Kept& k) {
            k.revision = 7;
            k.previous = Previous{6, 123};
            k.cards_seen.emplace_back(Id{1, 2, 3}, 4);
            notify::sender::Batch batch;
            batch.id = Id{5};
            batch.target.share = Id{6};
            batch.target.space_kind = 2;
            batch.open_since = 77;
            batch.photos = 3;
            k.batches.list.push_back(batch);
        });
        ridez_desktop::notify::settings::Settings mirror;
        mirror.kinds.family = false;
        mirror.muted.push_back("AAAAAAAAAAAAAAAAAAAAAA");
        n.keep_settings(mirror);
    }
    const auto n = open();
    const Kept kept = n.kept();
    EXPECT_EQ(kept.prefs, (ridez_desktop::notify::settings::Prefs{true, true}));
    EXPECT_EQ(kept.revision, 7u);
    EXPECT_EQ(kept.previous, (Previous{6, 123}));
    ASSERT_EQ(kept.cards_seen.size(), 1u);
    EXPECT_EQ(kept.cards_seen[0].second, 4u);
    ASSERT_EQ(kept.batches.list.size(), 1u);
    EXPECT_EQ(kept.batches.list[0].photos, 3u);
    EXPECT_EQ(kept.batches.list[0].open_since, 77u);
    ASSERT_TRUE(kept.settings);
    EXPECT_FALSE(kept.settings->kinds.family);
    // The short accessors must give the same values as the full record.
    EXPECT_EQ(n.prefs(), kept.prefs);
    EXPECT_EQ(n.settings(), kept.settings);
}

// The seven entries in order, each present.
TEST(NoticeKept, WrittenInItsLayout) {
    Kept kept;
    kept.revision = 2;
    // `previous` and `settings` are unset here and must still be written, which the list of seven
    // keys below shows.
    const auto plain = notify::encode_kept(kept).value();
    // Decoded as plain CBOR and not with decode_kept, because only this way are the names and the
    // order of the entries visible.
    const auto v = core::cbor::decode(plain).value();
    const auto* map = v.as_map();
    ASSERT_TRUE(map);
    std::vector<std::string> keys;
    for (const auto& [k, value] : *map) keys.emplace_back(k.as_text()->data(), k.as_text()->size());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "prefs", "revision", "previous",
                                              "cards_seen", "batches", "settings"}));
    EXPECT_EQ(notify::decode_kept(plain), kept);
}

// What a stored record must hold to be read; anything else is refused whole.
TEST(NoticeKept, RefusedRecords) {
    using core::cbor::Value;
    // An id is stored as an array of 16 numbers. The row "id as bytes" below shows that a byte
    // string of the same length is refused.
    const auto id16 = [] {
        Value::Array items;
        for (int i = 0; i < 16; ++i) items.push_back(Value::uint(i));
        return Value::array(items);
    };
    const auto prefs = Value::map({{Value::text("on"), Value::boolean(false)},
                                   {Value::text("asked"), Value::boolean(false)}});
    // Encodes a good record with changes. An entry of `replace` takes the place of the base entry
    // with its key, or is added at the end when the base has none. A key named in `drop` is left
    // out even if `replace` names it too.
    const auto record = [&](Value::Map replace, std::vector<std::string> drop = {}) {
        Value::Map base = {
            {Value::text("format"), Value::uint(1)},
            {Value::text("prefs"), prefs},
            {Value::text("revision"), Value::uint(0)},
            {Value::text("previous"), Value::null()},
            {Value::text("cards_seen"), Value::array({Value::array({id16(), Value::uint(3)})})},
            {Value::text("batches"), Value::array()},
            {Value::text("settings"), Value::null()},
        };
        Value::Map out;
        for (auto& e : base) {
            const std::string key(e.key.as_text()->data(), e.key.as_text()->size());
            if (std::find(drop.begin(), drop.end(), key) != drop.end()) continue;
            bool replaced = false;
            // The comma keeps both steps under the one condition.
            for (auto& r : replace)
                if (r.key == e.key) out.push_back(r), replaced = true;
            if (!replaced) out.push_back(e);
        }
        for (auto& r : replace)
            if (std::none_of(base.begin(), base.end(), [&](const auto& e) { return e.key == r.key; }))
                out.push_back(r);
        return core::cbor::encode(Value::map(out));
    };
    // The unchanged record has to be accepted first, or the refusals below would prove nothing
    // about the one thing each of them changes. `previous` and `settings` may be absent, and an
    // unknown entry is passed over.
    EXPECT_TRUE(notify::decode_kept(record({})));
    EXPECT_TRUE(notify::decode_kept(record({}, {"previous", "settings"})));
    EXPECT_TRUE(notify::decode_kept(record({{Value::text("x"), Value::uint(9)}})));
    // Another format number still decodes. Turning such a record down is left to open(), as
    // UnreadableStateStartsFresh shows.
    EXPECT_EQ(notify::decode_kept(record({{Value::text("format"), Value::uint(2)}}))->format, 2);

    // Each row spoils one thing in the good record, except the last, which is no map at all. The
    // number rows sit just past the range: 256 for 8 bits, 1 << 32 for 32 bits.
    const struct {
        const char* name;
        core::Bytes bytes;
    } refused[] = {
        {"no cards_seen", record({}, {"cards_seen"})},
        {"no prefs", record({}, {"prefs"})},
        {"no revision", record({}, {"revision"})},
        {"no batches", record({}, {"batches"})},
        {"format past 8 bits", record({{Value::text("format"), Value::uint(256)}})},
        {"revision past 32 bits", record({{Value::text("revision"), Value::uint(1ull << 32)}})},
        {"previous of one", record({{Value::text("previous"), Value::array({Value::uint(1)})}})},
        {"id of 15", record({{Value::text("cards_seen"),
                              Value::array({Value::array(
                                  {Value::array(Value::Array(15, Value::uint(1))), Value::uint(1)})})}})},
        {"id as bytes", record({{Value::text("cards_seen"),
                                 Value::array({Value::array(
                                     {Value::bytes(core::Bytes(16, 1)), Value::uint(1)})})}})},
        {"settings of another kind", record({{Value::text("settings"), Value::uint(1)}})},
        {"batches of another kind", record({{Value::text("batches"), Value::map()}})},
        {"a batch that is no batch", record({{Value::text("batches"), Value::array({Value::map()})}})},
        {"not a map", core::cbor::encode(Value::array())},
    };
    for (const auto& r : refused) EXPECT_FALSE(notify::decode_kept(r.bytes)) << r.name;
}

// A record of another format, or one missing a required entry, leaves the
// default record; the file stays until the next change replaces it.
TEST_F(NoticeService, UnreadableStateStartsFresh) {
    // The record is well formed and sealed with the right key and label, so the format number is
    // the one reason left to pass it over.
    Kept other;
    other.format = 2;
    other.revision = 9;
    const auto plain = notify::encode_kept(other).value();
    // This call returns something false on success, unlike the write after it.
    ASSERT_FALSE(ridez_desktop::sealed::make_private_dirs(state_file().parent_path()));
    ASSERT_TRUE(ridez_desktop::sealed::Sealer(store_key, context.id)
                    .write(state_file(), ridez_desktop::sealed::label::notify, plain));
    auto n = open();
    EXPECT_EQ(n.kept(), Kept{});
    EXPECT_TRUE(std::filesystem::exists(state_file()));
    // The change that replaces the old file. Its result is on = false and asked = true: a refusal
    // also counts as having been asked.
    n.answer(false);
    EXPECT_EQ(open().kept().prefs, (ridez_desktop::notify::settings::Prefs{false, true}));
}

TEST_F(NoticeService, WithoutAKeyNothingIsWritten) {
    auto n = open(std::nullopt);
    n.answer(true);
    answers.push_back(Answer::of(200, "{}"));
    ASSERT_TRUE(publish(n));
    // The publish works as usual and the revision is held in memory, although no folder appears.
    EXPECT_EQ(n.kept().revision, 1u);
    EXPECT_FALSE(std::filesystem::exists(Notifications::dir_for(data, "acct")));
    // Nor is there a folder to remove.
    Notifications::remove_files(data, "acct");
    // This account was never opened. Removing nothing must pass quietly, since an exception here
    // would fail the test.
    Notifications::remove_files(data, "nobody");
}

TEST_F(NoticeService, SpaceNamesFromTheDirectory) {
    namespace dir = core::notify::directory;
    dir::NotifyDirectory d(context.id);
    const Id album{1}, file{2}, folder{3};
    // The third argument is the kind: 1, 2 and 3 come back below as "album", "folder" and "file".
    // The marked spaces are shown under a translated text, so "Photos" and "Ridez" must not
    // appear; the unmarked file keeps its own name.
    ASSERT_TRUE(d.set_space(album, "Photos", 1, dir::origin_family, dir::mark_family_album));
    ASSERT_TRUE(d.set_space(folder, "Ridez", 2, dir::origin_family, dir::mark_family_folder));
    ASSERT_TRUE(d.set_space(file, "Plan.pdf", 3, dir::origin_share, dir::mark_none));
    // The directory is sealed under a key of its own, derived from the store key with a label. The
    // test must derive the same one for open() to read the file.
    const Key directory_key =
        core::keys::derive(store_key, std::nullopt, core::view(notify::directory_key_label));
    const auto sealed = d.seal(directory_key).value();
    std::filesystem::create_directories(Notifications::dir_for(data, "acct"));
    // The stream is a temporary, so it is closed and its bytes are written out by the end of this
    // statement, before the file is opened below.
    std::ofstream(Notifications::dir_for(data, "acct") / "directory.qel", std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));

    const auto n = open();
    using Named = std::optional<std::pair<std::string, std::string>>;
    // The expected texts are looked up by key, so the test does not depend on their wording.
    const auto text = [](const char* key) { return std::string(ridez_desktop::i18n::t(key)); };
    EXPECT_EQ(n.space_name(album), (Named{{text("notify.family_album"), "album"}}));
    EXPECT_EQ(n.space_name(folder), (Named{{text("notify.family_folder"), "folder"}}));
    EXPECT_EQ(n.space_name(file), (Named{{"Plan.pdf", "file"}}));
    EXPECT_EQ(n.space_name(Id{9}), std::nullopt);
    // Under another key the file is refused: an empty directory of the account.
    const auto other = open(key_of(0x01));
    EXPECT_EQ(other.space_name(album), std::nullopt);
    EXPECT_EQ(other.with_directory([](const dir::NotifyDirectory& d) { return d.account; }),
              context.id);
    // Only the zero account has none.
    const auto zero = Notifications::open(data, "zero", std::nullopt, Id{});
    EXPECT_EQ(zero.with_directory([](const dir::NotifyDirectory& d) { return d.account; }),
              std::nullopt);
}

// Notices open with the cached pairs against the directory: the previous
// generation only until its keep-until time.
TEST_F(NoticeService, NoticesOpenWithTheCachedPairs) {
    namespace dir = core::notify::directory;
    const Id sender{0x42};
    const auto sender_identity = core::manifest::SigningIdentity::from_seed(key_of(0x21));
    dir::NotifyDirectory d(context.id);
    // The sender must be in the directory with its signing key, and "bob" is the name the opened
    // notice has to carry.
    ASSERT_TRUE(d.set_account(sender, sender_identity.public_key(), "bob", true));
    const Key directory_key =
        core::keys::derive(store_key, std::nullopt, core::view(notify::directory_key_label));
    const auto sealed_directory = d.seal(directory_key).value();
    std::filesystem::create_directories(Notifications::dir_for(data, "acct"));
    std::ofstream(Notifications::dir_for(data, "acct") / "directory.qel", std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed_directory.data()),
               static_cast<std::streamsize>(sealed_directory.size()));

    const std::uint64_t now = 1'700'000'000'000;
    // Seals a notice as a sender would: from the card of the wanted generation, signed by the
    // account's identity. The pair is derived here and not taken from `n`, so a notice can be made
    // for a generation that `n` has not adopted.
    const auto to_generation = [&](std::uint32_t generation) {
        const auto pair = core::notify::NotifyKey::derive(world.account_key, context.id, generation).value();
        const auto card = core::notify::key::read_card(pair.card(identity)).value();
        core::notify::body::NoticeBody body;
        body.kind = core::notify::body::NoticeKind::Shared;
        body.share = Id{7};
        body.space_kind = 2;
        return core::notify::seal_notice(sender_identity, sender, card, body, Id{9}, 1, now).value();
    };
    auto n = open();
    // Neither publish nor ensure_keys ran before this. The account key is handed in with the
    // notice, which is enough to get the pair of generation 1.
    const auto first = n.open_notice(world.account_key, to_generation(1), now);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->source, core::notify::NoticeSource::Signed);
    ASSERT_TRUE(first->sender);
    EXPECT_EQ(first->sender->name, "bob");
    // The account key would yield generation 2 as well, but it has not been adopted, so its
    // notices stay closed.
    EXPECT_FALSE(n.open_notice(world.account_key, to_generation(2), now));

    ASSERT_TRUE(n.adopt(world.account_key, 2, now));
    EXPECT_TRUE(n.open_notice(world.account_key, to_generation(2), now));
    // An hour, 3,600,000 ms, after the change generation 1 is the previous one and still within
    // its seven days.
    EXPECT_TRUE(n.open_notice(world.account_key, to_generation(1), now + 3'600'000));
    // Sealed before the keep-until time, opened after it.
    const auto late = to_generation(1);
    EXPECT_FALSE(n.open_notice(world.account_key, late, now + 604'800'000));
    // The failed opening also brought the cache up to date: the pair of generation 1 is gone from
    // it.
    EXPECT_EQ(n.cached_generations(), (std::vector<std::uint32_t>{2}));

    // Without a directory nothing opens.
    auto zero = Notifications::open(data, "zero", std::nullopt, Id{});
    EXPECT_FALSE(zero.open_notice(world.account_key, to_generation(1), now));
}

}  // namespace
}  // namespace notify_notifications_test_unit
