/*
 * Tests the member card, a name with up to 20 devices, through validation, its map form, sealing
 * and opening. A card is encoded, padded and sealed under a key derived from the share key, and
 * the identity then signs the place, the revision and a digest of the sealed bytes. Opening checks
 * shape and signature first, and only then the minimum revision, the seal and the map inside.
 * Place holds one consistent set of keys, ids and numbers, and the tests change one of them at a
 * time.
 */
#include <gtest/gtest.h>

#include <string>

#include <sodium.h>

#include "cbor.hpp"
#include "keys.hpp"
#include "member_card.hpp"
#include "padded.hpp"
#include "prim/hash.hpp"
#include "test_values.hpp"

namespace member_card_test_unit {

using namespace kovra_ridez_core;
using cbor::Value;

namespace {

using test_support::id;
constexpr auto& seed = test_support::key;

prim::Ed25519Public device_key(std::uint8_t n) {
    return prim::ed25519_public(seed(n));
}

// A strong key outside the prime-order subgroup: a device key plus a point
// of order 8.
prim::Ed25519Public mixed_order_key() {
    const Bytes torsion8 =
        *from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
    auto pk = device_key(99);
    prim::Ed25519Public sum{};
    // libsodium's add returns 0 only when both inputs decode to points on the curve, so a bad
    // constant is reported here and not as an odd result of validate().
    EXPECT_EQ(crypto_core_ed25519_add(sum.data(), pk.data(), torsion8.data()), 0);
    return sum;
}

member_card::MemberCard card_with(std::size_t devices) {
    member_card::MemberCard card{.name = "Ayşe", .devices = {}};
    for (std::size_t i = 0; i < devices; ++i) {
        const auto n = static_cast<std::uint8_t>(i + 1);
        card.devices.push_back(
            {.id = id(n), .key = device_key(n), .name = "device " + std::to_string(n)});
    }
    return card;
}

// Two default Places are equal, so a test can seal with one and open with another that differs in
// a single field.
struct Place {
    Key share_key = seed(0x5a);
    Id share = id(0xa1), account = id(0xa2);
    std::uint32_t key_version = 3, revision = 7;
    manifest::SigningIdentity identity = manifest::SigningIdentity::from_seed(seed(0x77));

    Result<member_card::SealedCard> seal(const member_card::MemberCard& card) const {
        return member_card::seal(share_key, share, account, key_version, revision, card, identity);
    }

