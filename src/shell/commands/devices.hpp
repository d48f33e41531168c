// The device list screen's commands: the account's devices from the freshly
// verified chain, this computer first, and the removal of another device.
// Either turns this computer to "removed" once the verified list no longer
// holds it.
#pragma once

#include <memory>
#include <string_view>

#include "roster/roster.hpp"
#include "shell/commands/account.hpp"

namespace kovra_ridez::shell::commands {

// The error's text; for `NotOnList` the account is forgotten and the stage
// becomes "removed" first (the page gets "stage" before the answer).
std::string off_the_list(const std::shared_ptr<AppHandle>& app,
                         const std::shared_ptr<ridez_desktop::session::RidezSession>& session,
                         const ridez_desktop::roster::RosterError& error);

// The array of {"id", "kind", "name", "thisDevice"}.
Answer devices(const std::shared_ptr<AppHandle>& app);

// "removed", or "already" when the device was no longer on the list. A bad id
// or this computer's own is answered without a request.
Answer device_remove(const std::shared_ptr<AppHandle>& app, std::string_view id);

}  // namespace kovra_ridez::shell::commands
