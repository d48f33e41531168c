/*
 * Holds at most one wake-up, a flag under one mutex. A successful wait or take clears it, so
 * several notifies before a wait end only one wait.
 */
#include "lanes/wake.hpp"

#include <utility>

namespace ridez_desktop::lanes {

void Wake::notify_one() {
    {
        std::lock_guard g(m_);
        stored_ = true;
        // Under the lock, so once watch(nullptr) has returned no notify can still reach the old
        // source.
        if (watcher_) watcher_->request_stop();
    }
    cv_.notify_one();
}

bool Wake::wait_until(Clock& clock, std::uint64_t deadline_ms, std::stop_token stop) {
    std::unique_lock lock(m_);
    if (!clock.wait_until(lock, cv_, deadline_ms, stop, [&] { return stored_; })) return false;
    stored_ = false;
    return true;
}

bool Wake::wait(std::stop_token stop) {
    std::unique_lock lock(m_);
    if (!cv_.wait(lock, stop, [&] { return stored_; })) return false;
    stored_ = false;
    return true;
}

void Wake::watch(std::stop_source* source) {
    std::lock_guard g(m_);
    watcher_ = source;
    if (source && stored_) source->request_stop();
}

bool Wake::take() {
    std::lock_guard g(m_);
    return std::exchange(stored_, false);
}

}  // namespace ridez_desktop::lanes