    // Seals and signs plain bytes as another writer would, by the card's format.
    member_card::SealedCard seal_plain(ByteView plain) const {
        const std::string_view label = "QEL membercard v1";
        // The context is label, share, account, key version and revision, in this order. open()
        // has to arrive at the same bytes, so a change of order or of one field breaks both the
        // seal and the signature.
        Bytes ctx = concat({view(label), share, account});
        put_u32(ctx, key_version);
        put_u32(ctx, revision);
        const Key card_key = keys::derive(share_key, std::nullopt, view(label));
        member_card::SealedCard out;
        out.sealed =
            padded::seal_blocks({.prefix = 2, .block = 256, .max = 4096}, card_key, plain, ctx)
                .value();
        // The digest joins the context only after sealing, since it is taken over the sealed
        // bytes. The signature thus covers the place and the sealed bytes, and can be checked
        // without the share key.
        append(ctx, prim::sha256(out.sealed));
        out.signature = identity.sign(ctx);
        return out;
    }
};

// The order i, k, t matters: RefusesBrokenMaps changes entries by index 0, 1 and 2 and removes t
// with pop_back().
Value device_value(ByteView id, ByteView key, std::string name) {
    return Value::map({{Value::text("i"), Value::bytes(id)},
                       {Value::text("k"), Value::bytes(key)},
                       {Value::text("t"), Value::text(std::move(name))}});
}

}  // namespace

TEST(MemberCard, SealsAndOpensUpToTwentyDevices) {
    const Place p;
    for (std::size_t n : {0u, 1u, 20u}) {
        auto card = card_with(n);
        auto sealed = p.seal(card);
        ASSERT_TRUE(sealed) << n;
        EXPECT_GE(sealed->sealed.size(), member_card::min_sealed);
        // The sealed size is 40 bytes plus whole 256-byte blocks, so it shows the number of
        // devices only roughly. With at most 4,096 bytes of blocks, the largest size is 40 + 4,096
        // = 4,136.
        EXPECT_EQ((sealed->sealed.size() - 40) % 256, 0u);
        auto opened =
            member_card::open(p.share_key, p.share, p.account, p.key_version, p.revision,
                              sealed->sealed, sealed->signature, p.identity.public_key(), 0);
        ASSERT_TRUE(opened) << n;
        EXPECT_EQ(*opened, card);
    }
    EXPECT_EQ(p.seal(card_with(0))->sealed.size(), member_card::min_sealed);
    EXPECT_EQ(p.seal(card_with(21)).error(), Error::Format);
}

TEST(MemberCard, ValidateRules) {
    // Changes one thing in a card that is valid with two devices, so a refusal can only come from
    // that change.
    auto with = [](auto change) {
        auto c = card_with(2);
        change(c);
        return c;
    };
    using C = member_card::MemberCard;
    struct Case {
        const char* what;
        C card;
        bool ok;
    };
    // Name limits count bytes and not characters: 255 for the member and 32 for a device, and only
    // the device name may be empty. Key {1} is a one followed by zeros, the small-order identity
    // point; {2} is no point. A mixed-order key passes, since the rule bars small-order keys and
    // not keys with a small-order part.
    const Case cases[] = {
        {"no devices", card_with(0), true},
        {"name of 255 bytes", with([](C& c) { c.name = std::string(255, 'n'); }), true},
        {"name of 256 bytes", with([](C& c) { c.name = std::string(256, 'n'); }), false},
        {"empty name", with([](C& c) { c.name.clear(); }), false},
        {"name with a tab", with([](C& c) { c.name = "a\tb"; }), false},
        {"name with U+0085", with([](C& c) { c.name = "a\xc2\x85"; }), false},
        {"name not UTF-8", with([](C& c) { c.name = "a\xff"; }), false},
        {"device name of 32 bytes", with([](C& c) { c.devices[1].name = std::string(32, 'd'); }),
         true},
        {"device name of 33 bytes", with([](C& c) { c.devices[1].name = std::string(33, 'd'); }),
         false},
        {"empty device name", with([](C& c) { c.devices[0].name.clear(); }), true},
        {"device name with DEL", with([](C& c) { c.devices[0].name = "\x7f"; }), false},
        {"zero device id", with([](C& c) { c.devices[1].id = zero_id; }), false},
        {"same id twice", with([](C& c) { c.devices[1].id = c.devices[0].id; }), false},
        {"same key twice", with([](C& c) { c.devices[1].key = c.devices[0].key; }), false},
        {"small-order key", with([](C& c) { c.devices[0].key = {1}; }), false},
        {"key not a point", with([](C& c) { c.devices[0].key = {2}; }), false},
        {"mixed-order key", with([](C& c) { c.devices[0].key = mixed_order_key(); }), true},
        {"21 devices", card_with(21), false},
    };
    for (const auto& c : cases) {
        auto r = c.card.validate();
        EXPECT_EQ(r.has_value(), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(r.error(), Error::Format) << c.what;
        }
    }
}

TEST(MemberCard, ReadsTheMapAndSkipsUnknownEntries) {
    const auto k1 = device_key(1), k2 = device_key(2);
    const Value devices = Value::array({device_value(id(1), k1, "laptop")});
    const auto expected = member_card::MemberCard{.name = "Bo", .devices = {{id(1), k1, "laptop"}}};

    // Entries are found by their key and not by position: d comes before u here, and the entries
    // with keys "x" and 4 are passed over.
    auto read =
        member_card::MemberCard::from_value(Value::map({{Value::text("x"), Value::uint(1)},
                                                        {Value::text("d"), devices},
                                                        {Value::uint(4), Value::text("skipped")},
                                                        {Value::text("u"), Value::text("Bo")}}));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, expected);

    Value device_extra = device_value(id(2), k2, "");
    device_extra.mutable_map()->push_back({Value::text("z"), Value::null()});
    // A byte string "i" is a different key from the text "i", so this entry counts as unknown.
    // Taken for the text key, its null would clash with the real id.
    device_extra.mutable_map()->push_back({Value::bytes(view("i")), Value::null()});
    auto device = member_card::device_from_value(device_extra);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->id, id(2));
    EXPECT_EQ(device->name, "");
}

