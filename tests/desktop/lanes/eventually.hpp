// Polls a condition that another thread brings about, with a generous guard
// so that a broken test fails instead of hanging. Never used to measure time.
#pragma once

#include <chrono>
#include <thread>

namespace ridez_desktop::testing {

template <class F>
bool eventually(F condition, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace ridez_desktop::testing
