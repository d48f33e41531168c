// Checks the run loop makes before it starts the step of one item.
#pragma once

#include <cstdint>

#include "icloud/mover.hpp"
#include "icloud/state.hpp"

namespace ridez_desktop::icloud::step {

// Bytes a bring-down must leave free on the disk.
inline constexpr std::uint64_t room_floor = 10'000'000'000;

// Seconds allowed to bring down, pack and plan the item: 60 plus one per
// whole MiB, at most 7,200; 900 for a package whose size is not known.
std::uint64_t limit_for(const state::PlannedItem& item);

// Starting this cloud-only item leaves at least `room_floor` bytes free
// beside what is promised already; yes when free space is unknown.
bool room_for(Mover& mover, const state::PlannedRoot& root, const state::PlannedItem& item);

}  // namespace ridez_desktop::icloud::step
