// The account as the account server describes it, the rules for typed user
// names and passwords, and the texts shown for account-server errors.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/error.hpp"
#include "json/strict.hpp"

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
struct AppSession {
    std::string token;
    PublicAccount account;

    static json::ReadResult<AppSession> from_json(const json::Value& value);
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const AppSession&, const AppSession&) = default;
};

// A text of the message table: its key, the plain values of its
// placeholders, and for "{wait}" a unit key with its count.
struct Message {
    struct Wait {
        std::string unit;  // "time.seconds" and the like, filled with {n}
        std::uint64_t n = 0;
        friend bool operator==(const Wait&, const Wait&) = default;
    };
    std::string key;
    std::vector<std::pair<std::string, std::string>> values;
    std::optional<Wait> wait;
    friend bool operator==(const Message&, const Message&) = default;
};

// The user name in normal form, or the rule's text.
std::expected<std::string, Message> username(std::string_view typed);
std::expected<void, Message> password(std::string_view typed);
// The record when it is in normal form; nothing otherwise.
std::optional<PublicAccount> checked(PublicAccount account);
// A version-4 UUID text of 16 random bytes.
std::string request_id(std::array<std::uint8_t, 16> bytes);

// The text the user sees for an account-server error.
Message explain(const AccountError& error);

}  // namespace ridez_desktop::accounts
