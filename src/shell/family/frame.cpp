/*
 * Wraps the shared command helpers for sign-in, ids and refusals, and adds the two steps that
 * follow a family change: telling the page through events, and running later work that holds the
 * session by its own shared pointer.
 */
#include "shell/family/frame.hpp"

#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "family/error.hpp"
#include "family/families.hpp"
#include "family/notices.hpp"
#include "session/session.hpp"
#include "shell/commands/frame.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::family {

namespace rd = ridez_desktop;

std::expected<Session, std::string> session(const std::shared_ptr<AppHandle>& app) {
    return commands::session(app);
}

std::expected<Id, std::string> item(std::string_view text) { return commands::item(text); }

std::expected<std::vector<Id>, std::string> ids(const std::vector<std::string>& texts) {
    return commands::ids(texts);
}

void changed(AppHandle& app, rd::session::RidezSession& session) {
    // Taking the notices removes them from the session, so they must go out in this same call. The
    // event is emitted even when none were pending.
    const auto notices = session.families().take_notices();
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["notices"] = rd::family::notices_json(notices);
    app.emit("family", payload);
    app.emit("tree", nullptr);
    app.emit("shares", nullptr);
}

void background(const std::shared_ptr<AppHandle>& app, Session session, FollowUp task) {
    auto run = [session = std::move(session), task = std::move(task)]() mutable {
        task(*session);
    };
    // `run` is moved into whichever branch takes it, so the first must return. Without a shell the
    // thread is detached and nothing waits for it.
    if (auto shell = app ? app->shell() : nullptr) {
        shell->follow_up(std::move(run));
        return;
    }
    std::thread(std::move(run)).detach();
}

std::string text(const rd::family::FamilyError& error) { return rd::family::explain(error); }

std::unexpected<std::string> refused(std::string_view key) { return commands::refusal(key); }

}  // namespace kovra_ridez::shell::family
