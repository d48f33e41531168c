// Enrolling this computer with the account's 24 recovery words: the words open
// the account key that the server keeps wrapped for recovery and give the
// recovery authority, which resets the device chain to this computer alone.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "setup/connection.hpp"
#include "setup/env.hpp"
#include "setup/error.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::recovery {

// The longest wait a refusal for too many attempts is shown with.
inline constexpr std::uint64_t max_wait_s = 86'400;
// Posts of the replacing link, 409s and lost answers included.
inline constexpr int reset_attempts = 3;

struct RecoveryError {
    enum class Kind : std::uint8_t {
        Setup,
        Invalid,
        NotThisAccount,
        TooMany,
        Unavailable,
        CopyRefused,
    };
    Kind kind = Kind::Setup;
    std::optional<setup::SetupError> setup;  // exactly with `Kind::Setup`
    std::optional<std::uint64_t> wait_s;     // only with `Kind::TooMany`, at most a day

    static RecoveryError of(Kind kind) { return RecoveryError{kind, std::nullopt, std::nullopt}; }
    static RecoveryError from(setup::SetupError e) {
        return RecoveryError{Kind::Setup, std::move(e), std::nullopt};
    }
    static RecoveryError api(api::ApiError e) { return from(setup::SetupError::api(std::move(e))); }

    friend bool operator==(const RecoveryError&, const RecoveryError&) = default;
};

template <class T>
using Result = std::expected<T, RecoveryError>;

std::string explain(const RecoveryError& error);

// Words that are not 24 valid recovery words are `Invalid` before any request.
// What is done before a failure stays done (the stored chain head, the
// account key in the keychain, an accepted link), so running it again with
// the same words goes on from there. A 401 that outlives the renewal of the
// assertion is the session's end, as everywhere else.
Result<std::shared_ptr<session::RidezSession>> recover(
    std::shared_ptr<setup::Connection> connection, setup::Context context, std::string_view words,
    std::stop_token stop = {});

}  // namespace ridez_desktop::recovery
