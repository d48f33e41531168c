#include "shell/wind_down.hpp"

namespace kovra_ridez::shell {

void wind_down(AppHandle& app) {
    auto shell = app.shell();
    if (!shell) return;
    // No sync-folder engines exist in this build yet; the bounded wait is kept
    // for them.
    wind_down(*shell, {}, *shell->env->clock);
}

void wind_down(Shell& shell, const std::vector<IdleWait>& engines,
               ridez_desktop::lanes::Clock& clock) {
    shell.stop_background();
    const std::uint64_t deadline =
        ridez_desktop::lanes::saturating_add(clock.now_ms(), wind_down_limit_ms);
    for (const auto& idle : engines) {
        if (clock.now_ms() >= deadline) break;
        if (!idle(deadline)) break;
    }
}

}  // namespace kovra_ridez::shell
