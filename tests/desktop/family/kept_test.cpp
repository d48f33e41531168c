/*
 * Pins down the byte form of the kept family state in both directions, and what the reader accepts
 * and refuses. Encoding is compared with fixed hex texts, so a change in key order, number form or
 * the handling of absent values shows up at once. The edit tests start from the same fixed bytes,
 * decode them to a CBOR tree, change it through small helpers, encode it again and give the result
 * to `decode_kept`, so they do not depend on `encode_kept`. `full_state` and `full_hex` describe
 * the same state and must be changed together.
 */
#include "family/kept.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cbor.hpp"

namespace family_kept_test {

namespace core = kovra_ridez_core;
namespace cbor = core::cbor;
namespace wire = ridez_desktop::family::wire;
using ridez_desktop::family::Checkpoint;
using ridez_desktop::family::decode_kept;
using ridez_desktop::family::encode_kept;
using ridez_desktop::family::Kept;

namespace {

constexpr std::string_view fresh_hex =
    "a566666f726d61740163736571006b636865636b706f696e74738066616e73776572f66668696464656e80";

// Written by an independent CBOR encoder (cborg) from the same records; the
// interop test family_kept.test.mjs holds the same text.
constexpr std::string_view full_hex =
    "a566666f726d61740163736571182a6b636865636b706f696e7473828290101112131415161718181819181a"
    "181b181c181d181e181f82079820000306090c0f12151818181b181e182118241827182a182d183018331836"
    "1839183c183f184218451848184b184e185118541857185a185d829018201821182218231824182518261827"
    "18281829182a182b182c182d182e182f8202982001060b1015181a181f18241829182e18331838183d184218"
    "47184c18511856185b18601865186a186f18741879187e18831888188d18921897189c66616e73776572a363"
    "736571182a6666616d696c79ab6269647645424553457851564668635947526f62484230654877656f776e65"
    "72782461306131613261332d613461352d613661372d613861392d61616162616361646165616664726f6c65"
    "666d656d6265726573746174656661637469766564706c616ea364636f64656a66616d696c795f3274626573"
    "746174656661637469766566656e64734174f668636861696e5365710766737061636573a265616c62756da2"
    "657368617265765155464251554642515546425155464251554642515164726f6f7476556c4a53556c4a5355"
    "6c4a53556c4a53556c4a53556766666f6c646572a265736861726576526b5a47526b5a47526b5a47526b5a47"
    "526b5a47526764726f6f747655314e5455314e5455314e5455314e5455314e54557764706f6f6ca4656c696d"
    "69741b000001d1a94a20006475736564190352687265736572766564183268726561644f6e6c79f4676d656d"
    "6265727382a8676163636f756e74782461306131613261332d613461352d613661372d613861392d61616162"
    "6163616461656166657374617465656f776e6572656c696d6974f664757365640a687265736572766564056a"
    "7370616365735573656403686a6f696e6564417474323032362d30312d30325430333a30343a30355a6c6c65"
    "6176696e67556e74696cf6a8676163636f756e74782462306231623262332d623462352d623662372d623862"
    "392d62616262626362646265626665737461746567696e7669746564656c696d6974f66475736564f6687265"
    "736572766564f66a73706163657355736564f6686a6f696e65644174f66c6c656176696e67556e74696cf662"
    "6d65a6657374617465666d656d626572656c696d69741903e8647573656401687265736572766564026a7370"
    "6163657355736564006c6c656176696e67556e74696cf669637265617465644174f66b696e7669746174696f"
    "6e7381a36666616d696c7976494345694979516c4a69636f4b536f724c4330754c77656f776e657278246330"
    "6331633263332d633463352d633663372d633863392d63616362636363646365636669696e76697465644174"
    "76323032362d31322d30315430303a30303a30302e355a6668696464656e8190183018311832183318341835"
    "1836183718381839183a183b183c183d183e183f";

// The result of `from_hex` is dereferenced unchecked, so pass valid hex only.
core::Bytes unhex(std::string_view s) {
    return *core::from_hex(s);
}

std::string hex_of(const core::SecretBytes& b) {
    return core::to_hex(core::ByteView(b.data(), b.size()));
}

// Makes recognisable filler: byte i is `from + i * step`. `run<16>(0x10)` gives 0x10 to 0x1f,
// `run<32>(0, 3)` gives 0, 3, 6 up to 93, and a step of 0 repeats one value. The cast would wrap
// above 255; the highest value used here is 156, from `run<32>(1, 5)`.
template <std::size_t N>
std::array<std::uint8_t, N> run(unsigned from, unsigned step = 1) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(from + i * step);
    return out;
}

// Sets the two texts and leaves the other fields at their defaults, which is how the invited
// member gets its absent values.
wire::MemberJson member(std::string account, std::string state) {
    wire::MemberJson m;
    m.account = std::move(account);
    m.state = std::move(state);
    return m;
}

// Holds both set and absent optionals, so both forms are compared: the owner has `used`,
// `reserved` and a joining time, the invited member none of them.
Kept full_state() {
    wire::FamilyJson f;
    f.id = "EBESExQVFhcYGRobHB0eHw";
    f.owner = "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf";
    f.role = "member";
    f.state = "active";
    f.plan = {"family_2tb", "active", std::nullopt};
    f.chain_seq = 7;
    f.spaces.album = {"QUFBQUFBQUFBQUFBQUFBQQ", "UlJSUlJSUlJSUlJSUlJSUg"};
    f.spaces.folder = {"RkZGRkZGRkZGRkZGRkZGRg", "U1NTU1NTU1NTU1NTU1NTUw"};
    f.pool = {2000000000000ull, 850, 50, false};
    auto owner = member(f.owner, "owner");
    owner.used = 10;
    owner.reserved = 5;
    owner.spaces_used = 3;
    owner.joined_at = "2026-01-02T03:04:05Z";
    f.members = {owner, member("b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf", "invited")};
    f.me = wire::MeJson{"member", 1000, 1, 2, 0, std::nullopt};

    Kept k;
    k.seq = 42;
    // CBOR writes integers up to 23 in one byte and larger ones up to 255 in two. These runs cross
    // that border, so both forms occur inside the hashes: in the first, 21 takes one byte and 24
    // takes two.
    k.checkpoints = {{run<16>(0x10), Checkpoint{run<32>(0, 3), 7}},
                     {run<16>(0x20), Checkpoint{run<32>(1, 5), 2}}};
    k.answer =
        wire::FamilyAnswer{42,
                           f,
                           {{"ICEiIyQlJicoKSorLC0uLw", "c0c1c2c3-c4c5-c6c7-c8c9-cacbcccdcecf",
                             "2026-12-01T00:00:00.5Z"}}};
    k.hidden = {run<16>(0x30)};
    return k;
}

// Finds a value by its text key and skips keys of other types. It returns null for an absent key,
// but the callers dereference at once, so name only keys the state still has. The pointer leads
// into the map itself: write through it before adding or dropping entries.
cbor::Value* entry(cbor::Value& map, std::string_view key) {
    for (auto& e : *map.mutable_map())
        if (const auto* t = e.key.as_text(); t && std::string_view(*t) == key) return &e.value;
    return nullptr;
}

// A key that is not there changes nothing and gives no sign of it, so a misspelt name leaves the
// state whole. In the refusal test that would show as bytes that still decode.
void drop(cbor::Value& map, std::string_view key) {
    std::erase_if(*map.mutable_map(), [&](const cbor::Value::Entry& e) {
        const auto* t = e.key.as_text();
        return t && std::string_view(*t) == key;
    });
}

// Needs `answer` to be present, so use it before dropping that key.
cbor::Value& family_of(cbor::Value& kept) {
    return *entry(*entry(kept, "answer"), "family");
}

// The full state's bytes after `edit` of its decoded form.
core::Bytes edited(const std::function<void(cbor::Value&)>& edit) {
    // Decoded anew on each call, so one case's change cannot reach the next.
    auto v = *cbor::decode(unhex(full_hex));
    edit(v);
    return cbor::encode(v);
}

TEST(FamilyKeptBytes, FreshStateIsTheFixedFortyThreeBytes) {
    auto bytes = encode_kept(Kept{});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(hex_of(*bytes), fresh_hex);
    EXPECT_EQ(bytes->size(), 43u);
    // Reads the fixed text and not `bytes`, so a mistake shared by writer and reader cannot cancel
    // itself out.
    EXPECT_EQ(decode_kept(unhex(fresh_hex)), Kept{});
}

TEST(FamilyKeptBytes, HiddenFamilyIsAnArrayOfSixteenIntegers) {
    Kept k;
    k.hidden = {run<16>(1, 0)};
    auto bytes = encode_kept(k);
    ASSERT_TRUE(bytes);
    std::string ones;
    for (int i = 0; i < 16; ++i) ones += "01";
    // 0x81 opens an array of one family, 0x90 an array of sixteen items, and each 01 is the
    // integer 1: 18 bytes in all. A byte string of that length would begin with 0x50 instead.
    // `ends_with` works because the hidden list is written last.
    EXPECT_TRUE(hex_of(*bytes).ends_with("8190" + ones)) << hex_of(*bytes);
    EXPECT_EQ(decode_kept(core::ByteView(bytes->data(), bytes->size())), k);
}

TEST(FamilyKeptBytes, FullStateMatchesTheIndependentEncodingBothWays) {
    auto bytes = encode_kept(full_state());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(hex_of(*bytes), full_hex);
    auto back = decode_kept(unhex(full_hex));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full_state());
    // An absent value is written as null and read back as absent.
    EXPECT_FALSE(back->answer->family->created_at);
    EXPECT_FALSE(back->answer->family->members[1].used);
}

