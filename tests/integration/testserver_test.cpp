// The Ridez API client and the libcurl transport against the loopback test
// server, started on a free port with fresh state for each test.
#include "i18n/i18n.hpp"
#include "integration/fixture.hpp"

namespace integration {
namespace {

TEST_F(Integration, AccountServerRefusals) {
    const auto env = env_of(here);
    const auto accounts = env->accounts();
    auto wrong = setup::Env::sign_in(env, "alice", "not the password!");
    ASSERT_FALSE(wrong);
    const accounts::AccountError refused{
        accounts::AccountError::Status{401, "invalid_credentials", std::nullopt}};
    EXPECT_EQ(wrong.error(), (setup::SetupError{setup::SetupError::Accounts{refused}}));
    std::array<std::uint8_t, 16> id{};
    ASSERT_TRUE(core::random::fill(id));
    auto taken = setup::Env::register_account(env, "alice", password, accounts::request_id(id));
    ASSERT_FALSE(taken);
    EXPECT_EQ(setup::explain(taken.error()), i18n::t("accounts.address_unavailable"));

    api::DeviceKey key{};
    EXPECT_EQ(accounts.ridez_assertion("nope", key, std::nullopt, clock->now_ms()).error(),
              (accounts::AccountError{
                  accounts::AccountError::Status{401, "invalid_token", std::nullopt}}));
    EXPECT_TRUE(accounts.sign_out(token));
    EXPECT_FALSE(accounts.sign_out(token));
}

TEST_F(Integration, SignedGetAndPost) {
    auto session = client->send("GET", "/v1/session", {}, api::RidezApi::kOrdinary);
    ASSERT_TRUE(session) << "signed GET refused";
    const auto info = json::parse(session->body.begin(), session->body.end());
    EXPECT_EQ(info.at("username"), "alice");
    EXPECT_EQ(info.at("device"), core::prim::base64url(identity->public_key()));

    EXPECT_EQ(client->send("GET", "/v1/identity", {}, 3).error(),
              api::ApiError::http(404, "not_found"));
    const json id{{"signingKey", "a"},
                  {"receivingKey", "b"},
                  {"wrappedSigningSeed", "c"},
                  {"wrappedReceivingSeed", "d"}};
    ASSERT_TRUE(client->send_json("PUT", "/v1/identity", id, 3));
    auto back = client->send("GET", "/v1/identity", {}, 3);
    ASSERT_TRUE(back);
    EXPECT_EQ(json::parse(back->body.begin(), back->body.end()), id);

    // A link that is not a chain link is refused before it reaches the chain.
    auto bad = client->exchange_json("POST", "/v1/devices", json{{"link", "AAAA"}}, 3);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

TEST_F(Integration, UnsignedAndReplayedRequestsAreRefused) {
    auto signed_req = client->signed_request("GET", "/v1/session", {}, net::kApiCall);
    ASSERT_TRUE(signed_req);
    net::HttpRequest copy = *signed_req;
    auto first = transport->send(std::move(*signed_req));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    auto replay = transport->send(std::move(copy));
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->status, 401);

    auto plain = transport->send(net::HttpRequest("GET", server.base() + "/v1/session"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 401);
}

TEST_F(Integration, UnavailableIsRetriedAfterRetryAfter) {
    test_switch(
        "/test/faults",
        json{{"path", "/v1/session"}, {"status", 503}, {"retryAfter", 2}, {"error", "busy"}});
    auto reply = client->send("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_GE(clock->skipped(), 2000u);
}

TEST_F(Integration, RedirectIsNotFollowed) {
    test_switch(
        "/test/faults",
        json{{"path", "/v1/session"}, {"status", 302}, {"location", server.base() + "/v1/quota"}});
    auto reply = client->exchange("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
}

TEST_F(Integration, BodyOverTheCapIsUnexpected) {
    test_switch("/test/faults",
                json{{"path", "/v1/session"}, {"status", 200}, {"bodyBytes", 8388609}});
    auto reply = client->exchange("GET", "/v1/session", {}, 3);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), api::ApiError::unexpected());
}

// Reads the stream until `needle` arrives; false when the stream ends first.
bool read_until(net::HttpResponse& stream, std::string_view needle) {
    std::string seen;
    while (seen.find(needle) == std::string::npos) {
        auto chunk = stream.chunk();
        if (!chunk || !*chunk) return false;
        seen.append((*chunk)->begin(), (*chunk)->end());
    }
    return true;
}

TEST_F(Integration, EventStreamDeliversAndReconnectsAfterACut) {
    auto stream = client->open_stream();
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->status, 200);
    test_switch("/test/events",
                json{{"event", "change"}, {"username", "alice"}, {"data", json::object()}});
    EXPECT_TRUE(read_until(*stream, "event: change\ndata: {\"last\":1}\n\n"));

    test_switch("/test/faults", json{{"cutEvents", true}});
    EXPECT_FALSE(read_until(*stream, "never"));

    auto again = client->open_stream();
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, 200);
    test_switch("/test/events",
                json{{"event", "change"}, {"username", "alice"}, {"data", json::object()}});
    EXPECT_TRUE(read_until(*again, "data: {\"last\":2}"));
}

}  // namespace
}  // namespace integration
