/*
 * Checks how the server's identity answers are read: the chain of device links, the body with the
 * account's keys, and the session record. Each test feeds JSON text to the strict reader and looks
 * at what is accepted. For links there is a second step, bytes(), which checks numbering and
 * encoding after the JSON itself has been read.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "wire/identity.hpp"

namespace identity_test_unit {

using namespace ridez_desktop;
using kovra_ridez_core::view;

namespace {

// The two ways to fail stay apart: text that cannot be read fails the test here, while a chain
// that bytes() refuses comes back empty for the caller to check.
std::optional<std::vector<kovra_ridez_core::Bytes>> links(std::string_view text) {
    auto d = json::read<wire::DeviceLinks>(view(text));
    EXPECT_TRUE(d) << text;
    return d ? d->bytes() : std::nullopt;
}

}  // namespace

TEST(DeviceLinks, WholeChainInOrderOnly) {
    struct Case {
        const char* text;
        std::optional<std::size_t> count;
    };
    // Numbers must start at 0 and rise by one in the order sent; nothing is sorted. AQ and Ag are
    // the single bytes 1 and 2 in unpadded base64url, so padding or a + is refused.
    const Case cases[] = {
        {R"({"links":[{"seq":0,"link":"AQ"},{"seq":1,"link":"Ag"}]})", 2},
        {R"({"links":[{"seq":1,"link":"Ag"},{"seq":0,"link":"AQ"}]})", std::nullopt},
        {R"({"links":[{"seq":1,"link":"AQ"}]})", std::nullopt},
        {R"({"links":[{"seq":0,"link":"AQ"},{"seq":0,"link":"AQ"}]})", std::nullopt},
        {R"({"links":[]})", 0},
        {R"({"links":[{"seq":0,"link":"AQ=="}]})", std::nullopt},
        {R"({"links":[{"seq":0,"link":"A+"}]})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = links(c.text);
        EXPECT_EQ(got ? std::optional(got->size()) : std::nullopt, c.count) << c.text;
    }
    auto two = links(R"({"links":[{"seq":0,"link":"AQ"},{"seq":1,"link":"Ag"}]})");
    EXPECT_EQ((*two)[1], (kovra_ridez_core::Bytes{2}));
    // These fail already while reading the JSON: 0.0 is not taken as an integer, and link is
    // required.
    EXPECT_FALSE(json::read<wire::DeviceLinks>(view(R"({"links":[{"seq":0.0,"link":"AQ"}]})")));
    EXPECT_FALSE(json::read<wire::DeviceLinks>(view(R"({"links":[{"seq":0}]})")));
}

TEST(IdentityBody, AllFourKeysRequiredAndWrittenInOrder) {
    const char* full =
        R"({"receivingKey":"r","signingKey":"s=","wrappedSigningSeed":"ws","wrappedReceivingSeed":"wr","x":1})";
    auto b = json::read<wire::IdentityBody>(view(full));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->signing_key, "s=");  // kept as sent; the session compares texts
    const auto written = b->to_bytes();
    EXPECT_EQ(
        std::string(written.begin(), written.end()),
        R"({"signingKey":"s=","receivingKey":"r","wrappedSigningSeed":"ws","wrappedReceivingSeed":"wr"})");
    EXPECT_FALSE(json::read<wire::IdentityBody>(
        view(R"({"receivingKey":"r","signingKey":"s","wrappedSigningSeed":"ws"})")));
}

TEST(SessionInfo, ListedIsOptional) {
    struct Case {
        const char* extra;
        bool ok;
    };
    // A null counts as missing, but a string is not taken as a flag. The last row repeats account,
    // which is refused.
    const Case cases[] = {{"", true},
                          {R"(,"listed":null)", true},
                          {R"(,"listed":true)", true},
                          {R"(,"listed":"yes")", false},
                          {R"(,"account":"again")", false}};
    for (const auto& c : cases) {
        std::string text =
            std::string(R"({"account":"a","username":"u","device":"d")") + c.extra + "}";
        EXPECT_EQ(json::read<wire::SessionInfo>(view(text)).has_value(), c.ok) << text;
    }
}

}  // namespace identity_test_unit
