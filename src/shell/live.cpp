#include "shell/live.hpp"

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "enrol/enrol.hpp"
#include "family/notices.hpp"
#include "family/refresh.hpp"
#include "spaces/open.hpp"
#include "favorites/favorites.hpp"
#include "i18n/i18n.hpp"
#include "notify/notifications.hpp"
#include "notify/rebuild.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "share/overview.hpp"
#include "share/reactions.hpp"
#include "shell/folder/registry.hpp"
#include "shell/notices/receive.hpp"
#include "shell/pending.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::live {

namespace rd = ridez_desktop;
using rd::api::ApiError;

namespace {

void sync_error(AppHandle& app, const std::string& message) {
    (void)app.emit("sync", nlohmann::ordered_json{{"state", "error"}, {"message", message}});
}

// False once the account is no longer signed in here (signed out or removed)
// or the caller was stopped.
bool catch_up(const std::shared_ptr<AppHandle>& app, const Session& session, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    (void)app->emit("sync", nlohmann::ordered_json{{"state", "running"}});
    // After each event of the account: the index file is written behind,
    // or a run of uploads would wait for a whole index write after each file.
    auto changed = session->sync(stop, rd::session::RidezSession::Write::Behind);
    // Stopped: the page and the account belong to whatever comes next.
    if (stop.stop_requested()) return false;
    if (changed) {
        (void)app->emit("sync", nlohmann::ordered_json{{"state", "idle"}});
        if (*changed) (void)app->emit("tree", nullptr);
        return true;
    }
    const auto* http = changed.error().as<ApiError::Http>();
    if (http && http->status == 403) {
        const auto listed = check_devices(app, session, stop);
        if (!listed) return !stop.stop_requested();  // a failed check has shown its error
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

void share_tree(AppHandle& app, const kovra_ridez_core::Id& id) {
    (void)app.emit("share-tree", nlohmann::ordered_json{{"share", rd::b64::encode(id)}});
}

// The clock that decides how long ended shares stay open.
std::shared_ptr<rd::lanes::Clock> clock_of(AppHandle& app) {
    if (const auto shell = app.shell(); shell && shell->env && shell->env->clock)
        return shell->env->clock;
    return std::make_shared<rd::lanes::SystemClock>();
}

}  // namespace

void sync(const std::shared_ptr<AppHandle>& app, const Session& session, std::stop_token stop) {
    (void)catch_up(app, session, stop);
}

std::optional<bool> check_devices(const std::shared_ptr<AppHandle>& app, const Session& session,
                                  std::stop_token stop) {
    auto listed = session->refresh_devices(stop);
    if (stop.stop_requested()) return std::nullopt;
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
            std::shared_future<void> earlier;
            bool same = false;
            {
                std::lock_guard lock(shell->phase_m);
                earlier = shell->forgetting;
                // The session lives as long as its removal runs, so a match
                // while that runs is this very session.
                same = earlier.valid() &&
                       earlier.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
                       shell->forgetting_for == session.get();
                if (!same) {
                    shell->forgetting = future;
                    shell->forgetting_for = session.get();
                    shell->change_phase(phase::Removed{session->connection_ptr()});
                    (void)app->emit("stage", view(shell->phase).to_json());
                }
            }
            // One removal at a time: a second one of the same session ends
            // with the first, and another waits until the first is through.
            if (earlier.valid()) earlier.wait();
            if (same) {
                done.set_value();
                return;
            }
            // Whatever could still write the account's files ends first, also
            // a task that a stopped one kept while it ended.
            for (;;) {
                std::vector<std::jthread> stopped;
                shell->stop_background(&stopped);
                if (stopped.empty()) break;
                for (auto& t : stopped)
                    if (t.joinable()) t.join();
            }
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
    Phase old;
    {
        std::lock_guard lock(shell->phase_m);
        old = std::move(shell->phase);
        shell->change_phase(phase::SignedOut{});
        auto v = view(shell->phase);
        v.message = std::move(message);
        (void)app->emit("stage", v.to_json());
    }
    shell->stop_background();
    // A pull that is stopped checks its stop under the index lock before it
    // commits, and the writes behind the pulls carry no state later than
    // this one: once this write is through, the old session's live loop
    // writes the index no more, and a new sign-in of the account is its only
    // writer.
    if (const auto* ready = std::get_if<phase::Ready>(&old)) (void)ready->session->write_index();
}

void shares(const std::shared_ptr<AppHandle>& app, const Session& session, bool reset,
            std::stop_token stop) {
    const auto clock = clock_of(*app);
    auto changed =
        rd::share::catch_up(session->shares(), rd::share::reaction_steps(*session, *clock), reset);
    if (!changed) return;
    // Before the page hears of the shares, so notices from their people open.
    rd::notify::rebuild_directory(*session, stop);
    (void)app->emit("shares", nullptr);
    for (const auto& id : *changed) share_tree(*app, id);
}

void family(const std::shared_ptr<AppHandle>& app, const Session& session, std::stop_token stop) {
    if (!rd::family::refresh(*session)) return;
    rd::notify::rebuild_directory(*session, stop);
    auto notices = session->families().take_notices();
    (void)app->emit("family",
                    nlohmann::ordered_json{{"notices", rd::family::notices_json(notices)}});
}

void send_recovery_wrap(rd::session::RidezSession& session, std::stop_token stop) {
    if (rd::setup::send_recovery_wrap(session.connection(), session.context(), stop))
        session.note_recovery_stored();
}

bool react(const std::shared_ptr<AppHandle>& app, const Session& session, const RidezEvent& event,
           std::stop_token stop) {
    using E = RidezEvent;
    return std::visit(
        [&](const auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::Connected>) {
                pending::replay(app, session);
                session->favorites().resume(*session);
                // Events may have been missed while the stream was down: the
                // favorites record and the whole share list are read again.
                session->favorites().refresh(*session, UINT64_MAX, stop);
                shares(app, session, true, stop);
                if (session->families().wanted(event)) family(app, session, stop);
            } else if constexpr (std::is_same_v<T, E::Change>) {
                if (e.last > index_cursor(*session).value_or(UINT64_MAX)) {
                    if (!catch_up(app, session, stop)) return false;
                    folder::wake(*app);
                }
            } else if constexpr (std::is_same_v<T, E::Devices>) {
                if (check_devices(app, session, stop) == std::optional<bool>(false)) return false;
                // A computer paired or removed: my cards in the shares must
                // name the devices that now write for me.
                rd::share::refresh_my_cards(session->shares(), rd::share::card_steps(*session));
            } else if constexpr (std::is_same_v<T, E::Shares>) {
                if (rd::share::list_wanted(session->shares(), event) == rd::share::ListWanted::Since)
                    shares(app, session, false, stop);
            } else if constexpr (std::is_same_v<T, E::Share>) {
                const auto clock = clock_of(*app);
                auto changed = rd::share::on_share(session->shares(),
                                                   rd::share::reaction_steps(*session, *clock),
                                                   e.share, e.last);
                if (changed && *changed) share_tree(*app, e.share);
            } else if constexpr (std::is_same_v<T, E::Family>) {
                if (session->families().wanted(event)) family(app, session, stop);
            } else if constexpr (std::is_same_v<T, E::Forbidden>) {
                if (check_devices(app, session, stop) == std::optional<bool>(false)) return false;
            } else if constexpr (std::is_same_v<T, E::Favorites>) {
                session->favorites().refresh(*session, e.seq, stop);
            } else if constexpr (std::is_same_v<T, E::Notice>) {
                notices::on_notice(app, *session, e.sealed, e.share);
            } else if constexpr (std::is_same_v<T, E::SessionGone>) {
                signed_out(app, std::string(rd::i18n::t("api.session_gone")));
                return false;
            }
            return true;
        },
        event.value);
}

void follow(const std::shared_ptr<AppHandle>& app, const Session& session,
            rd::lanes::Receiver<RidezEvent>& events, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto event = events.receive(stop);
        if (!event) return;
        if (!react(app, session, *event, stop)) return;
    }
}

