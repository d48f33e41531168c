// The one error of the family and its spaces, and its text for the page.
// Family refusals of the server keep their status and code inside `Api`, so
// `explain` still gives them family words; whatever is not the family's own
// is explained as a sharing error, and from there as any server failure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "api/reply.hpp"
#include "share/error.hpp"

namespace ridez_desktop::family {

class FamilyError {
  public:
    // No verified state of the family or space: its chain did not verify, or
    // no check has succeeded yet.
    struct Unverified {
        friend bool operator==(const Unverified&, const Unverified&) = default;
    };
    // In no family, or the space word names no space.
    struct NoFamily {
        friend bool operator==(const NoFamily&, const NoFamily&) = default;
    };
    // The person's key differs from the one pinned in the contact book.
    struct KeyChanged {
        friend bool operator==(const KeyChanged&, const KeyChanged&) = default;
    };
    struct NotOnRidez {
        friend bool operator==(const NotOnRidez&, const NotOnRidez&) = default;
    };
    struct BadUsername {
        friend bool operator==(const BadUsername&, const BadUsername&) = default;
    };
    struct Yourself {
        friend bool operator==(const Yourself&, const Yourself&) = default;
    };
    struct AlreadyMember {
        friend bool operator==(const AlreadyMember&, const AlreadyMember&) = default;
    };
    // What was chosen does not fit in the account's own storage.
    struct NoRoom {
        friend bool operator==(const NoRoom&, const NoRoom&) = default;
    };
    // Not yet allowed to move to another family; `after_ms` is the earliest time.
    struct FamilySwitch {
        std::optional<std::uint64_t> after_ms;
        friend bool operator==(const FamilySwitch&, const FamilySwitch&) = default;
    };
    // The account's own plan still renews; `provider` names the store.
    struct OwnSubscription {
        std::optional<std::string> provider;
        friend bool operator==(const OwnSubscription&, const OwnSubscription&) = default;
    };
    // A chosen space asked for without a name.
    struct SpaceName {
        friend bool operator==(const SpaceName&, const SpaceName&) = default;
    };
    // A chosen space asked for without anyone of the family.
    struct NoneChosen {
        friend bool operator==(const NoneChosen&, const NoneChosen&) = default;
    };
    // A person chosen for a space left the family; `name` when known.
    struct NotInFamily {
        std::optional<std::string> name;
        friend bool operator==(const NotInFamily&, const NotInFamily&) = default;
    };

    using Kind = std::variant<api::ApiError, Unverified, NoFamily, KeyChanged, NotOnRidez,
                              BadUsername, Yourself, AlreadyMember, NoRoom, FamilySwitch,
                              OwnSubscription, SpaceName, NoneChosen, NotInFamily>;

    // Any variant converts to the error, and so does an `ApiError` or any of its kinds.
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, FamilyError> &&
             !std::is_same_v<std::remove_cvref_t<T>, share::ShareError> &&
             std::is_constructible_v<Kind, T>) FamilyError(T&& kind)
        : kind_(std::forward<T>(kind)) {}  // NOLINT: implicit by design
    // A sharing error, case by case: a broken invitation is unverified, an
    // unknown or unshareable item is no family.
    FamilyError(const share::ShareError& error);  // NOLINT: implicit by design

    // Out of line, as `ApiError`'s, so g++ -O3 sees no uninitialised members.
    FamilyError(const FamilyError&);
    FamilyError(FamilyError&&) noexcept;
    FamilyError& operator=(const FamilyError&);
    FamilyError& operator=(FamilyError&&) noexcept;
    ~FamilyError();

    const Kind& kind() const { return kind_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind_);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind_);
    }
    // The server-call error inside, or none for the family's own cases.
    const api::ApiError* api() const { return std::get_if<api::ApiError>(&kind_); }

    friend bool operator==(const FamilyError&, const FamilyError&) = default;

  private:
    Kind kind_;
};

template <class T>
using FamilyResult = std::expected<T, FamilyError>;

// The error of a refused family request (any status but 2xx). A 401 is the
// end of the session; a 409 "own_subscription" or "family_switch" is its own
// case; every other refusal keeps its status and code. A body that is not
// JSON, or members that are missing or not texts, count as absent.
FamilyError refusal(const api::Reply& reply);

// The text in the current language; never fails.
std::string explain(const FamilyError& error);

}  // namespace ridez_desktop::family
