/*
 * Checks how assertion and step-up tokens are parsed and how their expiry is worked out. Helpers
 * build a valid set of claims, encode it and add a signature part; a test then spoils one thing
 * and expects a refusal, or expects the parsed fields. Time is passed in as a fixed number, so no
 * result depends on the real clock. The date-time test at the end covers the conversion behind the
 * optional expiry given with a step-up token.
 */
#include "accounts/tokens.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "b64/b64.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::accounts::tokens_test_unit {
namespace {

constexpr std::string_view kAccount = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// Milliseconds, whereas `kExp` is in seconds like the `exp` claim. The tokens therefore expire 600
// seconds after `kNow`.
constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kExp = 1'700'000'600;  // seconds

DeviceKey device() {
    DeviceKey k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
    return k;
}

std::string encode_text(std::string_view s) {
    return b64::encode(
        kovra_ridez_core::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Takes any text as payload, so tests can also build tokens whose payload is not JSON or repeats a
// key, which `token_of` could not produce.
std::string raw_token(std::string_view payload, std::size_t sig_len = 64) {
    return encode_text(payload) + "." + b64::encode(kovra_ridez_core::Bytes(sig_len, 7));
}

json::Value drive_claims() {
    return {{"v", 1},          {"aud", "zevivadozi"},         {"sub", kAccount},
            {"name", "alice"}, {"dk", b64::encode(device())}, {"exp", kExp}};
}

// Starts from the drive claims, so a change there reaches the step-up tests too. `amr` becomes a
// list with one entry.
json::Value step_up_claims() {
    json::Value c = drive_claims();
    c["aud"] = "zevivadozi/step-up";
    c["op"] = "purge";
    c["amr"] = {"pwd"};
    return c;
}

std::string token_of(const json::Value& claims) {
    return raw_token(claims.dump());
}

TEST(AssertionToken, AcceptsAValidTokenAndKeepsItAsReceived) {
    const std::string token = token_of(drive_claims());
    auto a = parse_assertion(token, device(), kAccount, kNow);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->token, token);
    EXPECT_EQ(a->subject, kAccount);
    EXPECT_EQ(a->name, "alice");
    EXPECT_EQ(a->expires_ms, kExp * 1000);
}

TEST(AssertionToken, RefusesMalformedForms) {
    const std::string payload = drive_claims().dump();
    const std::string good = raw_token(payload);
    struct Case {
        const char* what;
        std::string token;
    };
    // Encoding adds no padding, so the extra `=` is foreign to the form. In the repeated-key row
    // both values of `v` are 1 and `exp` is still ahead: the repetition itself is what must be
    // refused.
    const Case cases[] = {
        {"no dot", encode_text(payload)},
        {"63-byte signature", raw_token(payload, 63)},
        {"65-byte signature", raw_token(payload, 65)},
        {"second dot", good + ".AA"},
        {"padded payload",
         encode_text(payload) + "=." + b64::encode(kovra_ridez_core::Bytes(64, 7))},
        {"payload not JSON", raw_token("not json")},
        {"payload an array", raw_token("[1]")},
        {"repeated key",
         raw_token(R"({"v":1,"v":1,"aud":"zevivadozi","sub":")" + std::string(kAccount) +
                   R"(","name":"a","dk":")" + b64::encode(device()) + R"(","exp":1800000000})")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_assertion(c.token, device(), kAccount, kNow)) << c.what;
    }
}

TEST(AssertionToken, LengthLimit) {
    // A token of a 64-byte signature has 87 characters after its payload, so
    // 4096 itself cannot occur: 4095 is the longest that can pass.
    auto with_payload_bytes = [](std::size_t n) {
        json::Value c = drive_claims();
        c["pad"] = "";
        const std::size_t base = c.dump().size();
        // Each `x` adds exactly one byte, as it needs no escaping. `n` must not be below `base`,
        // or the unsigned subtraction wraps to a huge length.
        c["pad"] = std::string(n - base, 'x');
        return token_of(c);
    };
    // 3006 bytes encode to 4008 characters, and 87 more make 4095. One byte more encodes to 4010,
    // which makes 4097 and skips the limit of 4096.
    const std::string longest = with_payload_bytes(3006);
    const std::string over = with_payload_bytes(3007);
    ASSERT_EQ(longest.size(), kMaxTokenBytes - 1);
    ASSERT_EQ(over.size(), kMaxTokenBytes + 1);
    EXPECT_TRUE(parse_assertion(longest, device(), kAccount, kNow));
    EXPECT_FALSE(parse_assertion(over, device(), kAccount, kNow));
}

// Each row changes one claim of a valid set. Account ids compare without regard to case, but the
// version must be the integer 1 and `exp` a number, not text.
TEST(AssertionToken, ChecksEveryClaim) {
    struct Case {
        const char* what;
        const char* key;
        json::Value value;  // null removes the key
        bool accepted;
    };
    DeviceKey other = device();
    // Flips a single bit of the first byte, from 1 to 0, so one differing bit in the device key
    // must be enough for a refusal.
    other[0] ^= 1;
    const Case cases[] = {
        {"unknown key", "extra", "x", true},
        {"no name", "name", nullptr, false},
        {"v 2", "v", 2, false},
        {"v negative", "v", -1, false},
        {"v fractional", "v", 1.5, false},
        {"step-up audience", "aud", "zevivadozi/step-up", false},
        {"all-zero account", "sub", "00000000-0000-0000-0000-000000000000", false},
        {"sub not a uuid", "sub", "alice", false},
        {"sub another account", "sub", "1b4e28ba-2fa1-11d2-883f-0016d3cca428", false},
        {"sub in capitals", "sub", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},
        {"other device", "dk", b64::encode(other), false},
        {"dk of 31 bytes", "dk", b64::encode(kovra_ridez_core::Bytes(31, 1)), false},
        {"exp as text", "exp", "1700000600", false},
    };
    for (const auto& c : cases) {
        json::Value claims = drive_claims();
        if (c.value.is_null()) {
            claims.erase(c.key);
        } else {
            claims[c.key] = c.value;
        }
        EXPECT_EQ(parse_assertion(token_of(claims), device(), kAccount, kNow).has_value(),
                  c.accepted)
            << c.what;
    }
}

// The same `sub` is refused when `kAccount` is expected; with no expected account it only has to
// be a valid id.
TEST(AssertionToken, WithoutAKnownAccountAnyValidAccountPasses) {
    json::Value claims = drive_claims();
    claims["sub"] = "1b4e28ba-2fa1-11d2-883f-0016d3cca428";
    EXPECT_TRUE(parse_assertion(token_of(claims), device(), std::nullopt, kNow));
}

// The expiry moment itself already counts as expired: `kExp * 1000` is refused and one millisecond
// earlier passes. An `exp` too large for milliseconds is held at UINT64_MAX, since a wrapped
// product could land on an arbitrary time.
TEST(AssertionToken, ExpiryBoundaries) {
    json::Value claims = drive_claims();
    EXPECT_FALSE(parse_assertion(token_of(claims), device(), kAccount, kExp * 1000));
    EXPECT_TRUE(parse_assertion(token_of(claims), device(), kAccount, kExp * 1000 - 1));
    claims["exp"] = UINT64_MAX / 10;  // times 1000 overflows
    auto a = parse_assertion(token_of(claims), device(), kAccount, kNow);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->expires_ms, UINT64_MAX);
}

