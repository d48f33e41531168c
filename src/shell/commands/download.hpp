// The drive window's download command, and the folder picker that it shares
// with saving a version: the user chooses where files go, or they go straight
// into the downloads folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/commands/account.hpp"

namespace kovra_ridez::shell::commands {

// The native folder picker titled with "download.pick_title", opening in
// `start` when given; none when the user cancelled or no pickers are
// registered. Blocks the calling worker until the user answers.
std::optional<std::filesystem::path> pick_folder(AppHandle& app,
                                                 const std::optional<std::filesystem::path>& start);

// Hands the files among `ids` to a download job and answers how many; the
// folders among them are left out. Into the downloads folder when `ask` is
// false and there is one, else where the picker says; 0 and nothing started
// when the picker was cancelled. The first bad or unknown id refuses the
// whole list before anything starts.
Answer download(const std::shared_ptr<AppHandle>& app, const std::vector<std::string>& ids,
                bool ask);

}  // namespace kovra_ridez::shell::commands
