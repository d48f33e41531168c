#include "shell/commands/versions.hpp"

#include "b64/b64.hpp"
#include "session/session.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/folder/registry.hpp"
#include "shell/shell.hpp"
#include "versions/restore.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;

VersionProgress::VersionProgress(std::shared_ptr<AppHandle> app, rd::lanes::Clock& clock)
    : app_(std::move(app)), clock_(clock), last_ms_(clock.now_ms()) {}

void VersionProgress::operator()(std::uint64_t done, std::uint64_t total) {
    {
        std::lock_guard g(m_);
        const std::uint64_t now = clock_.now_ms();
        // A clock that went back counts as no time passed.
        const std::uint64_t passed = now > last_ms_ ? now - last_ms_ : 0;
        if (passed < version_progress_gap_ms && done < total) return;
        last_ms_ = now;
    }
    nlohmann::ordered_json payload;
    payload["done"] = done;
    payload["total"] = total;
    (void)app_->emit("version-progress", payload);
}

Answer version_restore(const std::shared_ptr<AppHandle>& app, std::string_view id,
                       std::string_view version) {
    const auto shell = app->shell();
    if (!shell) return refusal("common.sign_in_first");
    auto s = session(*shell);
    if (!s) return std::unexpected(std::move(s.error()));
    const auto node = rd::b64::id(id);
    const auto wanted = rd::b64::id(version);
    if (!node || !wanted) return refusal("common.bad_item");

    auto progress = std::make_shared<VersionProgress>(app, *shell->env->clock);
    auto outcome = rd::versions::restore(
        **s, *node, *wanted,
        [progress](std::uint64_t done, std::uint64_t total) { (*progress)(done, total); });
    if (!outcome) return std::unexpected(rd::upload::explain(outcome.error()));
    (void)app->emit("tree", nullptr);
    folder::wake(*app);
    nlohmann::ordered_json answer;
    answer["outcome"] = std::string(rd::versions::word(*outcome));
    return answer;
}

}  // namespace kovra_ridez::shell::commands