// What another writer may encode otherwise than we do (longer heads,
// indefinite lengths, wider floats) never makes its card unreadable.
TEST(MemberCard, OpensCardsInOtherWritersEncodings) {
    const Place p;
    const auto k1 = device_key(1);
    Bytes device;
    // Writes the i and k entries without a map head, so that the cases below can put them under a
    // head of fixed or indefinite length and add their own form of t.
    cbor::Writer(device).text("i").bytes(id(1)).text("k").bytes(k1);
    const std::string d =
        "6164"
        "81"
        "bf" +
        to_hex(device) +
        "6174"
        "7f6241626163ff"
        "ff";
    const struct {
        const char* what;
        std::string plain;  // hex
    } cases[] = {
        {"ours",
         "a2"
         "617562426f"
         "6164"
         "81"
         "a3" +
             to_hex(device) + "617463416263"},
        {"an unknown entry holding a double",
         "a3"
         "617562426f" +
             d + "6178fb3ff8000000000000"},
        {"a name with a long head and a float key",
         "a3"
         "fa3fc00000"
         "01"
         "6175780242"
         "6f" +
             d},
        {"an indefinite map and device list",
         "bf"
         "617562426f"
         "6164"
         "9f"
         "bf" +
             to_hex(device) +
             "61747f6241626163ff"
             "ff"
             "ff"
             "ff"},
    };
    // The cases differ in encoding, yet must give the same card. Their bytes go through
    // seal_plain() because seal() takes a MemberCard and would encode it in its own form.
    const member_card::MemberCard want{.name = "Bo", .devices = {{id(1), k1, "Abc"}}};
    for (const auto& c : cases) {
        const auto s = p.seal_plain(*from_hex(c.plain));
        auto card = member_card::open(p.share_key, p.share, p.account, p.key_version, p.revision,
                                      s.sealed, s.signature, p.identity.public_key(), 0);
        ASSERT_TRUE(card) << c.what;
        EXPECT_EQ(*card, want) << c.what;
    }
}

