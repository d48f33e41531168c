/*
 * Drives the account client through a scripted transport, which hands out queued answers in the
 * order they were pushed and records what was sent. A test queues its answers before the call,
 * then compares the returned value or AccountError and, where the request matters, its URL,
 * headers or body. Helpers at the top build the session answer and assertion tokens that several
 * tests share. The last test covers DriveAssertions, which keeps the account of its first accepted
 * token between calls.
 */
#include "accounts/client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "b64/b64.hpp"
#include "desktop/support/language.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "lanes/clock.hpp"

namespace ridez_desktop::accounts {
namespace {

using testing::Answer;
using testing::header_of;
using testing::ScriptedTransport;
using testing::text;

constexpr std::string_view kAccount = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

DeviceKey device() {
  DeviceKey k{};
  k.fill(9);
  return k;
}

// Joins the encoded claims and 64 fixed bytes with a dot. 64 is the signature length the token
// form demands; 63 or 65 would be refused whatever the claims say.
std::string token_for(const json::Value &claims) {
  const std::string payload = claims.dump();
  return b64::encode(kovra_ridez_core::ByteView(
             reinterpret_cast<const std::uint8_t *>(payload.data()),
             payload.size())) +
         "." + b64::encode(kovra_ridez_core::Bytes(64, 1));
}

// `exp_s` counts seconds while the test clock counts milliseconds, so callers divide by 1000
// before they add 600.
json::Value claims(std::string_view aud, std::string_view sub,
                   std::uint64_t exp_s) {
  json::Value c = {{"v", 1},
                   {"aud", aud},
                   {"sub", sub},
                   {"name", "alice"},
                   {"dk", b64::encode(device())},
                   {"exp", exp_s}};
  // A step-up token needs `op` and `amr` on top of the drive claims. The braces make `amr` a JSON
  // list with one entry; a plain string would be refused.
  if (aud.ends_with("step-up")) {
    c["op"] = "purge";
    c["amr"] = {"pwd"};
  }
  return c;
}

const std::string kSessionToken = b64::encode(kovra_ridez_core::Bytes(32, 3));
const std::string kAddress = "alice@" + std::string(kMailDomain);

std::string session_answer(std::string_view token = kSessionToken) {
  json::Value v = {
      {"token", token},
      {"account",
       {{"username", "alice"}, {"address", kAddress}, {"state", "active"}}}};
  return v.dump();
}

// `transport` must stay declared before `client`: members are initialised in declaration order,
// and the client's initialiser reads it.
struct Fixture {
  std::shared_ptr<ScriptedTransport> transport =
      std::make_shared<ScriptedTransport>();
  lanes::FakeClock clock;
  AccountClient client{transport, "https://accounts.test//"};
};

// A 204 is a success whose body is not parsed, so "not json" does no harm. Both slashes at the end
// of the base go, or the URL would hold `//` before `api`.
TEST(AccountClient, RequestFormAndTrimmedBase) {
  Fixture f;
  f.transport->push(Answer::of(204, "not json"));
  ASSERT_TRUE(f.client.sign_out("tok"));
  auto sent = f.transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_EQ(sent[0].url, "https://accounts.test/api/app/session");
  EXPECT_EQ(header_of(sent[0], "X-Kovra-Client"), "ridez");
  EXPECT_EQ(header_of(sent[0], "Accept"), "application/json");
  EXPECT_EQ(header_of(sent[0], "Authorization"), "Bearer tok");
  EXPECT_FALSE(header_of(sent[0], "Content-Type"));
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_EQ(AccountClient(f.transport, "///").base(), "");
}

// A 2xx must hold exactly one JSON value, except 204, which gives null. An error status keeps its
// number even when the body is unreadable; only the code is lost and becomes empty.
TEST(AccountClient, StatusCodesBecomeErrors) {
  struct Case {
    const char *what;
    Answer answer;
    AccountResult<json::Value> expected;
  };
  auto status = [](std::uint16_t s, std::string code,
                   std::optional<std::uint64_t> r) {
    return std::unexpected(
        AccountError{AccountError::Status{s, std::move(code), r}});
  };
  // 64 bytes is the longest code kept. One more `c` makes 65, which gives an empty code, not a
  // shortened one.
  const std::string code64(64, 'c');
  // The wait is capped at 86400 seconds, one day: 120 stays, 90000 becomes 86400, and "soon" gives
  // no value rather than 0.
  Case cases[] = {
      {"2xx JSON", Answer::of(200, R"({"a":1})"), json::Value{{"a", 1}}},
      {"204 with body", Answer::of(204, "garbage"), json::Value(nullptr)},
      {"2xx not JSON", Answer::of(200, "<html>"),
       std::unexpected(AccountError{AccountError::Unexpected{}})},
      {"2xx trailing data", Answer::of(200, "{} x"),
       std::unexpected(AccountError{AccountError::Unexpected{}})},
      {"4xx not JSON", Answer::of(400, "<html>"),
       status(400, "", std::nullopt)},
      {"4xx code", Answer::of(409, R"({"error":"request_conflict"})"),
       status(409, "request_conflict", std::nullopt)},
      {"64-byte code", Answer::of(400, R"({"error":")" + code64 + R"("})"),
       status(400, code64, std::nullopt)},
      {"65-byte code", Answer::of(400, R"({"error":")" + code64 + R"(c"})"),
       status(400, "", std::nullopt)},
      {"numeric code", Answer::of(400, R"({"error":5})"),
       status(400, "", std::nullopt)},
      {"retry-after", Answer::of(429, "{}").header("retry-after", "120"),
       status(429, "", 120)},
      {"retry-after capped",
       Answer::of(503, "{}").header("retry-after", "90000"),
       status(503, "", 86400)},
      {"retry-after not a number",
       Answer::of(429, "{}").header("retry-after", "soon"),
       status(429, "", std::nullopt)},
  };
  for (auto &c : cases) {
    Fixture f;
    f.transport->push(std::move(c.answer));
    EXPECT_EQ(f.client.call("GET", "/api/app/x", std::nullopt, std::nullopt),
              c.expected)
        << c.what;
  }
}

TEST(AccountClient, TransportFailures) {
  Fixture f;
  f.transport->push(net::NetError::Failed);
  EXPECT_EQ(f.client.sign_out("t").error(),
            AccountError{AccountError::Network{}});

  Answer big = Answer::of(200);
  big.pieces.push_back(kovra_ridez_core::Bytes(129 * 1024, ' '));
  f.transport->push(std::move(big));
  EXPECT_EQ(f.client.sign_out("t").error(),
            AccountError{AccountError::Unexpected{}});

  // "{" alone would not parse either, but the failed read must win: a body that breaks off is a
  // network error, not a bad answer.
  Answer broken = Answer::of(200, "{");
  broken.body_fails = true;
  f.transport->push(std::move(broken));
  EXPECT_EQ(f.client.sign_out("t").error(),
            AccountError{AccountError::Network{}});
}

TEST(AccountClient, SignInBodyAndDeviceName) {
  struct Case {
    std::string computer;
    std::string body;
  };
  const std::string hundred(100, 'm');
  // Nothing is left of the second name once blanks and control characters are dropped, so the
  // `device` key is omitted rather than sent empty. The name of 100 characters is cut to 64.
  const Case cases[] = {
      {"Alice's Mac",
       R"({"client":"ridez","device":"Alice's Mac","password":"p\"w","username":"alice"})"},
      {" \x01\t\x7f ",
       R"({"client":"ridez","password":"p\"w","username":"alice"})"},
      {hundred, R"({"client":"ridez","device":")" + std::string(64, 'm') +
                    R"(","password":"p\"w","username":"alice"})"},
  };
  for (const auto &c : cases) {
    Fixture f;
    f.transport->push(Answer::of(200, session_answer()));
    auto s = f.client.sign_in("alice", "p\"w", c.computer);
    ASSERT_TRUE(s) << c.computer;
    EXPECT_EQ(std::string_view(s->token), kSessionToken);
    auto sent = f.transport->sent();
    EXPECT_EQ(sent[0].url, "https://accounts.test/api/app/sessions");
    EXPECT_EQ(header_of(sent[0], "Content-Type"), "application/json");
    EXPECT_FALSE(header_of(sent[0], "Authorization"));
    EXPECT_EQ(text(sent[0].body), c.body);
  }
}

