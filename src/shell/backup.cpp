/*
 * Runs the account's photo backup within the program and answers the page's backup commands.
 * `start` opens an engine, stores it in the `Shell` under `backup_m` and hands the shell two
 * tasks, one running the engine and one watching its folders. A command fetches the engine,
 * changes its settings where needed and answers with a view read afresh. The watch follows the
 * engine's folder list, gathers bursts of file changes and then asks for one rescan. Shell, tasks
 * and commands share the engine by `shared_ptr`, so a replaced one lives until its last user lets
 * go.
 */
#include "shell/backup.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "backup/engine.hpp"
#include "backup/library.hpp"
#include "backup/walk.hpp"
#include "i18n/i18n.hpp"
#include "photometa/text.hpp"
#include "session/session.hpp"
#include "shell/dialogs.hpp"
#include "shell/folder/registry.hpp"
#include "shell/shell.hpp"
#include "syncfolder/names.hpp"
#include "syncfolder/settings.hpp"
#include "syncfolder/watch_wake.hpp"

namespace kovra_ridez::shell::backup {

namespace rd = ridez_desktop;
namespace fs = std::filesystem;
namespace sw = ridez_desktop::syncfolder::watch;
using rd::backup::Backup;
using rd::backup::Settings;

namespace {

// Returns the bare `unexpected`, which converts to each `expected` here with a string error,
// whatever its value type.
std::unexpected<std::string> backup_refused(std::string_view key) {
    return std::unexpected(std::string(rd::i18n::t(key)));
}

// Reads the native path as bytes, so it counts on one-byte path characters. The text serves as an
// id that is compared with other texts made here and is never turned back into a path.
std::string backup_path_text(const fs::path& path) {
    const auto& native = path.native();
    return rd::photometa::text::utf8_lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()));
}

// The path's names, without the empty one a trailing separator leaves.
std::vector<fs::path> backup_components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path)
        if (!part.empty()) out.push_back(part);
    return out;
}

// Compares names only and does not touch the disk: "/p/a/" equals "/p/a", but a link and its
// target differ.
bool backup_same(const fs::path& a, const fs::path& b) {
    return backup_components(a) == backup_components(b);
}

// Order counts: the same folders in another order are a different list, and the watch then builds
// its watchers anew.
bool backup_same_lists(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
    return std::ranges::equal(a, b, backup_same);
}

// The switches that "backup_set" names, with their settings.
struct Switch {
    std::string_view key;
    bool Settings::*setting;
};
// The size must match the entries. A ninth entry would not compile at size 8, but a size too large
// would leave an entry with an empty key and a null member pointer.
constexpr std::array<Switch, 8> switches{{
    {"videos", &Settings::videos},
    {"paused", &Settings::paused},
    {"subfolderAlbums", &Settings::subfolder_albums},
    {"library", &Settings::library},
    {"libraryAlbums", &Settings::library_albums},
    {"libraryHidden", &Settings::library_hidden},
    {"libraryShared", &Settings::library_shared},
    {"libraryFavorites", &Settings::library_favorites},
}};

// A missing handle, a missing shell and a missing engine all give the same sign-in text, so
// commands may use `app` freely once this has succeeded.
std::expected<Engine, std::string> engine_of(const std::shared_ptr<AppHandle>& app) {
    const auto shell = app ? app->shell() : nullptr;
    if (!shell) return backup_refused("common.sign_in_first");
    return engine(*shell);
}

Answer view_or_error(const std::shared_ptr<AppHandle>& app, const Engine& e,
                     const std::expected<Settings, std::string>& changed) {
    if (!changed) return std::unexpected(changed.error());
    return view(*app, *e);
}

}  // namespace

void start(const std::shared_ptr<AppHandle>& app,
           std::shared_ptr<rd::session::RidezSession> session) {
    const auto shell = app->shell();
    if (!shell) return;
    auto opened = Backup::open(std::move(session), rd::backup::library::system());
    {
        // Declared before the lock so that it is destroyed after it: if this was the last
        // reference, the old engine is torn down with `backup_m` already released.
        Engine earlier;
        std::lock_guard g(shell->backup_m);
        earlier = std::exchange(shell->backup, opened);
    }
    // Weak: the shell holds this task, and the task its callback.
    Backup::OnStatus emit_status = [weak = std::weak_ptr<AppHandle>(app)](rd::backup::Status status) {
        if (auto app = weak.lock())
            (void)app->emit("backup", nlohmann::ordered_json::parse(rd::backup::to_json(status)));
    };
    shell->keep([e = opened, emit_status = std::move(emit_status)](
                    std::stop_token stop) { Backup::run(e, emit_status, stop); },
                Shell::Kind::engine);
    // This is the last use of `opened`, so it may be moved; the task above had to copy it.
    shell->keep([e = std::move(opened)](std::stop_token stop) { watch(e, stop); },
                Shell::Kind::engine);
}

