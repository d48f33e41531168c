// The page's commands for the sync-folder screen: the view of all pairs, the
// folder picker and the drive folders for a new pair, a pair's ask and pause
// settings, and the actions that leave the settings alone: showing a pair's
// folder, syncing now and answering conflicts. Each answers once, with a
// record or a translated text; those that change a pair wake its loop.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/app.hpp"

namespace kovra_ridez::shell {

struct Shell;

namespace folder {

using Answer = std::expected<nlohmann::ordered_json, std::string>;

// The folder picked for the next new pair; the text of a broken slot.
std::expected<std::optional<std::filesystem::path>, std::string> picked(Shell& shell);
// Replaces (or with none forgets) the picked folder.
std::expected<void, std::string> set_picked(Shell& shell,
                                            std::optional<std::filesystem::path> folder);

// The view of all pairs; with `reset_choice` the picked folder is forgotten
// first.
Answer folder_sync(const std::shared_ptr<AppHandle>& app, bool reset_choice);
// The folder picker, opening in the home folder. Null when nothing local was
// picked; a folder the local rules refuse answers their text. Either way the
// earlier pick stays; an accepted one replaces it and answers `Chosen`.
Answer folder_sync_choose(const std::shared_ptr<AppHandle>& app);
// The drive folders a new pair may use, {"id", "path"} in walk order.
Answer folder_sync_folders(const std::shared_ptr<AppHandle>& app);
// Both wait for a pass under way, store the setting, wake the pair and
// answer the view.
Answer folder_sync_ask(const std::shared_ptr<AppHandle>& app, std::string_view id, bool ask);
Answer folder_sync_pause(const std::shared_ptr<AppHandle>& app, std::string_view id, bool paused);
// Shows the pair's local folder; null, or "sync.open_failed" when the file
// manager did not show it.
Answer folder_sync_open(const std::shared_ptr<AppHandle>& app, std::string_view id);
// Wakes every pair; null.
Answer folder_sync_now(const std::shared_ptr<AppHandle>& app);
// Answers one open conflict, or all with none; "here", "ridez" or "both",
// anything else "common.bad_choice" before the pair is looked up. The pair is
// woken whatever the outcome once it was found.
Answer folder_sync_resolve(const std::shared_ptr<AppHandle>& app, std::string_view id,
                           const std::optional<std::string>& conflict, std::string_view answer);

}  // namespace folder
}  // namespace kovra_ridez::shell
