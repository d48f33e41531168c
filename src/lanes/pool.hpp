// A bounded pool for jobs whose giver never waits on them (the main loop):
// at most `limit` jobs at work at once, the others wait their turn in the
// order given. A job at work longer than the stall time no longer counts
// against the limit, so a job that stalls (a server that never answers)
// keeps its thread but not the pool. Threads are kept for later jobs, up to
// the limit; the pool's end asks its running jobs to stop and drops the
// waiting ones, without waiting for any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "lanes/clock.hpp"

namespace ridez_desktop::lanes {

class Pool {
  public:
    using Job = std::move_only_function<void(std::stop_token)>;

    // `limit` is at least 1; the clock tells the stall time, and lives as long
    // as the pool's last thread.
    Pool(std::size_t limit, std::uint64_t stall_ms, std::shared_ptr<Clock> clock);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Queues `job`; blocks only for the pool's lock. A job that throws ends
    // with nothing told; the pool goes on. After the pool's end, or when no
    // thread can be made, `job` is dropped unrun.
    void post(Job job);

    // How many jobs wait for a thread; how many run; how many threads live.
    std::size_t waiting() const;
    std::size_t running() const;
    std::size_t threads() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ridez_desktop::lanes
