// How far this computer's enrolment in a signed-in account got, and the
// completion of the account's first device: its keys in the keychain, the
// device chain started with this computer alone, the recovery copy on the
// server and the account's session.
#pragma once

#include <memory>
#include <stop_token>
#include <variant>

#include "setup/connection.hpp"
#include "setup/draft.hpp"
#include "setup/env.hpp"
#include "setup/error.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::setup {

struct RidezState {
    // The account has no device chain yet.
    struct FirstDevice {
        Context context;
    };
    // The chain has never listed this computer.
    struct NeedsPairing {
        Context context;
    };
    // The chain listed this computer once and does not any more; what the
    // computer kept for the account is gone already.
    struct Removed {
        Context context;
    };
    struct Ready {
        std::shared_ptr<session::RidezSession> session;
    };
    std::variant<FirstDevice, NeedsPairing, Removed, Ready> state;
};

// Asks the server whose sign-in this is, checks the device chain and the
// account key and, when this computer is listed and keyed, builds the
// session. A sign-in of another account or device is `AccountMismatch` and
// deletes nothing; a listed computer without its account key loses its device
// identity and gets `KeysReset`.
SetupResult<RidezState> resolve(const std::shared_ptr<Connection>& connection);

// Writes the draft's keys, starts the device chain with this computer, sends
// the recovery copy and builds the session. A genesis link refused with 409 is
// `ListElsewhere`. What the steps before a failure stored stays.
SetupResult<std::shared_ptr<session::RidezSession>> finish_first_device(
    const std::shared_ptr<Connection>& connection, const RecoveryDraft& draft);

// Sends the recovery copy waiting in the keychain; true once the server holds
// it (the item is then deleted). Never fails: anything else is false and the
// item stays for the next try.
bool send_recovery_wrap(const Connection& connection, const Context& context,
                        std::stop_token stop = {});

// Deletes a recovery copy this computer still holds for the account; for a
// computer that joined an existing account, whose copy can only be stale.
void forget_recovery_wrap(const Connection& connection, const Context& context);

}  // namespace ridez_desktop::setup
