/*
 * Turns page words into typed values, lets the pair list or a pair's engine do the work, and
 * answers with the current folders view. Both commands stop at the first bad argument before
 * changing a pair. After the work the order matters: a new pair's runner is appended before the
 * wake so that the wake can reach it, and a decided pair is woken before its error is looked at.
 */
#include "shell/folder/add.hpp"

#include <utility>

#include "b64/b64.hpp"
#include "shell/app.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/folder/commands.hpp"
#include "shell/shell.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/settings.hpp"

namespace kovra_ridez::shell::folder {

namespace rd = ridez_desktop;
namespace sf = ridez_desktop::syncfolder;
using commands::not_set_up;
using commands::refusal;

// The two words are compared before decoding, so they are never taken for ids. Matching is exact:
// "Default" goes on to the id decoder.
std::expected<sf::pairs::Target, std::string> read_target(std::string_view text) {
    if (text == "default") return sf::pairs::DefaultTarget{};
    if (text == "whole") return sf::pairs::WholeDrive{};
    auto id = rd::b64::id(text);
    if (!id) return refusal("sync.bad_folder");
    return *id;
}

std::expected<sf::guard::Side, std::string> read_side(std::string_view text) {
    if (text == "local") return sf::guard::Side::local;
    if (text == "ridez") return sf::guard::Side::ridez;
    return refusal("common.bad_choice");
}

std::expected<sf::guard::Answer, std::string> read_choice(std::string_view text) {
    if (text == "delete") return sf::guard::Answer::Delete;
    if (text == "restore") return sf::guard::Answer::Restore;
    if (text == "later") return sf::guard::Answer::Later;
    return refusal("common.bad_choice");
}

namespace {

// The local folder of a new pair: the suggested one when asked for or when
// nothing was picked.
std::expected<std::filesystem::path, std::string> local_folder(
    Shell& shell, const std::optional<std::filesystem::path>& home, bool use_suggested) {
    std::optional<std::filesystem::path> suggested;
    if (home) suggested = sf::settings::default_folder(*home);
    // With a picked folder P and a suggested one S, `use_suggested` gives S without looking at P;
    // otherwise P wins, and S is used when nothing was picked. A failed look-up of the pick is
    // returned as an error, not treated as a reason to fall back to S.
    if (!use_suggested) {
        auto chosen = picked(shell);
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        if (*chosen) return **chosen;
    }
    // Without a home folder there is no suggestion, so nothing is left to choose.
    if (!suggested) return refusal("sync.not_chosen");
    return *suggested;
}

}  // namespace

std::expected<FoldersView, std::string> folder_sync_add(const std::shared_ptr<AppHandle>& app,
                                                        std::string_view target,
                                                        std::optional<bool> ask,
                                                        std::optional<bool> release_local,
                                                        std::optional<bool> use_suggested) {
    const auto shell = app ? app->shell() : nullptr;
    if (!shell) return std::unexpected(std::string(not_set_up));
    auto list = pairs(*shell);
    if (!list) return std::unexpected(std::move(list.error()));
    auto chosen = read_target(target);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    const auto home_folder = home(*app);
    auto local = local_folder(*shell, home_folder, use_suggested.value_or(false));
    if (!local) return std::unexpected(std::move(local.error()));
    const auto here = places(*app, *shell);

    // `ask` is handed on as it came, so the pair list can tell an absent answer from false; an
    // absent `release_local` counts as false.
    auto engine =
        (*list)->add_with_release(*local, *chosen, ask, release_local.value_or(false), here);
    // Returning here leaves the picked folder in place, so the user can try again without picking
    // anew.
    if (!engine) return std::unexpected(std::move(engine.error()));

    // The new pair syncs from now on, not from the next sign-in, even when
    // the picked folder cannot be let go of.
    (void)set_picked(*shell, std::nullopt);
    append(*shell, runner(app, *engine));
    wake(*app);
    return current(*app, *shell);
}

std::expected<FoldersView, std::string> folder_sync_decide(const std::shared_ptr<AppHandle>& app,
                                                           std::string_view id,
                                                           std::string_view side,
                                                           std::string_view held,
                                                           std::string_view choice) {
    const auto shell = app ? app->shell() : nullptr;
    if (!shell) return std::unexpected(std::string(not_set_up));
    auto on = read_side(side);
    if (!on) return std::unexpected(std::move(on.error()));
    auto answer = read_choice(choice);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Both words are valid by now, so a failure here concerns the pair itself. It returns before
    // the wake, as there is no pair to wake.
    auto pair = engine(*shell, id);
    if (!pair) return std::unexpected(std::move(pair.error()));

    auto decided = (*pair)->decide(*on, held, *answer);
    // A refused answer still lets the pair look again at what it holds.
    wake_one(*shell, id);
    if (!decided) return std::unexpected(sf::explain(decided.error()));
    return current(*app, *shell);
}

}  // namespace kovra_ridez::shell::folder
