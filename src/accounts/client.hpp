// The one client of the account server: sign-in, registration, sign-out, and
// the short-lived tokens for the Ridez server. It holds no state besides the
// base address and the transport; it never retries and never caches.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "accounts/error.hpp"
#include "accounts/records.hpp"
#include "accounts/tokens.hpp"
#include "json/strict.hpp"
#include "net/http.hpp"

namespace ridez_desktop::accounts {

template <class T>
using AccountResult = std::expected<T, AccountError>;

inline constexpr std::size_t kMaxAccountAnswer = 128 * 1024;
inline constexpr std::size_t kMaxErrorCode = 64;
inline constexpr std::uint64_t kMaxRetryAfterS = 86400;
inline constexpr std::size_t kMaxDeviceNameChars = 64;

class AccountClient {
  public:
    AccountClient(std::shared_ptr<net::Transport> transport, std::string_view base);

    const std::string& base() const { return base_; }

    // A stop request on `stop` aborts the transfer (a `Network` failure).
    AccountResult<json::Value> call(std::string_view method, std::string_view path,
                                    std::optional<std::string_view> token,
                                    const std::optional<json::Value>& body,
                                    std::stop_token stop = {}) const;
    AccountResult<json::Value> call_with(std::string_view method, std::string_view path,
                                         std::optional<std::string_view> token,
                                         std::optional<std::string_view> body,
                                         std::stop_token stop = {}) const;

    // `username` already in normal form; `device` is this computer's name.
    AccountResult<AppSession> sign_in(std::string_view username, std::string_view password,
                                      std::string_view device) const;
    AccountResult<AppSession> register_account(std::string_view username, std::string_view password,
                                               std::string_view request_id) const;
    AccountResult<void> sign_out(std::string_view token) const;
    // `account` is the open session's account id text once it is known.
    AccountResult<Assertion> ridez_assertion(std::string_view token, const DeviceKey& device_key,
                                             std::optional<std::string_view> account,
                                             std::uint64_t now_ms, std::stop_token stop = {}) const;
    AccountResult<Assertion> ridez_step_up(std::string_view token, const DeviceKey& device_key,
                                           std::string_view password, std::string_view account,
                                           std::uint64_t now_ms) const;

    // A sign-in or registration answer, refused unless the token and the
    // account record are exactly as they must be.
    static AccountResult<AppSession> issued(const json::Value& value);

  private:
    // A sign-in or registration: "POST" of `body`, answered by an app session.
    AccountResult<AppSession> session_call(std::string_view path, std::string_view body) const;

    std::shared_ptr<net::Transport> transport_;
    std::string base_;
};

// The device name a sign-in sends: no control characters, at most 64
// characters, trimmed; empty when nothing is left.
std::string device_name(std::string_view computer_name);

// The typed user name in normal form; a name that breaks the rule fails as a
// refused sign-in without contacting the server.
AccountResult<std::string> sign_in_name(std::string_view typed);

// Drive assertions for the Ridez API client. The first assertion names the
// account of the session; every later one must name the same account.
class DriveAssertions final : public AssertionIssuer {
  public:
    DriveAssertions(std::shared_ptr<const AccountClient> client,
                    std::optional<std::string> account = std::nullopt)
        : client_(std::move(client)), account_(std::move(account)) {}

    AccountResult<Assertion> ridez_assertion(std::string_view session_token,
                                             const DeviceKey& device_key, std::uint64_t now_ms,
                                             std::stop_token stop = {}) override;

    std::optional<std::string> account() const;

  private:
    std::shared_ptr<const AccountClient> client_;
    mutable std::mutex mutex_;
    std::optional<std::string> account_;
};

}  // namespace ridez_desktop::accounts
