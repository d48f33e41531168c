// The orderly end of the program: background work stops, then the sync-folder
// engines get one shared bounded time to finish a pass under way.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "lanes/clock.hpp"
#include "shell/app.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell {

inline constexpr std::uint64_t wind_down_limit_ms = 5000;

// One engine as the wind-down waits for it: waits until no pass of it runs or
// the clock reaches the deadline; true when it became idle in time.
using IdleWait = std::function<bool(std::uint64_t deadline_ms)>;

// Does nothing when set-up never made the `Shell`. Never fails.
void wind_down(AppHandle& app);

// Stops the background work, then waits for the engines in order; the one
// limit counts from the end of the stop and covers all of them together.
void wind_down(Shell& shell, const std::vector<IdleWait>& engines,
               ridez_desktop::lanes::Clock& clock);

}  // namespace kovra_ridez::shell
