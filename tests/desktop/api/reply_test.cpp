#include <gtest/gtest.h>

#include "api/reply.hpp"

using namespace ridez_desktop;
using api::ApiError;
using api::Reply;

namespace {

Reply reply(std::uint16_t status, std::string_view body) {
    return Reply{status, std::nullopt, kovra_ridez_core::to_bytes(body)};
}

}  // namespace

TEST(Reply, IntoErrorJoinsQuotaScopesOnlyFor409) {
    struct Case {
        std::uint16_t status;
        const char* body;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {409, R"({"error":"over_quota","scope":"member"})", "over_quota.member"},
        {409, R"({"error":"read_only","scope":"family"})", "read_only.family"},
        {403, R"({"error":"over_quota","scope":"member"})", "over_quota"},
        {409, R"({"error":"read_only","scope":"account"})", "read_only"},
        {409, R"({"error":"changed","scope":"family"})", "changed"},
        {502, "<html>bad gateway</html>", std::nullopt},
        {400, "", std::nullopt},
        {400, R"({"error":5})", std::nullopt},
        {400, R"({"error":"x","error":"y"})", std::nullopt},  // not strict JSON
        {400, R"(["error"])", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply(c.status, c.body).into_error(), ApiError::http(c.status, c.code)) << c.body;
    }
}

TEST(Reply, OkIsTwoHundreds) {
    EXPECT_FALSE(reply(199, "").ok());
    EXPECT_TRUE(reply(200, "").ok());
    EXPECT_TRUE(reply(299, "").ok());
    EXPECT_FALSE(reply(300, "").ok());
}

TEST(Reply, JsonIsStrict) {
    EXPECT_TRUE(reply(200, "{\"a\":1}\n").json<json::Value>());
    EXPECT_EQ(reply(200, "{} x").json<json::Value>().error(), ApiError::unexpected());
    EXPECT_EQ(reply(204, "").json<json::Value>().error(), ApiError::unexpected());
}

TEST(ApiError, StepUpIsExactlyA403WithThatCode) {
    EXPECT_TRUE(ApiError::http(403, "step_up_required").is_step_up());
    EXPECT_FALSE(ApiError::http(401, "step_up_required").is_step_up());
    EXPECT_FALSE(ApiError::http(403, "other").is_step_up());
    EXPECT_FALSE(ApiError::http(403, std::nullopt).is_step_up());
    EXPECT_FALSE(ApiError::unexpected().is_step_up());
}
