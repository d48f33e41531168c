// The move from the other provider's cloud folder in the program: the
// account's mover opened at ready with its run loop, which tells the page
// each status as the event "icloud", and the page's commands: whether there
// is anything to move, the scan (progress as "icloud-scan"), the start with
// the chosen roots, pause, retry, status and forget.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::icloud {
class Mover;
}

namespace kovra_ridez::shell::icloud {

// Opens the account's mover, puts it into the `Shell` in place of an
// earlier one and starts its run loop as a kept task.
void start(const std::shared_ptr<AppHandle>& app,
           std::shared_ptr<ridez_desktop::session::RidezSession> session);

// The signed-in account's mover; "common.sign_in_first" without one.
std::expected<std::shared_ptr<ridez_desktop::icloud::Mover>, std::string> mover(Shell& shell);

using Answer = std::expected<nlohmann::ordered_json, std::string>;

// "icloud_available": the provider folder holds a root. No sign-in needed.
bool available();
// "icloud_scan": {"roots", "target"}, or null when a newer scan or a cancel
// stopped it; only a completed scan replaces the kept one.
Answer scan(const std::shared_ptr<AppHandle>& app);
// "icloud_scan_cancel": stops the running scan, if any. No sign-in needed.
void scan_cancel(Shell& shell);
// "icloud_start": the kept scan's roots among `ids`, in scan order, started
// as a move; "common.bad_item" when none is among them. Answers the status,
// also when a move under way left the plan as it was.
Answer start_move(const std::shared_ptr<AppHandle>& app, std::span<const std::string> ids);
// "icloud_pause", "icloud_retry" (none: every failed file), "icloud_status"
// and "icloud_forget": each answers the status.
Answer pause(const std::shared_ptr<AppHandle>& app, bool paused);
Answer retry(const std::shared_ptr<AppHandle>& app,
             const std::optional<std::vector<std::size_t>>& which);
Answer status(const std::shared_ptr<AppHandle>& app);
Answer forget(const std::shared_ptr<AppHandle>& app);

}  // namespace kovra_ridez::shell::icloud