TEST(MemberCard, RefusesBrokenMaps) {
    const auto k = device_key(1);
    const Value d = Value::array({device_value(id(1), k, "x")});
    auto card = [](Value::Map entries) { return Value::map(std::move(entries)); };
    auto u = [](Value v) { return Value::Entry{Value::text("u"), std::move(v)}; };
    auto dv = [](Value v) { return Value::Entry{Value::text("d"), std::move(v)}; };
    auto one = [](Value device) { return Value::array({std::move(device)}); };
    Value short_id = device_value(id(1), k, "x");
    (*short_id.mutable_map())[0].value = Value::bytes(Bytes(15, 1));
    Value short_key = device_value(id(1), k, "x");
    (*short_key.mutable_map())[1].value = Value::bytes(Bytes(31, 1));
    Value text_name = device_value(id(1), k, "x");
    (*text_name.mutable_map())[2].value = Value::bytes(view("x"));
    // A repeated key is refused rather than settled by taking the first or the last value, so two
    // readers can't see different names in one card.
    Value twice = device_value(id(1), k, "x");
    twice.mutable_map()->push_back({Value::text("t"), Value::text("y")});
    Value missing = device_value(id(1), k, "x");
    missing.mutable_map()->pop_back();
    Value many = Value::array();
    for (std::uint8_t i = 1; i <= 21; ++i)
        many.mutable_array()->push_back(device_value(id(i), device_key(i), ""));

    struct Case {
        const char* what;
        Value value;
    };
    // A missing, repeated or wrongly typed known entry gives Format, unlike an unknown one, which
    // is skipped. The empty name and the 21 devices have the right map shape, so from_value() must
    // also apply limits that validate() applies.
    const Case cases[] = {
        {"not a map", Value::array({Value::text("u")})},
        {"u twice", card({u(Value::text("a")), dv(d), u(Value::text("b"))})},
        {"u a byte string", card({u(Value::bytes(view("a"))), dv(d)})},
        {"d a map", card({u(Value::text("a")), dv(Value::map())})},
        {"d twice", card({u(Value::text("a")), dv(d), dv(d)})},
        {"u missing", card({dv(d)})},
        {"d missing", card({u(Value::text("a"))})},
        {"device not a map", card({u(Value::text("a")), dv(one(Value::bytes(k)))})},
        {"device id of 15 bytes", card({u(Value::text("a")), dv(one(short_id))})},
        {"device key of 31 bytes", card({u(Value::text("a")), dv(one(short_key))})},
        {"device name not text", card({u(Value::text("a")), dv(one(text_name))})},
        {"device t twice", card({u(Value::text("a")), dv(one(twice))})},
        {"device t missing", card({u(Value::text("a")), dv(one(missing))})},
        {"21 devices", card({u(Value::text("a")), dv(many)})},
        {"empty name", card({u(Value::text("")), dv(d)})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(member_card::MemberCard::from_value(c.value).error(), Error::Format) << c.what;
}

TEST(MemberCard, OpenIsBoundToItsPlaceAndRevision) {
    const Place p;
    const auto card = card_with(2);
    const auto s = *p.seal(card);
    const auto pk = p.identity.public_key();
    auto open = [&](const Place& q, std::uint32_t min_revision) {
        return member_card::open(q.share_key, q.share, q.account, q.key_version, q.revision,
                                 s.sealed, s.signature, pk, min_revision);
    };
    // The minimum is inclusive: revision 7 passes with minimum 7 and is Refused with minimum 8.
    // This lets a reader turn down an old card even though its signature is good.
    EXPECT_TRUE(open(p, p.revision));
    EXPECT_EQ(open(p, p.revision + 1).error(), Error::Refused);

    auto moved = [&](auto change) {
        Place q;
        change(q);
        return q;
    };
    struct Case {
        const char* what;
        Place place;
        Error error;
    };
    // Changed values give Verify because they enter the signed context. Zero versions, revisions
    // and ids give Format, so they are caught before the signature, which would fail for them as
    // well.
    const Case cases[] = {
        {"key version 4", moved([](Place& q) { q.key_version = 4; }), Error::Verify},
        {"another share", moved([](Place& q) { q.share = id(0xb1); }), Error::Verify},
        {"another account", moved([](Place& q) { q.account = id(0xb2); }), Error::Verify},
        {"another revision", moved([](Place& q) { q.revision = 6; }), Error::Verify},
        {"key version 0", moved([](Place& q) { q.key_version = 0; }), Error::Format},
        {"revision 0", moved([](Place& q) { q.revision = 0; }), Error::Format},
        {"zero share", moved([](Place& q) { q.share = zero_id; }), Error::Format},
        {"zero account", moved([](Place& q) { q.account = zero_id; }), Error::Format},
    };
    for (const auto& c : cases) {
        // A too high minimum never hides a bad signature.
        EXPECT_EQ(open(c.place, 1000).error(), c.error) << c.what;
    }
    // The signature holds; the seal does not open under another share key.
    EXPECT_EQ(open(moved([](Place& q) { q.share_key = seed(0x5b); }), 0).error(), Error::Verify);
}

TEST(MemberCard, SignatureChecksComeFirst) {
    const Place p;
    const auto s = *p.seal(card_with(1));
    const Bytes sig(s.signature.begin(), s.signature.end());
    const auto pk = p.identity.public_key();
    Bytes oversized = s.sealed;
    // One byte over the limit, 4,136 + 1. The longer bytes would also fail the signature, so the
    // expected Format shows that the size is checked before it.
    oversized.resize(member_card::max_sealed + 1);
    Bytes altered = s.sealed;
    altered[30] ^= 1;
    struct Case {
        const char* what;
        Bytes sealed, signature;
        Bytes key;
        Error error;
    };
    // A small-order identity key is Format here, whereas manifest verification reports the same
    // key as Verify.
    const Case cases[] = {
        {"4,137 bytes", oversized, sig, Bytes(pk.begin(), pk.end()), Error::Format},
        {"63-byte signature", s.sealed, Bytes(sig.begin(), sig.end() - 1),
         Bytes(pk.begin(), pk.end()), Error::Format},
        {"small-order identity key", s.sealed, sig,
         Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         Error::Format},
        {"another member's key", s.sealed, sig,
         [] {
             auto other = device_key(5);
             return Bytes(other.begin(), other.end());
         }(),
         Error::Verify},
        {"altered seal", altered, sig, Bytes(pk.begin(), pk.end()), Error::Verify},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(member_card::check_signature(p.share, p.account, p.key_version, p.revision,
                                               c.sealed, c.signature, c.key)
                      .error(),
                  c.error)
            << c.what;
        // open() must give the same error as check_signature(), so it has to make these checks
        // before it tries the seal. Minimum 0 keeps Refused out of the way.
        EXPECT_EQ(member_card::open(p.share_key, p.share, p.account, p.key_version, p.revision,
                                    c.sealed, c.signature, c.key, 0)
                      .error(),
                  c.error)
            << c.what;
    }
}

}  // namespace member_card_test_unit
