#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "bytes.hpp"
#include "cbor.hpp"
#include "cbor_keys.hpp"
#include "cbor_skip.hpp"

namespace cbor_test_unit {

using namespace kovra_ridez_core;
using cbor::Mode;
using cbor::Value;

namespace {

Bytes hex(std::string_view s) {
    auto b = from_hex(s);
    EXPECT_TRUE(b) << s;
    return b ? *b : Bytes{};
}

std::string enc(const Value& v) {
    return to_hex(cbor::encode(v));
}

Value::Entry entry(Value k, Value v) {
    return {std::move(k), std::move(v)};
}

// Whether `bytes` holds exactly one well-formed item.
bool skips(const Bytes& bytes, Mode mode) {
    auto size = cbor::item_size(bytes, mode);
    return size && *size == bytes.size();
}

}  // namespace

// Every example of RFC 8949 Appendix A: the strict reader takes exactly the
// preferred encodings and writes them back unchanged; the lenient reader takes
// the others and the writer answers with the preferred form.
TEST(Cbor, Rfc8949AppendixA) {
    std::ifstream file(KOVRA_VECTORS_DIR "/cbor/rfc8949-appendix-a.txt");
    ASSERT_TRUE(file) << "vector file missing";
    std::string line;
    int cases = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line.substr(0, line.find('#')));
        std::string kind, input, preferred;
        in >> kind >> input >> preferred;
        const Bytes bytes = hex(input);
        auto strict = cbor::decode(bytes, Mode::Strict);
        auto lenient = cbor::decode(bytes, Mode::Lenient);
        if (kind == "strict") {
            ASSERT_TRUE(strict) << line;
            EXPECT_EQ(enc(*strict), input) << line;
            ASSERT_TRUE(lenient) << line;
            EXPECT_EQ(*lenient, *strict) << line;
        } else if (kind == "lenient") {
            EXPECT_FALSE(strict) << line;
            ASSERT_TRUE(lenient) << line;
            EXPECT_EQ(enc(*lenient), preferred) << line;
        } else {
            ASSERT_EQ(kind, "refused") << line;
            EXPECT_FALSE(strict) << line;
            EXPECT_FALSE(lenient) << line;
        }
        ++cases;
    }
    EXPECT_GT(cases, 70);
}

// Every example of Appendix A is well-formed, the simple values the value
// model has no room for among them: each is passed over whole, in strict mode
// only in its one encoding.
TEST(Cbor, PassingOverTakesEveryWellFormedItem) {
    std::ifstream file(KOVRA_VECTORS_DIR "/cbor/rfc8949-appendix-a.txt");
    ASSERT_TRUE(file) << "vector file missing";
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line.substr(0, line.find('#')));
        std::string kind, input;
        in >> kind >> input;
        const Bytes bytes = hex(input);
        EXPECT_TRUE(skips(bytes, Mode::Lenient)) << line;
        EXPECT_EQ(skips(bytes, Mode::Strict), kind != "lenient") << line;
    }
    // Every simple value of one byte, and of two from 32 on, inside containers.
    for (const char* c : {"e0", "f3", "f820", "f8ff", "82f0f8ff", "a1f0f820", "c1f0", "9ff8ffff",
                          "bff0f3ff", "62c080"}) {
        EXPECT_TRUE(skips(hex(c), Mode::Lenient)) << c;
    }
    EXPECT_TRUE(skips(hex("82f0f8ff"), Mode::Strict));
    // What follows the item is the caller's.
    const auto size = cbor::item_size(hex("82f001a0"), Mode::Strict);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, 3u);
}

