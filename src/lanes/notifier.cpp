#include "lanes/notifier.hpp"

namespace ridez_desktop::lanes {

Notifier::Epoch Notifier::epoch() {
    std::lock_guard g(m_);
    return epoch_;
}

bool Notifier::wait(Epoch seen, std::stop_token stop) {
    std::unique_lock lock(m_);
    return cv_.wait(lock, stop, [&] { return epoch_ != seen; });
}

void Notifier::notify_all() {
    {
        std::lock_guard g(m_);
        ++epoch_;
    }
    cv_.notify_all();
}

}  // namespace ridez_desktop::lanes
