/*
 * Checks how kept share state is written to CBOR and read back, against two fixed hex texts and
 * the C++ records they stand for. full_state builds the record that full_hex encodes, so the two
 * must change together. The tests for defaults and refusals decode full_hex to a CBOR tree, edit
 * it through entry, drop and first_share, and pass the re-encoded bytes to decode_kept. Edits that
 * still read are checked for a field's default or compared with full_state again. Further tests
 * cover an invite written on its own and the rule for seen card revisions.
 */
#include "share/kept.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cbor.hpp"

namespace share_kept_test {

namespace core = kovra_ridez_core;
namespace cbor = core::cbor;
using ridez_desktop::share::Checkpoint;
using ridez_desktop::share::decode_invite;
using ridez_desktop::share::decode_kept;
using ridez_desktop::share::encode_invite;
using ridez_desktop::share::encode_kept;
using ridez_desktop::share::Invite;
using ridez_desktop::share::Kept;
using ridez_desktop::share::KeptShare;

namespace {

// Written by an independent CBOR encoder (cborg) from the same records; the
// interop test kept_bytes.test.mjs holds the same texts.
constexpr std::string_view empty_hex =
    "a566666f726d6174016d636f6e74616374735f7365656e0068636f6e7461637473f6637365710066736861"
    "72657380";
// The leading a5 opens a map of five entries, and 19 012c is seq 300. The three contact bytes
// stand as 83 01 02 03, an array of integers and not a CBOR byte string. Ids and keys are written
// the same way, so a value above 23 takes two bytes, such as 18 a0. An absent option is written as
// f6, null, and not left out.
constexpr std::string_view full_hex =
    "a566666f726d6174016d636f6e74616374735f7365656e0768636f6e74616374738205830102036373657119"
    "012c6673686172657381b7626964900102030405060708090a0b0c0d0e0f10656f776e65729018a018a118a2"
    "18a318a418a518a618a718a818a918aa18ab18ac18ad18ae18af6a6f776e65725f75756964782461306131"
    "613261332d613461352d613661372d613861392d61616162616361646165616664726f6f74901840184118"
    "421843184418451846184718481849184a184b184c184d184e184f64726f6c6566656469746f7264766965"
    "77686163636570746564657374617465646c69766569617661696c61626c65f56b6b65795f76657273696f"
    "6e1affffffff69636861696e5f73657106646c6173741903e86c6d656d6265725f636f756e74036a757064"
    "617465645f617474323032362d31322d31355430333a30303a30305a6a636865636b706f696e7482069820"
    "00070e15181c1823182a18311838183f1846184d1854185b1862186918701877187e1885188c1893189a18"
    "a118a818af18b618bd18c418cb18d218d968726f6f745f6b6579982018c818c918ca18cb18cc18cd18ce18"
    "cf18d018d118d218d318d418d518d618d718d818d918da18db18dc18dd18de18df18e018e118e218e318e4"
    "18e518e618e76a63617264735f7365656e81829018a018a118a218a318a418a518a618a718a818a918aa18"
    "ab18ac18ad18ae18af02676d795f63617264016f6d795f636172645f64657669636573819018d018d118d2"
    "18d318d418d518d618d718d818d918da18db18dc18dd18de18df66696e76697465a66770726f626c656df6"
    "696f776e65724e616d6567416e6e204c65656c6e616d655665726966696564f5646974656d65506c616e73"
    "66666f6c646572f564726f6c6566656469746f726666616d696c7982901860186118621863186418651866"
    "186718681869186a186b186c186d186e186f6663686f73656e6a68656c645f756e74696c1b0000019b1ff3"
    "57806663686f73656ef56d636c6f73696e675f756e74696cf6";

// The text must be valid hex, since the result is dereferenced directly.
core::Bytes unhex(std::string_view s) {
    return *core::from_hex(s);
}

// Counts up from `from` by `step`; the cast keeps the low eight bits, so a sum above 255 wraps.
// run<16>(0xa0) gives a0 to af, and run<32>(0, 7) gives 0, 7, 14 and so on up to 217.
template <std::size_t N>
std::array<std::uint8_t, N> run(std::uint8_t from, std::uint8_t step = 1) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(from + i * step);
    return out;
}

// Must match full_hex value for value: it is compared with the fixed bytes in both directions, and
// again after edits that should change nothing.
Kept full_state() {
    Kept k;
    k.contacts_seen = 7;
    k.contacts = {{5, core::Bytes{1, 2, 3}}};
    k.seq = 300;
    auto s = KeptShare::fresh(run<16>(1), run<16>(0xa0), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf",
                              run<16>(0x40));
    s.role = "editor";
    s.view = "accepted";
    s.state = "live";
    s.available = true;
    // The largest 32-bit value, written as 1a ffffffff. A reader case sets 1 << 32, one higher,
    // and expects a refusal.
    s.key_version = 4294967295u;
    s.chain_seq = 6;
    s.last = 1000;
    s.member_count = 3;
    s.updated_at = "2026-12-15T03:00:00Z";
    s.checkpoint = Checkpoint{6, run<32>(0, 7)};
    auto key = run<32>(200);
    s.root_key = core::Key(core::ByteView(key));
    s.cards_seen = {{run<16>(0xa0), 2}};
    s.my_card = 1;
    s.my_card_devices = {run<16>(0xd0)};
    // The values go by position: problem, owner name, name verified, item, folder, role.
    // Reordering the struct's fields would shift them.
    s.invite = Invite{std::nullopt, "Ann Lee", true, "Plans", true, "editor"};
    s.family = {{run<16>(0x60), "chosen"}};
    // Too large for 32 bits, so CBOR uses its eight-byte form: 1b 0000019b1ff35780.
    s.held_until = 1765767600000ull;
    s.chosen = true;
    k.shares.push_back(std::move(s));
    return k;
}

core::Bytes plain(const core::SecretBytes& s) {
    return core::Bytes(s.begin(), s.end());
}

// Finds the value under a text key, skipping keys of other types, and returns null when there is
// none. The pointer goes into the map's own storage: a write through it edits the map, but adding
// or erasing entries can leave it dangling. `map` must be a CBOR map.
cbor::Value* entry(cbor::Value& map, std::string_view key) {
    for (auto& e : *map.mutable_map())
        if (const auto* t = e.key.as_text(); t && std::string_view(*t) == key) return &e.value;
    return nullptr;
}

// An absent key leaves the map as it was, so a misspelt name in a case shows up as a failed
// expectation and not as an error here.
void drop(cbor::Value& map, std::string_view key) {
    auto& entries = *map.mutable_map();
    std::erase_if(entries, [&](const cbor::Value::Entry& e) {
        const auto* t = e.key.as_text();
        return t && std::string_view(*t) == key;
    });
}

// Needs a `shares` entry with at least one share, which full_hex has. The reference points into
// `kept`, so assigning to it replaces the share in place.
cbor::Value& first_share(cbor::Value& kept) {
    return (*entry(kept, "shares")->mutable_array())[0];
}

// The full state's bytes after `edit` of its decoded form.
core::Bytes edited(const std::function<void(cbor::Value&)>& edit) {
    // Decoding afresh on each call keeps one case's edit from reaching the next.
    auto v = *cbor::decode(unhex(full_hex));
    edit(v);
    return cbor::encode(v);
}

// Each state goes through three checks: the writer gives the fixed bytes, the reader gives the
// record back, and writing what was read gives the same bytes again. The last one covers
// differences that comparing the records would not show.
TEST(KeptBytes, MatchTheIndependentEncodingAndReadBackToTheSameBytes) {
    struct Case {
        const char* name;
        Kept state;
        std::string_view hex;
    } cases[] = {{"empty", Kept{}, empty_hex}, {"full", full_state(), full_hex}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = encode_kept(c.state);
        ASSERT_TRUE(written);
        EXPECT_EQ(core::to_hex(plain(*written)), c.hex);
        auto read = decode_kept(unhex(c.hex));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.state);
        EXPECT_EQ(core::to_hex(plain(*encode_kept(*read))), c.hex);
    }
}

