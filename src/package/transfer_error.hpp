// The one error of every transfer, uploads and downloads alike, and the one
// place that turns it into the user's text. A failure whose text is already
// a sentence travels as `Message`, made in the language of that moment; every
// other kind is worded only when it is shown.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/reply.hpp"

namespace ridez_desktop::package {
class PackError;
}

namespace ridez_desktop::upload {

class TransferError {
  public:
    // A Ridez server call failed, was refused or answered unexpectedly; also
    // no random ids or keys (the core-error kind of `ApiError`).
    struct Api {
        api::ApiError error;
        friend bool operator==(const Api&, const Api&) = default;
    };
    // No usable file name.
    struct BadName {
        friend bool operator==(const BadName&, const BadName&) = default;
    };
    // The file changed while it was read or sent.
    struct Changed {
        friend bool operator==(const Changed&, const Changed&) = default;
    };
    // Larger than an upload plan can hold.
    struct TooLarge {
        friend bool operator==(const TooLarge&, const TooLarge&) = default;
    };
    // A finished text, shown unchanged.
    struct Message {
        std::string text;
        friend bool operator==(const Message&, const Message&) = default;
    };
    // A downloaded file is not what its uploader signed; it was not saved.
    struct Integrity {
        friend bool operator==(const Integrity&, const Integrity&) = default;
    };

    using Kind = std::variant<Api, BadName, Changed, TooLarge, Message, Integrity>;

    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, TransferError> &&
             std::is_constructible_v<Kind, T>) TransferError(T&& kind)
        : kind_(std::forward<T>(kind)) {}  // NOLINT: implicit by design
    // An `ApiError` becomes `Api` unchanged.
    TransferError(api::ApiError error)  // NOLINT
        : kind_(std::in_place_type<Api>, std::move(error)) {}

    static TransferError bad_name() { return BadName{}; }
    static TransferError changed() { return Changed{}; }
    static TransferError too_large() { return TooLarge{}; }
    static TransferError integrity() { return Integrity{}; }
    static TransferError message(std::string text) { return Message{std::move(text)}; }
    // `Api` with the core-error kind: no random bytes, a key that did not unwrap.
    static TransferError core(kovra_ridez_core::Error e) { return api::ApiError::core(e); }
    // `Message` with the text of `key` in the current language.
    static TransferError text(std::string_view key);
    // `Message` with "upload.read", `{error}` filled with the system's text.
    static TransferError read(const std::string& system_error);
    static TransferError read(const std::error_code& error);
    // A packing error: its I/O error as "upload.read", changed as `Changed`.
    static TransferError from(const package::PackError& error);

    const Kind& kind() const { return kind_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind_);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind_);
    }
    // The carried server error, for `Api`.
    const api::ApiError* api() const {
        const auto* a = as<Api>();
        return a ? &a->error : nullptr;
    }

    friend bool operator==(const TransferError&, const TransferError&) = default;

  private:
    Kind kind_;
};

template <class T>
using TransferResult = std::expected<T, TransferError>;

// The user's text: the server error's own text for `Api`, the carried text
// for `Message`, else the kind's text in the current language. Never fails.
std::string explain(const TransferError& error);

// The server was out of reach: no connection, or an answer of 500 to 599.
bool out_of_reach(const TransferError& error);

}  // namespace ridez_desktop::upload