// Not-well-formed examples of RFC 8949 Appendix F.1, and the limits the
// reader keeps for every item.
TEST(Cbor, PassingOverRefusesWhatIsNotWellFormed) {
    const char* cases[] = {
        // the input ends early
        "",
        "18",
        "19",
        "1a",
        "1b",
        "1901",
        "1a0102",
        "1b01020304050607",
        "38",
        "58",
        "78",
        "98",
        "9a01ff00",
        "b8",
        "d8",
        "f8",
        "f900",
        "fa0000",
        "fb000000",
        "41",
        "61",
        "5affffffff00",
        "5bffffffffffffffff010203",
        "7affffffff00",
        "7b7fffffffffffffff010203",
        "81",
        "818181818181818181",
        "8200",
        "a1",
        "a20102",
        "a100",
        "a2000000",
        "c0",
        "5f4100",
        "7f6100",
        "9f",
        "9f0102",
        "bf",
        "bf01020102",
        "819f",
        "9f9f9f9f9fffffffff",
        // reserved additional information
        "1c",
        "1d",
        "1e",
        "3c",
        "3d",
        "3e",
        "5c",
        "5d",
        "5e",
        "7c",
        "7d",
        "7e",
        "9c",
        "9d",
        "9e",
        "bc",
        "bd",
        "be",
        "dc",
        "dd",
        "de",
        "fc",
        "fd",
        "fe",
        // a simple value below 32 in two bytes
        "f800",
        "f801",
        "f818",
        "f81f",
        // chunks that are not definite strings of the string's own type
        "5f00ff",
        "5f21ff",
        "5f6100ff",
        "5f80ff",
        "5fa0ff",
        "5fc000ff",
        "5fe0ff",
        "7f4100ff",
        "5f5f4100ffff",
        "7f7f6100ffff",
        // a break outside an indefinite item, or in an odd place of a map
        "ff",
        "81ff",
        "8200ff",
        "a1ff",
        "a1ff00",
        "a100ff",
        "a20000ff",
        "9f81ff",
        "9f829f819f9fffffffff",
        "bf00ff",
        "bf000000ff",
        // indefinite integers and tags
        "1f",
        "3f",
        "df",
    };
    for (const char* c : cases) {
        const Bytes b = hex(c);
        EXPECT_FALSE(skips(b, Mode::Lenient)) << c;
        EXPECT_FALSE(skips(b, Mode::Strict)) << c;
    }
    // Wide heads and indefinite lengths are the lenient reader's only.
    for (const char* c : {"1800", "fa3f800000", "5f4101ff"}) {
        EXPECT_TRUE(skips(hex(c), Mode::Lenient)) << c;
    }
    EXPECT_FALSE(skips(hex("1800"), Mode::Strict));
    EXPECT_FALSE(skips(hex("fa3f800000"), Mode::Strict));
    EXPECT_FALSE(skips(hex("5f4101ff"), Mode::Strict));
    // Nesting stays within the reader's limit, and a deep input does not
    // exhaust the stack.
    Bytes nested(256, 0x81);
    nested.push_back(0xf0);
    EXPECT_TRUE(skips(nested, Mode::Strict));
    nested.insert(nested.begin(), 0xc1);
    EXPECT_FALSE(skips(nested, Mode::Strict));
    EXPECT_FALSE(skips(Bytes(100000, 0x9f), Mode::Lenient));
}

