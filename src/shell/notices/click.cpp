#include "shell/notices/click.hpp"

#include <mutex>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace kovra_ridez::shell::notices {

namespace {

using Json = nlohmann::ordered_json;

// The routes of the notifications shown belong to the session's notice
// service; until it keeps them, a click opens the window alone.
std::optional<Json> route_of(const phase::Ready&, std::int32_t) {
    return std::nullopt;
}

}  // namespace

void on_click(const std::shared_ptr<AppHandle>& app, std::optional<std::int32_t> id) {
    std::optional<Json> route;
    if (auto shell = app->shell()) {
        std::lock_guard lock(shell->phase_m);
        if (const auto* ready = std::get_if<phase::Ready>(&shell->phase); ready && id)
            route = route_of(*ready, *id);
    }
    app->bring_forward();
    (void)app->emit("notice-open", route ? *route : Json{{"to", "window"}});
}

}  // namespace kovra_ridez::shell::notices