namespace client_test_unit {

// The name is trimmed and lowercased before use. "al" is one character short of the minimum of
// three and gives the same error as a server's 401, with no request made.
TEST(AccountClient, SignInName) {
  EXPECT_EQ(sign_in_name("  Alice "), "alice");
  EXPECT_EQ(sign_in_name("al").error(),
            (AccountError{AccountError::Status{401, "invalid_credentials",
                                               std::nullopt}}));
  // A name that breaks the rule reads like a refused password.
  testing::ScopedLanguage english(i18n::Lang::English);
  EXPECT_EQ(explain(sign_in_name("al").error()), "Wrong username or password.");
}

TEST(AccountClient, RegisterBody) {
  Fixture f;
  f.transport->push(Answer::of(200, session_answer()));
  ASSERT_TRUE(f.client.register_account(
      "alice", "pw", "00000000-0000-4000-8000-000000000000"));
  EXPECT_EQ(
      text(f.transport->sent()[0].body),
      R"({"acknowledgePending":true,"client":"ridez","password":"pw","requestId":"00000000-0000-4000-8000-000000000000","username":"alice"})");
}

// `issued` is static, so no transport is involved. The accepted token has 43 characters, the
// unpadded form of 32 bytes. The first bad one has 44; the second has 43 but ends in `!`, which is
// outside the Base64 alphabet.
TEST(AccountClient, IssuedRefusesUntrustedAnswers) {
  const std::string bad_tokens[] = {kSessionToken + "A",
                                    kSessionToken.substr(0, 42) + "!"};
  for (const auto &t : bad_tokens) {
    auto v = json::parse(session_answer(t));
    EXPECT_EQ(AccountClient::issued(*v).error(),
              AccountError{AccountError::Unexpected{}})
        << t;
  }
  // The account is checked as well: "Alice" is refused, not lowercased as a typed name would be.
  json::Value wrong_name = *json::parse(session_answer());
  wrong_name["account"]["username"] = "Alice";
  EXPECT_FALSE(AccountClient::issued(wrong_name));
}

// The first answer passes and its extra key is ignored. The next three lack the assertion, give it
// as a number, or add one character: 64 signature bytes encode to 86 characters, so 87 cannot be
// right.
TEST(AccountClient, DriveAssertion) {
  Fixture f;
  const std::uint64_t now = f.clock.now_ms();
  const std::string token =
      token_for(claims("zevivadozi", kAccount, now / 1000 + 600));
  f.transport->push(
      Answer::of(200, json::Value{{"assertion", token}, {"other", 1}}.dump()));
  f.transport->push(Answer::of(200, R"({"nothing":1})"));
  f.transport->push(Answer::of(200, R"({"assertion":5})"));
  f.transport->push(
      Answer::of(200, json::Value{{"assertion", token + "x"}}.dump()));

  auto a = f.client.ridez_assertion("tok", device(), kAccount, now);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->token, token);
  EXPECT_EQ(text(f.transport->sent()[0].body),
            R"({"deviceKey":")" + b64::encode(device()) + R"("})");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.client.ridez_assertion("tok", device(), kAccount, now).error(),
              AccountError{AccountError::Unexpected{}});
  }
}

