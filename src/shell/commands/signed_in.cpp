/*
 * Guards access to the signed-in account, which exists only while the shell's phase is `Ready`.
 * Commands get the session through `session`, which reads the phase under `phase_m` and hands out
 * a shared pointer, so they work on it without the lock. Signing out runs the other way:
 * background tasks end first, then follow-ups get a limited time, and only then is the phase
 * replaced and the connection signed out.
 */
#include "shell/commands/signed_in.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "api/explain.hpp"
#include "lanes/clock.hpp"
#include "session/session.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/shell.hpp"
#include "shell/wind_down.hpp"
#include "view/view.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;

std::expected<std::shared_ptr<rd::session::RidezSession>, std::string> session(Shell& shell) {
    std::lock_guard lock(shell.phase_m);
    const auto* ready = std::get_if<phase::Ready>(&shell.phase);
    if (!ready) return refusal("common.sign_in_first");
    // The shared pointer is copied while the lock is held, so the session stays alive for the
    // caller even if the phase changes right after.
    return ready->session;
}

std::expected<std::shared_ptr<rd::session::RidezSession>, std::string> session(
    const std::shared_ptr<AppHandle>& app) {
    const auto shell = app ? app->shell() : nullptr;
    if (!shell) return refusal("common.sign_in_first");
    return session(*shell);
}

// Must be called without `phase_m` held: the tasks joined here may need that lock to finish, as
// the pairing wait does, and joining them under it would never end.
StageView sign_out(Shell& shell) {
    // Whatever could still write the account's files ends before they go;
    // a task that kept another while it ended has that one stopped too.
    for (;;) {
        std::vector<std::jthread> stopped;
        shell.stop_background(&stopped);
        // Only a round that hands back no threads ends the loop. If the first round stops two
        // tasks and one of them kept a third meanwhile, the second round joins that one and the
        // third round finds nothing.
        if (stopped.empty()) break;
        for (auto& t : stopped)
            if (t.joinable()) t.join();
    }
    // The notices of commands answered just before still go out under the
    // sign-in they were made in, which ends below; bounded as the wind-down.
    auto& clock = *shell.env->clock;
    // The sum stops at the largest value, so a very late clock reading can't wrap into a deadline
    // that has already passed.
    shell.follow_ups_done(rd::lanes::saturating_add(clock.now_ms(), wind_down_limit_ms), clock);
    std::lock_guard lock(shell.phase_m);
    // The old phase is moved out first because its connection and session are still needed after
    // the shell has become signed out.
    Phase old = std::move(shell.phase);
    shell.change_phase(phase::SignedOut{});
    std::visit(
        [](auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, phase::Ready>) {
                p.session->api().step_ups().forget();
                p.connection->sign_out(p.session->context().account);
            } else if constexpr (std::is_same_v<P, phase::FirstDevice>) {
                p.connection->sign_out(p.draft->context.account);
            } else if constexpr (std::is_same_v<P, phase::NeedsPairing>) {
                p.connection->sign_out(p.context.account);
            } else if constexpr (std::is_same_v<P, phase::Removed> ||
                                 std::is_same_v<P, phase::Failed>) {
                // These two phases carry no account to name and may have no connection at all.
                if (p.connection) p.connection->sign_out(std::nullopt);
            }
        },
        old);
    return view(shell.phase);
}

Answer step_up(Shell& shell, SecretBytes password) {
    auto s = session(shell);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& api = (*s)->api();
    const auto& connection = (*s)->connection();
    const auto& key = connection.device().signing.public_key();
    rd::accounts::DeviceKey device_key{};
    std::copy(key.begin(), key.end(), device_key.begin());
    const std::uint64_t now = api.clock().now_ms();
    auto token = connection.env().accounts().ridez_step_up(
        connection.session().token, device_key,
        {reinterpret_cast<const char*>(password.data()), password.size()}, (*s)->context().account,
        now);
    // Dropped before the result is looked at, so the failure path below doesn't keep it either.
    password = {};
    // A 401 other than a wrong password means the sign-in has ended.
    if (!token)
        return std::unexpected(rd::api::explain(rd::api::ApiError::from_account(token.error())));
    api.step_ups().store(std::move(*token));
    return nlohmann::ordered_json(nullptr);
}

Answer summary(Shell& shell) {
    auto s = session(shell);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;
    // A failed quota isn't returned as an error: the name, file count and pending count still go
    // out without it.
    auto quota = session.quota();
    rd::view::Summary out;
    const auto& account = session.connection().session().account;
    out.username = account.username;
    out.address = account.address;
    out.files = session.file_count();
    out.device_name = shell.env->device_name.n;
    out.recovery_stored = session.recovery_stored();
    out.pending = session.pending_count();
    if (quota) {
        out.used = quota->used;
        out.limit = quota->limit;
        if (quota->family) {
            // The server's figures are not trusted to leave room for the sum.
            out.family_used =
                rd::lanes::saturating_add(quota->family->used, quota->family->reserved);
            out.family_limit = quota->family->limit;
        }
    }
    return out.to_json();
}

}  // namespace kovra_ridez::shell::commands
