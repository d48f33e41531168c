/*
 * Tests run in order and the first that settles it returns: the switch, the window, then the
 * share.
 */
#include "shell/notices/outcome.hpp"

namespace kovra_ridez::shell::notices {

Outcome choose(bool on, const std::optional<AppHandle::WindowState>& window,
               const std::optional<kovra_ridez_core::Id>& viewing,
               const std::optional<kovra_ridez_core::Id>& share) {
    if (!on) return Outcome::Record;
    if (!window) return Outcome::Desktop;
    const bool in_front = window->focused && window->visible && !window->minimized;
    if (!in_front) return Outcome::Desktop;
    // Both ids must be present, so two absent ones never count as a match.
    if (share && viewing && *share == *viewing) return Outcome::Record;
    return Outcome::Page;
}

}  // namespace kovra_ridez::shell::notices