void run(std::shared_ptr<AppHandle> app, Session session, std::stop_token stop,
         std::promise<void>* caught_up) {
    const bool going = catch_up(app, session, stop);
    if (caught_up) caught_up->set_value();
    if (!going || stop.stop_requested()) return;
    send_recovery_wrap(*session, stop);
    (void)rd::share::publish_card(*session);
    // Others seal notices to the account only once its notify card is out;
    // a failure waits for the loop's next start.
    (void)rd::notify::publish_card(*session);
    // Always fetched at the start: another computer may have changed them.
    session->favorites().refresh(*session, UINT64_MAX, stop);
    session->favorites().look(*session);
    if (stop.stop_requested()) return;

    const auto shell = app->shell();
    if (!shell) return;
    auto [sender, receiver] = rd::lanes::channel<RidezEvent>(channel_capacity);
    shell->keep([api = session->connection().api_ptr(),
                              sender = std::move(sender)](std::stop_token s) mutable {
        rd::events::run(api, std::move(sender), s);
    }, stop);
    follow(app, session, receiver, stop);
}

void start(const std::shared_ptr<AppHandle>& app, Session session) {
    const auto shell = app->shell();
    if (!shell) return;
    std::promise<void> caught_up;
    {
        std::lock_guard g(shell->caught_up_m);
        shell->caught_up = caught_up.get_future().share();
    }
    shell->keep([app, session = std::move(session),
                 caught_up = std::move(caught_up)](std::stop_token stop) mutable {
        run(app, session, stop, &caught_up);
    });
}

}  // namespace kovra_ridez::shell::live