TEST(Cbor, DecodedValues) {
    struct Case {
        const char* hex;
        Value want;
    };
    const Case cases[] = {
        {"1bffffffffffffffff", Value::uint(std::numeric_limits<std::uint64_t>::max())},
        {"3bffffffffffffffff", Value::negint(std::numeric_limits<std::uint64_t>::max())},
        {"3903e7", Value::integer(-1000)},
        {"f97bff", Value::floating(65504.0)},
        {"f90001", Value::floating(5.960464477539063e-8)},
        {"62c3bc", Value::text("\u00fc")},
        {"4401020304", Value::bytes(Bytes{1, 2, 3, 4})},
        {"f7", Value::undefined()},
        {"c11a514b67b0", Value::tag(1, Value::uint(1363896240))},
        {"826161a161626163",
         Value::array({Value::text("a"), Value::map({entry(Value::text("b"), Value::text("c"))})})},
    };
    for (const auto& c : cases) {
        auto v = cbor::decode(hex(c.hex));
        ASSERT_TRUE(v) << c.hex;
        EXPECT_EQ(*v, c.want) << c.hex;
        EXPECT_EQ(enc(c.want), c.hex);
    }
    EXPECT_EQ(cbor::decode(hex("3bffffffffffffffff"))->as_int(), std::nullopt);
    EXPECT_EQ(cbor::decode(hex("3b7fffffffffffffff"))->as_int(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(cbor::decode(hex("1b8000000000000000"))->as_int(), std::nullopt);
}

TEST(Cbor, StrictReaderRefuses) {
    const char* cases[] = {
        "",                    // nothing
        "1800",                // 0 in a one-byte argument
        "190017",              // 23 in two bytes
        "1a000000ff",          // 255 in four bytes
        "1b00000000ffffffff",  // 2^32-1 in eight bytes
        "3817",                // -24 with a wide head
        "5801ff",              // byte string length in a wide head
        "9800",                // array length in a wide head
        "b800",                // map length in a wide head
        "d800f6",              // tag number in a wide head
        "fa3f800000",          // 1.0 as a single
        "fb3ff0000000000000",  // 1.0 as a double
        "fb3ff8000000000000",  // 1.5 as a double
        "5f4101ff",            // indefinite byte string
        "9fff",                // indefinite array
        "bfff",                // indefinite map
        "1c",                  // reserved additional information
        "1d",
        "1e",
        "1f",    // indefinite integer
        "ff",    // break outside an indefinite item
        "f818",  // simple value in a byte
        "f3",    // simple(19)
        "18",    // truncated argument
        "1901",
        "4201",          // truncated byte string
        "5affffffff00",  // length far beyond the input
        "9bffffffffffffffff00",
        "bbffffffffffffffff00",
        "8201",        // array one item short
        "a101",        // map without a value
        "c1",          // tag without an item
        "0000",        // bytes after the item
        "62c080",      // overlong UTF-8
        "63eda080",    // surrogate
        "64f4900000",  // above U+10FFFF
        "61ff",        // invalid byte
        "62c3",        // truncated sequence inside a two-byte text
    };
    for (const char* c : cases) {
        const Bytes b = hex(c);
        auto r = cbor::decode(b);
        ASSERT_FALSE(r) << c;
        EXPECT_EQ(r.error(), Error::Format) << c;
    }
}

TEST(Cbor, LenientReaderTakesWideHeadsAndChunks) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"1b0000000000000001", "01"}, {"d800f6", "c0f6"},           {"b800", "a0"},
        {"5f41014102ff", "420102"},   {"7f6161780162ff", "626162"},
    };
    for (const auto& c : cases) {
        auto r = cbor::decode(hex(c.in), Mode::Lenient);
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(enc(*r), c.out) << c.in;
    }
    auto indefinite = cbor::decode(hex("9f01ff"), Mode::Lenient);
    ASSERT_TRUE(indefinite);
    EXPECT_TRUE(indefinite->indefinite());
    // Chunks must be definite strings of the same type; breaks only end indefinite items.
    for (const char* bad :
         {"5f6161ff", "5f5f4101ffff", "7f4161ff", "5f41", "9f01", "81ff", "7f6176ff80ff", "1f"}) {
        EXPECT_FALSE(cbor::decode(hex(bad), Mode::Lenient)) << bad;
    }
    // The text check runs on each chunk: a character split between chunks is refused.
    EXPECT_FALSE(cbor::decode(hex("7f61c361bcff"), Mode::Lenient));
}

TEST(Cbor, NestingLimit) {
    for (Mode mode : {Mode::Strict, Mode::Lenient}) {
        for (std::uint8_t open : {std::uint8_t{0x81}, std::uint8_t{0xa1}, std::uint8_t{0xc1}}) {
            // 0x81 [..], 0xa1 {0: ..}, 0xc1 1(..), each level around the next.
            auto nested = [&](std::size_t levels) {
                Bytes b;
                for (std::size_t i = 0; i < levels; ++i) {
                    b.push_back(open);
                    if (open == 0xa1) b.push_back(0x00);
                }
                b.push_back(0xf6);
                return b;
            };
            auto ok = cbor::decode(nested(256), mode);
            ASSERT_TRUE(ok) << int(open);
            EXPECT_EQ(cbor::encode(*ok), nested(256));
            EXPECT_FALSE(cbor::decode(nested(257), mode)) << int(open);
        }
    }
    // A deep input must not exhaust the stack either.
    Bytes deep(100000, 0x81);
    deep.push_back(0x00);
    EXPECT_FALSE(cbor::decode(deep));
    Bytes deep_indef(100000, 0x9f);
    EXPECT_FALSE(cbor::decode(deep_indef, Mode::Lenient));
}

