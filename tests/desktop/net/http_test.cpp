/*
 * Checks how a response and a request behave on their own, with responses built by respond from
 * scripted answers. The response tests cover header lookup, the reading of retry-after, and bytes,
 * which gathers the body under a limit or passes on an error. The request test covers what the
 * builder stores.
 */
#include <gtest/gtest.h>
#include <type_traits>

#include "desktop/support/scripted_transport.hpp"
#include "net/http.hpp"

namespace http_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;

namespace {

net::HttpResponse with_header(std::string name, std::string value) {
    return respond(Answer::of(200).header(std::move(name), std::move(value)));
}

}  // namespace

TEST(RetryAfter, ReadsOnlyPlainDecimalSeconds) {
    struct Case {
        const char* value;
        std::optional<std::uint32_t> want;
    };
    // Surrounding spaces and one plus sign are accepted. The largest value is that of 32 bits:
    // 4294967296 gives nothing instead of wrapping to 0. Leading zeros do not count towards the
    // size, so twenty digits can still mean 7.
    const Case cases[] = {
        {"120", 120},
        {"  +5 ", 5},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"00000000000000000007", 7},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_header("retry-after", c.value).retry_after_s(), c.want) << c.value;
    }
    // A missing header gives the same empty answer as one that cannot be read.
    EXPECT_EQ(respond(Answer::of(200)).retry_after_s(), std::nullopt);
}

TEST(HttpResponse, HeaderLookupLowersTheName) {
    // With a repeated header the first value wins.
    auto r = respond(Answer::of(200)
                         .header("content-type", "application/json")
                         .header("content-type", "text/plain"));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Missing"), std::nullopt);
}

TEST(HttpResponse, BytesHonoursTheLimitExactly) {
    struct Case {
        std::vector<std::string> pieces;
        std::size_t limit;
        bool ok;
    };
    // The limit is inclusive and applies to the sum of the pieces: 5 + 5 fits in 10, and one more
    // byte makes 11 and fails.
    const Case cases[] = {
        {{"0123456789"}, 10, true},
        {{"01234567890"}, 10, false},  // one piece over the limit
        {{"01234", "56789"}, 10, true},
        {{"01234", "56789", "0"}, 10, false},
        {{}, 0, true},
        {{"x"}, 0, false},
    };
    for (const auto& c : cases) {
        Answer a = Answer::of(200);
        for (const auto& p : c.pieces) a.pieces.push_back(Bytes(p.begin(), p.end()));
        auto got = respond(std::move(a)).bytes(c.limit);
        ASSERT_EQ(got.has_value(), c.ok) << c.limit;
        if (!c.ok) {
            EXPECT_EQ(got.error(), net::NetError::TooLarge);
        }
    }
}

TEST(HttpResponse, BytesPassesOnAFailingRead) {
    Answer a = Answer::of(200, "partial");
    // The seven bytes fit well within the limit, so the error can only come from the read. What
    // had already arrived is not returned.
    a.body_fails = true;
    auto got = respond(std::move(a)).bytes(1000);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), net::NetError::Failed);
}

TEST(HttpRequest, BuilderKeepsHeaderOrderAndRepeats) {
    auto r = net::HttpRequest("POST", "https://example.invalid/x")
                 .header("A", "1")
                 .header("B", "2")
                 .header("A", "3")
                 .with_body(Bytes{1, 2});
    ASSERT_EQ(r.headers.size(), 3u);
    // The second A is a third entry; it neither replaces nor joins the first.
    EXPECT_EQ(r.headers[2].second, "3");
    EXPECT_EQ(Bytes(r.body.begin(), r.body.end()), (Bytes{1, 2}));
    EXPECT_EQ(r.kind, net::kApiCall);
    // Account calls put passwords in the body: it must be a buffer that wipes itself.
    static_assert(std::is_same_v<decltype(r.body), kovra_ridez_core::SecretBytes>);
}

}  // namespace http_test_unit
