#include "shell/favorites.hpp"

#include <nlohmann/json.hpp>

#include "favorites/favorites.hpp"
#include "session/session.hpp"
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
            if (auto app = weak.lock()) (void)app->emit("favorites", view.to_json());
        });
    shell->keep([session = std::move(session)](std::stop_token stop) {
        session->favorites().run(*session, stop);
    });
}

}  // namespace kovra_ridez::shell::favorites
