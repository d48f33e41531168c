// The drive window's upload commands and its pull of the change feed. The
// upload commands check their input, start the own upload job and answer at
// once with the number of paths handed to it; the job reports the rest in
// the transfers panel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/commands/account.hpp"

namespace kovra_ridez::shell::commands {

// The native picker of several files; the chosen local paths go into
// `folder` (the drive root without one). 0 when the user cancelled or chose
// nothing local. Refused: no signed-in account, a bad folder id, no picker.
Answer pick_upload(const std::shared_ptr<AppHandle>& app, const std::optional<std::string>& folder);

// The paths of one drop, taken out of the `Shell` by its token, go into
// `folder`. A token unknown or used before gives 0 (the job still starts).
Answer upload_dropped(const std::shared_ptr<AppHandle>& app, std::uint64_t token,
                      const std::optional<std::string>& folder);

// Pulls the change feed until caught up; true when the index changed. The
// `api::explain` text of a failure.
Answer sync_now(const std::shared_ptr<AppHandle>& app);

}  // namespace kovra_ridez::shell::commands
