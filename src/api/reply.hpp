// One answer of the Ridez server, and the error of a Ridez server call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "accounts/error.hpp"
#include "bytes.hpp"
#include "error.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::api {

using kovra_ridez_core::Bytes;

class ApiError {
  public:
    // No answer: connection, TLS, a time-out, or reading the body failed
    // (also a body cut short).
    struct Network {
        friend bool operator==(const Network&, const Network&) = default;
    };
    // An answer that is an error. For a 409 quota refusal the code carries
    // the scope ("over_quota.member").
    struct Http {
        std::uint16_t status = 0;
        std::optional<std::string> code;
        friend bool operator==(const Http&, const Http&) = default;
    };
    // An answer the program does not understand (too large, not the expected
    // JSON, a malformed value), a presigned URL not allowed, or a body that
    // cannot be serialised.
    struct Unexpected {
        friend bool operator==(const Unexpected&, const Unexpected&) = default;
    };
    struct SessionGone {
        friend bool operator==(const SessionGone&, const SessionGone&) = default;
    };
    // The account server failed while an assertion was fetched.
    struct Account {
        accounts::AccountError error;
        friend bool operator==(const Account&, const Account&) = default;
    };
    // Signing failed, no random numbers, or a server record did not verify.
    struct Core {
        kovra_ridez_core::Error error;
        friend bool operator==(const Core&, const Core&) = default;
    };
    // A ready, translated text made by a caller.
    struct Message {
        std::string text;
        friend bool operator==(const Message&, const Message&) = default;
    };

    using Kind = std::variant<Network, Http, Unexpected, SessionGone, Account, Core, Message>;

    // Any variant converts to the error.
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, ApiError> && std::is_constructible_v<Kind, T>)
        ApiError(T&& kind)
        : kind_(std::forward<T>(kind)) {}  // NOLINT: implicit by design

    // Out of line: inlined at every `std::unexpected(std::move(...))`, g++ 12
    // at -O3 takes the inactive members of the moved error for uninitialised.
    ApiError(const ApiError&);
    ApiError(ApiError&&) noexcept;
    ApiError& operator=(const ApiError&);
    ApiError& operator=(ApiError&&) noexcept;
    ~ApiError();

    static ApiError network() { return Network{}; }
    static ApiError http(std::uint16_t status, std::optional<std::string> code) {
        return Http{status, std::move(code)};
    }
    static ApiError unexpected() { return Unexpected{}; }
    // An answer whose body does not read: one that ended inside its value did
    // not come whole, and the request failed as when no answer came; any
    // other is the unexpected kind.
    static ApiError unreadable(const json::ReadError& error) {
        return error.cut ? network() : unexpected();
    }
    static ApiError session_gone() { return SessionGone{}; }
    static ApiError core(kovra_ridez_core::Error e) { return Core{e}; }
    static ApiError message(std::string text) { return Message{std::move(text)}; }
    // The account server's error as the Ridez client reports it: a 401 that is
    // not about a typed password means the session is over.
    static ApiError from_account(accounts::AccountError error);

    const Kind& kind() const { return kind_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind_);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind_);
    }

    // A 403 whose code is "step_up_required".
    bool is_step_up() const;

    friend bool operator==(const ApiError&, const ApiError&) = default;

  private:
    Kind kind_;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

struct Reply {
    std::uint16_t status = 0;
    std::optional<std::uint32_t> retry_after_s;
    Bytes body;  // at most 8 MiB

    bool ok() const { return status >= 200 && status <= 299; }

    // The body read strictly as one record, whatever the status. A body that
    // ends inside its value did not come whole (an answer cut short): the
    // request failed, as when no answer came. Any other body that does not
    // read is the unexpected kind.
    template <class T>
    ApiResult<T> json() const {
        json::ReadResult<typename json::Late<T>::type> v = json::parse(json::Late<T>::pass(body));
        if (!v) return std::unexpected(ApiError::unreadable(v.error()));
        if constexpr (std::is_same_v<T, json::Value>) {
            return std::move(*v);
        } else {
            auto r = T::from_json(*v);
            if (!r) return std::unexpected(ApiError::unexpected());
            return std::move(*r);
        }
    }

    // The string members "error" and "scope" of an error answer.
    std::optional<std::string> api_error() const;
    std::optional<std::string> api_scope() const;

    ApiError into_error() &&;
};

}  // namespace ridez_desktop::api
