/*
 * Looks up the route stored for a clicked notification, brings the window forward and then emits
 * the route to the page, falling back to the window route when the lookup finds none.
 */
#include "shell/notices/click.hpp"

#include <mutex>
#include <variant>

#include <nlohmann/json.hpp>

#include "notify/notifications.hpp"
#include "notify/route.hpp"
#include "session/session.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::notices {

namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> route_of(const phase::Ready& ready, std::int32_t id) {
    auto route = ready.session->notifications().with_shown(
        [&](const ridez_desktop::notify::route::Shown& shown) { return shown.route_of(id); });
    if (!route) return std::nullopt;
    return route->to_json();
}

}  // namespace

void on_click(const std::shared_ptr<AppHandle>& app, std::optional<std::int32_t> id) {
    std::optional<Json> route;
    if (auto shell = app->shell()) {
        // `ready` points into the shell's phase, so the lock covers the whole lookup; it is
        // released before the window and the page are called.
        std::lock_guard lock(shell->phase_m);
        if (const auto* ready = std::get_if<phase::Ready>(&shell->phase); ready && id)
            route = route_of(*ready, *id);
    }
    app->bring_forward();
    (void)app->emit("notice-open", route ? *route : Json{{"to", "window"}});
}

}  // namespace kovra_ridez::shell::notices
