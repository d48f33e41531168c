/*
 * Checks the padded plain form of file metadata, its sealing and opening, and the rules for its
 * fields. A plain form is a four-byte big-endian length, a CBOR map with one-letter keys, then
 * zeros up to a multiple of 64 or further; pad(), plain_of() and read_map() build such forms for
 * the tests. Two kinds of field run through them: strict ones, where a bad value refuses the whole
 * read, and lenient node fields such as albums, cover and flags, where it reads as absent. The
 * last tests copy fields between versions and match metadata against a manifest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "cbor.hpp"
#include "manifest.hpp"
#include "meta.hpp"
#include "stream.hpp"
#include "test_values.hpp"

namespace meta_test_unit {

using namespace kovra_ridez_core;
using cbor::Value;
using meta::Metadata;
using test_support::id;
using test_support::key;

namespace {

// Valid metadata with few fields. The time takes nine bytes in CBOR, so the map is 36 bytes plus
// the name while the name has at most 23 bytes; the size tests count on this.
Metadata folder(std::string name = "Photos") {
    Metadata m;
    m.name = std::move(name);
    m.media_type = "inode/directory";
    m.size = 0;
    m.modified_ms = 1'760'000'000'000;
    return m;
}

// Sets eighteen fields, so that a round trip or a key order check covers them together. The values
// sit at awkward spots: times before 1970, a duration of 0 that still has to be written, flags
// with the top one of 32 bits set. Albums and source keys ascend without repeats, as validate()
// demands; tests that change one field rely on the rest being valid.
Metadata photo() {
    Metadata m;
    m.name = "IMG_0001.HEIC";
    m.media_type = "image/heic";
    m.size = 2'345'678;
    m.modified_ms = -5;
    m.hash = prim::sha256(view("photo"));
    m.captured_ms = -86'400'000;
    m.location = meta::Location{52.520008, 13.404954};
    m.camera = "Phone 15 \u00e9dition";
    m.width = 4032;
    m.height = 3024;
    m.duration_ms = 0;
    m.thumbhash = Bytes{0x01, 0xff, 0x10, 0x18};
    m.motion = 7;
    m.albums = {id(1), id(2)};
    m.cover = id(9);
    m.flags = 0x80000001;
    m.source_keys = {"album:x", "photos:abc:def"};
    m.source_name = "Summer";
    return m;
}

// The padded plain form of `m`.
SecretBytes pad(const Metadata& m) {
    SecretBytes buf;
    // pad_into() refuses a buffer with less than max_padded bytes to spare, even for a form of 64
    // bytes, so the room comes first.
    buf.reserve(meta::max_padded);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // one.
    EXPECT_TRUE(meta::pad_into(m, buf));
    return buf;
}

// A plain form holding an arbitrary CBOR item, padded minimally.
SecretBytes plain_of(const Bytes& form) {
    SecretBytes out;
    // High byte first: a length of 24 gives 00 00 00 18. It counts the CBOR item alone, neither
    // these four bytes nor the padding.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(form.size() >> s));
    // Zeros follow up to the next multiple of 64: an item of 24 bytes makes 28 with the length, so
    // 36 zeros are added; an item of 60 bytes needs none.
    out.insert(out.end(), form.begin(), form.end());
    while (out.size() % 64) out.push_back(0);
    return out;
}

Value::Entry e(std::string k, Value v) {
    return {Value::text(std::move(k)), std::move(v)};
}

// The four required entries, then `extra`.
Result<Metadata> read_map(std::vector<Value::Entry> extra, bool required = true) {
    // With `required` false the map holds `extra` alone, for cases that leave out or replace a
    // required entry.
    Value::Map entries;
    if (required) {
        entries.push_back(e("n", Value::text("x")));
        entries.push_back(e("t", Value::text("text/plain")));
        entries.push_back(e("s", Value::uint(3)));
        entries.push_back(e("m", Value::integer(1000)));
    }
    // Appended without a look at the keys, so an extra "n" beside the required one gives a map
    // with that key twice.
    for (auto& x : extra) entries.push_back(std::move(x));
    return meta::unpad(plain_of(cbor::encode(Value::map(std::move(entries)))));
}

}  // namespace

// A known answer written by hand from the byte form rules.
TEST(Meta, ByteFormKnownAnswer) {
    Metadata m;
    m.name = "a";
    m.media_type = "b";
    m.size = 1;
    m.modified_ms = -1;
    // Both numbers fit half floats exactly: 55a0 is 1.40625 * 64 = 90, and d9a0 is -1.40625 * 128
    // = -180. Each takes three bytes instead of the nine of a double.
    m.location = meta::Location{90, -180};
    m.flags = 0;
    auto plain = pad(m);
    ASSERT_EQ(plain.size(), 64u);
    // The map is 24 bytes, hex 18: the head a5 for five entries, then n, t, s, m and l with 4, 4,
    // 3, 3 and 9 bytes. Flags of 0 get no entry, or the head would be a6. The time -1 is the
    // single byte 20.
    EXPECT_EQ(to_hex(ByteView(plain).first(4 + 24)),
              "00000018"
              "a5"
              "616e6161"
              "61746162"
              "617301"
              "616d20"
              "616c82f955a0f9d9a0");
    // 28 bytes are used, so the other 36 of the 64 must be zero.
    EXPECT_TRUE(is_zero(ByteView(plain).subspan(28)));
}

TEST(Meta, FieldsInOrderAndOmittedWhenEmpty) {
    auto plain = pad(photo());
    const std::size_t length = get_u32(plain.data());
    // The slice leaves out the length and the padding, so the decoder gets the map and nothing
    // after it.
    auto value = cbor::decode(ByteView(plain).subspan(4, length));
    ASSERT_TRUE(value);
    std::string keys;
    for (const auto& entry : *value->as_map()) keys += *entry.key.as_text();
    // Eighteen fields set, eighteen keys: a duration of 0 counts as a value, unlike flags of 0.
    // The order is fixed and not alphabetical, so a field added to photo() needs its place in this
    // string.
    EXPECT_EQ(keys, "ntsmhclkwvdbxapfor");
    // The hash is an array of 32 small integers.
    EXPECT_EQ((*value->as_map())[4].value.as_array()->size(), 32u);

    Metadata f = folder();
    f.flags = 0;
    plain = pad(f);
    value = cbor::decode(ByteView(plain).subspan(4, get_u32(plain.data())));
    EXPECT_EQ(value->as_map()->size(), 4u);

    // Zero flags and empty lists, which our writer leaves out, read the same as missing entries
    // when another writer spells them out.
    auto zero_flags =
        read_map({e("f", Value::uint(0)), e("a", Value::array()), e("o", Value::array())});
    ASSERT_TRUE(zero_flags);
    auto plain_only = read_map({});
    EXPECT_EQ(*zero_flags, *plain_only);
}

// Sealing adds 40 bytes to the padded form. For a folder with a name of 23 bytes, 36 + 23 bytes of
// map and 4 of length make 63, which pads to 64 and seals to 104.
TEST(Meta, SealedSizes) {
    const Key k = key(1);
    // A folder with a name of up to 23 bytes seals to the smallest size.
    for (std::size_t len : {1u, 23u}) {
        auto sealed = meta::seal(k, id(1), id(2), folder(std::string(len, 'x')));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), 104u) << len;
    }
    // The 24th byte also makes the head of the name two bytes long, so the total jumps from 63 to
    // 65, one past the block: 128 + 40 = 168.
    auto longer = meta::seal(k, id(1), id(2), folder(std::string(24, 'x')));
    EXPECT_EQ(longer->size(), 168u);

    // With modified_ms 1000 the byte form is 31 + name bytes for names of 24 or more.
    const struct {
        // The lengths sit on both sides of a block edge: 29 gives 31 + 29 + 4 = 64 and fills the
        // block, 30 gives 65 and needs a second one; 93 and 94 do the same at 128. The longest
        // name allowed, 255, gives 290, padded to 320.
        std::size_t name, plain;
    } cases[] = {{29, 64}, {30, 128}, {93, 128}, {94, 192}, {255, 320}};
    for (const auto& c : cases) {
        Metadata m = folder(std::string(c.name, 'n'));
        // 1000 takes three bytes where the time set by folder() takes nine, which moves the block
        // edges by six.
        m.modified_ms = 1000;
        auto plain = pad(m);
        EXPECT_EQ(get_u32(plain.data()), 31 + c.name);
        EXPECT_EQ(plain.size(), c.plain) << c.name;
        auto sealed = meta::seal(k, id(1), id(2), m);
        EXPECT_EQ(sealed->size(), c.plain + 40);
        EXPECT_EQ(sealed->size() % 64, 40u);
    }
}

TEST(Meta, SealOpenRoundTrip) {
    const Key k = key(3);
    // folder() shows that absent fields stay absent, photo() that set ones come back with their
    // exact values.
    for (const Metadata& m : {folder(), photo()}) {
        auto sealed = meta::seal(k, id(1), id(2), m);
        ASSERT_TRUE(sealed);
        auto opened = meta::open(k, id(1), id(2), *sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, m);
    }
    // Two seals of the same metadata differ (fresh nonce) but have one length.
    auto a = meta::seal(k, id(1), id(2), photo());
    auto b = meta::seal(k, id(1), id(2), photo());
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->size(), b->size());
}

TEST(Meta, OpenRefuses) {
    const Key k = key(3);
    const Bytes sealed = *meta::seal(k, id(1), id(2), photo());
    Bytes flipped = sealed;
    flipped[40] ^= 1;
    // Verify means that the bytes did not open under this key and these ids, Format that their
    // size alone ruled them out. The fourth case swaps the two ids, so node and version are not
    // interchangeable. 103 is one byte short of the smallest sealed size, and 16425 - 40 is one
    // past a multiple of 64; 104 zeros have a possible size and get as far as Verify.
    const struct {
        Key key;
        Id node, version;
        Bytes sealed;
        Error want;
    } cases[] = {
        {key(4), id(1), id(2), sealed, Error::Verify},
        {key(3), id(9), id(2), sealed, Error::Verify},
        {key(3), id(1), id(9), sealed, Error::Verify},
        {key(3), id(2), id(1), sealed, Error::Verify},
        {key(3), id(1), id(2), flipped, Error::Verify},
        {key(3), id(1), id(2), Bytes(103, 0), Error::Format},
        {key(3), id(1), id(2), Bytes(16'425, 0), Error::Format},
        {key(3), id(1), id(2), Bytes(104, 0), Error::Verify},
    };
    for (const auto& c : cases) {
        auto r = meta::open(c.key, c.node, c.version, c.sealed);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
}

TEST(Meta, PadIntoNeedsSpareCapacityAndNeverMovesTheBuffer) {
    SecretBytes small;
    // The form of folder() needs just 64 bytes; what fails is the demand for max_padded bytes of
    // room, whatever the metadata.
    small.reserve(meta::max_padded - 1);
    EXPECT_EQ(meta::pad_into(folder(), small).error(), Error::Format);

    // The form is appended: the three bytes already there stay in front, and the room has to be
    // free on top of them.
    SecretBytes buf{1, 2, 3};
    buf.reserve(3 + meta::max_padded);
    const auto* data = buf.data();
    ASSERT_TRUE(meta::pad_into(photo(), buf));
    // An unchanged address shows that the write did not move the bytes to a new allocation.
    EXPECT_EQ(buf.data(), data);
    // Blocks count from where the form starts and not from the start of the buffer, hence the 3
    // taken off.
    EXPECT_EQ((buf.size() - 3) % 64, 0u);

    // The buffer has room this time, so the name is what fails, and the failed call must leave the
    // buffer as it was.
    Metadata bad = folder("..");
    SecretBytes untouched;
    untouched.reserve(meta::max_padded);
    EXPECT_EQ(meta::pad_into(bad, untouched).error(), Error::Format);
    EXPECT_TRUE(untouched.empty());
}

TEST(Meta, UnpadTakesLongerZeroPaddingAndRefusesTheRest) {
    // The map is 36 + 6 = 42 bytes for the name "Photos", so good[3] is 42 and bytes 46 to 63 are
    // padding. The broken copies below build on these numbers: `trailing` claims 43 bytes, one
    // more than the map has.
    const SecretBytes good = pad(folder());
    ASSERT_EQ(good.size(), 64u);
    ASSERT_TRUE(meta::unpad(good));

    // Another writer may pad further: zero blocks beyond the minimum read alike.
    SecretBytes extra_block = good;
    extra_block.resize(128, 0);
    SecretBytes largest = good;
    largest.resize(meta::max_padded, 0);
    for (const auto* p : {&extra_block, &largest}) {
        auto r = meta::unpad(*p);
        ASSERT_TRUE(r) << p->size();
        EXPECT_EQ(*r, folder()) << p->size();
    }
    SecretBytes nonzero_far = largest;
    // The last byte of the longest form that reads: the zero check has to reach the end of the
    // padding, not just the end of the block that holds the map.
    nonzero_far.back() = 1;

    SecretBytes nonzero = good;
    nonzero[63] = 1;
    SecretBytes too_long = good;
    too_long[3] = 61;  // 61 + 4 > 64
    SecretBytes not_block = good;
    // 63 bytes still hold the whole map, but are no multiple of 64.
    not_block.pop_back();
    SecretBytes trailing = good;
    trailing[3] += 1;  // a zero byte after the map inside the length
    // One block more than the largest size that reads above.
    SecretBytes huge(meta::max_padded + 64, 0);
    for (const auto* p : {&nonzero_far, &nonzero, &too_long, &not_block, &trailing, &huge}) {
        auto r = meta::unpad(*p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Format);
    }
    // An empty view has no room even for the length.
    EXPECT_EQ(meta::unpad(ByteView()).error(), Error::Format);
}

// A bad value in a strict field refuses the read as a whole, and so does a repeated or malformed
// key. The lenient fields have their own tests below.
TEST(Meta, StrictFields) {
    const Bytes h31(31, 7);
    // A valid array of 32 integers with 256 put at index 5, so that one element too big for a byte
    // is the sole fault.
    Value::Array h_big = *Value::byte_array(Bytes(32, 1)).as_array();
    h_big[5] = Value::uint(256);
    // `required` is false for cases that replace required entries, as a repeated key would be
    // refused on its own account. Repeats go by key and not by value: a second "f" fails although
    // its junk value alone would be ignored, and the byte string key n clashes with the text key
    // n. "c too small" is -1 - 2^63, one below the smallest signed 64-bit number.
    const struct {
        const char* what;
        std::vector<Value::Entry> extra;
        bool required;
    } bad[] = {
        {"n twice", {e("n", Value::text("y"))}, true},
        {"no m",
         {e("n", Value::text("y")), e("t", Value::text("t")), e("s", Value::uint(1))},
         false},
        {"s negative", {e("s", Value::integer(-1))}, false},
        {"m beyond i64",
         {e("n", Value::text("y")), e("t", Value::text("t")), e("s", Value::uint(1)),
          e("m", Value::uint(1ull << 63))},
         false},
        {"n not text",
         {e("n", Value::bytes(view("y"))), e("t", Value::text("t")), e("s", Value::uint(1)),
          e("m", Value::uint(1))},
         false},
        {"h of 31", {e("h", Value::bytes(h31))}, true},
        {"h byte 256", {e("h", Value::array(h_big))}, true},
        {"h a text", {e("h", Value::text("abc"))}, true},
        {"l of ints", {e("l", Value::array({Value::uint(1), Value::uint(2)}))}, true},
        {"l of three",
         {e("l", Value::array({Value::floating(1), Value::floating(2), Value::floating(3)}))},
         true},
        {"w beyond u32", {e("w", Value::uint(1ull << 32))}, true},
        {"c too small", {e("c", Value::negint(1ull << 63))}, true},
        {"d negative", {e("d", Value::integer(-1))}, true},
        {"k bytes", {e("k", Value::bytes(view("cam")))}, true},
        {"b too long", {e("b", Value::bytes(Bytes(65, 1)))}, true},
        {"integer key", {{Value::uint(1), Value::uint(1)}}, true},
        {"key too long", {e(std::string(4097, 'k'), Value::uint(1))}, true},
        {"n as bytes key twice", {{Value::bytes(view("n")), Value::text("z")}}, true},
        {"f twice", {e("f", Value::uint(1)), e("f", Value::text("junk"))}, true},
    };
    for (const auto& c : bad) {
        auto r = read_map(c.extra, c.required);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), Error::Format) << c.what;
    }

    // Null or undefined: absent. Unknown keys are skipped, whatever they hold.
    auto ok = read_map({e("h", Value::null()),
                        e("c", Value::undefined()),
                        e("z", Value::uint(1)),
                        e("name", Value::map({e("n", Value::text("deep"))})),
                        e(std::string(4096, 'k'), Value::tag(1, Value::uint(2))),
                        {Value::bytes(view("zz")), Value::null()}});
    // The unknown key of 4096 bytes is skipped, while one of 4097 fails among the cases above. The
    // "n" inside the nested map belongs to the unknown entry and is no second name.
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, *read_map({}));
    // The hash may come as a byte string; a one-byte byte-string key selects its field.
    const Bytes digest(32, 0xab);
    auto as_bytes =
        read_map({e("h", Value::bytes(digest)), {Value::bytes(view("k")), Value::text("c")}});
    ASSERT_TRUE(as_bytes);
    EXPECT_EQ(Bytes(as_bytes->hash->begin(), as_bytes->hash->end()), digest);
    EXPECT_EQ(as_bytes->camera, "c");
}

// Byte forms another writer may make: longer heads, indefinite lengths and
// wider floats than ours read as the same metadata.
TEST(Meta, ByteFormsOfOtherWritersRead) {
    // "n": "x", "t": "text/plain", "s": 3, "m": 1000, in our encoding.
    const std::string n = "616e6178", t = "61746a746578742f706c61696e", s = "617303",
                      m = "616d1903e8";
    // The cases put a map head in front: a4 for these four entries alone, a5 when an unknown or
    // optional entry comes with them.
    const std::string required = n + t + s + m;
    // Made through our own encoder, so that the hand-written forms are held against what
    // read_map() gives.
    const Metadata base = *read_map({});
    auto with = [&](auto change) {
        Metadata x = base;
        change(x);
        return x;
    };
    // f93c00 and fa3f800000 are both the float 1.0, but flags and motion take integers, so these
    // fields read as absent and the result equals `base`. In the albums case 5a00000010 announces
    // 16 bytes, and the 32 hex digits "2" are the bytes of id(0x22).
    const struct {
        const char* what;
        std::string form;  // hex
        Metadata want;
    } cases[] = {
        {"our own encoding", "a4" + required, base},
        // Map, key "n" and "x" with one-byte lengths, "text/plain" with a two-byte one, 3 in
        // eight bytes, 1000 in four.
        {"heads longer than needed",
         "b80478016e7801786174"
         "79000a746578742f706c61696e"
         "61731b0000000000000003"
         "616d1a000003e8",
         base},
        {"an indefinite map and a name in chunks", "bf616e7f6178ff" + t + s + m + "ff", base},
        {"a double in an unknown entry", "a5" + required + "617afb3ff8000000000000", base},
        {"a half in an unknown entry under a long key",
         "a5" + required + "686e69636b6e616d65f93e00", base},
        // Simple values no version of ours gives a meaning to, alone and deep
        // inside: the entry is passed over all the same.
        {"simple(16) in an unknown entry", "a5" + required + "617af0", base},
        {"simple(32) in an unknown entry", "a5" + required + "617af820", base},
        {"simple values inside an unknown entry", "a5" + required + "617a82a1f0f8ffc19ff3ff", base},
        {"an unknown entry before the known ones", "a5617af8ff" + required, base},
        {"text that is not UTF-8 in an unknown entry", "a5" + required + "617a62c080", base},
        {"the location as doubles that singles would hold",
         "a5" + required + "616c82fb3ff8000000000000fbc004000000000000", with([](Metadata& x) {
             // 3ff8000000000000 is 1.5 and c004000000000000 is -2.5. Both would fit a shorter
             // float, and the width must not matter.
             x.location = meta::Location{1.5, -2.5};
         })},
        {"flags given as a float", "a5" + required + "6166f93c00", base},
        {"motion given as a float", "a5" + required + "6178fa3f800000", base},
        {"albums in an indefinite array with a long head",
         "a5" + required + "61619f5a00000010" + std::string(32, '2') + "ff",
         with([](Metadata& x) { x.albums = {id(0x22)}; })},
        {"the hash as integers with long heads",
         "a5" + required + "61689820" +
             [] {
                 std::string h;
                 // 18 00 is the integer 0 with its value in an extra byte; 32 of them follow the
                 // array head 98 20.
                 for (int i = 0; i < 32; ++i) h += "1800";
                 return h;
             }(),
         with([](Metadata& x) { x.hash = prim::Digest{}; })},
    };
    for (const auto& c : cases) {
        auto form = from_hex(c.form);
        // Checked apart from the read, so that a slip in the hex of a case shows as such.
        ASSERT_TRUE(form) << c.what;
        auto r = meta::unpad(plain_of(*form));
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(*r, c.want) << c.what;
    }

    // Keys stay definite strings, every value well-formed, and the fields we
    // know keep their types.
    for (const std::string& bad : {
             "a5" + required + "7f617aff01",  // an indefinite key
             "a5" + required + "f001",        // a simple value as the key
             "a5" + required + "617af81f",    // simple(31) in two bytes
             "a5" + required + "617afc",      // reserved additional information
             "a5" + required + "617aff",      // a break for a value
             "a5" + required + "617a82f0",    // an array one item short
             "a5" + required + "6168f0",      // a simple value for the hash
             "a4" + required + "617af0",      // an entry more than the map holds
         }) {
        // `required` itself is well-formed, so the refusal comes from the bytes around it. In the
        // last form the head announces four entries, and the fifth is left over inside the length.
        auto form = from_hex(bad);
        ASSERT_TRUE(form) << bad;
        EXPECT_EQ(meta::unpad(plain_of(*form)).error(), Error::Format) << bad;
    }
}

// Values our model has no room for, under the node fields: the field reads as
// if its value did not fit, never failing the read.
TEST(Meta, LenientFieldsTakeValuesOutsideTheModel) {
    // Adjacent literals join into one string: the entries n, t, s and m as in the test above.
    const std::string required = "616e6178" "61746a746578742f706c61696e" "617303" "616d1903e8";
    const Metadata base = *read_map({});
    auto with = [&](auto change) {
        Metadata x = base;
        change(x);
        return x;
    };
    std::string one = "50", two = "50";  // id(1) and id(2) as byte strings
    // The comma keeps both appends in the loop. 50 is the head of a byte string of 16, so both
    // strings end up as one whole id.
    for (int i = 0; i < 16; ++i) one += "01", two += "02";
    // The head of an array of 65 items: 64 times id(1) and one simple value. Without the bad item
    // and the repeats a single album would be left, yet the field is expected to be absent, so the
    // limit of 64 applies to the items as they arrive.
    std::string sixty_five = "9841";
    for (int i = 0; i < 64; ++i) sixty_five += one;
    sixty_five += "f0";
    // In a list a bad item is dropped and the good ones stay: 83, two, f0, one gives {id(1),
    // id(2)}, sorted by the read. 62c080 is a text of two bytes that are not UTF-8, and 63613a31
    // is the text "a:1".
    const struct {
        const char* what;
        std::string value;  // hex, under the one-letter key
        char key;
        Metadata want;
    } cases[] = {
        {"flags simple(16)", "f0", 'f', base},
        {"flags simple(32)", "f820", 'f', base},
        {"motion simple(16)", "f0", 'x', base},
        {"motion simple(255)", "f8ff", 'x', base},
        {"cover simple(16)", "f0", 'p', base},
        {"cover tagged simple(32)", "c1f820", 'p', base},
        {"albums simple(16)", "f0", 'a', base},
        {"sources simple(32)", "f820", 'o', base},
        {"source name simple(16)", "f0", 'r', base},
        {"source name not UTF-8", "62c080", 'r', base},
        {"albums with a simple value among them", "83" + two + "f0" + one, 'a',
         with([](Metadata& x) { x.albums = {id(1), id(2)}; })},
        {"albums indefinite with a simple value", "9ff820" + one + "ff", 'a',
         with([](Metadata& x) { x.albums = {id(1)}; })},
        {"albums 65 with a simple value", sixty_five, 'a', base},
        {"sources with a simple value and bad text", "83f0" "62c080" "63613a31", 'o',
         with([](Metadata& x) { x.source_keys = {"a:1"}; })},
    };
    for (const auto& c : cases) {
        char key[3];
        // Two hex digits and the terminating zero fill the three chars. 'f' becomes 66, and with
        // 61 in front that is the one-letter text key.
        std::snprintf(key, sizeof key, "%02x", c.key);
        auto form = from_hex("a5" + required + "61" + key + c.value);
        ASSERT_TRUE(form) << c.what;
        auto r = meta::unpad(plain_of(*form));
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(*r, c.want) << c.what;
    }
}

TEST(Meta, LenientNodeFields) {
    Bytes fifteen(15, 3);
    Value::Array sixty_five;
    // Ids 1 to 65 are distinct and not zero, so nothing but their number can spoil the list.
    for (int i = 0; i < 65; ++i)
        sixty_five.push_back(Value::bytes(id(static_cast<std::uint8_t>(i + 1))));
    Value::Array nine;
    // a:0 to a:8 are nine valid keys in order; too many drop the whole list instead of cutting it
    // short.
    for (int i = 0; i < 9; ++i) nine.push_back(Value::text("a:" + std::to_string(i)));
    // A plain *read_map({}) as `want` means that the field is absent. The hash may come as an
    // array of integers, but the cover may not. Motion takes 2^32 - 1 and is absent at 2^32, a
    // value that makes the strict field w refuse the read.
    const struct {
        const char* what;
        Value::Entry entry;
        Metadata want;
    } cases[] = {
        {"albums sorted, bad dropped",
         e("a", Value::array({Value::bytes(id(2)), Value::bytes(id(1)), Value::bytes(id(1)),
                              Value::bytes(fifteen), Value::bytes(id(0)), Value::uint(4)})),
         [] {
             // Of the six items the repeat, the 15-byte string, the zero id and the integer go;
             // the two left are sorted.
             Metadata m = *read_map({});
             m.albums = {id(1), id(2)};
             return m;
         }()},
        {"albums 65", e("a", Value::array(sixty_five)), *read_map({})},
        {"albums text", e("a", Value::text("x")), *read_map({})},
        {"sources 9", e("o", Value::array(nine)), *read_map({})},
        {"sources upper",
         e("o", Value::array(
                    {Value::text("Photos:1"), Value::text("photos:1"), Value::text("photos:1")})),
         [] {
             // The key with an upper-case letter is dropped, and the repeated one is kept once.
             Metadata m = *read_map({});
             m.source_keys = {"photos:1"};
             return m;
         }()},
        {"name ..", e("r", Value::text("..")), *read_map({})},
        {"cover zero", e("p", Value::bytes(id(0))), *read_map({})},
        {"cover as array", e("p", Value::byte_array(id(5))), *read_map({})},
        {"flags -1", e("f", Value::integer(-1)), *read_map({})},
        {"motion 2^32", e("x", Value::uint(1ull << 32)), *read_map({})},
        {"motion max", e("x", Value::uint(0xffffffff)),
         [] {
             Metadata m = *read_map({});
             m.motion = 0xffffffff;
             return m;
         }()},
    };
    for (const auto& c : cases) {
        auto r = read_map({c.entry});
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(*r, c.want) << c.what;
    }
}

TEST(Meta, Validation) {
    // Applies one change to valid metadata and tells whether validate() still accepts it, so a
    // refusal can be put down to that change.
    auto with = [](auto change) {
        Metadata m = photo();
        change(m);
        return m.validate().has_value();
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The limits themselves are allowed, here and for the lengths below: 64 bytes of thumbhash and
    // 255 of name or media type pass, and one more fails.
    EXPECT_TRUE(with([](Metadata& m) { m.location = meta::Location{90, 180}; }));
    EXPECT_TRUE(with([](Metadata& m) { m.location = meta::Location{-90, -180}; }));
    EXPECT_TRUE(with([](Metadata& m) { m.thumbhash = Bytes(64, 1); }));
    EXPECT_TRUE(with([](Metadata& m) { m.name = std::string(255, 'a'); }));
    EXPECT_TRUE(with([](Metadata& m) { m.media_type = std::string(255, 'a'); }));
    EXPECT_TRUE(with([](Metadata& m) { m.albums.clear(); }));

    const std::function<void(Metadata&)> bad[] = {
        [](Metadata& m) {
            m.location = meta::Location{90.0001, 0};
        },
        [](Metadata& m) {
            m.location = meta::Location{0, -180.5};
        },
        [=](Metadata& m) {
            // Comparisons with NaN are false, so a check written as "below -90 or above 90" would
            // let it through.
            m.location = meta::Location{nan, 0};
        },
        [=](Metadata& m) {
            m.location = meta::Location{0, inf};
        },
        [](Metadata& m) { m.thumbhash = Bytes(65, 1); },
        [](Metadata& m) { m.name = ""; },
        [](Metadata& m) { m.name = "."; },
        [](Metadata& m) { m.name = ".."; },
        [](Metadata& m) { m.name = "a/b"; },
        [](Metadata& m) { m.name = "a\\b"; },
        [](Metadata& m) { m.name = std::string(256, 'a'); },
        [](Metadata& m) { m.name = "tab\there"; },
        [](Metadata& m) { m.name = "\xc2\x85"; },
        [](Metadata& m) { m.media_type = std::string(256, 'a'); },
        [](Metadata& m) { m.media_type = "image/\x7f"; },
        [](Metadata& m) { m.media_type = "image/\xff"; },
        [](Metadata& m) { m.camera = "line\nbreak"; },
        [](Metadata& m) { m.camera = std::string(256, 'c'); },
        [](Metadata& m) {
            // Reading sorts albums and drops repeats, but validate() repairs nothing: code that
            // builds the list has to keep it ascending, without repeats and without the zero id.
            m.albums = {id(2), id(1)};
        },
        [](Metadata& m) {
            m.albums = {id(1), id(1)};
        },
        [](Metadata& m) {
            m.albums = {id(0), id(1)};
        },
        [](Metadata& m) {
            m.albums.clear();
            // Ascending and not zero, so the count of 65 is the one reason to refuse.
            for (int i = 1; i <= 65; ++i) m.albums.push_back(id(static_cast<std::uint8_t>(i)));
        },
        [](Metadata& m) { m.cover = id(0); },
        [](Metadata& m) {
            m.source_keys = {"b:1", "a:1"};
        },
        [](Metadata& m) {
            m.source_keys = {"a:1", "a:1"};
        },
        [](Metadata& m) { m.source_keys = {"A:1"}; },
        [](Metadata& m) {
            m.source_keys.clear();
            // Nine keys in order, a:x to i:x, so again the count alone is at fault.
            for (char c = 'a'; c <= 'i'; ++c) m.source_keys.push_back(std::string(1, c) + ":x");
        },
        [](Metadata& m) { m.source_name = "a/b"; },
    };
    // The cases have no names, so the index, counted from 0, tells which one failed.
    for (std::size_t i = 0; i < std::size(bad); ++i) EXPECT_FALSE(with(bad[i])) << i;
}

TEST(Meta, SourceKeys) {
    // 2 + 126 = 128 bytes is the longest key allowed; one more is refused.
    const std::string longest = "p:" + std::string(126, 'x');
    const std::string too_long = longest + "x";
    // A key is a prefix of lower-case letters, a colon and the rest. The prefix may have 16
    // letters but not 17. After the first colon more colons, spaces, slashes and letters outside
    // ASCII are fine.
    const std::vector<std::string> good = {"a:b", "photos:album:1", "abcdefghijklmnop:x",
                                           "p:\u00e9 x/y", longest};
    // Both sides of the colon must hold something. Control characters are refused after it, with
    // U+009F (c2 9f) among them, and so are bytes that are not UTF-8.
    const std::vector<std::string> bad = {
        "",      ":x",     "a:",         "abc",    "Photos:1", "ph0tos:1", "abcdefghijklmnopq:x",
        "a b:c", "a:\x01", "a:\xc2\x9f", "a:\xff", too_long};
    for (const auto& k : good) EXPECT_TRUE(meta::source_key_ok(k)) << k;
    for (const auto& k : bad) EXPECT_FALSE(meta::source_key_ok(k)) << k;
}

TEST(Meta, AlbumsAndNodeFields) {
    Metadata m = folder();
    // 63 albums with the even ids 2 to 126 leave room for one more of the 64 allowed.
    for (int i = 1; i <= 63; ++i) m.albums.push_back(id(static_cast<std::uint8_t>(i * 2)));
    // Ids are taken in the order given: 201 gets the last place, so 1 and 3 find no room although
    // they sort lower. The zero id is passed over.
    const Id fresh[] = {id(201), id(1), id(3), id(0)};
    Metadata more = m.with_albums(fresh);
    ASSERT_EQ(more.albums.size(), 64u);
    EXPECT_TRUE(std::is_sorted(more.albums.begin(), more.albums.end()));
    EXPECT_NE(std::find(more.albums.begin(), more.albums.end(), id(201)), more.albums.end());
    EXPECT_EQ(std::find(more.albums.begin(), more.albums.end(), id(1)), more.albums.end());
    EXPECT_TRUE(more.validate());

    const Id again[] = {id(4), id(0), id(5), id(5)};
    // With room to spare, the zero id and the second 5 still do not get in.
    EXPECT_EQ(folder().with_albums(again).albums, (std::vector<Id>{id(4), id(5)}));

    const Metadata old_version = photo();
    Metadata current = photo();
    current.name = "renamed.heic";
    current.size = 1;
    current.albums = {id(7)};
    // What `current` lacks has to be carried over as well: the cover and source keys of the old
    // version must go, so the fields are replaced and not merged.
    current.cover.reset();
    current.flags = 1;
    current.source_keys.clear();
    current.source_name = "Winter";
    // Albums, cover, flags and source come from `current`, while name and size stay those of the
    // old version.
    Metadata carried = old_version.with_node_fields(current);
    EXPECT_EQ(carried.albums, current.albums);
    EXPECT_EQ(carried.cover, std::nullopt);
    EXPECT_EQ(carried.flags, 1u);
    EXPECT_TRUE(carried.source_keys.empty());
    EXPECT_EQ(carried.source_name, "Winter");
    EXPECT_EQ(carried.name, old_version.name);
    EXPECT_EQ(carried.size, old_version.size);

    // restored() also takes the name from `current` and the time from its argument; size and hash
    // remain those of the old content.
    Metadata restored = old_version.restored(current, 99);
    EXPECT_EQ(restored.name, "renamed.heic");
    EXPECT_EQ(restored.modified_ms, 99);
    EXPECT_EQ(restored.size, old_version.size);
    EXPECT_EQ(restored.hash, old_version.hash);
    EXPECT_EQ(restored.albums, current.albums);
}

TEST(Meta, OpenVersionChecksTheManifest) {
    // The keys have separate work: node_key seals and opens the metadata, content_key goes into
    // the manifest's mac over the content hash.
    const Key node_key = key(5), content_key = key(6);
    Metadata m = photo();
    // The metadata is sealed under a version id of its own, 0x11; the manifest and its stream
    // header share another one, 0x30.
    const Id node = id(0x10), meta_version = id(0x11);

    manifest::Manifest man;
    man.account_id = id(0x20);
    man.node_id = node;
    man.version_id = id(0x30);
    stream::Header h;
    h.id = man.version_id;
    man.header = h.bytes();
    // Size and mac tie the manifest to this metadata. The cases below break one link at a time.
    man.size = m.size;
    man.parts = 1;
    man.mac = manifest::content_mac(content_key, *m.hash);

    const Bytes sealed = *meta::seal(node_key, node, meta_version, m);
    auto ok = meta::open_version(node_key, node, meta_version, sealed, man, content_key);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, m);

    manifest::Manifest other_node = man;
    other_node.node_id = id(0x99);
    // Refused before anything is opened: even bytes that could never open give Verify.
    EXPECT_EQ(
        meta::open_version(node_key, node, meta_version, Bytes(3), other_node, content_key).error(),
        Error::Verify);

    manifest::Manifest other_size = man;
    // The size is known once the metadata is open, and a difference of one byte is enough to
    // refuse it.
    other_size.size = m.size + 1;
    EXPECT_EQ(
        meta::open_version(node_key, node, meta_version, sealed, other_size, content_key).error(),
        Error::Verify);
    EXPECT_EQ(meta::open_version(node_key, node, meta_version, sealed, man, key(7)).error(),
              Error::Verify);

    Metadata no_hash = m;
    // Metadata without a hash can be sealed, but leaves nothing to check the mac against: Format
    // and not Verify.
    no_hash.hash.reset();
    const Bytes sealed_no_hash = *meta::seal(node_key, node, meta_version, no_hash);
    EXPECT_EQ(
        meta::open_version(node_key, node, meta_version, sealed_no_hash, man, content_key).error(),
        Error::Format);
    // The manifest still matches, but the bytes are bound to version id 0x11 and do not open as
    // 0x12.
    EXPECT_EQ(meta::open_version(node_key, node, id(0x12), sealed, man, content_key).error(),
              Error::Verify);
}

}  // namespace meta_test_unit
