// A wake-up for one waiting loop: given while nobody waits, it is kept for
// the next wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "lanes/clock.hpp"

namespace ridez_desktop::lanes {

class Wake {
  public:
    void notify_one();
    // True when woken; false when the clock reached the deadline or a stop came.
    bool wait_until(Clock& clock, std::uint64_t deadline_ms, std::stop_token stop = {});
    bool wait(std::stop_token stop = {});
    // Takes a kept wake-up without waiting.
    bool take();
    // While one is set, a wake-up also stops `source` (at once when one is
    // kept), so a wait on something else ends without a thread of its own
    // watching this one; the wake-up is kept as ever. Null lets go.
    void watch(std::stop_source* source);

  private:
    std::mutex m_;
    std::condition_variable_any cv_;
    bool stored_ = false;
    std::stop_source* watcher_ = nullptr;
};

}  // namespace ridez_desktop::lanes