TEST(StepUpToken, ChecksEveryClaim) {
    struct Case {
        const char* what;
        const char* key;
        json::Value value;  // null removes the key
        bool accepted;
    };
    // `amr` must be a list that contains "pwd" in exactly this case; other entries beside it do no
    // harm. The drive audience is refused here, just as the step-up audience is refused for a
    // drive assertion.
    const Case cases[] = {
        {"valid", "extra", 1, true},
        {"drive audience", "aud", "zevivadozi", false},
        {"other operation", "op", "delete", false},
        {"no amr", "amr", nullptr, false},
        {"amr with others", "amr", {"otp", "pwd"}, true},
        {"amr in capitals", "amr", {"PWD"}, false},
        {"amr not a list", "amr", "pwd", false},
        {"sub in other case", "sub", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},
        {"sub one longer", "sub", std::string(kAccount) + "0", false},
        {"v 2", "v", 2, false},
    };
    for (const auto& c : cases) {
        json::Value claims = step_up_claims();
        if (c.value.is_null()) {
            claims.erase(c.key);
        } else {
            claims[c.key] = c.value;
        }
        EXPECT_EQ(
            parse_step_up(token_of(claims), std::nullopt, device(), kAccount, kNow).has_value(),
            c.accepted)
            << c.what;
    }
}

