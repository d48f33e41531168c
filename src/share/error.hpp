// The one error of sharing, and its text for the page. Server refusals of the
// sharing endpoints get sharing words; everything else reads as any Ridez
// server failure does.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <variant>

#include "api/reply.hpp"

namespace ridez_desktop::share {

class ShareError {
  public:
    // The person has no account on the drive.
    struct NotOnRidez {
        friend bool operator==(const NotOnRidez&, const NotOnRidez&) = default;
    };
    // The typed text is not an account name.
    struct BadUsername {
        friend bool operator==(const BadUsername&, const BadUsername&) = default;
    };
    struct Yourself {
        friend bool operator==(const Yourself&, const Yourself&) = default;
    };
    // The person's key is marked changed in the contact book.
    struct KeyChanged {
        friend bool operator==(const KeyChanged&, const KeyChanged&) = default;
    };
    // The account's own top folders.
    struct NotShareable {
        friend bool operator==(const NotShareable&, const NotShareable&) = default;
    };
    struct AlreadyMember {
        friend bool operator==(const AlreadyMember&, const AlreadyMember&) = default;
    };
    // An invitation that did not verify; it is not opened.
    struct Broken {
        friend bool operator==(const Broken&, const Broken&) = default;
    };
    // The share or person is not known, or its tree may not be opened.
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    using Kind = std::variant<api::ApiError, NotOnRidez, BadUsername, Yourself, KeyChanged,
                              NotShareable, AlreadyMember, Broken, Unknown>;

    // Any variant converts to the error, and so does an `ApiError` or any of its kinds.
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, ShareError> &&
             std::is_constructible_v<Kind, T>)
        ShareError(T&& kind)
        : kind_(std::forward<T>(kind)) {}  // NOLINT: implicit by design

    // Out of line, as `ApiError`'s, so g++ -O3 sees no uninitialised members.
    ShareError(const ShareError&);
    ShareError(ShareError&&) noexcept;
    ShareError& operator=(const ShareError&);
    ShareError& operator=(ShareError&&) noexcept;
    ~ShareError();

    const Kind& kind() const { return kind_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind_);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind_);
    }
    // The server-call error inside, or none for the sharing cases.
    const api::ApiError* api() const { return std::get_if<api::ApiError>(&kind_); }

    friend bool operator==(const ShareError&, const ShareError&) = default;

  private:
    Kind kind_;
};

template <class T>
using ShareResult = std::expected<T, ShareError>;

// The text in the current language; never fails.
std::string explain(const ShareError& error);

}  // namespace ridez_desktop::share
