// The backup in the program: the account's engine opened at ready with the
// watch over its chosen folders, and the page's commands. Every command
// answers the whole backup view, so the page redraws its settings from one
// answer; the engine's own work reaches the page through its status only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/app.hpp"
#include "syncfolder/watch.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::backup {
class Backup;
}
namespace ridez_desktop::lanes {
class Clock;
}

namespace kovra_ridez::shell::backup {

using Engine = std::shared_ptr<ridez_desktop::backup::Backup>;
using Answer = std::expected<nlohmann::ordered_json, std::string>;

// Opens the account's engine over this computer's photo library, puts it into
// the `Shell` in place of an earlier one and starts the folder watch as a
// kept task.
void start(const std::shared_ptr<AppHandle>& app,
           std::shared_ptr<ridez_desktop::session::RidezSession> session);

// The signed-in account's engine; "common.sign_in_first" without one.
std::expected<Engine, std::string> engine(Shell& shell);

// {"id", "shown"}: the path as text (bytes that are not UTF-8 replaced) and
// as the user sees it ("~" for the home folder itself).
nlohmann::ordered_json folder_view(const std::filesystem::path& path,
                                   const std::optional<std::filesystem::path>& home);
// The whole `BackupView`, built afresh.
nlohmann::ordered_json view(const AppHandle& app, ridez_desktop::backup::Backup& engine);

// `a` is `b` or lies inside it, comparing whole path components.
bool within(const std::filesystem::path& a, const std::filesystem::path& b);
// The folder list after adding `path`: unchanged when a chosen folder holds
// it; else the chosen folders inside it leave and it comes last.
void add_folder(std::vector<std::filesystem::path>& folders, const std::filesystem::path& path);
// The first of `suggested` whose text is `id` exactly.
std::optional<std::filesystem::path> suggested_by_id(
    const std::vector<std::filesystem::path>& suggested, std::string_view id);

// The commands. "common.unknown_action" for a key outside the eight
// switches, unchanged; a failed settings write answers the system's text and
// changes nothing.
Answer backup_view(const std::shared_ptr<AppHandle>& app);
Answer backup_set(const std::shared_ptr<AppHandle>& app, std::string_view key, bool on);
// None: every item that failed for good.
Answer backup_retry(const std::shared_ptr<AppHandle>& app,
                    const std::optional<std::vector<std::string>>& keys);
// An id that names no chosen folder changes nothing and is no error.
Answer backup_folder_remove(const std::shared_ptr<AppHandle>& app, std::string_view id);
// With `id`, a suggested folder ("common.bad_item" when none has it); without,
// the folder picker, whose cancel answers the view unchanged. Blocks on the
// picker: never on the window's thread.
Answer backup_folder_add(const std::shared_ptr<AppHandle>& app,
                         const std::optional<std::string>& id);

// ---- the folder watch ----

namespace watch_wait {
// The folder list is read again after this long without a change...
inline constexpr std::uint64_t list_ms = 60'000;
// ...and a burst of changes ends after this long without another.
inline constexpr std::uint64_t quiet_ms = 5'000;
}  // namespace watch_wait

using Watchers = std::vector<ridez_desktop::syncfolder::watch::Watcher>;
using BuildWatchers = std::function<Watchers(const std::vector<std::filesystem::path>&,
                                             const ridez_desktop::syncfolder::watch::WakeSender&)>;

// One recursive watcher per folder that can be watched, in order, waking
// through `sender` for every change but those of names the sync folders
// ignore; a folder that cannot be watched is left out.
Watchers watchers(const std::vector<std::filesystem::path>& folders,
                  const ridez_desktop::syncfolder::watch::WakeSender& sender);

// Watches the chosen folders until a stop: after a burst of changes, one
// rescan once `quiet_ms` passed without another. The watchers are built anew
// only when the folder list changed, read every `list_ms`, after each rescan
// it asked for and at once when a change of the settings changed it.
void watch(const Engine& engine, ridez_desktop::lanes::Clock& clock, const BuildWatchers& build,
           std::stop_token stop);
// The same on the session's clock with `watchers`.
void watch(const Engine& engine, std::stop_token stop);

}  // namespace kovra_ridez::shell::backup
