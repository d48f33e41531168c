/*
 * Counts notifications under one mutex; both waits sleep on the same condition variable until the
 * count differs from the one the caller read.
 */
#include "lanes/notifier.hpp"

namespace ridez_desktop::lanes {

Notifier::Epoch Notifier::epoch() {
    std::lock_guard g(m_);
    return epoch_;
}

bool Notifier::wait(Epoch seen, std::stop_token stop) {
    std::unique_lock lock(m_);
    ++waiting_;
    // The condition is tested again on a stop, so a moved epoch gives true even when a stop was
    // requested too.
    bool woken = cv_.wait(lock, stop, [&] { return epoch_ != seen; });
    --waiting_;
    return woken;
}

bool Notifier::wait_until(Epoch seen, Clock& clock, std::uint64_t deadline_ms,
                          std::stop_token stop) {
    std::unique_lock lock(m_);
    ++waiting_;
    bool woken =
        clock.wait_until(lock, cv_, deadline_ms, stop, [&] { return epoch_ != seen; });
    --waiting_;
    return woken;
}

std::size_t Notifier::waiting() {
    std::lock_guard g(m_);
    return waiting_;
}

void Notifier::notify_all() {
    {
        std::lock_guard g(m_);
        ++epoch_;
    }
    cv_.notify_all();
}

}  // namespace ridez_desktop::lanes
