/*
 * Takes a page command from the app to its Shell, finds the pair or the pair list through the
 * registry, and turns failures into text. The commands that change a pair end by building the view
 * afresh, so the page gets the state after the change and not an echo of its request. Ask and
 * pause share one template; resolving has its own path because its wake must also follow a
 * refusal. The folder picked for a new pair stays in the Shell's slot, behind a lock of its own.
 */
#include "shell/folder/commands.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "api/explain.hpp"
#include "cloud/cloud.hpp"
#include "cloud/provider.hpp"
#include "i18n/i18n.hpp"
#include "session/session.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/dialogs.hpp"
#include "shell/folder/registry.hpp"
#include "shell/shell.hpp"
#include "syncfolder/pairs.hpp"

namespace kovra_ridez::shell::folder {

namespace fs = std::filesystem;
namespace rd = ridez_desktop;
namespace sf = ridez_desktop::syncfolder;
using commands::refusal;

namespace {

// A null app and an app without a Shell get the same refusal. The shared pointer keeps the Shell
// alive for the whole command, which is why the registry functions can take a plain reference.
std::expected<std::shared_ptr<Shell>, std::string> shell_of(const std::shared_ptr<AppHandle>& app) {
    auto shell = app ? app->shell() : nullptr;
    if (!shell) return refusal("common.sign_in_first");
    return shell;
}

Answer view_answer(AppHandle& app, Shell& shell) {
    auto view = current(app, shell);
    if (!view) return std::unexpected(std::move(view.error()));
    return view->to_json();
}

// A changed setting of one pair: the change waits for a pass under way.
template <class Change>
Answer change_setting(const std::shared_ptr<AppHandle>& app, std::string_view id, Change change) {
    auto shell = shell_of(app);
    if (!shell) return std::unexpected(std::move(shell.error()));
    auto found = engine(**shell, id);
    if (!found) return std::unexpected(std::move(found.error()));
    // A failed change returns before the wake. On success the wake comes after the change, so the
    // pass it brings about finds the new setting.
    if (auto done = change(**found); !done) return std::unexpected(sf::explain(done.error()));
    wake_one(**shell, id);
    return view_answer(*app, **shell);
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> picked(Shell& shell) {
    // Testing `held` finds a broken lock; behind it `**held` is the optional path itself, copied
    // out before the lock is released.
    auto held = shell.folders->picked.lock();
    if (!held) return std::unexpected(std::string(poisoned_text));
    return **held;
}

std::expected<void, std::string> set_picked(Shell& shell, std::optional<fs::path> folder) {
    auto held = shell.folders->picked.lock();
    if (!held) return std::unexpected(std::string(poisoned_text));
    **held = std::move(folder);
    return {};
}

Answer folder_sync(const std::shared_ptr<AppHandle>& app, bool reset_choice) {
    auto shell = shell_of(app);
    if (!shell) return std::unexpected(std::move(shell.error()));
    if (reset_choice)
        if (auto forgot = set_picked(**shell, std::nullopt); !forgot)
            return std::unexpected(std::move(forgot.error()));
    return view_answer(*app, **shell);
}

Answer folder_sync_choose(const std::shared_ptr<AppHandle>& app) {
    auto shell = shell_of(app);
    if (!shell) return std::unexpected(std::move(shell.error()));
    // Used twice: the dialog opens here, and the picked path is later shortened against it for
    // display.
    const auto home_dir = home(*app);
    const auto dialogs = app->dialogs();
    if (!dialogs) return nlohmann::ordered_json(nullptr);
    // Runs on the command's own thread; the window's thread answers it.
    const auto pick = dialogs->pick_folder(rd::i18n::t("sync.pick_title"), home_dir);
    // A relative path counts as no pick, the same null as a cancelled dialog.
    if (!pick || !pick->is_absolute()) return nlohmann::ordered_json(nullptr);

    const Places where = places(*app, **shell);
    // Fetched only after the dialog has closed: no lock is held while the user decides, and a slot
    // emptied meanwhile is answered with the sign-in text.
    auto all = pairs(**shell);
    if (!all) return std::unexpected(std::move(all.error()));
    // A value here is the text of the refusal; none means the folder is accepted.
    if (auto refused = (*all)->check_local(*pick, where))
        return std::unexpected(std::move(*refused));

    const auto cloud = rd::cloud::Cloud::make_default();
    const auto provider = where.cloud_of(*pick, *cloud);
    Chosen chosen;
    chosen.local = sf::settings::shown(*pick, home_dir);
    chosen.target = (*all)->default_path(*pick, where);
    if (provider) chosen.cloud = std::string(rd::cloud::provider_name(*provider));
    // Once a provider is found the answer is false and the second check is skipped; `view` applies
    // the same rule to existing pairs.
    chosen.can_release = !provider && sf::settings::can_release(*pick, where);
    // Stored after the last check, since the returns above must leave the earlier pick in place.
    if (auto kept = set_picked(**shell, *pick); !kept)
        return std::unexpected(std::move(kept.error()));
    return chosen.to_json();
}

Answer folder_sync_folders(const std::shared_ptr<AppHandle>& app) {
    auto shell = shell_of(app);
    if (!shell) return std::unexpected(std::move(shell.error()));
    // Called for its errors alone: the list is not used, but a broken lock or an empty slot ends
    // the command before the session is asked.
    if (auto all = pairs(**shell); !all) return std::unexpected(std::move(all.error()));
    auto session = commands::session(**shell);
    if (!session) return std::unexpected(std::move(session.error()));
    auto root = (*session)->ridez_root();
    // This error still has to be put into words; those of `pairs` and `ridez_folders` are text
    // already.
    if (!root) return std::unexpected(rd::api::explain(root.error()));
    auto listed = ridez_folders(**session, *root);
    if (!listed) return std::unexpected(std::move(listed.error()));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const RidezFolder& f : *listed) out.push_back(f.to_json());
    return out;
}

Answer folder_sync_ask(const std::shared_ptr<AppHandle>& app, std::string_view id, bool ask) {
    // Capturing by reference is fine because `change_setting` calls the lambda before it returns
    // and does not keep it.
    return change_setting(app, id, [&](sf::SyncFolder& e) { return e.set_ask(ask); });
}

Answer folder_sync_pause(const std::shared_ptr<AppHandle>& app, std::string_view id, bool paused) {
    return change_setting(app, id, [&](sf::SyncFolder& e) { return e.set_paused(paused); });
}

Answer folder_sync_open(const std::shared_ptr<AppHandle>& app, std::string_view id) {
    auto shell = shell_of(app);
    if (!shell) return std::unexpected(std::move(shell.error()));
    auto found = engine(**shell, id);
    if (!found) return std::unexpected(std::move(found.error()));
    // An engine that was found may still have no pair, so this is tested apart from the lookup.
    const auto pair = (*found)->pair();
    if (!pair) return refusal("sync.no_pair");
    // The system's own error is not shown.
    if (!open_folder(pair->local)) return refusal("sync.open_failed");
    return nlohmann::ordered_json(nullptr);
}

Answer folder_sync_now(const std::shared_ptr<AppHandle>& app) {
    // Neither a null app nor an empty slot is an error here. The answer does not wait for the
    // passes; their progress reaches the page through the "folder-sync" event.
    if (app) wake(*app);
    return nlohmann::ordered_json(nullptr);
}

Answer folder_sync_resolve(const std::shared_ptr<AppHandle>& app, std::string_view id,
                           const std::optional<std::string>& conflict, std::string_view answer) {
    const auto chosen = sf::read_answer(answer);
    if (!chosen) return refusal("common.bad_choice");
    auto shell = shell_of(app);
    if (!shell) return std::unexpected(std::move(shell.error()));
    auto found = engine(**shell, id);
    if (!found) return std::unexpected(std::move(found.error()));
    auto resolved = (*found)->resolve(conflict, *chosen);
    // Also after a refusal: the next pass lists the conflicts anew.
    wake_one(**shell, id);
    if (!resolved) return std::unexpected(sf::explain(resolved.error()));
    return view_answer(*app, **shell);
}

}  // namespace kovra_ridez::shell::folder