TEST(Cbor, FloatsTakeTheShortestWidthThatKeepsTheValue) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* hex;
    } cases[] = {
        {0.0, "f90000"},
        {-0.0, "f98000"},
        {90.0, "f955a0"},
        {-180.0, "f9d9a0"},
        {52.5, "f95290"},
        {65504.0, "f97bff"},
        {65505.0, "fa477fe100"},
        {65536.0, "fa47800000"},
        {std::ldexp(1.0, -24), "f90001"},       // smallest half subnormal
        {std::ldexp(1.0, -25), "fa33000000"},   // below it: a single
        {std::ldexp(1.0, -149), "fa00000001"},  // smallest single subnormal
        {std::ldexp(1.0, -150), "fb3690000000000000"},
        {std::ldexp(3.0, -24), "f90003"},
        {52.520008, "fb404a428f9f44d445"},
        {13.404954, "fb402acf562174c4ce"},
        {inf, "f97c00"},
        {-inf, "f9fc00"},
        {std::numeric_limits<double>::quiet_NaN(), "f97e00"},
        {std::numeric_limits<double>::denorm_min(), "fb0000000000000001"},
        {std::numeric_limits<double>::max(), "fb7fefffffffffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enc(Value::floating(c.value)), c.hex) << c.value;
        auto back = cbor::decode(hex(c.hex));
        ASSERT_TRUE(back) << c.hex;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back->as_float()),
                  std::bit_cast<std::uint64_t>(c.value))
            << c.hex;
    }
    // NaN payloads are kept bit for bit, in the narrowest width that holds them.
    for (const char* nan : {"f97e01", "f9fe00", "f97c01", "fa7f800001", "fa7fc00001",
                            "fb7ff8000000000001", "fb7ff0000000000001"}) {
        auto v = cbor::decode(hex(nan));
        ASSERT_TRUE(v) << nan;
        EXPECT_TRUE(std::isnan(*v->as_float())) << nan;
        EXPECT_EQ(enc(*v), nan);
    }
    EXPECT_FALSE(cbor::decode(hex("fa7fc00000")));  // quiet NaN fits a half
}

TEST(Cbor, WriterMatchesValueEncoding) {
    Bytes out;
    cbor::Writer w(out);
    w.map(3).text("n").text("x").text("m").integer(-5).text("l").array(2).floating(1.5).floating(
        -0.25);
    ASSERT_TRUE(w.status());
    Value v = Value::map(
        {entry(Value::text("n"), Value::text("x")), entry(Value::text("m"), Value::integer(-5)),
         entry(Value::text("l"), Value::array({Value::floating(1.5), Value::floating(-0.25)}))});
    EXPECT_EQ(out, cbor::encode(v));
    EXPECT_EQ(enc(Value::integer(std::numeric_limits<std::int64_t>::min())), "3b7fffffffffffffff");
    EXPECT_EQ(enc(Value::integer(std::numeric_limits<std::int64_t>::max())), "1b7fffffffffffffff");
}

