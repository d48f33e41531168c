/*
 * Checks how a set of favorite ids is written as CBOR, sealed for one account and revision,
 * opened, edited and merged. The plain form is a map whose entry "i" holds the ids in ascending
 * order, followed by entries the code does not know, which are kept in extra. Sealing pads that
 * form to whole blocks of 4096 bytes and adds 40, so the limit of 15,000 ids and the size limit
 * are tested together. The helpers below also build sets and records that break the rules, for the
 * refusals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "albums/favorites.hpp"
#include "cbor.hpp"
#include "padded.hpp"
#include "test_values.hpp"

namespace favorites_record_test_unit {

using namespace kovra_ridez_core;
using cbor::Value;
using favorites::Favorites;

namespace {

using test_support::id;
const Key account_key = test_support::key(3);
const Id account = id(0x44);

// The n-th id counted from 1, big-endian in its last bytes.
Id nth(std::uint32_t n) {
    // Big-endian makes byte order follow number order, which the ascending rule relies on. For n =
    // 20,000, or 0x4E20, out[14] is 0x4E and out[15] is 0x20. n = 0 would give the zero id, which
    // is refused.
    Id out{};
    out[12] = static_cast<std::uint8_t>(n >> 24);
    out[13] = static_cast<std::uint8_t>(n >> 16);
    out[14] = static_cast<std::uint8_t>(n >> 8);
    out[15] = static_cast<std::uint8_t>(n);
    return out;
}

// counting(3, 4) holds 3, 4, 5 and 6. The ids go straight into the set, past the checks that
// change makes.
Favorites counting(std::uint32_t from, std::uint32_t count) {
    Favorites f;
    for (std::uint32_t n = from; n < from + count; ++n) f.ids.insert(nth(n));
    return f;
}

Bytes plain_of(const Favorites& f) {
    auto p = f.plain();
    EXPECT_TRUE(p);
    // A failed plain gives empty bytes, so the caller's comparison fails as well instead of
    // reading a missing value.
    return p ? Bytes(p->begin(), p->end()) : Bytes{};
}

// Keeps the given order and any repeats, which Favorites itself would not, so unsorted and doubled
// lists can be encoded.
Value ids_value(std::vector<Id> ids) {
    Value::Array items;
    for (const auto& i : ids) items.push_back(Value::bytes(i));
    return Value::array(std::move(items));
}

// Entries are appended as they come, so a record can hold the same key twice or put "i" after
// other entries.
Value record(std::vector<std::pair<Value, Value>> entries) {
    Value::Map map;
    for (auto& [k, v] : entries) map.push_back({std::move(k), std::move(v)});
    return Value::map(std::move(map));
}

}  // namespace

TEST(FavoritesRecord, EmptySetIsFourCborBytesAndOneBlock) {
    const Favorites empty;
    // 0xa1 is a map of one entry, 0x61 0x69 the text "i" and 0x80 an empty array.
    EXPECT_EQ(plain_of(empty), (Bytes{0xa1, 0x61, 0x69, 0x80}));
    auto sealed = empty.seal(account_key, account, 1);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 4'136u);
    auto back = Favorites::open(account_key, account, 1, *sealed, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, empty);
}

TEST(FavoritesRecord, FifteenThousandIdsFillTheLargestSealAndExtrasBeyondFail) {
    Favorites full = counting(1, 15'000);
    // Each id takes 17 bytes, one of header and 16 of id: 255,000 for all. The map header adds 1,
    // the key 2 and the array header 3.
    EXPECT_EQ(plain_of(full).size(), 255'006u);
    auto sealed = full.seal(account_key, account, 2);
    ASSERT_TRUE(sealed);
    // This is 63 blocks of 4096 bytes, 258,048 in all, plus 40.
    EXPECT_EQ(sealed->size(), 258'088u);
    auto back = Favorites::open(account_key, account, 2, *sealed, 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ids.size(), 15'000u);

    // "x" and a byte string take 2 + 3 + n bytes: 3,038 fit, 3,039 do not.
    for (const auto& [n, fits] :
         std::vector<std::pair<std::size_t, bool>>{{3'033, true}, {3'034, false}}) {
        Favorites more = full;
        more.extra.push_back({Value::text("x"), Value::bytes(Bytes(n, 7))});
        auto s = more.seal(account_key, account, 2);
        EXPECT_EQ(s.has_value(), fits) << n;
        if (fits) {
            // 255,006 + 3,038 = 258,044, four bytes short of the 63 blocks. One more byte and the
            // seal fails although the ids are within their limit.
            EXPECT_EQ(plain_of(more).size(), 258'044u);
        }
    }
}

TEST(FavoritesRecord, OpensOnlyUnderItsRevisionAccountAndKey) {
    Favorites f = counting(1, 3);
    auto sealed = f.seal(account_key, account, 7);
    ASSERT_TRUE(sealed);
    struct Case {
        const char* what;
        Key key;
        Id who;
        std::uint64_t revision;
        std::uint64_t min;
        bool opens;
    };
    // The columns after the name are key, account, revision, minimum and whether it opens. The
    // minimum is compared with the revision asked for, so 7 fails against 8 even though the seal
    // itself matches.
    const std::vector<Case> cases{
        {"as sealed", account_key, account, 7, 0, true},
        {"minimum equal", account_key, account, 7, 7, true},
        {"minimum above", account_key, account, 7, 8, false},
        {"revision 8", account_key, account, 8, 0, false},
        {"revision 0", account_key, account, 0, 0, false},
        {"other account", account_key, id(0x45), 7, 0, false},
        {"other key", test_support::key(4), account, 7, 0, false},
    };
    for (const auto& c : cases) {
        auto back = Favorites::open(c.key, c.who, c.revision, *sealed, c.min);
        EXPECT_EQ(back.has_value(), c.opens) << c.what;
        if (back) {
            EXPECT_EQ(*back, f) << c.what;
        }
    }
    // Revision 0 can be neither sealed nor opened.
    EXPECT_FALSE(f.seal(account_key, account, 0));
}

TEST(FavoritesRecord, UnknownEntriesComeBackAfterIds) {
    const Value stored = record({{Value::text("x"), Value::uint(9)},
                                 {Value::text("i"), ids_value({nth(1), nth(2)})},
                                 {Value::uint(3), Value::text("kept")}});
    auto f = Favorites::from_plain(cbor::encode(stored));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->ids.size(), 2u);
    // "i" moves to the front and the unknown entries keep their order among themselves, including
    // the one whose key is a number.
    const Value expected = record({{Value::text("i"), ids_value({nth(1), nth(2)})},
                                   {Value::text("x"), Value::uint(9)},
                                   {Value::uint(3), Value::text("kept")}});
    EXPECT_EQ(plain_of(*f), cbor::encode(expected));
}

TEST(FavoritesRecord, PlainFormsThatBreakARuleAreRefused) {
    const Id zero{};
    Bytes short_id(15, 1);
    struct Case {
        const char* what;
        Bytes plain;
    };
    auto with_ids = [](Value ids) {
        return cbor::encode(record({{Value::text("i"), std::move(ids)}}));
    };
    Bytes trailing = with_ids(ids_value({nth(1)}));
    trailing.push_back(0);
    // Both "ids twice" lists are empty, so the doubled key alone is at fault. A doubled key is
    // refused among unknown entries too, and a valid record followed by one more byte is not
    // accepted.
    const std::vector<Case> cases{
        {"repeated id", with_ids(ids_value({nth(1), nth(1)}))},
        {"descending", with_ids(ids_value({nth(2), nth(1)}))},
        {"zero id", with_ids(ids_value({zero}))},
        {"short id", with_ids(Value::array(Value::Array{Value::bytes(short_id)}))},
        {"ids not an array", with_ids(Value::bytes(nth(1)))},
        {"no ids", cbor::encode(record({{Value::text("x"), Value::uint(1)}}))},
        {"ids twice", cbor::encode(record(
                          {{Value::text("i"), ids_value({})}, {Value::text("i"), ids_value({})}}))},
        {"extra twice", cbor::encode(record({{Value::text("i"), ids_value({})},
                                             {Value::text("x"), Value::uint(1)},
                                             {Value::text("x"), Value::uint(2)}}))},
        {"not a map", cbor::encode(ids_value({nth(1)}))},
        {"trailing byte", trailing},
    };
    for (const auto& c : cases) EXPECT_FALSE(Favorites::from_plain(c.plain)) << c.what;
}

TEST(FavoritesRecord, ChangeAtTheLimit) {
    Favorites f = counting(1, 15'000);
    const std::vector<Id> present{nth(5)}, fresh{nth(20'000)}, out{nth(1)};
    // false means the call was accepted but changed nothing. Adding an id that is already present
    // is such a case, so it passes even with the set full.
    EXPECT_EQ(f.change(present, {}), false);
    EXPECT_EQ(f.change({}, {}), false);
    auto refused = f.change(fresh, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::Refused);
    EXPECT_EQ(f.ids.size(), 15'000u);
    // The limit applies to the result: with id 1 out and id 20,000 in, the count is 15,000 again.
    EXPECT_EQ(f.change(fresh, out), true);
    EXPECT_TRUE(f.contains(nth(20'000)));
    EXPECT_FALSE(f.contains(nth(1)));
}

TEST(FavoritesRecord, ChangeRefusesZeroIdsAndIdsInBothLists) {
    Favorites f = counting(1, 2);
    const Favorites before = f;
    // nth(9) is valid by itself, but the zero id beside it makes change refuse the whole call, so
    // neither is added.
    const std::vector<Id> with_zero{nth(9), Id{}};
    EXPECT_FALSE(f.change(with_zero, {}));
    const std::vector<Id> both{nth(9)};
    EXPECT_FALSE(f.change(both, both));
    EXPECT_EQ(f, before);
}

TEST(FavoritesRecord, RebaseMergesThreeWays) {
    // Local equal to its base: the newer copy as it is.
    const Favorites base = counting(1, 4);
    Favorites newer = counting(3, 4);
    newer.extra.push_back({Value::text("x"), Value::uint(1)});
    EXPECT_EQ(base.rebase(base, newer), newer);

    // Removed here (3, still held there), added here (9), removed there (1, 2).
    Favorites local = base;
    local.extra.push_back({Value::text("x"), Value::uint(2)});
    local.extra.push_back({Value::text("y"), Value::uint(3)});
    const std::vector<Id> add{nth(9)}, remove{nth(3)};
    ASSERT_TRUE(local.change(add, remove));
    const Favorites merged = local.rebase(base, newer);
    Favorites expected;
    // Base is 1 to 4, local 1, 2, 4, 9 and newer 3 to 6. Ids 1 and 2 go because newer dropped
    // them, 3 because local did; 5, 6 and 9 are additions from either side.
    expected.ids = {nth(4), nth(5), nth(6), nth(9)};
    EXPECT_EQ(merged.ids, expected.ids);
    ASSERT_EQ(merged.extra.size(), 2u);
    // Both sides hold an "x", and the newer copy's value 1 wins over the local 2. "y" exists only
    // locally and is carried over after it.
    EXPECT_EQ(merged.extra[0].value, Value::uint(1));
    EXPECT_EQ(merged.extra[1].key, Value::text("y"));
}

TEST(FavoritesRecord, RebaseKeepsOnlyAdditionsThatFitTheLimit) {
    const Favorites server = counting(100, 14'999);
    // Added here before the server's copy grew: above the limit now.
    Favorites local = server;
    // Inserted directly, because change would refuse a total of 15,002.
    local.ids.insert({nth(60), nth(50), nth(70)});
    const Favorites merged = local.rebase(server, server);
    // The server's 14,999 ids leave room for one addition, and the lowest, 50, gets it whatever
    // order they were inserted in.
    EXPECT_EQ(merged.ids.size(), 15'000u);
    EXPECT_TRUE(merged.contains(nth(50)));
    EXPECT_FALSE(merged.contains(nth(60)));
    EXPECT_FALSE(merged.contains(nth(70)));
}

TEST(FavoritesRecord, SealedSizeIsAlwaysFortyAboveWholeBlocks) {
    // 240 ids make 4,085 plain bytes, which fit one block; 241 make 4,102 and need a second.
    for (std::uint32_t count : {0u, 240u, 241u, 5'000u}) {
        auto sealed = counting(1, count).seal(account_key, account, 3);
        ASSERT_TRUE(sealed);
        EXPECT_EQ((sealed->size() - 40) % 4096, 0u) << count;
    }
}

}  // namespace favorites_record_test_unit