// The pointer is copied under the lock, so the caller's engine stays alive even if `start` puts
// another in its place meanwhile.
std::expected<Engine, std::string> engine(Shell& shell) {
    std::lock_guard g(shell.backup_m);
    if (!shell.backup) return backup_refused("common.sign_in_first");
    return shell.backup;
}

nlohmann::ordered_json folder_view(const fs::path& path, const std::optional<fs::path>& home) {
    return nlohmann::ordered_json{{"id", backup_path_text(path)},
                                  {"shown", rd::syncfolder::settings::shown(path, home)}};
}

nlohmann::ordered_json view(const AppHandle& app, Backup& engine) {
    // One copy serves the whole view, so the folders and switches shown belong together even if
    // another command changes them meanwhile.
    const Settings settings = engine.settings();
    const auto home = folder::home(app);
    auto suggested = nlohmann::ordered_json::array();
    // Only a folder that is itself chosen is left out. One lying inside a chosen folder is still
    // suggested, and adding it leaves the list as it is.
    for (const auto& path : rd::backup::walk::suggested())
        if (std::ranges::none_of(settings.folders,
                                 [&](const fs::path& chosen) { return backup_same(chosen, path); }))
            suggested.push_back(folder_view(path, home));
    // Null when there is no photo library; "libraryAvailable" is then false and "libraryAccess"
    // null.
    const auto library = rd::backup::library::system();
    auto folders = nlohmann::ordered_json::array();
    for (const auto& path : settings.folders) folders.push_back(folder_view(path, home));

    nlohmann::ordered_json out;
    out["folders"] = std::move(folders);
    out["suggested"] = std::move(suggested);
    out["videos"] = settings.videos;
    out["paused"] = settings.paused;
    out["subfolderAlbums"] = settings.subfolder_albums;
    out["libraryAvailable"] = library != nullptr;
    out["library"] = settings.library;
    out["libraryAlbums"] = settings.library_albums;
    out["libraryHidden"] = settings.library_hidden;
    out["libraryShared"] = settings.library_shared;
    out["libraryFavorites"] = settings.library_favorites;
    out["libraryAccess"] = library ? nlohmann::ordered_json(std::string(
                                         rd::backup::library::access_text(library->access())))
                                   : nlohmann::ordered_json(nullptr);
    out["status"] = nlohmann::ordered_json::parse(rd::backup::to_json(engine.status()));
    return out;
}

