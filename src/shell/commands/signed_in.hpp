// The commands of a signed-in user around the account: signing out, the
// step-up password that a deletion for good needs, and the account screen's
// figures.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "shell/commands/account.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell::commands {

// The ready account's session; the sign-in text in every other phase.
std::expected<std::shared_ptr<ridez_desktop::session::RidezSession>, std::string> session(
    Shell& shell);
// The same through the app handle; the sign-in text also before set-up.
std::expected<std::shared_ptr<ridez_desktop::session::RidezSession>, std::string> session(
    const std::shared_ptr<AppHandle>& app);

// Stops the background work, then ends the sign-in at the account server and
// forgets what this computer kept for the account. Always ends signed out.
StageView sign_out(Shell& shell);

// Proves the password again and keeps the step-up token for purges; a failure
// keeps the token held before. The password is wiped whatever the outcome.
Answer step_up(Shell& shell, SecretBytes password);

// The account screen's figures; a quota that cannot be read leaves the
// storage figures null.
Answer summary(Shell& shell);

}  // namespace kovra_ridez::shell::commands
