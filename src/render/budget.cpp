/*
 * Shares out a fixed number of bytes in strict arrival order. A reserver draws a ticket, sleeps on
 * one condition variable and takes its share once its ticket is served and the amount fits. The
 * budget and its shares own the queue state together, and it changes only under its mutex. A
 * returned share, a served ticket or a reserver that leaves wakes the waiters to test again.
 */
#include "render/budget.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

namespace ridez_desktop::render {

struct Budget::State {
    std::mutex m;
    std::condition_variable_any cv;
    std::uint64_t held = 0;
    std::uint64_t peak = 0;
    // Tickets in arrival order: the reserver holding `serving` goes next.
    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;
    std::size_t waiting = 0;
    // Tickets whose reservers gave up waiting, passed over when their turn comes.
    std::set<std::uint64_t> given_up;

    // Called with the mutex held. With ticket 3 served and 4 and 5 given up, this moves on to 6
    // and forgets both.
    void next() {
        ++serving;
        while (given_up.erase(serving) != 0) ++serving;
    }
};

Budget::Share::Share(std::shared_ptr<State> state, std::uint64_t amount)
    : state_(std::move(state)), amount_(amount) {}

// The moved-from share keeps its amount but has no state, so its release gives nothing back twice.
Budget::Share::Share(Share&& other) noexcept
    : state_(std::move(other.state_)), amount_(other.amount_) {}

Budget::Share& Budget::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        amount_ = other.amount_;
    }
    return *this;
}

Budget::Share::~Share() {
    release();
}

void Budget::Share::release() {
    if (!state_) return;
    {
        std::lock_guard g(state_->m);
        state_->held -= amount_;
    }
    state_->cv.notify_all();
    state_.reset();
}

Budget::Budget(std::uint64_t size) : size_(size), state_(std::make_shared<State>()) {}

Budget& Budget::shared() {
    static Budget budget;
    return budget;
}

std::optional<Budget::Share> Budget::reserve(std::uint64_t amount) {
    return reserve(amount, {}, std::chrono::steady_clock::time_point::max());
}

std::optional<Budget::Share> Budget::reserve(std::uint64_t amount, std::stop_token stop,
                                             std::chrono::steady_clock::time_point until) {
    // Refused before a ticket is drawn, or it would block the line for good.
    if (amount > size_) return std::nullopt;
    std::unique_lock lock(state_->m);
    const std::uint64_t ticket = state_->next_ticket++;
    ++state_->waiting;
    const auto fits = [&] { return state_->serving == ticket && state_->held + amount <= size_; };
    // The waits return the predicate's last value, so a stop that comes when the turn is already
    // there still yields the share.
    const bool served = until == std::chrono::steady_clock::time_point::max()
                            ? state_->cv.wait(lock, stop, fits)
                            : state_->cv.wait_until(lock, stop, until, fits);
    --state_->waiting;
    if (!served) {
        // At the front, the leaver moves the line on itself; further back, it only marks its
        // ticket for next() to skip.
        if (state_->serving == ticket)
            state_->next();
        else
            state_->given_up.insert(ticket);
        lock.unlock();
        state_->cv.notify_all();
        return std::nullopt;
    }
    state_->next();
    state_->held += amount;
    state_->peak = std::max(state_->peak, state_->held);
    lock.unlock();
    // The next in line may fit beside this one.
    state_->cv.notify_all();
    return Share(state_, amount);
}

std::uint64_t Budget::held() const {
    std::lock_guard g(state_->m);
    return state_->held;
}

std::uint64_t Budget::peak() const {
    std::lock_guard g(state_->m);
    return state_->peak;
}

std::size_t Budget::waiting() const {
    std::lock_guard g(state_->m);
    return state_->waiting;
}

}  // namespace ridez_desktop::render
