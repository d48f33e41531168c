// A blocking job on a thread of its own that the caller waits for only so
// long: when the time is up or a stop comes, the caller goes on and the job
// ends on its own, dropping its result. The job and its result live in state
// the thread shares, so nothing of the caller's is touched after it gave up;
// a job must therefore hold by value (or by shared pointer) what it uses.
// The job is named to the clock while it is waited for, so that virtual time
// in tests runs out the limit only while the job itself waits on the clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "lanes/clock.hpp"

namespace ridez_desktop::lanes {

namespace timed_detail {

template <class T>
struct Shared {
    std::mutex m;
    std::condition_variable_any cv;
    bool done = false;
    std::optional<T> result;  // none when the job threw
};

}  // namespace timed_detail

// Runs `job` (giving a T) and waits for it at most `wait_ms` on `clock`.
// None when the wait ran out or `stop` was requested; an empty inner value
// when the job threw; else the job's result.
template <class T, class F>
std::optional<std::optional<T>> timed(Clock& clock, std::uint64_t wait_ms, F job,
                                      std::stop_token stop = {}) {
    auto shared = std::make_shared<timed_detail::Shared<T>>();
    // The job is named to the clock before its thread starts, so a fake clock
    // never sees a moment where the limit alone is waiting.
    const ClockJob working(clock);
    std::thread([shared, job = std::move(job), owner = &clock, job_id = working.id()]() mutable {
        const Carrying carrying(owner, job_id);
        std::optional<T> result;
        try {
            result.emplace(job());
        } catch (...) {
        }
        std::lock_guard g(shared->m);
        shared->result = std::move(result);
        shared->done = true;
        shared->cv.notify_all();
    }).detach();
    std::unique_lock lock(shared->m);
    if (!clock.wait_until(lock, shared->cv, saturating_add(clock.now_ms(), wait_ms), stop,
                          [&] { return shared->done; }))
        return std::nullopt;
    // Once done, the thread no longer touches the result.
    return std::move(shared->result);
}

}  // namespace ridez_desktop::lanes