// The generic record form writes identifiers as arrays of small integers; the
// record of a restore with no share is exactly these 82 bytes.
TEST(Cbor, GenericRecordForm) {
    Id account{}, node{};
    for (int i = 0; i < 16; ++i) {
        account[i] = static_cast<std::uint8_t>(1 + i);
        node[i] = static_cast<std::uint8_t>(0x11 + i);
    }
    Bytes out;
    cbor::Writer w(out);
    w.map(5).text("f").uint(1).text("account").byte_array(account).text("node").byte_array(node);
    w.text("op").text("Restore").text("if_change").uint(7);
    ASSERT_TRUE(w.status());
    const std::string want =
        "a5 61 66 01 67 61 63 63 6f 75 6e 74 90 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 64 "
        "6e 6f 64 65 90 11 12 13 14 15 16 17 18 18 18 19 18 1a 18 1b 18 1c 18 1d 18 1e 18 1f 18 20 "
        "62 6f 70 67 52 65 73 74 6f 72 65 69 69 66 5f 63 68 61 6e 67 65 07";
    std::string compact;
    for (char c : want)
        if (c != ' ') compact += c;
    EXPECT_EQ(to_hex(out), compact);
    EXPECT_EQ(out.size(), 82u);
    auto back = cbor::decode(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(cbor::octets((*back->as_map())[1].value), secret_copy(account));

    Bytes wrapped(72, 0xab);
    Bytes w72;
    cbor::Writer(w72).byte_array(wrapped);
    EXPECT_EQ(w72[0], 0x98);
    EXPECT_EQ(w72[1], 0x48);
    EXPECT_EQ(w72.size(), 2u + 144u);
    EXPECT_EQ(cbor::encode(Value::byte_array(wrapped)), w72);
}

TEST(Cbor, Octets) {
    EXPECT_EQ(cbor::octets(Value::bytes(Bytes{1, 2})), (SecretBytes{1, 2}));
    EXPECT_EQ(cbor::octets(Value::byte_array(Bytes{0, 255})), (SecretBytes{0, 255}));
    EXPECT_EQ(cbor::octets(Value::array()), SecretBytes{});
    EXPECT_EQ(cbor::octets(Value::array({Value::uint(256)})), std::nullopt);
    EXPECT_EQ(cbor::octets(Value::array({Value::integer(-1)})), std::nullopt);
    EXPECT_EQ(cbor::octets(Value::text("ab")), std::nullopt);
}

TEST(Cbor, WriterLimitNeverGrowsTheBuffer) {
    SecretBytes buf(8);
    buf.clear();  // room for 8 bytes, none used
    const auto* data = buf.data();
    cbor::SecretWriter w(buf, buf.capacity());
    w.text("abc").text("defg");
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.status().error(), Error::Format);
    EXPECT_EQ(buf.data(), data);
    EXPECT_LE(buf.size(), 8u);
    const auto failed_at = buf.size();
    w.uint(1);  // a failed writer writes nothing more
    EXPECT_EQ(buf.size(), failed_at);

    Bytes exact;
    cbor::Writer fits(exact, 4);
    fits.text("abc");
    EXPECT_TRUE(fits.status());
}

TEST(Cbor, FieldsRefuseAKnownKeyTwice) {
    Value m = Value::map(
        {entry(Value::text("a"), Value::uint(1)), entry(Value::text("zz"), Value::uint(2)),
         entry(Value::uint(7), Value::uint(3)), entry(Value::bytes(view("b")), Value::uint(4))});
    cbor::Fields text_only{"a", "b"};
    std::vector<std::size_t> slots;
    for (const auto& e : *m.as_map()) slots.push_back(*text_only.claim(e.key));
    EXPECT_EQ(slots, (std::vector<std::size_t>{0, cbor::Fields::unknown, cbor::Fields::unknown,
                                               cbor::Fields::unknown}));
    EXPECT_TRUE(text_only.seen(0));
    EXPECT_FALSE(text_only.seen(1));
    EXPECT_FALSE(text_only.seen_all({0, 1}));
    auto again = text_only.claim(Value::text("a"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), Error::Format);
    // Unknown keys may repeat; the reader decides what to do with them.
    EXPECT_EQ(*text_only.claim(Value::text("zz")), cbor::Fields::unknown);

    cbor::Fields either({"a", "b"}, cbor::Fields::Keys::TextOrBytes);
    EXPECT_EQ(*either.claim(Value::bytes(view("b"))), 1u);
    EXPECT_FALSE(either.claim(Value::text("b")));
    EXPECT_TRUE(either.claim(Value::text("a")));
    EXPECT_TRUE(either.seen_all({0, 1}));
}

TEST(Cbor, KeySetFindsAnEqualKeyOfAnyType) {
    cbor::KeySet keys;
    // Alike to the eye but of other types, or of other lengths: all different.
    const Value firsts[] = {Value::text("a"),  Value::bytes(view("a")), Value::uint(1),
                            Value::negint(1), Value::text("ab"),        Value::text(""),
                            Value::map({entry(Value::text("a"), Value::uint(1))})};
    for (const auto& k : firsts) EXPECT_TRUE(keys.insert(k)) << enc(k);
    const Value repeats[] = {Value::text("a"), Value::bytes(view("a")), Value::integer(-2),
                             Value::text(""),
                             Value::map({entry(Value::text("a"), Value::uint(1))})};
    for (const auto& k : repeats) EXPECT_FALSE(keys.insert(k)) << enc(k);
}

}  // namespace cbor_test_unit
