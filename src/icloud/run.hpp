// The run loop of an account's move: rounds of at most six item steps for
// the items that are due, the folder phase when nothing is due, and sleeps
// until the next retry, a fixed pause or a wake-up of the mover.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "icloud/mover.hpp"
#include "icloud/step.hpp"

namespace ridez_desktop::icloud {

// Item steps at once.
inline constexpr std::size_t lanes_width = 6;
inline constexpr std::uint64_t asleep_ms = 1'800'000;
inline constexpr std::uint64_t halted_ms = 60'000;
inline constexpr std::uint64_t least_sleep_ms = 1'000;
// Least time between two statuses sent while a round runs.
inline constexpr std::uint64_t progress_ms = 250;

struct RoundOutcome {
    enum class Kind : std::uint8_t { Worked, Idle, Halted };
    Kind kind = Kind::Worked;
    std::uint64_t ms = 0;  // Idle
    std::string message;   // Halted
    std::string_view phase;
    friend bool operator==(const RoundOutcome&, const RoundOutcome&) = default;
};

// The step of one item; tests put their own in its place.
using StepFn = std::function<step::Stepped(const Mover::Shared&, std::size_t, state::PlannedItem,
                                           state::PlannedRoot, std::stop_token)>;
using Emit = std::function<void(Status)>;
// What the loop waits for before its first round; it ends early on a stop.
using Before = std::function<void(std::stop_token)>;

// One round; a stop request drops its steps. With `progress`, the status
// goes there as steps end, a few times a second at most.
RoundOutcome round(const Mover::Shared& mover, std::stop_token stop = {},
                   const StepFn& one = step::one, const Emit& progress = {});
// Rounds until a stop request; every status goes to `emit`. The first round
// waits for `before`: the program's catch-up of the change feed, without
// which the index may not know what an earlier run sent.
void run(const Mover::Shared& mover, const Emit& emit, std::stop_token stop = {},
         const StepFn& one = step::one, const Before& before = {});
// Sleeps `ms` on the session's clock unless the mover is woken first.
void sleep_or_wake(Mover& mover, std::uint64_t ms, std::stop_token stop = {});

}  // namespace ridez_desktop::icloud
