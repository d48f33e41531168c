#include "shell/stage.hpp"

#include <nlohmann/json.hpp>

#include "enrol/enrol.hpp"
#include "i18n/i18n.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "shell/backup.hpp"
#include "shell/favorites.hpp"
#include "shell/folder/registry.hpp"
#include "shell/icloud.hpp"
#include "shell/live.hpp"
#include "shell/notices/sender.hpp"
#include "shell/shell.hpp"
#include "shell/transfers.hpp"

namespace kovra_ridez::shell {

namespace rd = ridez_desktop;

nlohmann::ordered_json StageView::to_json() const {
    auto text = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["stage"] = stage;
    j["username"] = text(username);
    j["address"] = text(address);
    j["message"] = text(message);
    return j;
}

phase::Connection connection_of(const Phase& p) {
    return std::visit(
        [](const auto& v) -> phase::Connection {
            if constexpr (requires { v.connection; })
                return v.connection;
            else
                return nullptr;
        },
        p);
}

StageView view(const Phase& p) {
    static constexpr const char* names[] = {"signed-out", "first-device", "needs-pairing",
                                            "ready",      "removed",      "failed"};
    StageView v;
    v.stage = names[p.index()];
    if (const auto c = connection_of(p)) {
        v.username = c->session().account.username;
        v.address = c->session().account.address;
    }
    if (const auto* failed = std::get_if<phase::Failed>(&p)) v.message = failed->message;
    return v;
}

Phase resolve(const std::shared_ptr<AppHandle>& app, phase::Connection connection) {
    auto state = rd::setup::resolve(connection);
    if (!state) {
        const auto* api = std::get_if<rd::setup::SetupError::Api>(&state.error().kind);
        if (api && api->error.is<rd::api::ApiError::SessionGone>()) {
            (void)connection->env().secrets->remove(rd::secrets::item::app_session);
            return phase::SignedOut{};
        }
        return phase::Failed{rd::setup::explain(state.error()), std::move(connection)};
    }
    return std::visit(
        [&](auto& s) -> Phase {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, rd::setup::RidezState::FirstDevice>) {
                auto draft = rd::setup::RecoveryDraft::create(std::move(s.context));
                if (!draft)
                    return phase::Failed{std::string(rd::i18n::t("common.random")),
                                         std::move(connection)};
                return phase::FirstDevice{
                    std::make_shared<const rd::setup::RecoveryDraft>(std::move(*draft)),
                    std::move(connection)};
            } else if constexpr (std::is_same_v<S, rd::setup::RidezState::NeedsPairing>) {
                return phase::NeedsPairing{std::move(s.context), std::move(connection), nullptr};
            } else if constexpr (std::is_same_v<S, rd::setup::RidezState::Removed>) {
                return phase::Removed{std::move(connection)};
            } else {
                return ready(app, std::move(connection), std::move(s.session));
            }
        },
        state->state);
}

Phase ready(const std::shared_ptr<AppHandle>& app, phase::Connection connection,
            std::shared_ptr<rd::session::RidezSession> session) {
    const auto shell = app->shell();
    if (shell) {
        shell->stop_background();
        // The engines opened below read the files that the old ones' tasks
        // may still write (a reader meeting a file being replaced would set
        // it aside as unreadable): those tasks end first.
        shell->engines_ended();
        // The live loop first: it catches up, publishes and follows the
        // server's events.
        live::start(app, session);
        // The notice sender.
        notices::start_sender(app, session);
        // The sync folders with one runner per pair, the favorites task,
        // then the backup engine with its folder watch. The mover's loop
        // idles until a move is started or goes on from its saved plan.
        folder::open(app, session);
        favorites::start(app, session);
        backup::start(app, session);
        icloud::start(app, session);
        // Last the upload queue: what an earlier run left goes up.
        if (auto queue = transfers::queue(app, session)) {
            const auto waiting = queue->pending();
            if (!waiting.empty()) {
                for (const auto& entry : waiting)
                    transfers::emit(*app, transfers::Transfer::of(entry, "queued"));
                transfers::send(app, std::move(queue));
            }
        }
    }
    return phase::Ready{std::move(connection), std::move(session)};
}

}  // namespace kovra_ridez::shell
