/*
 * Removes a pair or switches its release setting, then answers with the view built afterwards.
 * Both go from the app to the Shell and on through the registry's lookups, and wake loops only
 * once the change has succeeded.
 */
#include "shell/folder/remove.hpp"

#include <utility>

#include "shell/app.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/shell.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/pairs.hpp"

namespace kovra_ridez::shell::folder {

namespace sf = ridez_desktop::syncfolder;
using commands::not_set_up;

std::expected<FoldersView, std::string> folder_sync_remove(const std::shared_ptr<AppHandle>& app,
                                                           std::string_view id) {
    const auto shell = app ? app->shell() : nullptr;
    if (!shell) return std::unexpected(std::string(not_set_up));
    auto list = pairs(*shell);
    if (!list) return std::unexpected(std::move(list.error()));
    if (auto removed = (*list)->remove(id); !removed)
        return std::unexpected(std::move(removed.error()));
    // Only after the list has let go of the pair: a refused removal returns above and leaves its
    // loop running. The wake below then reaches the remaining pairs.
    drop(*shell, id);
    wake(*app);
    return current(*app, *shell);
}

std::expected<FoldersView, std::string> folder_sync_release(const std::shared_ptr<AppHandle>& app,
                                                            std::string_view id, bool enabled) {
    const auto shell = app ? app->shell() : nullptr;
    if (!shell) return std::unexpected(std::string(not_set_up));
    auto pair = engine(*shell, id);
    if (!pair) return std::unexpected(std::move(pair.error()));
    // The engine is given this computer's places along with the new value; a refusal returns
    // before the wake.
    const auto here = places(*app, *shell);
    if (auto changed = (*pair)->set_release_local(enabled, here); !changed)
        return std::unexpected(sf::explain(changed.error()));
    wake_one(*shell, id);
    return current(*app, *shell);
}

}  // namespace kovra_ridez::shell::folder
