#include "accounts/records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ridez_desktop::accounts {
namespace {

const std::string kDomain(kMailDomain);

TEST(Username, NormalForm) {
    struct Case {
        std::string typed;
        std::optional<std::string> normal;
    };
    const Case cases[] = {
        {"  Alice_01 \t", "alice_01"},
        {"\u00a0Alice_01\u3000", "alice_01"},
        {"ALICE_01@" + std::string("KOVRA.COM"), "alice_01"},
        {"alice@" + kDomain + "@" + kDomain, std::nullopt},
        {"ab", std::nullopt},
        {"abc", "abc"},
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(33, 'a'), std::nullopt},
        {"1abc", std::nullopt},
        {"_abc", std::nullopt},
        {"ab-c", std::nullopt},
        {"ab.c", std::nullopt},
        {"ab\u00e9c", std::nullopt},
        {"alice@other.org", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = username(c.typed);
        if (c.normal) {
            ASSERT_TRUE(r) << c.typed;
            EXPECT_EQ(*r, *c.normal);
        } else {
            ASSERT_FALSE(r) << c.typed;
            EXPECT_EQ(r.error().key, "accounts.username_rule");
        }
    }
}

TEST(Password, CountsCharactersNotBytes) {
    std::string emoji;
    for (int i = 0; i < 15; ++i) emoji += "\U0001F600";
    struct Case {
        std::string typed;
        bool ok;
    };
    const Case cases[] = {{std::string(14, 'p'), false},
                          {std::string(15, 'p'), true},
                          {std::string(128, 'p'), true},
                          {std::string(129, 'p'), false},
                          {emoji, true},
                          {"  " + std::string(13, 'p'), true}};
    for (const auto& c : cases) {
        auto r = password(c.typed);
        EXPECT_EQ(r.has_value(), c.ok) << c.typed;
        if (!r) {
            EXPECT_EQ(
                r.error(),
                (Message{"accounts.password_rule", {{"min", "15"}, {"max", "128"}}, std::nullopt}));
        }
    }
}

TEST(AccountRecord, CheckedDemandsTheNormalForm) {
    const PublicAccount good{"alice", "alice@" + kDomain, "anything"};
    EXPECT_TRUE(checked(good));
    const PublicAccount bad[] = {
        {"Alice", "Alice@" + kDomain, "active"}, {" alice", " alice@" + kDomain, "active"},
        {"alice", "Alice@" + kDomain, "active"}, {"alice", "alice@" + kDomain + ".", "active"},
        {"alice", "bob@" + kDomain, "active"},
    };
    for (const auto& a : bad) EXPECT_FALSE(checked(a)) << a.username << " " << a.address;
}

TEST(AccountRecord, StrictReadingAndOrderedWriting) {
    const std::string good =
        R"({"token":"t","account":{"username":"alice","address":"a@b","state":"active","x":1},"y":2})";
    auto s = json::parse(good);
    ASSERT_TRUE(s);
    auto session = AppSession::from_json(*s);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->account.state, "active");
    EXPECT_EQ(*json::write(session->to_json()),
              R"({"token":"t","account":{"username":"alice","address":"a@b","state":"active"}})");
    for (std::string_view bad : {
             R"({"token":"t"})",
             R"({"token":"t","account":null})",
             R"({"token":1,"account":{"username":"a","address":"b","state":"c"}})",
             R"({"token":"t","account":{"username":"a","address":"b"}})",
             R"({"token":"t","account":{"username":"a","address":"b","state":null}})",
         }) {
        auto v = json::parse(bad);
        ASSERT_TRUE(v) << bad;
        EXPECT_FALSE(AppSession::from_json(*v)) << bad;
    }
    // A key given twice fails the whole read.
    EXPECT_FALSE(json::read<AppSession>(kovra_ridez_core::ByteView(
        reinterpret_cast<const std::uint8_t*>(R"({"token":"t","token":"u"})"), 25)));
}

TEST(RequestId, SetsVersionAndVariant) {
    std::array<std::uint8_t, 16> zero{};
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xff);
    EXPECT_EQ(request_id(zero), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(request_id(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

AccountError status(std::uint16_t s, std::string code = {},
                    std::optional<std::uint64_t> retry = std::nullopt) {
    return AccountError{AccountError::Status{s, std::move(code), retry}};
}

TEST(Explain, EveryErrorHasItsText) {
    struct Case {
        AccountError error;
        std::string key;
    };
    const Case cases[] = {
        {AccountError{AccountError::Network{}}, "accounts.network"},
        {AccountError{AccountError::Unexpected{}}, "accounts.unexpected"},
        {status(400, "invalid_username"), "accounts.username_rule"},
        {status(400, "invalid_password"), "accounts.password_rule"},
        {status(400, "other"), "accounts.refused"},
        {status(401, "invalid_password"), "accounts.step_up_wrong"},
        {status(401, "Invalid_Password"), "accounts.session_expired"},
        {status(401, "invalid_credentials"), "accounts.wrong_password"},
        {status(401), "accounts.session_expired"},
        {status(403, "whatever"), "accounts.forbidden"},
        {status(409, "request_conflict"), "accounts.request_conflict"},
        {status(409, "address_unavailable"), "accounts.address_unavailable"},
        {status(409, "other"), "accounts.refused"},
        {status(429), "accounts.too_many"},
        {status(429, "", 5), "accounts.too_many_wait"},
        {status(503, "registration_closed"), "accounts.registration_closed"},
        {status(503, "ridez_assertion_disabled"), "accounts.ridez_disabled"},
        {status(503, "other"), "accounts.unavailable"},
        {status(418), "accounts.refused"},
        {status(502), "accounts.unavailable"},
    };
    for (const auto& c : cases) EXPECT_EQ(explain(c.error).key, c.key) << c.key;
    EXPECT_EQ(explain(status(400, "invalid_password")).values,
              (std::vector<std::pair<std::string, std::string>>{{"min", "15"}, {"max", "128"}}));
}

TEST(Explain, WaitOfATooManyAnswer) {
    struct Case {
        std::uint64_t seconds;
        std::string unit;
        std::uint64_t n;
    };
    const Case cases[] = {{0, "time.second", 1},     {1, "time.second", 1},
                          {59, "time.seconds", 59},  {60, "time.minute", 1},
                          {61, "time.minutes", 2},   {3599, "time.minutes", 60},
                          {3600, "time.hour", 1},    {3601, "time.hours", 2},
                          {86400, "time.hours", 24}, {1'000'000, "time.hours", 24}};
    for (const auto& c : cases) {
        auto m = explain(status(429, "slow_down", c.seconds));
        ASSERT_TRUE(m.wait) << c.seconds;
        EXPECT_EQ(*m.wait, (Message::Wait{c.unit, c.n})) << c.seconds;
    }
}

}  // namespace
}  // namespace ridez_desktop::accounts
