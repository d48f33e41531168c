/*
 * Feeds the page the account's favorites: a listener emits each new view, while a kept task runs
 * the favorites until it is told to stop. The commands reach the same favorites object through the
 * signed-in session. Those that change something read the view afterwards, so their answer already
 * reflects the change.
 */
#include "shell/favorites.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "favorites/favorites.hpp"
#include "i18n/i18n.hpp"
#include "session/session.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::favorites {

namespace rd = ridez_desktop;

void start(const std::shared_ptr<AppHandle>& app,
           std::shared_ptr<rd::session::RidezSession> session) {
    const auto shell = app->shell();
    if (!shell) return;
    // Weak: the shell holds the session, which holds this listener.
    session->favorites().on_change(
        [weak = std::weak_ptr<AppHandle>(app)](const rd::favorites::View& view) {
            // Once the app is gone the lock fails and the change is dropped.
            if (auto app = weak.lock()) (void)app->emit("favorites", view.to_json());
        });
    // Starts last, so the listener is in place before the task can change anything. The capture
    // owns the session and keeps it alive while the task runs.
    shell->keep([session = std::move(session)](std::stop_token stop) {
        session->favorites().run(*session, stop);
    });
}

namespace {

std::unexpected<std::string> bad_item() {
    return std::unexpected(std::string(rd::i18n::t("common.bad_item")));
}

}  // namespace

Answer view(const std::shared_ptr<AppHandle>& app) {
    auto s = commands::session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    return (*s)->favorites().view().to_json();
}

Answer dismiss(const std::shared_ptr<AppHandle>& app) {
    auto s = commands::session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& favs = (*s)->favorites();
    favs.dismiss();
    return favs.view().to_json();
}

Answer set(const std::shared_ptr<AppHandle>& app, std::span<const std::string> ids, bool on,
           std::optional<std::uint64_t> told) {
    // Checked before the sign-in: a bad list is refused whoever is signed in.
    if (ids.size() > max_set_ids) return bad_item();
    std::vector<rd::favorites::Id> decoded;
    decoded.reserve(ids.size());
    for (const auto& text : ids) {
        auto id = rd::b64::id(text);
        // One bad id refuses the whole list, so no part of it is applied.
        if (!id) return bad_item();
        decoded.push_back(*id);
    }
    auto s = commands::session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;
    auto& favs = session.favorites();
    const auto outcome = favs.set(session, decoded, on, told);
    nlohmann::ordered_json out;
    out["outcome"] = rd::favorites::change_text(outcome);
    out["view"] = favs.view().to_json();
    return out;
}

}  // namespace kovra_ridez::shell::favorites
