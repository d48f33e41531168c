// Files dragged onto the window: while they hover the page shows its drop
// area; once dropped, their paths stay in the `Shell` under a drop token and
// the page learns only the token, the count and the first names.
#pragma once

#include <filesystem>
#include <vector>

#include "shell/app.hpp"

namespace kovra_ridez {

struct DragDropEvent {
    enum class Kind { Enter, Over, Drop, Leave };
    Kind kind = Kind::Over;
    std::vector<std::filesystem::path> paths;  // enter and drop, in the platform's order
    double x = 0, y = 0;
};

// Emits "drag" for every event and, for a drop, stores the paths and emits
// "dropped". Failures to reach the page are ignored; without a `Shell` a drop
// only ends the hover.
void on_drag_drop(shell::AppHandle& app, const DragDropEvent& event);

}  // namespace kovra_ridez
