/*
 * Checks how the body of a notice is written as a CBOR map with one-letter keys and read back. The
 * encoding tests set fields of a NoticeBody and look at what is left out, cut or refused; the size
 * tests start from full() and lengthen its texts until the map passes its limit. The decoding
 * tests build maps by hand through made(), where unknown keys and unknown kinds are accepted but a
 * wrong type under a known key refuses the body.
 */
#include "notify/body.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cbor.hpp"
#include "test_values.hpp"

namespace notify_body_test_unit {

using namespace kovra_ridez_core;
using notify::NoticeBody;
using notify::NoticeKind;
namespace body = notify::body;

namespace {

using test_support::id;

// A copy in ordinary Bytes, to compare with a literal.
Bytes plain(const SecretBytes& s) {
    return Bytes(s.begin(), s.end());
}

// A hand-made body: `fill` writes the entries after the map head.
Bytes made(std::uint64_t entries, const std::function<void(cbor::Writer&)>& fill) {
    Bytes out;
    cbor::Writer w(out);
    // `entries` goes into the head as given and is not checked against what `fill` writes, so a
    // case has to count its keys itself.
    w.map(entries);
    fill(w);
    return out;
}

// The text keys of an encoded body, in their order.
std::string keys_of(ByteView encoded) {
    auto v = cbor::decode(encoded);
    EXPECT_TRUE(v);
    std::string keys;
    for (const auto& e : *v->as_map())
        keys.append(e.key.as_text()->data(), e.key.as_text()->size());
    return keys;
}

// Sixteen fields with values that are all written out. The folder count needs more than 16 bits,
// and the sender name has a character of two bytes.
NoticeBody full() {
    NoticeBody b;
    b.kind = NoticeKind::FamilyRemoved;
    b.share = id(1);
    b.family = id(2);
    b.space_kind = 2;
    b.space_name = "Trip";
    b.sub_name = "Day 1";
    b.item_name = "beach.jpg";
    b.photos = 3;
    b.videos = 2;
    b.files = 1;
    b.folders = 70000;
    b.folder = id(3);
    b.member = id(4);
    b.until_ms = 1'700'000'000'000;
    b.percent = 95;
    b.sender_name = "Ayşe";
    return b;
}

}  // namespace

TEST(NotifyBody, KindsByCode) {
    // For known codes from_code() and code() must undo each other.
    for (std::uint32_t c : {1u, 2u, 5u, 10u, 20u, 23u}) {
        auto k = body::from_code(c);
        ASSERT_TRUE(k) << c;
        EXPECT_EQ(body::code(*k), c);
    }
    // The codes have gaps: 11, 15 and 19 lie between the known 10 and 20 and stand for no kind.
    for (std::uint32_t c : {0u, 11u, 15u, 19u, 24u, 29u, 0xFFFFFFFFu})
        EXPECT_FALSE(body::from_code(c)) << c;
}

TEST(NotifyBody, KindAloneIsOneEntry) {
    NoticeBody b;
    b.kind = NoticeKind::Shared;
    auto e = b.encode();
    ASSERT_TRUE(e);
    // a1 is a map of one entry, 61 a text of one byte, and 04 the code of Shared.
    EXPECT_EQ(plain(*e), (Bytes{0xa1, 0x61, 't', 0x04}));
}

TEST(NotifyBody, FullBodyKeepsKeyOrderAndReadsBack) {
    auto e = full().encode();
    ASSERT_TRUE(e);
    // The order is fixed and not alphabetical; a field added to full() needs its place in this
    // string.
    EXPECT_EQ(keys_of(*e), "tsfkaunpvdcimerg");
    auto d = body::decode(*e);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->code, 8u);
    EXPECT_EQ(d->body, full());
}

TEST(NotifyBody, ZeroCountsAndKindAreLeftOutButZeroTimeAndPercentStay) {
    NoticeBody b;
    b.until_ms = 0;
    b.percent = 0;
    auto e = b.encode();
    ASSERT_TRUE(e);
    // A count or space kind of 0 reads the same as a missing one, so neither is written. A time or
    // percent of 0 differs from none at all, so e and r stay, and t is written even for the
    // default kind.
    EXPECT_EQ(keys_of(*e), "ter");
    EXPECT_EQ(body::decode(*e)->body, b);
}

