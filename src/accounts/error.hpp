// The error of an account-server call, and the checked token that the account
// server issues for the Ridez server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ridez_desktop::accounts {

struct AccountError {
    // The request could not be sent, or the answer could not be read.
    struct Network {
        friend bool operator==(const Network&, const Network&) = default;
    };
    // An answer outside 200-299.
    struct Status {
        std::uint16_t status = 0;
        std::string code;  // the answer's "error" string (at most 64 bytes), else empty
        std::optional<std::uint64_t> retry_after_s;
        friend bool operator==(const Status&, const Status&) = default;
    };
    // An answer of the wrong form, or a token that failed its checks.
    struct Unexpected {
        friend bool operator==(const Unexpected&, const Unexpected&) = default;
    };

    std::variant<Network, Status, Unexpected> kind;

    friend bool operator==(const AccountError&, const AccountError&) = default;
};

// A drive assertion or step-up token that passed its checks.
struct Assertion {
    std::string token;  // sent exactly as received
    std::string subject;
    std::string name;
    std::uint64_t expires_ms = 0;  // expired from this time on
};

}  // namespace ridez_desktop::accounts
