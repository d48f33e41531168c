#include "icloud/step.hpp"

#include <algorithm>

#include "session/session.hpp"

namespace ridez_desktop::icloud::step {

std::uint64_t limit_for(const state::PlannedItem& item) {
    if (item.size == 0 && item.package) return 900;
    return std::min<std::uint64_t>(item.size >> 20, 7'140) + 60;
}

bool room_for(Mover& mover, const state::PlannedRoot& root, const state::PlannedItem& item) {
    auto free = mover.cloud->free_space(root.path);
    if (!free) return true;
    std::uint64_t left = *free;
    const std::uint64_t promised = mover.session->room().promised();
    left = left > promised ? left - promised : 0;
    left = left > item.size ? left - item.size : 0;
    return left / 1024 >= room_floor / 1024;
}

}  // namespace ridez_desktop::icloud::step
