#include "shell/live.hpp"

#include <future>
#include <thread>

#include "api/explain.hpp"
#include "enrol/enrol.hpp"
#include "favorites/favorites.hpp"
#include "i18n/i18n.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "shell/pending.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::live {

namespace rd = ridez_desktop;
using rd::api::ApiError;

namespace {

void sync_error(AppHandle& app, const std::string& message) {
    (void)app.emit("sync", nlohmann::ordered_json{{"state", "error"}, {"message", message}});
}

// False once the account is no longer signed in here (signed out or removed).
bool catch_up(const std::shared_ptr<AppHandle>& app, const Session& session) {
    (void)app->emit("sync", nlohmann::ordered_json{{"state", "running"}});
    auto changed = session->sync();
    if (changed) {
        (void)app->emit("sync", nlohmann::ordered_json{{"state", "idle"}});
        if (*changed) (void)app->emit("tree", nullptr);
        return true;
    }
    const auto* http = changed.error().as<ApiError::Http>();
    if (http && http->status == 403) {
        const auto listed = check_devices(app, session);
        if (!listed) return true;  // the failed check has shown its error
        if (!*listed) return false;
        // Still listed: nothing was caught up, and the indicator must not
        // stay on "running".
        sync_error(*app, rd::api::explain(changed.error()));
        return true;
    }
    if (changed.error().is<ApiError::SessionGone>()) {
        signed_out(app, std::string(rd::i18n::t("api.session_gone")));
        return false;
    }
    sync_error(*app, rd::api::explain(changed.error()));
    return true;
}

// The index cursor; none when the index lock is broken, which drops the event.
// g++ 12 sees the error variant of the lock failure as maybe uninitialized
// once inlined here; it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<std::uint64_t> index_cursor(rd::session::RidezSession& session) {
    auto cursor = session.with_index([](rd::index::Index& index) { return index.cursor; });
    if (!cursor.has_value()) return std::nullopt;
    return *cursor;
}
#pragma GCC diagnostic pop

}  // namespace

void sync(const std::shared_ptr<AppHandle>& app, const Session& session) {
    (void)catch_up(app, session);
}

std::optional<bool> check_devices(const std::shared_ptr<AppHandle>& app, const Session& session) {
    auto listed = session->refresh_devices();
    if (!listed) {
        sync_error(*app, rd::setup::explain(listed.error()));
        return std::nullopt;
    }
    if (*listed) return true;
    (void)removed(app, session);
    return false;
}

std::shared_future<void> removed(const std::shared_ptr<AppHandle>& app, const Session& session) {
    std::promise<void> done;
    auto future = done.get_future().share();
    // Not a kept task: the stop below must not cut it short, and it waits
    // for the kept tasks, the caller's among them.
    std::thread([app, session, future, done = std::move(done)]() mutable {
        if (const auto shell = app->shell()) {
            {
                std::lock_guard lock(shell->phase_m);
                shell->forgetting = future;
                shell->change_phase(phase::Removed{session->connection_ptr()});
                (void)app->emit("stage", view(shell->phase).to_json());
            }
            std::vector<std::jthread> stopped;
            shell->stop_background(&stopped);
            // Whatever could still write the account's files ends first.
            for (auto& t : stopped)
                if (t.joinable()) t.join();
        }
        session->connection().forget_account(session->context().account, nullptr);
        done.set_value();
    }).detach();
    return future;
}

void signed_out(const std::shared_ptr<AppHandle>& app, std::string message) {
    const auto shell = app->shell();
    if (!shell) return;
    (void)shell->env->secrets->remove(rd::secrets::item::app_session);
    {
        std::lock_guard lock(shell->phase_m);
        shell->change_phase(phase::SignedOut{});
        auto v = view(shell->phase);
        v.message = std::move(message);
        (void)app->emit("stage", v.to_json());
    }
    shell->stop_background();
}

void send_recovery_wrap(rd::session::RidezSession& session) {
    if (rd::setup::send_recovery_wrap(session.connection(), session.context()))
        session.note_recovery_stored();
}

bool react(const std::shared_ptr<AppHandle>& app, const Session& session, const RidezEvent& event) {
    using E = RidezEvent;
    return std::visit(
        [&](const auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::Connected>) {
                pending::replay(app, session);
                // Favorites resume, the share reaction with its cursor reset
                // and the family follow-up come with their areas.
            } else if constexpr (std::is_same_v<T, E::Change>) {
                if (e.last > index_cursor(*session).value_or(UINT64_MAX)) {
                    if (!catch_up(app, session)) return false;
                    // Waking the sync folders comes with the sync folders.
                }
            } else if constexpr (std::is_same_v<T, E::Devices>) {
                if (check_devices(app, session) == std::optional<bool>(false)) return false;
                // The member-card refresh comes with sharing.
            } else if constexpr (std::is_same_v<T, E::Forbidden>) {
                if (check_devices(app, session) == std::optional<bool>(false)) return false;
            } else if constexpr (std::is_same_v<T, E::SessionGone>) {
                signed_out(app, std::string(rd::i18n::t("api.session_gone")));
                return false;
            }
            // Shares, Share, Family, Favorites and Notice: their reactions
            // come with sharing, family, favorites and notices.
            return true;
        },
        event.value);
}

void follow(const std::shared_ptr<AppHandle>& app, const Session& session,
            rd::lanes::Receiver<RidezEvent>& events, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto event = events.receive(stop);
        if (!event) return;
        if (!react(app, session, *event)) return;
    }
}

void run(std::shared_ptr<AppHandle> app, Session session, std::stop_token stop) {
    if (!catch_up(app, session) || stop.stop_requested()) return;
    send_recovery_wrap(*session);
    // The identity card and the notify card are published here once sharing
    // and notices are in; then the favorites record is fetched.
    session->favorites().look(*session);
    if (stop.stop_requested()) return;

    const auto shell = app->shell();
    if (!shell) return;
    auto [sender, receiver] = rd::lanes::channel<RidezEvent>(channel_capacity);
    shell->keep(std::jthread([api = session->connection().api_ptr(),
                              sender = std::move(sender)](std::stop_token s) mutable {
        rd::events::run(api, std::move(sender), s);
    }));
    follow(app, session, receiver, stop);
}

void start(const std::shared_ptr<AppHandle>& app, Session session) {
    const auto shell = app->shell();
    if (!shell) return;
    shell->keep(std::jthread(
        [app, session = std::move(session)](std::stop_token stop) { run(app, session, stop); }));
}

}  // namespace kovra_ridez::shell::live
