// The page's commands that make a sync pair and answer a held batch of
// deletions: the arguments read strictly, the work done by the pair list and
// the pair's engine, the runners of the registry told, and the folders view
// as the answer.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/folder/registry.hpp"
#include "syncfolder/guard.hpp"
#include "syncfolder/pairs.hpp"

namespace kovra_ridez::shell {
class AppHandle;
}

namespace kovra_ridez::shell::folder {

// "default" and "whole" exactly as written; any other text must be a drive
// folder id, else "sync.bad_folder".
std::expected<ridez_desktop::syncfolder::pairs::Target, std::string> read_target(
    std::string_view text);

// Makes a pair of the local folder (the suggested one with `use_suggested`,
// else the folder the user picked, else the suggested one) and the drive
// folder `target`, starts its runner and wakes every pair. The picked folder
// is forgotten once the pair is made; failing to do so never hides the new
// pair. Errors: the registry's lookups, "sync.bad_folder", "sync.not_chosen"
// and every refusal of the pair list, each leaving the pairs as they were.
std::expected<FoldersView, std::string> folder_sync_add(const std::shared_ptr<AppHandle>& app,
                                                        std::string_view target,
                                                        std::optional<bool> ask,
                                                        std::optional<bool> release_local,
                                                        std::optional<bool> use_suggested);

// "local" or "ridez", exactly; else "common.bad_choice".
std::expected<ridez_desktop::syncfolder::guard::Side, std::string> read_side(std::string_view text);
// "delete", "restore" or "later", exactly; else "common.bad_choice".
std::expected<ridez_desktop::syncfolder::guard::Answer, std::string> read_choice(
    std::string_view text);

// Answers the held batch `held` on `side` of the pair `id`, then wakes that
// pair whatever the outcome. "sync.held_changed" when that batch is no
// longer held; the refusals of the arguments come before the pair is looked
// up.
std::expected<FoldersView, std::string> folder_sync_decide(const std::shared_ptr<AppHandle>& app,
                                                           std::string_view id,
                                                           std::string_view side,
                                                           std::string_view held,
                                                           std::string_view choice);

}  // namespace kovra_ridez::shell::folder