// The size test must come first, as `std::equal` reads as many names from `inner` as `outer` has.
// Whole names are compared, so "/a/bc" is not within "/a/b" although its text begins that way.
bool within(const fs::path& a, const fs::path& b) {
    const auto inner = backup_components(a);
    const auto outer = backup_components(b);
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// With /p/a, /q and /p/b chosen, adding /p leaves /q, /p, while adding /q/x changes nothing. The
// early return also covers a folder already chosen, which would otherwise be erased and moved to
// the end. The result never gains a folder nested in another.
void add_folder(std::vector<fs::path>& folders, const fs::path& path) {
    if (std::ranges::any_of(folders, [&](const fs::path& chosen) { return within(path, chosen); }))
        return;
    std::erase_if(folders, [&](const fs::path& chosen) { return within(chosen, path); });
    folders.push_back(path);
}

std::optional<fs::path> suggested_by_id(const std::vector<fs::path>& suggested,
                                        std::string_view id) {
    for (const auto& path : suggested)
        if (backup_path_text(path) == id) return path;
    return std::nullopt;
}

Answer backup_view(const std::shared_ptr<AppHandle>& app) {
    auto e = engine_of(app);
    if (!e) return std::unexpected(std::move(e.error()));
    return view(*app, **e);
}

Answer backup_set(const std::shared_ptr<AppHandle>& app, std::string_view key, bool on) {
    auto e = engine_of(app);
    if (!e) return std::unexpected(std::move(e.error()));
    const auto it = std::ranges::find(switches, key, &Switch::key);
    if (it == switches.end()) return backup_refused("common.unknown_action");
    // The same value goes through the whole change all the same.
    const auto setting = it->setting;
    return view_or_error(app, *e, (*e)->change([&](Settings& s) { s.*setting = on; }));
}

// What the engine's retry returns is ignored; the page gets the current view either way.
Answer backup_retry(const std::shared_ptr<AppHandle>& app,
                    const std::optional<std::vector<std::string>>& keys) {
    auto e = engine_of(app);
    if (!e) return std::unexpected(std::move(e.error()));
    (void)(*e)->retry(keys);
    return view(*app, **e);
}

Answer backup_folder_remove(const std::shared_ptr<AppHandle>& app, std::string_view id) {
    auto e = engine_of(app);
    if (!e) return std::unexpected(std::move(e.error()));
    // Matched by text, since that is the id the page was given. When nothing matches, the
    // unchanged list still goes through a full settings change.
    return view_or_error(app, *e, (*e)->change([&](Settings& s) {
        std::erase_if(s.folders, [&](const fs::path& chosen) { return backup_path_text(chosen) == id; });
    }));
}

Answer backup_folder_add(const std::shared_ptr<AppHandle>& app, const std::optional<std::string>& id) {
    auto e = engine_of(app);
    if (!e) return std::unexpected(std::move(e.error()));
    fs::path chosen;
    if (id) {
        // The id is looked up in a newly made list, so the page can add by id only what is
        // suggested now, not a path of its own making.
        auto found = suggested_by_id(rd::backup::walk::suggested(), *id);
        if (!found) return backup_refused("common.bad_item");
        chosen = std::move(*found);
    } else {
        // Runs on the command's own thread; the window's thread answers it.
        const auto dialogs = app->dialogs();
        auto picked = dialogs ? dialogs->pick_folder(rd::i18n::t("backup.pick_title"), std::nullopt)
                              : std::nullopt;
        // Cancelling, having no picker and getting a relative path all end here without an error.
        if (!picked || !picked->is_absolute()) return view(*app, **e);
        chosen = std::move(*picked);
    }
    std::error_code ec;
    // With `ec` the check does not throw: a folder that has vanished or cannot be examined gives
    // false and is refused.
    if (!fs::is_directory(chosen, ec)) return backup_refused("backup.not_a_folder");
    return view_or_error(app, *e,
                         (*e)->change([&](Settings& s) { add_folder(s.folders, chosen); }));
}

// ---- the folder watch ----

Watchers watchers(const std::vector<fs::path>& folders, const sw::WakeSender& sender) {
    // May hold fewer watchers than there are folders, so its size says nothing about whether the
    // folder list changed.
    Watchers out;
    for (const auto& folder : folders)
        if (auto made = sw::watch(folder, sender, &rd::syncfolder::names::ignored))
            out.push_back(std::move(*made));
    return out;
}

void watch(const Engine& engine, rd::lanes::Clock& clock, const BuildWatchers& build,
           std::stop_token stop) {
    using Got = sw::WakeReceiver::Got;
    // The task keeps a sender of its own, so the channel never closes under it.
    auto [sender, receiver] = sw::wake_channel();
    // A folder just chosen is watched at once, not a minute later.
    engine->on_folders_changed([wakes = sender] { (void)wakes.wake(); });
    // Takes the callback back on every way out. The engine can outlive this task and would
    // otherwise go on waking a channel that nobody reads.
    struct Leaving {
        const Engine& engine;
        ~Leaving() { engine->on_folders_changed(nullptr); }
    } leaving{engine};
    // Starts empty, so the first pass builds watchers for any chosen folders; with none chosen it
    // goes straight to waiting.
    std::vector<fs::path> watched;
    Watchers running;
    for (;;) {
        auto folders = engine->folders();
        if (!backup_same_lists(folders, watched)) {
            auto made = build(folders, sender);
            // The old watchers go once the new ones watch.
            std::swap(running, made);
            made.clear();
            // Keeps the list asked for, not the folders that could be watched; otherwise one
            // unwatchable folder would cause a rebuild on every pass.
            watched = std::move(folders);
        }
        const auto got = receiver.receive_until(
            clock, rd::lanes::saturating_add(clock.now_ms(), watch_wait::list_ms), stop);
        if (got == Got::closed) return;
        // No file changed: go round only to read the folder list again, without a rescan.
        if (got == Got::deadline) continue;
        // The folders changed: the change asked for its own scan.
        if (!backup_same_lists(engine->folders(), watched)) continue;
        // Each further wake starts the quiet time again: wakes at 0, 3000 and 7000 ms lead to a
        // single rescan at about 12000 ms. Further wakes are only counted as part of the burst,
        // and a folder list changed meanwhile is picked up on the next pass, after the rescan.
        for (;;) {
            const auto more = receiver.receive_until(
                clock, rd::lanes::saturating_add(clock.now_ms(), watch_wait::quiet_ms), stop);
            if (more == Got::closed) return;
            if (more == Got::deadline) break;
        }
        engine->rescan();
    }
}

void watch(const Engine& engine, std::stop_token stop) {
    // The clock comes from the engine's own session, and the `watchers` function is wrapped as the
    // builder for the length of this call.
    watch(engine, engine->session->api().clock(), watchers, stop);
}

}  // namespace kovra_ridez::shell::backup