// The earlier of `exp` and the given time wins. A time that cannot be read, or has no offset, is
// ignored and leaves `exp` in force, but a readable time in the past refuses the token.
TEST(StepUpToken, ExpiresAtOnlyShortens) {
    const std::string token = token_of(step_up_claims());
    struct Case {
        const char* what;
        std::optional<std::string_view> expires_at;
        std::optional<std::uint64_t> expires_ms;  // none: refused
    };
    // kNow is 2023-11-14T22:13:20Z.
    const Case cases[] = {
        {"earlier", "2023-11-14T22:14:20Z", kNow + 60'000},
        {"earlier with offset and fraction", "2023-11-15t00:14:20.250+02:00", kNow + 60'250},
        {"space and annotation", "2023-11-14 22:14:20Z[Europe/Berlin]", kNow + 60'000},
        {"later", "2030-01-01T00:00:00Z", kExp * 1000},
        {"not a date-time", "soon", kExp * 1000},
        {"no offset", "2023-11-14T22:14:20", kExp * 1000},
        {"in the past", "2023-11-14T22:00:00Z", std::nullopt},
        {"before the epoch", "1969-12-31T23:59:59Z", std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = parse_step_up(token, c.expires_at, device(), kAccount, kNow);
        // Must stop the test on a mismatch, because the comparison below reads `*c.expires_ms`,
        // which is empty in the refused rows.
        ASSERT_EQ(a.has_value(), c.expires_ms.has_value()) << c.what;
        if (a) {
            EXPECT_EQ(a->expires_ms, *c.expires_ms) << c.what;
        }
    }
}

// 23:00 at -02:00 is 01:00 UTC on the next day, hence 3,600,000. Times before 1970 give 0 instead
// of failing, so as an expiry they count as past rather than unreadable.
TEST(DateTime, ConvertsExactly) {
    EXPECT_EQ(date_time_ms("1970-01-01T00:00:00Z"), 0u);
    EXPECT_EQ(date_time_ms("2000-02-29T12:00:00.5Z"), 951'825'600'500u);
    EXPECT_EQ(date_time_ms("1969-12-31T23:00:00-02:00"), 3'600'000u);
    EXPECT_EQ(date_time_ms("1969-01-01T00:00:00Z"), 0u);
    // One broken part each: a 29 February outside a leap year, month 13, hour 24, an empty
    // fraction, an offset without a colon, an empty annotation and a wrong separator.
    for (std::string_view bad :
         {"2001-02-29T00:00:00Z", "2023-13-01T00:00:00Z", "2023-01-01T24:00:00Z",
          "2023-01-01T00:00:00.Z", "2023-01-01T00:00:00+0200", "2023-01-01T00:00:00Z[]",
          "2023-01-01X00:00:00Z"}) {
        EXPECT_FALSE(date_time_ms(bad)) << bad;
    }
}

}  // namespace
namespace tokens_test_unit {

}  // namespace ridez_desktop::accounts

}  // namespace tokens_test_unit
