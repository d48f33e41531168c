// This computer waiting to be added to the account: its code, its QR image
// and the background wait for another device's approval.
#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

#include "shell/commands/account.hpp"

namespace ridez_desktop::pairing {
class NewDevice;
}

namespace kovra_ridez::shell::commands {

// Makes and announces a new request while the phase waits for pairing and
// starts its wait task; answers {"qr", "securityCode", "expiresMs",
// "qrImage"}. A failed announcement leaves the earlier request in place.
Answer start_pairing(const std::shared_ptr<AppHandle>& app);

// Stops every wait and drops the phase's request; never fails.
Answer cancel_pairing(Shell& shell);

// The wait task of one request: on approval, while the phase still waits for
// this account, this computer becomes ready ("stage"); a failed wait says
// "pairing-failed" under the same condition; a stopped one says nothing.
void wait_for_approval(const std::shared_ptr<AppHandle>& app,
                       const std::shared_ptr<ridez_desktop::pairing::NewDevice>& request,
                       const phase::Connection& connection, std::stop_token stop);

}  // namespace kovra_ridez::shell::commands
