/*
 * Sends held changes again through tasks kept in the `Shell`, with one flag for a running replay
 * and one for a waiting delay. `later` sleeps and then calls `replay`, which starts `replay_task`;
 * that task calls `later` again when changes remain or the attempt failed, so the cycle goes on
 * until nothing is held, the session is gone or a stop comes.
 */
#include "shell/pending.hpp"

#include <nlohmann/json.hpp>
#include <thread>

#include "i18n/i18n.hpp"
#include "session/session.hpp"
#include "shell/folder/registry.hpp"
#include "shell/live.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::pending {

namespace rd = ridez_desktop;

void announce(AppHandle& app, rd::session::RidezSession& session) {
    (void)app.emit("pending", nlohmann::ordered_json{{"count", session.pending_count()}});
}

void later(const std::shared_ptr<AppHandle>& app, const Session& session) {
    const auto shell = app->shell();
    // The exchange tests and sets the flag in one step, so two callers at once cannot both start a
    // delay.
    if (!shell || shell->waiting.exchange(true)) return;
    shell->keep([app, session](std::stop_token stop) {
        if (!session->connection().env().clock->sleep(later_ms, stop)) return;
        // Cleared before the replay, so that a replay which leaves changes behind can arm the next
        // delay.
        if (const auto s = app->shell()) s->waiting = false;
        replay(app, session);
    });
}

namespace {

void replay_task(const std::shared_ptr<AppHandle>& app, const Session& session,
                 std::stop_token stop) {
    const auto shell = app->shell();
    auto permit = session->change_lock().lock(stop);
    if (!permit) return;  // stopped while waiting; the stop cleared the flag
    auto outcome = session->replay_held(stop);
    // Taken while the permit is still held, so the dropped list belongs to this replay.
    if (outcome) outcome->dropped = session->take_dropped();
    permit.reset();
    // Stopped: no later replay and no word to the page; the stop cleared the
    // flag.
    if (stop.stop_requested()) return;
    // Cleared ahead of the error branch, which returns early: left set, the flag would turn away
    // each further replay.
    shell->replaying = false;

    if (!outcome) {
        if (outcome.error().is<rd::api::ApiError::SessionGone>())
            live::signed_out(app, std::string(rd::i18n::t("api.session_gone")));
        else
            later(app, session);
        return;
    }
    if (outcome->sent > 0 || !outcome->dropped.empty()) {
        (void)app->emit("tree", nullptr);
        folder::wake(*app);
        if (!outcome->dropped.empty()) {
            auto list = nlohmann::ordered_json::array();
            for (const auto& d : outcome->dropped) list.push_back(d.to_json());
            (void)app->emit("changes-dropped",
                            nlohmann::ordered_json{{"dropped", std::move(list)}});
        }
    }
    announce(*app, *session);
    if (outcome->left > 0) later(app, session);
}

}  // namespace

void replay(const std::shared_ptr<AppHandle>& app, const Session& session) {
    const auto shell = app->shell();
    // The count is tested before the flag is taken; returning after the exchange would leave the
    // flag set with no task to clear it.
    if (!shell || session->pending_count() == 0) return;
    if (shell->replaying.exchange(true)) return;
    shell->keep(
        [app, session](std::stop_token stop) { replay_task(app, session, stop); });
}

}  // namespace kovra_ridez::shell::pending