// The dropped entries have values in full_hex, so a default is visible as a change: `chosen` is
// true in the record and false once dropped. Optional entries read as absent, while required ones
// fail with an error that names the field. An undefined invite reads like a missing one.
TEST(KeptBytes, MissingFieldsTakeTheirDefaultsOrFailTheState) {
    struct Case {
        const char* name;
        std::function<void(cbor::Value&)> edit;
        std::string error;  // empty: reads
        // Null in the failing cases, where the loop does not call it.
        std::function<bool(const Kept&)> holds;
    } cases[] = {
        {"no chosen", [](auto& v) { drop(first_share(v), "chosen"); }, "",
         [](const Kept& k) { return !k.shares[0].chosen; }},
        {"no view", [](auto& v) { drop(first_share(v), "view"); }, "",
         [](const Kept& k) { return !k.shares[0].view; }},
        {"no root key", [](auto& v) { drop(first_share(v), "root_key"); }, "",
         [](const Kept& k) { return !k.shares[0].root_key; }},
        {"undefined invite", [](auto& v) { *entry(first_share(v), "invite") = cbor::Value::undefined(); },
         "", [](const Kept& k) { return !k.shares[0].invite; }},
        {"no contacts", [](auto& v) { drop(v, "contacts"); }, "",
         [](const Kept& k) { return !k.contacts; }},
        {"invite without item", [](auto& v) { drop(*entry(first_share(v), "invite"), "item"); }, "",
         [](const Kept& k) { return k.shares[0].invite && !k.shares[0].invite->item; }},
        {"no cards_seen", [](auto& v) { drop(first_share(v), "cards_seen"); },
         "missing field `cards_seen`", nullptr},
        {"no owner_uuid", [](auto& v) { drop(first_share(v), "owner_uuid"); },
         "missing field `owner_uuid`", nullptr},
        {"no seq", [](auto& v) { drop(v, "seq"); }, "missing field `seq`", nullptr},
        {"invite without nameVerified",
         [](auto& v) { drop(*entry(first_share(v), "invite"), "nameVerified"); },
         "missing field `nameVerified`", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = decode_kept(edited(c.edit));
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_TRUE(c.holds(*read));
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

// Cases that read must give full_state again, so another spelling changes nothing and unknown keys
// are ignored. Several refused values sit just past a limit: 15 values for a 16-byte id, 256 for a
// byte, 31 values for a 32-byte key.
TEST(KeptBytes, ReaderTakesOtherSpellingsAndRefusesBadValues) {
    // bytes16(1) holds the same bytes as the id in full_state, 1 to 16, but as a CBOR byte string
    // where the writer uses an array of integers.
    const auto bytes16 = [](std::uint8_t from) {
        auto id = run<16>(from);
        return cbor::Value::bytes(core::ByteView(id));
    };
    struct Case {
        const char* name;
        std::function<void(cbor::Value&)> edit;
        bool reads;
    } cases[] = {
        {"id as a byte string", [&](auto& v) { *entry(first_share(v), "id") = bytes16(1); }, true},
        {"key as a byte string",
         [](auto& v) {
             // as_text can be dereferenced here because the share decoded from full_hex has text
             // keys throughout.
             for (auto& e : *first_share(v).mutable_map())
                 if (std::string_view(*e.key.as_text()) == "root") {
                     e.key = cbor::Value::bytes(core::ByteView(
                         reinterpret_cast<const std::uint8_t*>("root"), 4));
                 }
         },
         true},
        {"unknown keys of any type",
         [](auto& v) {
             // A share ignores the integer key 9, and the outer map ignores an unknown text key.
             // An invite is stricter: a case below puts an integer key in it and expects a
             // refusal.
             first_share(v).mutable_map()->push_back({cbor::Value::uint(9), cbor::Value::text("x")});
             v.mutable_map()->push_back({cbor::Value::text("later"), cbor::Value::array()});
         },
         true},
        {"id of 15 values",
         [](auto& v) { entry(first_share(v), "id")->mutable_array()->pop_back(); }, false},
        {"id value above 255",
         [](auto& v) { (*entry(first_share(v), "owner")->mutable_array())[0] = cbor::Value::uint(256); },
         false},
        {"key of 31 values",
         [](auto& v) { entry(first_share(v), "root_key")->mutable_array()->pop_back(); }, false},
        {"key_version above 32 bits",
         [](auto& v) { *entry(first_share(v), "key_version") = cbor::Value::uint(1ull << 32); }, false},
        {"key given twice",
         [](auto& v) {
             // The share now has `role` twice, first editor and then viewer. The reader refuses
             // that and lets neither one win.
             first_share(v).mutable_map()->push_back(
                 {cbor::Value::text("role"), cbor::Value::text("viewer")});
         },
         false},
        {"invite with an integer key",
         [](auto& v) {
             entry(first_share(v), "invite")->mutable_map()->push_back(
                 {cbor::Value::uint(1), cbor::Value::null()});
         },
         false},
        {"share not a map", [](auto& v) { first_share(v) = cbor::Value::array(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = decode_kept(edited(c.edit));
        EXPECT_EQ(read.has_value(), c.reads);
        // EXPECT_EQ does not stop the test on failure, so `read` is tested as well before it is
        // dereferenced.
        if (c.reads && read) {
            EXPECT_EQ(*read, full_state());
        }
    }
}

TEST(KeptBytes, IndefiniteLengthsRead) {
    // The empty state as a map and a share list of indefinite length.
    auto hex = std::string(empty_hex);
    // a5, a map of five entries, becomes bf, a map that runs until a break.
    hex.replace(0, 2, "bf");
    // 80, an empty array, becomes 9f ff, a list opened and closed at once. This must come before
    // the final ff is added, while the 80 is still the last byte. That ff then closes the outer
    // map.
    hex.replace(hex.size() - 2, 2, "9fff");
    hex += "ff";
    auto read = decode_kept(unhex(hex));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, Kept{});
    EXPECT_EQ(core::to_hex(plain(*encode_kept(*read))), empty_hex);
}

// decode_kept returns format 2 without an error, so a caller has to look at `format` itself. It
// does refuse a0, an empty map that lacks required entries, and ff, a break with nothing open.
TEST(KeptBytes, OtherFormatsAreReadForTheRegistryToDrop) {
    auto bytes = edited([](auto& v) { *entry(v, "format") = cbor::Value::uint(2); });
    auto read = decode_kept(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->format, 2);
    EXPECT_FALSE(decode_kept(unhex("a0")));
    EXPECT_FALSE(decode_kept(unhex("ff")));
}

TEST(KeptInvite, WritesItsSixEntriesInOrder) {
    Invite failed{"broken", std::nullopt, false, std::nullopt, true, "viewer"};
    auto bytes = encode_invite(failed);
    ASSERT_TRUE(bytes);
    auto v = *cbor::decode(plain(*bytes));
    std::vector<std::string> keys;
    for (const auto& e : *v.as_map()) keys.emplace_back(*e.key.as_text());
    EXPECT_EQ(keys, (std::vector<std::string>{"problem", "ownerName", "nameVerified", "item",
                                              "folder", "role"}));
    // Index 1 is ownerName, which the record leaves absent. The writer keeps the entry with a null
    // value, so the map still has six entries.
    EXPECT_TRUE(v.as_map()->at(1).value.is_null());
    auto read = decode_invite(plain(*bytes));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, failed);
}

// see_card keeps the higher revision: 5 then 3 stays 5, and 1 then 4 becomes 4. A card that was
// not seen gives 0, and the size check after that lookup shows that asking adds no entry.
TEST(KeptShareRecord, SeenCardRevisionsOnlyRise) {
    KeptShare s;
    const auto a = run<16>(1), b = run<16>(2);
    s.see_card(a, 5);
    s.see_card(a, 3);
    s.see_card(b, 1);
    s.see_card(b, 4);
    EXPECT_EQ(s.card_seen(a), 5u);
    EXPECT_EQ(s.card_seen(b), 4u);
    EXPECT_EQ(s.card_seen(run<16>(3)), 0u);
    EXPECT_EQ(s.cards_seen.size(), 2u);
}

}  // namespace

}  // namespace share_kept_test
