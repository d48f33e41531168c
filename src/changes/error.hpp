// The failure and the outcome of one tree change of the account's drive.
// Changes made by the page may be held in the index while the server cannot
// be reached, so an outcome is "sent", "held" or "given up", and a failure is
// either the server call's error or a local refusal made before sending.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "bytes.hpp"

#include "api/reply.hpp"

namespace ridez_desktop::changes {

class ChangeError {
  public:
    enum class Refusal { BadName, NameTaken, Cycle, Root, NotFound };

    ChangeError(api::ApiError error) : kind_(std::move(error)) {}  // NOLINT: implicit by design
    ChangeError(Refusal refusal) : kind_(refusal) {}               // NOLINT: implicit by design

    static ChangeError bad_name() { return Refusal::BadName; }
    static ChangeError name_taken() { return Refusal::NameTaken; }
    static ChangeError cycle() { return Refusal::Cycle; }
    static ChangeError root() { return Refusal::Root; }
    static ChangeError not_found() { return Refusal::NotFound; }

    // Null when the error is a local refusal.
    const api::ApiError* api() const { return std::get_if<api::ApiError>(&kind_); }
    // Null when the error is the server call's.
    const Refusal* refusal() const { return std::get_if<Refusal>(&kind_); }

    friend bool operator==(const ChangeError&, const ChangeError&) = default;

  private:
    std::variant<api::ApiError, Refusal> kind_;
};

template <class T>
using ChangeResult = std::expected<T, ChangeError>;

// How one submitted change ended.
struct Submitted {
    enum class Kind { Done, Queued, Dropped };
    Kind kind = Kind::Done;
    std::string reason;  // for Dropped: the refusal's code, as the server sent it

    static Submitted done() { return {Kind::Done, {}}; }
    static Submitted queued() { return {Kind::Queued, {}}; }
    static Submitted dropped(std::string reason) { return {Kind::Dropped, std::move(reason)}; }

    friend bool operator==(const Submitted&, const Submitted&) = default;
};

// One item of a move of several items.
struct Moved {
    kovra_ridez_core::Id id{};
    std::string name;                    // as it was to be once its held changes are through
    std::optional<std::string> renamed;  // the fitted name it was renamed to first
    Submitted outcome;                   // Done for an item that needed no move

    friend bool operator==(const Moved&, const Moved&) = default;
};

// The user's text in the current language. A network failure can only reach
// the page from the calls that refuse to run while changes wait (deleting
// for good), hence its text.
std::string explain(const ChangeError& error);

}  // namespace ridez_desktop::changes
