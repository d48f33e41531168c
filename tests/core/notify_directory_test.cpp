/*
 * Checks a notification directory in its stored, sealed and in-memory forms. Helpers build the
 * expected CBOR by hand, so what set_account, set_space and plain produce is compared with maps
 * that did not come from the directory, and hand-made maps are fed to from_plain. Sealed bytes are
 * opened again and compared, and the last test hands a directory to open_notice as its source of
 * sender keys and names. The order of map entries matters, because encoded maps are compared byte
 * for byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cbor.hpp"
#include "manifest.hpp"
#include "notify/directory.hpp"
#include "notify/open.hpp"
#include "notify/seal.hpp"
#include "test_values.hpp"

namespace notify_directory_test_unit {

using namespace kovra_ridez_core;
using cbor::Value;
using notify::directory::NotifyDirectory;

namespace {

using test_support::id;
constexpr auto& seed = test_support::key;

const Id me = id(0x11);

prim::Ed25519Public signer(std::uint8_t n) {
    return prim::ed25519_public(seed(n));
}
// A second name for signer, needed in the last test, where a local signing identity called signer
// hides the function.
constexpr auto& signer_of = signer;

Value entry_map(std::vector<std::pair<std::string, Value>> entries) {
    Value::Map map;
    for (auto& [k, v] : entries) map.push_back({Value::text(k), std::move(v)});
    return Value::map(std::move(map));
}

// What set_account(id(n), signer(n), "Ada", true) must write, with its keys in this order.
Value account_map(std::uint8_t n) {
    return entry_map({{"a", Value::bytes(id(n))},
                      {"s", Value::bytes(signer(n))},
                      {"n", Value::text("Ada")},
                      {"v", Value::boolean(true)}});
}

// What set_space(id(n), "Trip", 2, 3, 0) must write. The closing 0 has no entry; a value such as 1
// would add "r" at the end.
Value space_map(std::uint8_t n) {
    return entry_map({{"s", Value::bytes(id(n))},
                      {"n", Value::text("Trip")},
                      {"k", Value::uint(2)},
                      {"o", Value::uint(3)}});
}

Value top(std::vector<Value> accounts, std::vector<Value> spaces) {
    return entry_map({{"m", Value::bytes(me)},
                      {"a", Value::array(Value::Array(accounts.begin(), accounts.end()))},
                      {"s", Value::array(Value::Array(spaces.begin(), spaces.end()))}});
}

// `value` with one more entry at the end of its map.
Value with_entry(Value value, std::string key, Value v) {
    // The key is not looked up first: adding one that is already there gives a duplicate, which
    // some of the reading cases rely on.
    value.mutable_map()->push_back({Value::text(key), std::move(v)});
    return value;
}

// `value` without the entry under `key`.
Value without(Value value, std::string_view key) {
    auto& map = *value.mutable_map();
    // The keys must all be text, since as_text is dereferenced without a check. Taking a key out
    // and adding it again with with_entry moves it to the end of the map.
    std::erase_if(map, [&](const Value::Entry& e) { return *e.key.as_text() == key; });
    return value;
}

// A directory whose plain form is `size` bytes: a top-level unknown entry
// of a byte string fills it up.
NotifyDirectory of_plain_size(std::size_t size) {
    const std::size_t base = cbor::encode(with_entry(top({}, {}), "x", Value::bytes({}))).size();
    // The byte string's head grows by at most four bytes.
    for (std::size_t fill = size > base + 4 ? size - base - 4 : 0;; ++fill) {
        // For size 4092, base is 29 and the first fill is 4059. Its head takes three bytes, so the
        // map comes to 4090 bytes, and two more rounds reach 4092 with a fill of 4061.
        const Bytes plain =
            cbor::encode(with_entry(top({}, {}), "x", Value::bytes(Bytes(fill, 7))));
        if (plain.size() < size) continue;
        // A longer fill can lengthen its head too: going from 23 to 24 bytes adds two bytes to the
        // map. This check catches a size that was jumped over.
        EXPECT_EQ(plain.size(), size);
        auto dir = NotifyDirectory::from_plain(plain, me);
        EXPECT_TRUE(dir);
        return *dir;
    }
}

}  // namespace

// A sealed directory is 24 bytes, whole blocks of 4096 and 16 bytes more. The blocks hold a
// four-byte length and the CBOR: 4092 + 4 fills one block and gives 4136 bytes, while 4093 + 4
// needs two and gives 8232. The largest, 258,044 + 4, is exactly 63 blocks.
TEST(NotifyDirectory, SealsIntoWholeBlocksOfTheCborAndItsLength) {
    const Key key = seed(9);
    struct Case {
        const char* name;
        std::size_t plain;
        std::size_t sealed;
    } cases[] = {
        {"the fullest one block", 4092, 4136},
        {"4 + 4093 passes one block", 4093, 4 + 4096 * 2 + 36},
        {"the largest", 258'044, 258'088},
    };
    {
        const auto sealed = NotifyDirectory(me).seal(key);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), 24u + 4096 + 16) << "an empty directory";
    }
    for (const auto& c : cases) {
        const NotifyDirectory dir = of_plain_size(c.plain);
        const auto sealed = dir.seal(key);
        ASSERT_TRUE(sealed) << c.name;
        EXPECT_EQ(sealed->size(), c.sealed) << c.name;
        const auto opened = NotifyDirectory::open(key, me, *sealed);
        ASSERT_TRUE(opened) << c.name;
        EXPECT_EQ(*opened, dir) << c.name;
    }
    // With its length this makes 258,049 bytes, one over 63 blocks. from_plain still takes such a
    // form; the limit applies when sealing.
    EXPECT_EQ(of_plain_size(258'045).seal(key).error(), Error::Format) << "past 63 blocks";
}

// The account id is bound into the seal: the right key with id(0x12) fails with the same error as
// a wrong key.
TEST(NotifyDirectory, OpeningNeedsTheKeyAndTheAccountItWasSealedFor) {
    NotifyDirectory dir(me);
    ASSERT_TRUE(dir.set_account(id(2), signer(2), "Ada", true));
    const auto sealed = dir.seal(seed(9));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(NotifyDirectory::open(seed(9), id(0x12), *sealed).error(), Error::Verify);
    EXPECT_EQ(NotifyDirectory::open(seed(8), me, *sealed).error(), Error::Verify);
    // One byte short, the sealed form no longer holds whole blocks, which is reported as Format
    // and not as a failed key check.
    Bytes cut(sealed->begin(), sealed->end() - 1);
    EXPECT_EQ(NotifyDirectory::open(seed(9), me, cut).error(), Error::Format);
    EXPECT_EQ(*NotifyDirectory::open(seed(9), me, *sealed), dir);
}

TEST(NotifyDirectory, WritesItsMapsInTheFixedOrder) {
    NotifyDirectory dir(me);
    // Entered out of order; written by ascending id.
    ASSERT_TRUE(dir.set_account(id(3), signer(3), std::nullopt, false));
    ASSERT_TRUE(dir.set_account(id(2), signer(2), "Ada", true));
    ASSERT_TRUE(dir.set_space(id(5), "Family album", 1, 1, 1));
    ASSERT_TRUE(dir.set_space(id(4), "Trip", 2, 3, 0));
    // Account 3 has no name, so "n" is left out altogether, while its false mark is written. Space
    // 5 was given 1 as its last argument and gets "r"; space 4 was given 0 and gets none.
    const Value expected = top({account_map(2), entry_map({{"a", Value::bytes(id(3))},
                                                           {"s", Value::bytes(signer(3))},
                                                           {"v", Value::boolean(false)}})},
                               {space_map(4), entry_map({{"s", Value::bytes(id(5))},
                                                         {"n", Value::text("Family album")},
                                                         {"k", Value::uint(1)},
                                                         {"o", Value::uint(1)},
                                                         {"r", Value::uint(1)}})});
    const auto plain = dir.plain();
    ASSERT_TRUE(plain);
    EXPECT_EQ(Bytes(plain->begin(), plain->end()), cbor::encode(expected));
    EXPECT_EQ(dir.known_account(id(2))->to_value(), account_map(2));
    EXPECT_EQ(dir.known_space(id(4))->to_value(), space_map(4));
}

// Duplicate keys are refused even when the key is unknown, and so are two entries of one id in the
// same array. A missing array is accepted, but a bad entry fails the whole directory instead of
// being dropped.
TEST(NotifyDirectory, ReadsStoredFormsByItsRules) {
    // Changed entries are taken out and added again, so they come last in their map. A stored "r"
    // of 0 is refused, in line with set_space, which leaves the entry out for 0.
    struct Case {
        const char* name;
        Value plain;
        bool reads;
    } cases[] = {
        {"a full directory", top({account_map(2)}, {space_map(4)}), true},
        {"no entries at all", entry_map({{"m", Value::bytes(me)}}), true},
        {"no own id", without(top({}, {}), "m"), false},
        {"another own id", entry_map({{"m", Value::bytes(id(0x12))}}), false},
        {"a zero own id", entry_map({{"m", Value::bytes(zero_id)}}), false},
        {"the own id twice", with_entry(top({}, {}), "m", Value::bytes(me)), false},
        {"an unknown key twice",
         with_entry(with_entry(top({}, {}), "x", Value::uint(1)), "x", Value::uint(2)), false},
        {"accounts not an array", entry_map({{"m", Value::bytes(me)}, {"a", account_map(2)}}),
         false},
        {"one account twice", top({account_map(2), account_map(2)}, {}), false},
        {"an account without its key", top({without(account_map(2), "s")}, {}), false},
        {"an account with a zero key",
         top({with_entry(without(account_map(2), "s"), "s", Value::bytes(Bytes(32, 0)))}, {}),
         false},
        {"an account with a zero id",
         top({with_entry(without(account_map(2), "a"), "a", Value::bytes(zero_id))}, {}), false},
        {"an account without \"v\"", top({without(account_map(2), "v")}, {}), true},
        {"an account whose name holds a line feed",
         top({with_entry(without(account_map(2), "n"), "n", Value::text("A\nB"))}, {}), false},
        {"an account with \"v\" given twice",
         top({with_entry(account_map(2), "v", Value::boolean(false))}, {}), false},
        {"a space with \"r\" = 0", top({}, {with_entry(space_map(4), "r", Value::uint(0))}), false},
        {"a space with \"r\" = 3", top({}, {with_entry(space_map(4), "r", Value::uint(3))}), false},
        {"a space with \"k\" = 4",
         top({}, {with_entry(without(space_map(4), "k"), "k", Value::uint(4))}), false},
        {"a space with \"o\" = 0",
         top({}, {with_entry(without(space_map(4), "o"), "o", Value::uint(0))}), false},
        {"a space without \"o\"", top({}, {without(space_map(4), "o")}), false},
        {"a space named \"..\"",
         top({}, {with_entry(without(space_map(4), "n"), "n", Value::text(".."))}), false},
        {"two spaces of one id", top({}, {space_map(4), space_map(4)}), false},
        {"spaces not an array", entry_map({{"m", Value::bytes(me)}, {"s", Value::uint(1)}}), false},
        {"an array, not a map", Value::array(), false},
    };
    for (const auto& c : cases) {
        // from_plain is also given the own id it should find, so a map with another "m" is refused
        // although it is well formed.
        const auto dir = NotifyDirectory::from_plain(cbor::encode(c.plain), me);
        EXPECT_EQ(dir.has_value(), c.reads) << c.name;
    }
    Bytes trailing = cbor::encode(top({}, {}));
    trailing.push_back(0);
    EXPECT_FALSE(NotifyDirectory::from_plain(trailing, me)) << "a byte after the map";

    // An entry without "v" is readable, but it must not count as verified.
    const auto unmarked =
        NotifyDirectory::from_plain(cbor::encode(top({without(account_map(2), "v")}, {})), me);
    EXPECT_FALSE(unmarked->known_account(id(2))->verified);
}

TEST(NotifyDirectory, KeepsUnknownEntriesWhereTheyWereAndWritesThemBack) {
    // Unknown keys sit at three levels: "q" in an account, "x" in a space after its optional "r",
    // and "later" at the top. None may be dropped or moved.
    const Value stored = with_entry(
        top({with_entry(account_map(2), "q", Value::text("kept"))},
            {with_entry(with_entry(space_map(4), "r", Value::uint(2)), "x", Value::uint(7))}),
        "later", Value::array());
    auto dir = NotifyDirectory::from_plain(cbor::encode(stored), me);
    ASSERT_TRUE(dir);
    const auto plain = dir->plain();
    ASSERT_TRUE(plain);
    EXPECT_EQ(Bytes(plain->begin(), plain->end()), cbor::encode(stored));
    EXPECT_EQ(dir->known_space(id(4))->to_value(),
              with_entry(with_entry(space_map(4), "r", Value::uint(2)), "x", Value::uint(7)))
        << "the extra key after \"r\"";

    // Replacing an entry keeps what it held under unknown keys.
    ASSERT_TRUE(dir->set_space(id(4), "Trip 2", 1, 2, 0));
    // Known entries are rebuilt from the arguments: no name drops "n", and the 0 given for the
    // space drops its old "r" of 2. The unknown "q" and "x" stay, behind the known ones.
    ASSERT_TRUE(dir->set_account(id(2), signer(5), std::nullopt, false));
    EXPECT_EQ(dir->known_space(id(4))->to_value(), entry_map({{"s", Value::bytes(id(4))},
                                                              {"n", Value::text("Trip 2")},
                                                              {"k", Value::uint(1)},
                                                              {"o", Value::uint(2)},
                                                              {"x", Value::uint(7)}}));
    EXPECT_EQ(dir->known_account(id(2))->to_value(), entry_map({{"a", Value::bytes(id(2))},
                                                                {"s", Value::bytes(signer(5))},
                                                                {"v", Value::boolean(false)},
                                                                {"q", Value::text("kept")}}));
}

TEST(NotifyDirectory, RefusesEntriesThatBreakItsRulesAndChangesNothing) {
    NotifyDirectory dir(me);
    ASSERT_TRUE(dir.set_account(id(2), signer(2), "Ada", true));
    ASSERT_TRUE(dir.set_space(id(4), "Trip", 2, 3, 0));
    const NotifyDirectory before = dir;
    const Bytes zero_key(32, 0);
    const Bytes short_key(31, 1);
    // The refused calls for id(2) pass a key other than the stored signer(2), so a setter that
    // stored the key before checking the name would fail the comparison at the end.
    EXPECT_EQ(dir.set_account(id(2), signer(3), "A\nB", true).error(), Error::Format);
    EXPECT_EQ(dir.set_account(id(2), signer(3), "", true).error(), Error::Format);
    EXPECT_EQ(dir.set_account(id(2), zero_key, "Ada", true).error(), Error::Format);
    EXPECT_EQ(dir.set_account(id(2), short_key, "Ada", true).error(), Error::Format);
    EXPECT_EQ(dir.set_account(zero_id, signer(3), "Ada", true).error(), Error::Format);
    EXPECT_EQ(dir.set_space(id(4), "a/b", 2, 3, 0).error(), Error::Format);
    EXPECT_EQ(dir.set_space(id(4), ".", 2, 3, 0).error(), Error::Format);
    EXPECT_EQ(dir.set_space(zero_id, "Trip", 2, 3, 0).error(), Error::Format);
    EXPECT_EQ(dir, before);
}

TEST(NotifyDirectory, LooksAccountsAndSpacesUpApart) {
    NotifyDirectory dir(me);
    ASSERT_TRUE(dir.set_account(id(2), signer(2), "Ada", true));
    ASSERT_TRUE(dir.set_space(id(4), "Trip", 2, 3, 0));
    EXPECT_FALSE(dir.known_space(id(2)));
    EXPECT_FALSE(dir.known_account(id(4)));
    ASSERT_TRUE(dir.known_account(id(2)));
    EXPECT_EQ(dir.known_account(id(2))->name, "Ada");
    EXPECT_EQ(dir.known_space(id(4))->name, "Trip");
}

TEST(NotifyDirectory, TheNoticeOpeningTakesItsKeysAndNames) {
    const auto signer = manifest::SigningIdentity::from_seed(seed(2));
    auto pair = notify::NotifyKey::derive(seed(30), me, 1);
    ASSERT_TRUE(pair);
    // The card has to be made before the pair is moved into keys further down.
    auto card = notify::key::read_card(pair->card(manifest::SigningIdentity::from_seed(seed(31))));
    ASSERT_TRUE(card);
    notify::NoticeBody body;
    body.kind = notify::NoticeKind::Added;
    body.share = id(4);
    // The names in the body differ from those in the directory, so the checks below show which of
    // the two was taken.
    body.space_name = "claimed";
    body.space_kind = 2;
    body.sender_name = "claimed sender";
    const std::uint64_t now = 1'700'000'000'000;
    auto sealed = notify::seal_notice(signer, id(2), *card, body, id(7), 1, now);
    ASSERT_TRUE(sealed);

    NotifyDirectory dir(me);
    ASSERT_TRUE(dir.set_account(id(2), signer.public_key(), "Ada", true));
    ASSERT_TRUE(dir.set_space(id(4), "Trip", 2, 3, 0));
    std::vector<notify::NotifyKey> keys;
    keys.push_back(std::move(*pair));
    // The directory supplies the sender's key by id and the space by the body's share id. Opening
    // happens at the sending time, so the age of the notice plays no part.
    auto opened =
        notify::open::open_notice(std::span<const notify::NotifyKey>(keys), dir, *sealed, now);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->source, notify::NoticeSource::Signed);
    EXPECT_EQ(opened->sender->name, "Ada");
    EXPECT_TRUE(opened->sender->verified);
    EXPECT_EQ(opened->space->name, "Trip");
    EXPECT_EQ(opened->space->origin, 3);

    // Another key for the sender: the signature fails against the directory's.
    ASSERT_TRUE(dir.set_account(id(2), signer_of(3), "Ada", true));
    // The sealed bytes, keys and time are the same as before; the directory's key for the sender
    // is the one difference.
    EXPECT_EQ(notify::open::open_notice(std::span<const notify::NotifyKey>(keys), dir, *sealed, now)
                  .error(),
              Error::Verify);
}

}  // namespace notify_directory_test_unit
