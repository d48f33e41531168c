// A click on one of this program's desktop notifications: the window comes
// forward and the page is told which place to open ("notice-open").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "shell/app.hpp"

namespace kovra_ridez::shell::notices {

// Takes the phase lock, so it runs on a thread of its own, never on the
// notifier's. The route is {"to":"window"} when none is known for `id`
// (signed out, no id, an id forgotten or never given). Never fails.
void on_click(const std::shared_ptr<AppHandle>& app, std::optional<std::int32_t> id);

}  // namespace kovra_ridez::shell::notices