TEST(NotifyBody, LongTextsAreCut) {
    // An e with 200 combining accents. There is no cluster boundary to cut at, so the cut falls
    // back to whole characters: 1 + 127 * 2 = 255 bytes ends exactly on one.
    const std::string accents = [] {
        std::string s = "e";
        for (int i = 0; i < 200; ++i) s += "\xcc\x81";  // one cluster of 401 bytes
        return s;
    }();
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // In the third case 261 bytes are cut to 255, which leaves 250 letters and five spaces, and
    // those spaces go as well. A text that needs no cut keeps its trailing space.
    const Case cases[] = {
        {"255 bytes stay", std::string(255, 'a'), std::string(255, 'a')},
        {"300 bytes are cut to 255", std::string(300, 'a'), std::string(255, 'a')},
        {"spaces left at the cut go", std::string(250, 'a') + std::string(10, ' ') + "b",
         std::string(250, 'a')},
        {"a short text keeps its trailing space", "Trip ", "Trip "},
        {"one long cluster is cut between characters", accents, accents.substr(0, 255)},
    };
    for (const auto& c : cases) {
        NoticeBody b;
        b.space_name = c.in;
        auto e = b.encode();
        ASSERT_TRUE(e) << c.what;
        auto d = body::decode(*e);
        ASSERT_TRUE(d) << c.what;
        EXPECT_EQ(d->body.space_name, c.out) << c.what;
    }
}

TEST(NotifyBody, UnsafeTextsAndZeroIdsAreRefused) {
    using Set = std::function<void(NoticeBody&)>;
    struct Case {
        const char* what;
        Set set;
    };
    // A text that is set but empty is refused and not taken as missing. The text of 301 bytes
    // would still start with its slash after the cut, so shortening does not make it valid.
    const Case cases[] = {
        {"space name .", [](NoticeBody& b) { b.space_name = "."; }},
        {"sub name ..", [](NoticeBody& b) { b.sub_name = ".."; }},
        {"item name with /", [](NoticeBody& b) { b.item_name = "a/b"; }},
        {"sender name with \\", [](NoticeBody& b) { b.sender_name = "a\\b"; }},
        {"empty name", [](NoticeBody& b) { b.space_name = ""; }},
        {"line feed", [](NoticeBody& b) { b.sender_name = "a\nb"; }},
        {"C1 control", [](NoticeBody& b) { b.item_name = "a\xc2\x85"; }},
        {"broken UTF-8", [](NoticeBody& b) { b.space_name = "a\xff"; }},
        {"long text with / before the cut",
         [](NoticeBody& b) { b.space_name = "/" + std::string(300, 'a'); }},
        {"zero share", [](NoticeBody& b) { b.share = Id{}; }},
        {"zero family", [](NoticeBody& b) { b.family = Id{}; }},
        {"zero folder", [](NoticeBody& b) { b.folder = Id{}; }},
        {"zero member", [](NoticeBody& b) { b.member = Id{}; }},
    };
    for (const auto& c : cases) {
        // A body with just a kind encodes, so the one field set here is the cause of the refusal.
        NoticeBody b;
        c.set(b);
        auto e = b.encode();
        ASSERT_FALSE(e) << c.what;
        EXPECT_EQ(e.error(), Error::Format) << c.what;
    }
}

