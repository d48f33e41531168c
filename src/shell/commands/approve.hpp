// A computer on the account's list approving another one by its code: the
// check, the confirmation with its stages, and cancelling.
#pragma once

#include <memory>
#include <string_view>

#include "shell/commands/account.hpp"

namespace kovra_ridez::shell::commands {

// Reads and verifies the new device's request named by the pasted code and
// keeps it for the confirmation; answers {"name", "kind", "securityCode",
// "leftMs"}. A failure leaves the pending approval as it was.
Answer approve_check(Shell& shell, std::string_view code);

// Takes the pending approval and approves it ("approve-stage": "send",
// "wait", "add"). Only while the phase is ready with the session that
// checked it; otherwise it answers as when nothing is pending.
Answer approve_confirm(const std::shared_ptr<AppHandle>& app);

// Drops the pending approval; never fails.
Answer approve_cancel(Shell& shell);

}  // namespace kovra_ridez::shell::commands
