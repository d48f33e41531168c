// When held tree changes go out again: at once when the event stream
// (re)connects, and 30 seconds after a change was held or a replay left
// changes behind or failed. None of these waits; each runs at most once at a
// time through the `Shell`'s flags.
#pragma once

#include <cstdint>
#include <memory>

#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell::pending {

inline constexpr std::uint64_t later_ms = 30'000;

using Session = std::shared_ptr<ridez_desktop::session::RidezSession>;

// Emits "pending" with the number of held changes.
void announce(AppHandle& app, ridez_desktop::session::RidezSession& session);
// One delayed replay, unless one already waits.
void later(const std::shared_ptr<AppHandle>& app, const Session& session);
// A replay now, unless nothing is held or a replay runs.
void replay(const std::shared_ptr<AppHandle>& app, const Session& session);

}  // namespace kovra_ridez::shell::pending