TEST(NotifyBody, TooLongBodyCutsTheLongestLaterTextFirst) {
    struct Case {
        const char* what;
        std::size_t a, u, n, g;
        // Which texts end shorter than given.
        bool cut_a, cut_u, cut_n, cut_g;
    };
    // The longest text is cut, and among equal ones the last in key order (a, u, n, g). Uncut, the
    // three maps would take 1150, 1015 and 985 bytes, and each of these is over the limit.
    const Case cases[] = {
        {"four of 255: the sender name gives way", 255, 255, 255, 255, false, false, false, true},
        {"a shorter sender name: the item name gives way", 255, 255, 255, 120, false, false, true,
         false},
        {"the space name alone is longest", 255, 200, 200, 200, true, false, false, false},
    };
    for (const auto& c : cases) {
        NoticeBody b = full();
        b.space_name = std::string(c.a, 'a');
        b.sub_name = std::string(c.u, 'u');
        b.item_name = std::string(c.n, 'n');
        b.sender_name = std::string(c.g, 'g');
        auto e = b.encode();
        ASSERT_TRUE(e) << c.what;
        EXPECT_LE(e->size(), body::max_encoded) << c.what;
        // The cut takes little more than it must: at most three bytes below the limit stay unused.
        EXPECT_GE(e->size(), body::max_encoded - 3) << c.what;
        auto d = body::decode(*e);
        ASSERT_TRUE(d) << c.what;
        EXPECT_EQ(d->body.space_name->size() < c.a, c.cut_a) << c.what;
        EXPECT_EQ(d->body.sub_name->size() < c.u, c.cut_u) << c.what;
        EXPECT_EQ(d->body.item_name->size() < c.n, c.cut_n) << c.what;
        EXPECT_EQ(d->body.sender_name->size() < c.g, c.cut_g) << c.what;
        // Counts and ids are not given up to make room.
        EXPECT_EQ(d->body.photos, 3u) << c.what;
        EXPECT_EQ(d->body.member, id(4)) << c.what;
    }
}

TEST(NotifyBody, SizeCutsDropSpacesAndEmptyTexts) {
    struct Case {
        const char* what;
        std::string sender;
        std::optional<std::string> read;
    };
    // Uncut, these maps take 1150 bytes, and 985 were too many in the test above, so the sender
    // loses at least 166 bytes. That removes the 55 letters x and leaves nothing but spaces; a
    // text that trims to nothing is dropped, since an empty one would be invalid.
    const Case cases[] = {
        {"spaces after the cut go", "g" + std::string(254, ' '), "g"},
        {"nothing but spaces before the cut: dropped", std::string(200, ' ') + std::string(55, 'x'),
         std::nullopt},
    };
    for (const auto& c : cases) {
        NoticeBody b = full();
        b.space_name = std::string(255, 'a');
        b.sub_name = std::string(255, 'u');
        b.item_name = std::string(255, 'n');
        b.sender_name = c.sender;
        auto e = b.encode();
        ASSERT_TRUE(e) << c.what;
        auto d = body::decode(*e);
        ASSERT_TRUE(d) << c.what;
        EXPECT_EQ(d->body.sender_name, c.read) << c.what;
        EXPECT_EQ(d->body.space_name->size(), 255u) << c.what;
        EXPECT_EQ(d->body.item_name->size(), 255u) << c.what;
    }
}

