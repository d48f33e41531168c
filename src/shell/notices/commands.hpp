// The page's commands about notification settings: the settings view, the
// push switches, muted shares, and the question whether to show desktop
// notifications. The server holds the reference copy of the switches and
// mutes; the notice service keeps a mirror of it for the view offline.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bytes.hpp"
#include "notify/settings.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell::notices {

using Session = ridez_desktop::session::RidezSession;
using ridez_desktop::notify::settings::NotifyView;

// The ready account's session; the text of "common.sign_in_first" otherwise.
std::expected<std::shared_ptr<Session>, std::string> session(const std::shared_ptr<AppHandle>& app);

// The settings view. Fetches the server's settings when `refresh` is set or
// none are held; a failed fetch shows the held copy (or the defaults) with
// "offline" set. Never fails.
NotifyView view(Session& session, bool refresh);

// The display name and kind text ("album", "folder", "file") of a muted
// share: a family space the notify directory knows, else a held share.
std::optional<std::pair<std::string, std::string>> named(Session& session,
                                                        const kovra_ridez_core::Id& share);

// The commands' answers: a `NotifyView` or the user's text.
std::expected<NotifyView, std::string> notify_view(const std::shared_ptr<AppHandle>& app,
                                                   bool refresh);
std::expected<NotifyView, std::string> notify_kinds(const std::shared_ptr<AppHandle>& app,
                                                    std::string_view kind, bool on);
std::expected<NotifyView, std::string> notify_mute(const std::shared_ptr<AppHandle>& app,
                                                   std::string_view share, bool muted);
std::expected<bool, std::string> notify_should_ask(const std::shared_ptr<AppHandle>& app);
std::expected<NotifyView, std::string> notify_answer(const std::shared_ptr<AppHandle>& app,
                                                     bool on);

}  // namespace kovra_ridez::shell::notices
