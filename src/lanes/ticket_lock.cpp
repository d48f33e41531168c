/*
 * Both locks give each caller a number from `next_` and let it in when `serving_` reaches that
 * number; unlocking moves `serving_` on.
 */
#include "lanes/ticket_lock.hpp"

namespace ridez_desktop::lanes {

std::optional<TicketLock::Guard> TicketLock::lock(std::stop_token stop) {
    std::unique_lock lock(m_);
    std::uint64_t ticket = next_++;
    if (cv_.wait(lock, stop, [&] { return serving_ == ticket; })) return Guard(this);
    // Given up: the ticket is skipped when its turn comes.
    abandoned_.insert(ticket);
    return std::nullopt;
}

std::optional<TicketLock::Guard> TicketLock::try_lock() {
    std::lock_guard g(m_);
    if (serving_ != next_) return std::nullopt;
    ++next_;
    return Guard(this);
}

std::size_t TicketLock::waiting() {
    std::lock_guard g(m_);
    // With `next_` 5, `serving_` 2 and ticket 3 abandoned, two tickets are live: the holder's and
    // one waiter's.
    std::uint64_t queued = next_ - serving_ - abandoned_.size();
    return queued == 0 ? 0 : static_cast<std::size_t>(queued - 1);
}

void TicketLock::unlock() {
    {
        std::lock_guard g(m_);
        ++serving_;
        // If 2 unlocks while 3 and 4 are abandoned, `serving_` goes straight to 5; stopping at 3
        // would block everyone behind it.
        skip_abandoned();
    }
    cv_.notify_all();
}

void TicketLock::skip_abandoned() {
    while (abandoned_.erase(serving_) > 0) ++serving_;
}

void FairMutex::lock() {
    std::unique_lock g(m_);
    const std::uint64_t ticket = next_++;
    cv_.wait(g, [&] { return serving_ == ticket; });
}

bool FairMutex::try_lock() {
    std::lock_guard g(m_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
}

std::size_t FairMutex::waiting() {
    std::lock_guard g(m_);
    const std::uint64_t queued = next_ - serving_;
    return queued == 0 ? 0 : static_cast<std::size_t>(queued - 1);
}

void FairMutex::unlock() {
    {
        std::lock_guard g(m_);
        ++serving_;
    }
    // Wakes all, because a single wake-up could reach a thread whose ticket is not the one served.
    cv_.notify_all();
}

}  // namespace ridez_desktop::lanes
