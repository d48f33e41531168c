// The account's notice sender: sends the batches that are due, then sleeps
// until the next one falls due or an item joins a batch, until stopped.
#pragma once

#include <memory>
#include <stop_token>

#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell::notices {

// Runs until `stop` is requested; every wait and request takes it.
void sender(std::shared_ptr<ridez_desktop::session::RidezSession> session, std::stop_token stop);

// Spawns `sender` and keeps it in the `Shell`.
void start_sender(const std::shared_ptr<AppHandle>& app,
                  std::shared_ptr<ridez_desktop::session::RidezSession> session);

}  // namespace kovra_ridez::shell::notices
