/*
 * Both ends of the channel share one record, guarded by a mutex, that counts untaken messages and
 * live senders. Sending raises the message count and notifies; receiving waits until the count is
 * above zero or the channel is closed, then takes one. Closing sets a flag and leaves the count
 * alone, so earlier messages can still be taken.
 */
#include "syncfolder/watch_wake.hpp"

namespace ridez_desktop::syncfolder::watch {

struct Wakes {
    std::mutex m;
    std::condition_variable_any cv;
    std::uint64_t waiting = 0;
    std::size_t senders = 0;
    bool closed = false;

    void close() {
        {
            std::lock_guard g(m);
            closed = true;
        }
        cv.notify_all();
    }
};

WakeSender::WakeSender(std::shared_ptr<Wakes> wakes) : wakes_(std::move(wakes)) {
    if (wakes_) {
        std::lock_guard g(wakes_->m);
        ++wakes_->senders;
    }
}

// Delegates so that the copy is counted as a sender too.
WakeSender::WakeSender(const WakeSender& other) : WakeSender(other.wakes_) {}

// The by-value parameter is already counted; after the swap its destructor gives up this sender's
// old channel.
WakeSender& WakeSender::operator=(WakeSender other) noexcept {
    std::swap(wakes_, other.wakes_);
    return *this;
}

WakeSender::~WakeSender() {
    if (!wakes_) return;
    bool last;
    {
        std::lock_guard g(wakes_->m);
        last = --wakes_->senders == 0;
    }
    // close() locks the same non-recursive mutex, so the block above must have released it.
    if (last) wakes_->close();
}

bool WakeSender::wake() const {
    if (!wakes_) return false;
    {
        std::lock_guard g(wakes_->m);
        if (wakes_->closed) return false;
        ++wakes_->waiting;
    }
    wakes_->cv.notify_all();
    return true;
}

void WakeSender::close() const {
    if (wakes_) wakes_->close();
}

bool WakeSender::closed() const {
    if (!wakes_) return true;
    std::lock_guard g(wakes_->m);
    return wakes_->closed;
}

WakeReceiver::WakeReceiver(std::shared_ptr<Wakes> wakes) : wakes_(std::move(wakes)) {}

WakeReceiver::~WakeReceiver() {
    if (wakes_) wakes_->close();
}

WakeReceiver::Got WakeReceiver::receive_until(lanes::Clock& clock, std::uint64_t deadline_ms,
                                              std::stop_token stop) {
    if (!wakes_) return Got::closed;
    std::unique_lock lock(wakes_->m);
    const bool ready = clock.wait_until(lock, wakes_->cv, deadline_ms, stop,
                                        [&] { return wakes_->waiting > 0 || wakes_->closed; });
    // A stop wins even over messages still waiting.
    if (stop.stop_requested()) return Got::closed;
    if (!ready) return Got::deadline;
    if (wakes_->waiting > 0) {
        --wakes_->waiting;
        return Got::wake;
    }
    return Got::closed;
}

std::pair<WakeSender, WakeReceiver> wake_channel() {
    auto wakes = std::make_shared<Wakes>();
    return {WakeSender(wakes), WakeReceiver(wakes)};
}

}  // namespace ridez_desktop::syncfolder::watch
