// The account's favorites in the program: each change goes to the page as
// the event "favorites", and the favorites task runs until stopped.
#pragma once

#include <memory>

#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell::favorites {

// Installs the listener and spawns the favorites task, kept in the `Shell`.
void start(const std::shared_ptr<AppHandle>& app,
           std::shared_ptr<ridez_desktop::session::RidezSession> session);

}  // namespace kovra_ridez::shell::favorites
