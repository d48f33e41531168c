// Wakes every waiter at once. A waiter takes the epoch before it looks at the
// guarded state, so a wake-up that falls between looking and sleeping is not
// lost: the wait then returns at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "lanes/clock.hpp"

namespace ridez_desktop::lanes {

class Notifier {
  public:
    using Epoch = std::uint64_t;

    Epoch epoch();
    // Returns once `notify_all` has run after `seen` was taken; false when a
    // stop request ended the wait.
    bool wait(Epoch seen, std::stop_token stop = {});
    // The same, ending also once `clock` reads `deadline_ms`; true only when
    // woken.
    bool wait_until(Epoch seen, Clock& clock, std::uint64_t deadline_ms,
                    std::stop_token stop = {});
    void notify_all();
    // How many callers are inside `wait`.
    std::size_t waiting();

  private:
    std::mutex m_;
    std::condition_variable_any cv_;
    Epoch epoch_ = 0;
    std::size_t waiting_ = 0;
};

}  // namespace ridez_desktop::lanes
