// Checks of the short-lived tokens the account server issues for the Ridez
// server. The signature is not verified here (the Ridez server does that);
// the checks make sure a token is meant for Ridez, for this account and this
// device, and is still in force.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string_view>

#include "accounts/error.hpp"

namespace ridez_desktop::accounts {

using DeviceKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kMaxTokenBytes = 4096;

// Where drive assertions come from: the account server's client. A stop
// request on `stop` aborts the fetch. The Ridez API client asks through this,
// so it needs nothing else of this folder.
class AssertionIssuer {
  public:
    virtual ~AssertionIssuer() = default;
    virtual std::expected<Assertion, AccountError> ridez_assertion(
        std::string_view session_token, const DeviceKey& device_key, std::uint64_t now_ms,
        std::stop_token stop) = 0;
};

// A drive assertion. With `account` given, "sub" must name that account
// (ASCII case ignored); without it (before the account is known) any valid
// account id passes.
std::optional<Assertion> parse_assertion(std::string_view token, const DeviceKey& device_key,
                                         std::optional<std::string_view> account,
                                         std::uint64_t now_ms);

// A step-up token for a purge. `expires_at` is the answer's "expiresAt"; it
// can only shorten the token's life.
std::optional<Assertion> parse_step_up(std::string_view token,
                                       std::optional<std::string_view> expires_at,
                                       const DeviceKey& device_key, std::string_view account,
                                       std::uint64_t now_ms);

// An RFC 3339 date-time with an offset (also lower-case "t", a space, a
// fraction and bracketed annotations) in milliseconds since the epoch; times
// before the epoch give 0. The account server's form: the Ridez server's
// records are read with `json::iso_ms`, whose form is narrower.
std::optional<std::uint64_t> date_time_ms(std::string_view text);

// Account texts alike but for the case of ASCII letters.
bool same_account(std::string_view a, std::string_view b);

}  // namespace ridez_desktop::accounts
