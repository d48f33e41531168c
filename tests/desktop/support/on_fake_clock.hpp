// Driving the fake clock while a task that sleeps on it runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "lanes/clock.hpp"

namespace ridez_desktop::testing {

// Runs `task` on its own thread and moves the fake clock to the next deadline
// whenever something sleeps on it and no job is at work, until the task ends;
// gives what the task gave. Bounded only to end a broken test.
template <class F>
auto on_fake_clock(lanes::FakeClock& clock, F task) {
    auto result = std::async(std::launch::async, std::move(task));
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > guard) {
            ADD_FAILURE() << "the task still runs";
            break;
        }
        if (clock.sleepers() > 0 && clock.jobs_at_work() == 0) clock.advance_to_next();
    }
    return result.get();
}

}  // namespace ridez_desktop::testing
