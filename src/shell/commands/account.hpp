// The commands of the sign-in screens: signing in and up, the start stage,
// trying again, this computer's name, and the first device's recovery words
// with their confirmation, and recovery by the words on a new computer.
// Each answers its result as JSON or a text already in the UI language.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/wiping.hpp"
#include "secret.hpp"
#include "shell/app.hpp"
#include "shell/phase.hpp"

namespace kovra_ridez::shell {
struct Shell;
}

namespace kovra_ridez::shell::commands {

using Answer = std::expected<nlohmann::ordered_json, std::string>;
using kovra_ridez_core::SecretBytes;

// The password is wiped when the command ends, whatever the outcome. A
// failure before the new sign-in is kept leaves the phase as it was.
Answer sign_in(const std::shared_ptr<AppHandle>& app, std::string_view username,
               SecretBytes password);
Answer register_account(const std::shared_ptr<AppHandle>& app, std::string_view username,
                        SecretBytes password);
// The first call of the process restores the stored sign-in while the phase
// is signed out; every call answers the held stage.
StageView stage(const std::shared_ptr<AppHandle>& app);
// Decides the stage again after a failure or a removal; otherwise answers
// the held stage.
StageView retry(const std::shared_ptr<AppHandle>& app);
std::string device_name(const Shell& shell);

// {"positions", "words"} of the first device's draft, in wiping storage.
std::expected<ridez_desktop::json::SecretJson, std::string> recovery_words(Shell& shell);
// Checks the three typed words, completes the first device and answers the
// new stage; a device list made meanwhile by another attempt or computer
// resolves the stage instead of failing.
Answer confirm_words(const std::shared_ptr<AppHandle>& app,
                     const std::vector<std::string>& answers);
// Stops the background work first, then enrols this computer with the words.
Answer recover(const std::shared_ptr<AppHandle>& app, SecretBytes words);

}  // namespace kovra_ridez::shell::commands