TEST(FamilyKeptBytes, ReadingTakesWhatTheServerRulesAllow) {
    struct Case {
        const char* what;
        std::function<void(cbor::Value&)> edit;
        // Makes the same change to the full state as `edit` makes to the bytes; an empty body
        // means the edit must leave no trace in the result.
        std::function<void(Kept&)> expect;
    };
    // A missing `answer` or `hidden` reads as empty. The format number is not judged: 2 comes back
    // as 2, so a successful read says nothing about which format it was.
    const Case cases[] = {
        {"no hidden list", [](cbor::Value& v) { drop(v, "hidden"); },
         [](Kept& k) { k.hidden.clear(); }},
        {"undefined as null",
         [](cbor::Value& v) { *entry(family_of(v), "createdAt") = cbor::Value::undefined(); },
         [](Kept&) {}},
        {"answer left out", [](cbor::Value& v) { drop(v, "answer"); },
         [](Kept& k) { k.answer.reset(); }},
        {"unknown keys anywhere",
         [](cbor::Value& v) {
             // One key goes into the outermost map and one into the family, since unknown keys
             // must be passed over at both depths.
             v.mutable_map()->push_back({cbor::Value::text("later"), cbor::Value::array()});
             family_of(v).mutable_map()->push_back({cbor::Value::text("x"), cbor::Value::uint(1)});
         },
         [](Kept&) {}},
        {"defaults of the pool and the list",
         [](cbor::Value& v) {
             // Dropping `readOnly` needs no line in `expect`, because the full state already has
             // false there.
             drop(*entry(family_of(v), "pool"), "reserved");
             drop(*entry(family_of(v), "pool"), "readOnly");
             drop(family_of(v), "members");
         },
         [](Kept& k) {
             k.answer->family->pool.reserved = 0;
             k.answer->family->members.clear();
         }},
        {"another format is read as it stands",
         [](cbor::Value& v) { *entry(v, "format") = cbor::Value::uint(2); },
         [](Kept& k) { k.format = 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto want = full_state();
        c.expect(want);
        EXPECT_EQ(decode_kept(edited(c.edit)), want);
    }
}

TEST(FamilyKeptBytes, AnythingElseIsUnreadable) {
    struct Case {
        const char* what;
        std::function<void(cbor::Value&)> edit;
    };
    // Leaving a key out and setting it to null are different things to the reader: `reserved` may
    // be missing, as the test above shows, but null there makes the whole state unreadable. The
    // byte string case has the right sixteen bytes and is refused for its type alone.
    const Case cases[] = {
        {"no checkpoints", [](cbor::Value& v) { drop(v, "checkpoints"); }},
        {"no seq", [](cbor::Value& v) { drop(v, "seq"); }},
        {"no format", [](cbor::Value& v) { drop(v, "format"); }},
        {"a required key of the answer missing",
         [](cbor::Value& v) { drop(family_of(v), "pool"); }},
        {"a required key null",
         [](cbor::Value& v) { *entry(family_of(v), "role") = cbor::Value::null(); }},
        {"a repeated key",
         [](cbor::Value& v) {
             // `seq` now occurs twice, as 42 and as 1; the reader must refuse the whole state and
             // not pick one of them.
             v.mutable_map()->push_back({cbor::Value::text("seq"), cbor::Value::uint(1)});
         }},
        {"an id as a byte string",
         [](cbor::Value& v) {
             (*entry(v, "hidden")->mutable_array())[0] = cbor::Value::bytes(run<16>(0x30));
         }},
        {"a hash one byte short",
         [](cbor::Value& v) {
             // Walks to the first checkpoint's pair of id and point and takes the point. Inside it
             // the hash stands at index 1, although `Checkpoint` is built with the hash first.
             // Taking off one number leaves 31 of 32.
             auto& point = (*(*entry(v, "checkpoints")->mutable_array())[0].mutable_array())[1];
             (*point.mutable_array())[1].mutable_array()->pop_back();
         }},
        {"a number as text",
         [](cbor::Value& v) { *entry(family_of(v), "chainSeq") = cbor::Value::text("7"); }},
        {"a default null",
         [](cbor::Value& v) {
             *entry(*entry(family_of(v), "pool"), "reserved") = cbor::Value::null();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decode_kept(edited(c.edit)));
    }
    // 0xff alone is CBOR's break code, which begins no item.
    EXPECT_FALSE(decode_kept(unhex("ff")));
    // A complete state with one byte behind it: the reader has to reach the end of the input, not
    // just the end of the first item.
    EXPECT_FALSE(decode_kept(unhex(std::string(full_hex) + "00")));
}

}  // namespace

}  // namespace family_kept_test