TEST(NotifyBody, DecodingReadsOrRefuses) {
    const Bytes zero16(16, 0);
    const Bytes id15(15, 7);
    const Bytes id16(16, 7);
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
    };
    // Reading is lenient about form and strict about content: wider heads and indefinite maps
    // pass, while a wrong type, a zero id or a number out of range under a known key refuses the
    // whole body. A repeated key is refused even when it is unknown. The time takes the full
    // unsigned 64 bits, so 2^64 - 1 passes.
    const Case cases[] = {
        {"kind only", made(1, [](auto& w) { w.text("t").uint(1); }), true},
        {"no kind", made(1, [](auto& w) { w.text("p").uint(1); }), false},
        {"kind as text", made(1, [](auto& w) { w.text("t").text("1"); }), false},
        {"kind past 32 bits", made(1, [](auto& w) { w.text("t").uint(1ull << 32); }), false},
        {"space kind -1", made(2, [](auto& w) { w.text("t").uint(1).text("k").integer(-1); }),
         false},
        {"two space names",
         made(3, [](auto& w) { w.text("t").uint(1).text("a").text("x").text("a").text("y"); }),
         false},
        {"unknown key twice",
         made(3, [](auto& w) { w.text("t").uint(1).text("zz").uint(1).text("zz").uint(2); }),
         false},
        {"unknown keys skipped",
         made(5,
              [](auto& w) {
                  // Keys and values alternate in one chain. The third key is the integer 1, which
                  // is skipped like an unknown text key.
                  w.text("t")
                      .uint(1)
                      .text("zz")
                      .text("x")
                      .uint(1)
                      .uint(2)
                      .text("b")
                      .null()
                      .text("w")
                      .bytes(Bytes{1});
              }),
         true},
        {"free letters skipped",
         made(6,
              [](auto& w) {
                  // A null under one of these letters is no fault, because the decoder has no
                  // field there and passes over the entry.
                  w.text("t")
                      .uint(1)
                      .text("h")
                      .null()
                      .text("j")
                      .null()
                      .text("l")
                      .null()
                      .text("o")
                      .null()
                      .text("q")
                      .null();
              }),
         true},
        {"share of 15 bytes", made(2, [&](auto& w) { w.text("t").uint(1).text("s").bytes(id15); }),
         false},
        {"share of zeros", made(2, [&](auto& w) { w.text("t").uint(1).text("s").bytes(zero16); }),
         false},
        {"member as array",
         made(2, [&](auto& w) { w.text("t").uint(1).text("m").byte_array(id16); }), false},
        {"space name .", made(2, [](auto& w) { w.text("t").uint(1).text("a").text("."); }), false},
        {"sender name with /", made(2, [](auto& w) { w.text("t").uint(1).text("g").text("a/b"); }),
         false},
        {"item name as bytes",
         made(2, [](auto& w) { w.text("t").uint(1).text("n").bytes(Bytes{'x'}); }), false},
        {"photos past 32 bits",
         made(2, [](auto& w) { w.text("t").uint(1).text("p").uint(1ull << 32); }), false},
        {"percent negative", made(2, [](auto& w) { w.text("t").uint(1).text("r").integer(-5); }),
         false},
        {"time at 2^64 - 1", made(2, [](auto& w) { w.text("t").uint(1).text("e").uint(~0ull); }),
         true},
        {"time as text", made(2, [](auto& w) { w.text("t").uint(1).text("e").text("1"); }), false},
        {"a wider head than needed", Bytes{0xa1, 0x61, 't', 0x18, 0x01}, true},
        {"an indefinite map", Bytes{0xbf, 0x61, 't', 0x01, 0xff}, true},
        {"an array", Bytes{0x81, 0x01}, false},
        {"trailing byte", Bytes{0xa1, 0x61, 't', 0x01, 0x00}, false},
        {"cut short", Bytes{0xa2, 0x61, 't', 0x01}, false},
        {"nothing", Bytes{}, false},
    };
    for (const auto& c : cases) {
        auto d = body::decode(c.bytes);
        EXPECT_EQ(d.has_value(), c.ok) << c.what;
        // error() has a meaning just for a failed read.
        if (!d) {
            EXPECT_EQ(d.error(), Error::Format) << c.what;
        }
    }
}

TEST(NotifyBody, DecodedKindAndSpaceKind) {
    struct Case {
        std::uint64_t code, space_kind;
        NoticeKind kind;
        std::uint8_t read_space_kind;
    };
    // An unknown code reads as Added with its number kept in `code`: 15 gives the kind Added and
    // the code 15, so a caller that must tell it from a true Added, code 1, has to look at `code`.
    // Space kinds 4 and 9 become 0, while 3 stays.
    for (auto c : {Case{15, 9, NoticeKind::Added, 0}, Case{1, 3, NoticeKind::Added, 3},
                   Case{21, 1, NoticeKind::CopiesEnding, 1}, Case{0, 4, NoticeKind::Added, 0},
                   Case{10, 0, NoticeKind::SpaceClosed, 0}}) {
        auto d = body::decode(
            made(2, [&](auto& w) { w.text("t").uint(c.code).text("k").uint(c.space_kind); }));
        ASSERT_TRUE(d) << c.code;
        EXPECT_EQ(d->code, c.code);
        EXPECT_EQ(d->body.kind, c.kind) << c.code;
        EXPECT_EQ(d->body.space_kind, c.read_space_kind) << c.code;
    }
}

}  // namespace notify_body_test_unit
