/*
 * Feeds the strict JSON reader and the writer short texts and compares the outcome with the wanted
 * one. Whole texts go to json::parse, where only acceptance is checked; typed reads go through
 * json::read and a small struct whose from_json takes one field out of json::Fields; json::write
 * is checked by its exact output. Table cases share one loop per test, so a new case is one more
 * row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "json/strict.hpp"

namespace strict_test_unit {

using namespace ridez_desktop;

namespace {

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// One array holding `count` values in all: the array and count - 1 copies of
// `element`, each counted as one value.
std::string values(std::size_t count, std::string_view element) {
    std::string out = "[";
    // The array itself is the first value, so the count starts at 1: values(3, "0") gives [0,0],
    // which is three values.
    for (std::size_t i = 1; i < count; ++i) {
        if (i > 1) out += ',';
        out += element;
    }
    return out + "]";
}

struct Plain {
    std::uint64_t n = 0;
    static json::ReadResult<Plain> from_json(const json::Value& v) {
        auto f = json::Fields::of(v, "Plain");
        if (!f) return std::unexpected(f.error());
        auto n = f->u64("n");
        if (!n) return std::unexpected(n.error());
        return Plain{*n};
    }
};

}  // namespace

TEST(StrictJson, OneValueWithoutRepeatsOrTrailingText) {
    struct Case {
        std::string text;
        bool ok;
    };
    // In the member rows each object brings two values, itself and its null. For an even limit N,
    // N / 2 gives 1 + 2 * (N / 2 - 1) = N - 1 values, and N / 2 + 1 gives N + 1, which must be
    // refused.
    const Case cases[] = {
        {R"({"a":1})", true},
        {" \t\r\n{\"a\":1} \t\r\n", true},
        {R"({"a":1,"a":2})", false},
        {R"({"a":{"b":1,"b":1}})", false},
        {R"([{"k":1},{"k":1}])", true},  // the same key in two objects is fine
        {R"({"a":1,"A":2})", true},
        {R"({"a":1} x)", false},
        {R"({"a":1}{})", false},
        {R"({"a":1},)", false},
        {"", false},
        {"   ", false},
        {"{\"a\":\"\xff\"}", false},       // not UTF-8
        {"\xEF\xBB\xBF{\"a\":1}", false},  // a byte-order mark is not white space
        {R"({"a":1} // note)", false},
        {R"({'a':1})", false},
        {nested(json::kMaxDepth), true},
        {nested(json::kMaxDepth + 1), false},
        {values(json::kMaxValues, "{}"), true},
        {values(json::kMaxValues + 1, "{}"), false},
        {values(json::kMaxValues + 1, "0"), false},
        {values(json::kMaxValues / 2, R"({"a":null})"), true},  // members count too
        {values(json::kMaxValues / 2 + 1, R"({"a":null})"), false},
        {"5", true},
        {"null", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::parse(c.text).has_value(), c.ok) << c.text.substr(0, 40);
    }
}

TEST(StrictJson, IntegerFieldsTakeOnlyPlainUnsignedIntegers) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> want;
    };
    const Case cases[] = {
        {R"({"n":0})", 0},
        {R"({"n":18446744073709551615})", UINT64_MAX},
        {R"({"n":18446744073709551616})", std::nullopt},
        {R"({"n":5.0})", std::nullopt},
        {R"({"n":5e0})", std::nullopt},
        {R"({"n":-1})", std::nullopt},
        {R"({"n":-0})", std::nullopt},
        {R"({"n":"5"})", std::nullopt},
        {R"({"n":null})", std::nullopt},
        {R"({"m":5})", std::nullopt},
        {R"([5])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = json::read<Plain>(kovra_ridez_core::view(c.text));
        EXPECT_EQ(got ? std::optional(got->n) : std::nullopt, c.want) << c.text;
    }
}

TEST(StrictJson, DefaultsRefuseNullButOptionalsTakeIt) {
    // 4294967296 is 2^32, one more than 32 bits hold. Cut down to 32 bits it would read as 0, the
    // same as the default given below, so the u32_or check asks for a failed read and not for a
    // number.
    auto v = json::parse(R"({"z":null,"t":true,"s":"x","big":4294967296})");
    ASSERT_TRUE(v);
    auto f = json::Fields::of(*v, "T");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->u64_or("absent", 7), 7u);
    EXPECT_FALSE(f->u64_or("z", 7));
    EXPECT_FALSE(f->flag_or("z", false));
    // The star opens the read result and leaves an optional: null is a successful read of no
    // value, while optional_text on `true` below fails the read itself.
    EXPECT_EQ(*f->optional_flag("z"), std::nullopt);
    EXPECT_EQ(*f->optional_text("z"), std::nullopt);
    EXPECT_FALSE(f->optional_text("t"));
    EXPECT_EQ(*f->flag("t"), true);
    EXPECT_FALSE(f->u32_or("big", 0));
    EXPECT_EQ(*f->text("s"), "x");
}

TEST(StrictJson, WriteIsCompactAndRefusesBrokenText) {
    nlohmann::ordered_json o;
    o["b"] = 1;
    o["a"] = nullptr;
    EXPECT_EQ(json::write(o), R"({"b":1,"a":null})");
    // The library builds a string value from any bytes, so the broken text gets as far as write,
    // which answers nullopt.
    nlohmann::json bad = std::string("\xff");
    EXPECT_EQ(json::write(bad), std::nullopt);
}

}  // namespace strict_test_unit
