/*
 * Checks the reading rules of the quota and fingerprint answers, and the exact text a quota is
 * written back as. Each table feeds whole JSON texts to json::read and compares only whether, or
 * with how many hits, the read succeeds. Separate tests then look at the defaults filled in for
 * absent keys and at the grant name, which depends on the current language.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "desktop/support/language.hpp"
#include "wire/fingerprints.hpp"
#include "wire/quota.hpp"

namespace quota_test_unit {

using namespace ridez_desktop;
using kovra_ridez_core::view;

namespace {

json::ReadResult<wire::Quota> quota(const std::string& text) {
    return json::read<wire::Quota>(view(text));
}

}  // namespace

// The comparison is on exact text, so key order and the nulls written for absent parts are fixed
// as well as the values. Only "limit" and "used" are given; everything else in the output is a
// default.
TEST(Quota, DefaultsAndPageForm) {
    auto q = quota(R"({"limit":100,"used":5})");
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->read_only);
    EXPECT_EQ(q->reserved, 0u);
    EXPECT_EQ(
        json::write(q->to_json()),
        R"({"limit":100,"used":5,"readOnly":false,"plan":null,"reserved":0,"family":null,"grace":null,"grant":null})");
}

// Absent and null are not the same for every key: "readOnly" and "reserved" may be left out but
// not be null, while "plan" and "family" may be null. Duplicate keys are refused inside nested
// objects too.
TEST(Quota, ReadingRules) {
    const std::string family = R"("family":{"id":"f","role":"owner","limit":9,"used":1})";
    // Left without its closing brace so that a case can add members before ending the object. The
    // "familyMembers" cases use this to test the 32-bit limit: 4294967295 reads, 4294967296 does
    // not.
    const std::string grant = R"("grant":{"plan":"p","name":{"tr":"Aile","en":"Family"},"bytes":7)";
    struct Case {
        std::string body;  // inside {"limit":100,"used":5, ... }
        bool ok;
    };
    const Case cases[] = {
        {R"("plan":null)", true},
        {R"("readOnly":null)", false},
        {R"("reserved":null)", false},
        {R"("family":null)", true},
        {family, true},
        {R"("family":{"id":"f","limit":9,"used":1})", false},
        {R"("family":{"id":"f","role":"owner","limit":9,"used":1,"role":"x"})", false},
        {R"("unknown":{"anything":[1,{"a":2}]})", true},
        {R"("used":6)", false},  // "used" twice
        {grant + "}", true},
        {grant + R"(,"familyMembers":4294967295})", true},
        {grant + R"(,"familyMembers":4294967296})", false},
        {R"("grant":{"plan":"p","name":{"tr":"Aile"},"bytes":7})", false},
        {R"("grace":{"until":"2026-01-01T00:00:00Z","limit":3})", true},
        {R"("grace":{"until":"2026-01-01T00:00:00Z"})", false},
    };
    for (const auto& c : cases) {
        const std::string text = R"({"limit":100,"used":5,)" + c.body + "}";
        EXPECT_EQ(quota(text).has_value(), c.ok) << text;
    }
    // Whole values are refused as well when written as 1e3 or 1.0; only plain non-negative
    // integers count.
    for (const char* used : {"-1", "1.5", "\"5\"", "1e3", "1.0"}) {
        EXPECT_FALSE(quota(std::string(R"({"limit":100,"used":)") + used + "}")) << used;
    }
    EXPECT_FALSE(quota(R"({"used":5})"));
    EXPECT_FALSE(quota(R"({"limit":5})"));
    // Anything but white space after the object makes the read fail.
    EXPECT_FALSE(quota(R"({"limit":100,"used":5} 1)"));
    EXPECT_TRUE(quota("{\"limit\":100,\"used\":5} \t\r\n"));
}

TEST(Quota, GrantDefaultsAndName) {
    auto q = quota(
        R"({"limit":1,"used":0,"grant":{"plan":"p","name":{"tr":"Aile","en":"Family"},"bytes":7}})");
    ASSERT_TRUE(q && q->grant);
    EXPECT_EQ(q->grant->family_members, 0u);
    EXPECT_EQ(q->grant->until, std::nullopt);
    EXPECT_EQ(
        json::write(q->grant->to_json()),
        R"({"plan":"p","name":{"tr":"Aile","en":"Family"},"bytes":7,"familyMembers":0,"until":null})");
    // Turkish for any language but English.
    EXPECT_EQ(
        ridez_desktop::testing::in_language(i18n::Lang::Turkish, [&] { return q->grant->name(); }),
        "Aile");
    // name() takes no language and answers by the one in force, so it must be called inside the
    // lambda.
    EXPECT_EQ(
        ridez_desktop::testing::in_language(i18n::Lang::English, [&] { return q->grant->name(); }),
        "Family");
}

// An empty "hits" means the read must fail, which is different from 0 hits: a missing "found"
// reads as an empty list, a null one fails. The node inside a hit follows the NodeJson rules, so
// one without "change" fails the whole answer.
TEST(FingerprintAnswer, ReadingRules) {
    const std::string node = R"({"id":"x","change":1})";
    struct Case {
        std::string text;
        std::optional<std::size_t> hits;
    };
    const Case cases[] = {
        {R"({"found":[]})", 0},
        {"{}", 0},
        {R"({"found":null})", std::nullopt},
        {R"({"found":[{"fingerprint":"f","node":)" + node + R"(,"version":"v"}],"x":1})", 1},
        {R"({"found":[{"fingerprint":"f","node":)" + node + R"(}]})", std::nullopt},
        {R"({"found":[{"fingerprint":"f","node":{"id":"x"},"version":"v"}]})", std::nullopt},
        {R"({"found":[{"fingerprint":"f","node":)" + node + R"(,"version":"v","inTrash":null}]})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = json::read<wire::FingerprintAnswer>(view(c.text));
        EXPECT_EQ(a ? std::optional(a->found.size()) : std::nullopt, c.hits) << c.text;
    }
    auto a = json::read<wire::FingerprintAnswer>(view(
        R"({"found":[{"fingerprint":"f","node":)" + node + R"(,"version":"v","inTrash":true}]})"));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->found[0].in_trash);
}

}  // namespace quota_test_unit
