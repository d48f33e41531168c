// The error of connection set-up and enrolment, and its one mapping to the
// user's text.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "accounts/error.hpp"
#include "api/reply.hpp"

namespace ridez_desktop::setup {

struct SetupError {
    struct Accounts {
        accounts::AccountError error;
        friend bool operator==(const Accounts&, const Accounts&) = default;
    };
    struct Api {
        api::ApiError error;
        friend bool operator==(const Api&, const Api&) = default;
    };
    struct AccountMismatch {
        friend bool operator==(const AccountMismatch&, const AccountMismatch&) = default;
    };
    struct ListRefused {
        friend bool operator==(const ListRefused&, const ListRefused&) = default;
    };
    struct ListElsewhere {
        friend bool operator==(const ListElsewhere&, const ListElsewhere&) = default;
    };
    struct KeysReset {
        friend bool operator==(const KeysReset&, const KeysReset&) = default;
    };
    struct KeyMismatch {
        friend bool operator==(const KeyMismatch&, const KeyMismatch&) = default;
    };

    std::variant<Accounts, Api, AccountMismatch, ListRefused, ListElsewhere, KeysReset, KeyMismatch>
        kind;

    static SetupError api(api::ApiError e);
    // A fault of the core's cryptography or records, as the API reports it.
    static SetupError core(kovra_ridez_core::error::Error e);
    // A text already in the user's language (keychain, index file, lock).
    static SetupError message(std::string text);

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind);
    }

    friend bool operator==(const SetupError&, const SetupError&) = default;
};

template <class T>
using SetupResult = std::expected<T, SetupError>;

// In the current language.
std::string explain(const SetupError& error);

}  // namespace ridez_desktop::setup
