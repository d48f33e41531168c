// The account as the account server describes it, the rules for typed user
// names and passwords, and the texts shown for account-server errors.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/error.hpp"
#include "json/strict.hpp"
#include "json/wiping.hpp"

namespace ridez_desktop::accounts {

// The service's mail domain: stripped from typed user names and demanded in
// account addresses.
inline constexpr std::string_view kMailDomain = "kovra.com";

inline constexpr std::size_t kPasswordMin = 15;
inline constexpr std::size_t kPasswordMax = 128;

struct PublicAccount {
    std::string username;
    std::string address;
    std::string state;

    static json::ReadResult<PublicAccount> from_json(const json::Value& value);
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const PublicAccount&, const PublicAccount&) = default;
};

// Proof of being signed in: the bearer token of later account-server calls.
// The token stays in wiping storage for as long as it is kept.
struct AppSession {
    json::SecretString token;
    PublicAccount account;

    static json::ReadResult<AppSession> from_json(const json::Value& value);
    // The same record kept in wiping storage, as the keychain item is read.
    static json::ReadResult<AppSession> from_json(const json::SecretJson& value);
    json::SecretJson to_json() const;
    friend bool operator==(const AppSession&, const AppSession&) = default;
};

// The user name in normal form, or the rule's text in the current language.
std::expected<std::string, std::string> username(std::string_view typed);
// Nothing, or the rule's text with its limits in the current language.
std::expected<void, std::string> password(std::string_view typed);
// The record when it is in normal form; nothing otherwise.
std::optional<PublicAccount> checked(PublicAccount account);
// A version-4 UUID text of 16 random bytes.
std::string request_id(std::array<std::uint8_t, 16> bytes);

// The text the user sees for an account-server error, in the current language.
std::string explain(const AccountError& error);

}  // namespace ridez_desktop::accounts
