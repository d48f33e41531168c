#include "shell/commands/approve.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "pairing/pair.hpp"
#include "session/session.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;
using rd::pairing::Incoming;
using rd::pairing::PairingError;

namespace {

// The phase is ready with exactly this session. The caller holds the phase
// lock.
bool ready_with(const Phase& p, const std::shared_ptr<rd::session::RidezSession>& session) {
    const auto* ready = std::get_if<phase::Ready>(&p);
    return ready && ready->session == session;
}

bool still_ready_with(Shell& shell, const std::shared_ptr<rd::session::RidezSession>& session) {
    std::lock_guard lock(shell.phase_m);
    return ready_with(shell.phase, session);
}

}  // namespace

Answer approve_check(Shell& shell, std::string_view code) {
    auto s = session(shell);
    if (!s) return std::unexpected(std::move(s.error()));
    auto read = Incoming::read(*s, code);
    if (!read) return std::unexpected(rd::pairing::explain_approval(read.error()));
    auto incoming = std::make_shared<Incoming>(std::move(*read));

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    const auto name = incoming->name();
    out["name"] =
        name && !name->n.empty() ? nlohmann::ordered_json(name->n) : nlohmann::ordered_json();
    out["kind"] = name ? nlohmann::ordered_json(name->k) : nlohmann::ordered_json();
    out["securityCode"] = incoming->security_code();
    const std::uint64_t now = (*s)->api().clock().now_ms();
    const std::uint64_t deadline = incoming->deadline_ms();
    out["leftMs"] = deadline > now ? deadline - now : 0;

    {
        std::lock_guard lock(shell.phase_m);
        // Checked in a phase that has ended meanwhile: nothing to keep.
        if (!ready_with(shell.phase, *s)) return refusal("common.sign_in_first");
        std::lock_guard g(shell.approval_m);
        shell.approval = std::move(incoming);
    }
    return out;
}

Answer approve_confirm(const std::shared_ptr<AppHandle>& app) {
    const auto shell = app->shell();
    if (!shell) return refusal("approve.none");
    std::shared_ptr<Incoming> incoming;
    {
        std::lock_guard lock(shell->phase_m);
        std::lock_guard g(shell->approval_m);
        incoming.swap(shell->approval);
        if (!incoming || !ready_with(shell->phase, incoming->session()))
            return refusal("approve.none");
    }
    const auto failed = [](const PairingError& e) {
        return std::unexpected(rd::pairing::explain_approval(e));
    };
    const auto stage = [&](rd::pairing::Stage s) {
        (void)app->emit("approve-stage",
                        nlohmann::json{{"stage", std::string(rd::pairing::stage_text(s))}});
    };

    if (incoming->expired()) return failed(PairingError::of(PairingError::Kind::Expired));
    // A sign-out or a removal during the confirmation ends it before the
    // account key is sealed and before the chain grows.
    if (!still_ready_with(*shell, incoming->session())) return refusal("approve.none");
    stage(rd::pairing::Stage::Send);
    if (auto sent = incoming->approve(); !sent) return failed(sent.error());
    stage(rd::pairing::Stage::Wait);
    auto proof = incoming->await_proof();
    if (!proof) return failed(proof.error());
    stage(rd::pairing::Stage::Add);
    if (!still_ready_with(*shell, incoming->session())) return refusal("approve.none");
    if (auto added = incoming->add(*proof); !added) return failed(added.error());
    return nlohmann::ordered_json(nullptr);
}

Answer approve_cancel(Shell& shell) {
    shell.drop_approval();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace kovra_ridez::shell::commands
