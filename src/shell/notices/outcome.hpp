// Where a received notice goes, from the user's switch, the window and the
// share the page shows: the desktop, the page, or nowhere but the record.
#pragma once

#include <cstdint>
#include <optional>

#include "bytes.hpp"
#include "shell/app.hpp"

namespace kovra_ridez::shell::notices {

enum class Outcome : std::uint8_t {
    Record,   // only noted: notifications off, or the page shows its share
    Desktop,  // a desktop notification
    Page,     // the event "notice" to the page
};

// `on`: the user's yes to desktop notifications; `window` none when there is
// no window. A window in front (focused, visible, not minimized) takes the
// notice itself, unless the page already shows the notice's `share`.
Outcome choose(bool on, const std::optional<AppHandle::WindowState>& window,
               const std::optional<kovra_ridez_core::Id>& viewing,
               const std::optional<kovra_ridez_core::Id>& share);

}  // namespace kovra_ridez::shell::notices
