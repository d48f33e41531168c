#include <gtest/gtest.h>

#include "api/explain.hpp"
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

TEST(Explain, KeysForEveryError) {
    using api::Literal;
    using api::MessageKey;
    struct Case {
        ApiError error;
        api::Explanation want;
    };
    const Case cases[] = {
        {ApiError::network(), MessageKey{"api.network", {}}},
        {ApiError::http(403, "not_on_list"), MessageKey{"api.not_on_list", {}}},
        {ApiError::http(403, "account_suspended"), MessageKey{"api.suspended", {}}},
        {ApiError::http(403, "step_up_required"), Literal{"step_up_required"}},
        {ApiError::http(403, "over_quota"), MessageKey{"api.refused", "403 over_quota"}},
        {ApiError::http(403, std::nullopt), MessageKey{"api.refused", "403"}},
        {ApiError::http(404, "anything"), MessageKey{"api.not_found", {}}},
        {ApiError::http(409, "changed"), MessageKey{"api.changed", {}}},
        {ApiError::http(409, "read_only"), MessageKey{"api.read_only", {}}},
        {ApiError::http(409, "over_quota.member"), MessageKey{"family.limit_full", {}}},
        {ApiError::http(409, "read_only.family"), MessageKey{"family.pool_read_only", {}}},
        {ApiError::http(409, "over_quota.family"), MessageKey{"family.pool_full", {}}},
        {ApiError::http(409, "family_lapsed"), MessageKey{"family.lapsed_refused", {}}},
        {ApiError::http(409, "parent_trashed"), MessageKey{"api.parent_trashed", {}}},
        {ApiError::http(409, "Changed"), MessageKey{"api.refused", "409 Changed"}},
        {ApiError::http(409, std::nullopt), MessageKey{"api.refused", "409"}},
        {ApiError::http(429, std::nullopt), MessageKey{"api.too_many", {}}},
        {ApiError::http(502, std::nullopt), MessageKey{"api.unavailable", {}}},
        {ApiError::http(400, std::nullopt), MessageKey{"api.refused", "400"}},
        {ApiError::http(410, ""), MessageKey{"api.refused", "410"}},
        {ApiError::unexpected(), MessageKey{"api.unexpected", {}}},
        {ApiError::session_gone(), MessageKey{"api.session_gone", {}}},
        {ApiError::core(kovra_ridez_core::Error::Verify), MessageKey{"api.core", {}}},
        {ApiError::message("ready text"), Literal{"ready text"}},
    };
    for (const auto& c : cases) EXPECT_EQ(api::explain_key(c.error), c.want);
    const accounts::AccountError net{accounts::AccountError::Network{}};
    EXPECT_EQ(api::explain_key(ApiError::Account{net}), api::Explanation(api::AccountText{net}));
}
