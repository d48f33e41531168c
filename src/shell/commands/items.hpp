// The page's commands for the items of the user's own drive: listing a folder
// and the trash, moving, trashing, restoring, deleting, renaming, new
// folders and emptying the trash. Each answers once: JSON or the user's text.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/commands/account.hpp"
#include "view/view.hpp"

namespace kovra_ridez::shell::commands {

// The folder's view with its held changes laid over it; the drive root
// without an id. Given as the view: a large folder's answer is written once,
// straight into the form the page gets.
std::expected<ridez_desktop::view::FolderView, std::string> folder(
    const std::shared_ptr<AppHandle>& app, const std::optional<std::string>& id);

// The trash, the held trash changes first.
Answer trash_list(const std::shared_ptr<AppHandle>& app);

// Moves the items into `target` (the drive root without one) and answers the
// change report. Once the batch began, an error still answers the report:
// the failing and untried items are listed as dropped with the error's text.
Answer move_items(const std::shared_ptr<AppHandle>& app, const std::vector<std::string>& ids,
                  const std::optional<std::string>& target);

// "trash", "restore" or "delete" for each item in order; the first error
// ends the list.
Answer change(const std::shared_ptr<AppHandle>& app, std::string_view action,
              const std::vector<std::string>& ids);

Answer rename(const std::shared_ptr<AppHandle>& app, std::string_view id, std::string_view name);

// A new folder in `parent` (the drive root without one), numbered when its
// name is taken.
Answer create_folder(const std::shared_ptr<AppHandle>& app,
                     const std::optional<std::string>& parent, std::string_view name);

// Deletes the listed trashed items for good and answers how many went; needs
// the step-up token ("step_up_required" without one).
Answer empty_trash(const std::shared_ptr<AppHandle>& app, const std::vector<std::string>& ids);

}  // namespace kovra_ridez::shell::commands