TEST(AccountClient, StepUp) {
  Fixture f;
  const std::uint64_t now = f.clock.now_ms();
  const std::string token =
      token_for(claims("zevivadozi/step-up", kAccount, now / 1000 + 600));
  f.transport->push(Answer::of(
      200, json::Value{{"assertion", token}, {"expiresAt", 5}}.dump()));
  auto a = f.client.ridez_step_up("tok", device(), "secret pw", kAccount, now);
  ASSERT_TRUE(a);
  // `exp` holds whole seconds, so the clock's milliseconds are dropped: 1,700,000,000,123 gives
  // 1,700,000,600,000. The numeric `expiresAt` is no date-time text and changes nothing.
  EXPECT_EQ(a->expires_ms, (now / 1000 + 600) * 1000);
  EXPECT_EQ(text(f.transport->sent()[0].body),
            R"({"deviceKey":")" + b64::encode(device()) +
                R"(","password":"secret pw"})");
}

// With no account known yet, the issuer accepts the first token's `sub` and holds to it. The
// second token is valid in every other way, and its account differs only in the last digit.
TEST(DriveAssertions, PinsTheFirstAccount) {
  auto transport = std::make_shared<ScriptedTransport>();
  auto client =
      std::make_shared<AccountClient>(transport, "https://accounts.test");
  lanes::FakeClock clock;
  const std::uint64_t exp = clock.now_ms() / 1000 + 600;
  const std::string other = "1b4e28ba-2fa1-11d2-883f-0016d3cca428";
  transport->push(Answer::of(
      200,
      json::Value{{"assertion", token_for(claims("zevivadozi", kAccount, exp))}}
          .dump()));
  transport->push(Answer::of(
      200,
      json::Value{{"assertion", token_for(claims("zevivadozi", other, exp))}}
          .dump()));

  DriveAssertions issuer(client);
  ASSERT_TRUE(issuer.ridez_assertion("tok", device(), clock.now_ms()));
  EXPECT_EQ(issuer.account(), std::string(kAccount));
  EXPECT_EQ(issuer.ridez_assertion("tok", device(), clock.now_ms()).error(),
            AccountError{AccountError::Unexpected{}});
}

} // namespace
} // namespace ridez_desktop::accounts

}  // namespace client_test_unit
