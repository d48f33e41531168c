/*
 * One mutex guards the list and both flags, so a batch and its wake request change together.
 */
#include "main/event_queue.hpp"

namespace kovra_ridez::main {

EventQueue::Pushed EventQueue::push(std::string item) {
    std::lock_guard g(m_);
    if (closed_) return Pushed::Dropped;
    items_.push_back(std::move(item));
    // Three pushes before a take return QueuedAndWake, Queued, Queued: one wake serves the whole
    // batch.
    if (wake_pending_) return Pushed::Queued;
    wake_pending_ = true;
    return Pushed::QueuedAndWake;
}

std::deque<std::string> EventQueue::take() {
    std::lock_guard g(m_);
    std::deque<std::string> batch;
    batch.swap(items_);
    wake_pending_ = false;
    return batch;
}

void EventQueue::close() {
    std::lock_guard g(m_);
    closed_ = true;
    items_.clear();
}

}  // namespace kovra_ridez::main
