#include "shell/commands/pairing.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "enrol/enrol.hpp"
#include "pairing/pair.hpp"
#include "session/session.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/qr.hpp"
#include "shell/shell.hpp"
#include "shell/stage.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;
using rd::pairing::NewDevice;
using rd::pairing::PairingError;

Answer start_pairing(const std::shared_ptr<AppHandle>& app) {
    const auto shell = app->shell();
    if (!shell) return refusal("pairing.not_waiting");
    std::lock_guard lock(shell->phase_m);
    auto* waiting = std::get_if<phase::NeedsPairing>(&shell->phase);
    if (!waiting) return refusal("pairing.not_waiting");
    auto connection = waiting->connection;
    auto request = NewDevice::create(connection, waiting->context);
    if (!request) return std::unexpected(rd::pairing::explain(request.error()));
    if (auto started = (*request)->start(); !started)
        return std::unexpected(rd::pairing::explain(started.error()));
    waiting->pairing = *request;

    const std::string code((*request)->text());
    // The request stays announced in the phase, but nobody waits on it.
    auto image = kovra_ridez::qr::data_url(code);
    if (!image) return std::unexpected(std::move(image.error()));
    shell->keep([app, device = *request, connection](std::stop_token stop) {
        wait_for_approval(app, device, connection, stop);
    });
    nlohmann::ordered_json ticket = nlohmann::ordered_json::object();
    ticket["qr"] = code;
    ticket["securityCode"] = (*request)->security_code();
    ticket["expiresMs"] = (*request)->expires_ms();
    ticket["qrImage"] = std::move(*image);
    return ticket;
}

void wait_for_approval(const std::shared_ptr<AppHandle>& app,
                       const std::shared_ptr<NewDevice>& request,
                       const phase::Connection& connection, std::stop_token stop) {
    auto session = request->wait(stop);
    const auto shell = app->shell();
    if (!shell) return;
    std::lock_guard lock(shell->phase_m);
    // Cancelled, signed out or made ready by another request: nothing more
    // to say about this one.
    if (stop.stop_requested()) return;
    // Nothing to say to a page that went on to another phase or account, and
    // never one account made ready over another account's phase.
    const auto* waiting = std::get_if<phase::NeedsPairing>(&shell->phase);
    if (!waiting || waiting->connection != connection) return;
    if (!session) {
        (void)app->emit("pairing-failed",
                        nlohmann::json{{"message", rd::pairing::explain(session.error())}});
        return;
    }
    // A copy kept from an earlier first-device attempt is stale now.
    rd::setup::forget_recovery_wrap(*connection, waiting->context);
    // `ready` stops this task among the others; nothing below waits.
    shell->change_phase(ready(app, connection, std::move(*session)));
    (void)app->emit("stage", view(shell->phase).to_json());
}

Answer cancel_pairing(Shell& shell) {
    shell.stop_background();
    std::lock_guard lock(shell.phase_m);
    if (auto* waiting = std::get_if<phase::NeedsPairing>(&shell.phase)) waiting->pairing = nullptr;
    return nlohmann::ordered_json(nullptr);
}

}  // namespace kovra_ridez::shell::commands
