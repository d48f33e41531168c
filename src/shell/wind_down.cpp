#include "shell/wind_down.hpp"

#include "shell/folder/registry.hpp"

namespace kovra_ridez::shell {

void wind_down(AppHandle& app) {
    auto shell = app.shell();
    if (!shell) return;
    // Taken before the stop empties the registry; a pass under way may end.
    std::vector<IdleWait> idle;
    for (auto& engine : folder::engines(*shell))
        idle.push_back([engine](std::uint64_t deadline) { return engine->idle(deadline); });
    wind_down(*shell, idle, *shell->env->clock);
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
    // Notices of commands that answered just before: sent within the same limit.
    shell.follow_ups_done(deadline, clock);
}

}  // namespace kovra_ridez::shell
