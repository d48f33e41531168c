/*
 * Counts free permits in state that the semaphore and its permits own together, which lets a
 * permit return itself after the semaphore object is gone. Taking and returning both change the
 * count under the mutex.
 */
#include "lanes/semaphore.hpp"

namespace ridez_desktop::lanes {

void Semaphore::Permit::release() {
    if (!state_) return;
    {
        std::lock_guard g(state_->m);
        ++state_->available;
    }
    state_->cv.notify_all();
    state_.reset();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>()) {
    state_->available = permits;
}

std::optional<Semaphore::Permit> Semaphore::acquire(std::stop_token stop) {
    std::unique_lock lock(state_->m);
    ++state_->waiting;
    // The condition is tested before the stop request counts, so a free permit is still handed out
    // when a stop was already requested.
    const bool woke =
        state_->cv.wait(lock, stop, [&] { return state_->closed || state_->available > 0; });
    --state_->waiting;
    if (!woke) return std::nullopt;
    // Closing also ends the wait, so this check must precede the decrement: `available` may be 0
    // here.
    if (state_->closed) return std::nullopt;
    --state_->available;
    return Permit(state_);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
    std::lock_guard g(state_->m);
    if (state_->closed || state_->available == 0) return std::nullopt;
    --state_->available;
    return Permit(state_);
}

void Semaphore::close() {
    {
        std::lock_guard g(state_->m);
        state_->closed = true;
    }
    state_->cv.notify_all();
}

bool Semaphore::closed() const {
    std::lock_guard g(state_->m);
    return state_->closed;
}

std::size_t Semaphore::available() const {
    std::lock_guard g(state_->m);
    return state_->available;
}

std::size_t Semaphore::waiting() const {
    std::lock_guard g(state_->m);
    return state_->waiting;
}

}  // namespace ridez_desktop::lanes
