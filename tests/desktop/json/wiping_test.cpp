// The reader of JSON into wiping storage reads what nlohmann's reader reads,
// and refuses what the strict reader refuses.
#include <gtest/gtest.h>

#include <string>

#include "json/wiping.hpp"

namespace wiping_test_unit {

namespace {

using ridez_desktop::json::parse_secret;
using ridez_desktop::json::SecretJson;

TEST(WipingJson, ReadsWhatNlohmannReads) {
    const char* texts[] = {
        R"({"cmd":"sign_in","args":{"username":"alice","password":"p\"w\\d\/\b\f\n\r\t"}})",
        R"( [1, -2, 3.5, 1e3, -0, 18446744073709551615, 18446744073709551616, true, false, null] )",
        R"({"emoji":"\ud83d\ude00 😀","escaped":"\u00e7\u0131","empty":{},"none":[]})",
        R"({"order":{"z":1,"a":2,"m":[{"b":null}]}})",
        R"("just text")",
    };
    for (const char* text : texts) {
        const auto read = parse_secret(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(nlohmann::ordered_json(*read), nlohmann::ordered_json::parse(text)) << text;
    }
}

TEST(WipingJson, RefusesWhatTheStrictReaderRefuses) {
    const std::string deep = std::string(257, '[') + std::string(257, ']');
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a key twice", R"({"a":1,"a":2})"},
        {"a key twice, deeper", R"({"x":{"a":1,"b":2,"a":3}})"},
        {"nesting past 256", deep},
        {"text after the value", R"({"a":1} {})"},
        {"nothing", ""},
        {"a lone high surrogate", R"("\ud83d")"},
        {"a lone low surrogate", R"("\ude00")"},
        {"bytes that are not UTF-8", "\"\xff\""},
        {"an overlong form", "\"\xc0\xaf\""},
        {"a control character", "\"a\nb\""},
        {"an unknown escape", R"("\x")"},
        {"an unclosed text", R"("abc)"},
        {"a leading zero", "01"},
        {"a bare sign", "-"},
        {"a number past a double", "1e999"},
        {"a trailing comma", "[1,]"},
        {"a key that is not text", "{1:2}"},
        {"a word cut short", "tru"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_secret(c.text)) << c.what;
    EXPECT_TRUE(parse_secret(std::string(256, '[') + std::string(256, ']')));
}

// Repeats are found by hash, so an object of many keys reads in time linear
// in its size; a repeat is still found wherever it stands.
TEST(WipingJson, ManyKeysReadAndARepeatAnywhereIsRefused) {
    constexpr int keys = 200'000;
    std::string text = "{";
    for (int i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const std::string whole = text.substr(0, text.size() - 1) + "}";
    const auto read = parse_secret(whole);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), static_cast<std::size_t>(keys));
    EXPECT_EQ(read->begin().key(), "k0");
    EXPECT_EQ((*read)["k199999"], keys - 1);
    // The same text under an escape is the same key.
    for (const char* repeat : {"\"k0\":1}", "\"k123456\":1}", "\"\\u006b199999\":1}"})
        EXPECT_FALSE(parse_secret(text + repeat)) << repeat;
    EXPECT_TRUE(parse_secret(text + "\"k200000\":1}"));
}

}  // namespace

}  // namespace wiping_test_unit
