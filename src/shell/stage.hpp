// Deciding the stage of a signed-in account and starting the account's
// background work once it is ready.
#pragma once

#include <memory>

#include "shell/app.hpp"
#include "shell/phase.hpp"

namespace kovra_ridez::shell {

// The phase that the servers' state calls for. Never fails: a lost sign-in
// deletes "app-session" and gives `SignedOut`, any other failure `Failed`
// with its text. Called with the phase lock held; does not take it.
Phase resolve(const std::shared_ptr<AppHandle>& app, phase::Connection connection);

// Stops what an earlier phase left running, starts the account's background
// work and gives the `Ready` phase. Waits for none of what it starts.
Phase ready(const std::shared_ptr<AppHandle>& app, phase::Connection connection,
            std::shared_ptr<ridez_desktop::session::RidezSession> session);

}  // namespace kovra_ridez::shell
