#include "lanes/wake.hpp"

#include <utility>

namespace ridez_desktop::lanes {

void Wake::notify_one() {
    {
        std::lock_guard g(m_);
        stored_ = true;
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

bool Wake::take() {
    std::lock_guard g(m_);
    return std::exchange(stored_, false);
}

}  // namespace ridez_desktop::lanes
