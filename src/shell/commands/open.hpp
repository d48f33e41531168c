// The drive window's commands that hand a file to the desktop: opening a
// drive file in its default application, showing a downloaded file in the
// file manager, and the desktop's icon of a file type.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "icons/icons.hpp"
#include "shell/app.hpp"
#include "shell/commands/account.hpp"

namespace kovra_ridez::shell::commands {

// "opening" once the open job started; "no_app" with nothing started for a
// kind that runs code or one no application takes.
Answer open_item(const std::shared_ptr<AppHandle>& app, std::string_view id);

// Null once the file manager showed the file. Only files the download and
// open jobs placed are shown: any other path is "download.cannot_show" and
// starts nothing.
Answer reveal(const std::shared_ptr<AppHandle>& app, std::string_view path);

// The icon request of the page's arguments (the extension lower-cased, a
// folder's ignored); "common.bad_item" for a size, scale or extension out of
// bounds.
std::expected<ridez_desktop::icons::Request, std::string> icon_request(
    const std::optional<std::string>& ext, bool folder, std::uint32_t size, std::uint32_t scale);

// The icon as a PNG data URL, or null when the desktop has none. Needs no
// sign-in.
Answer file_icon(const std::optional<std::string>& ext, bool folder, std::uint32_t size,
                 std::uint32_t scale);

}  // namespace kovra_ridez::shell::commands
