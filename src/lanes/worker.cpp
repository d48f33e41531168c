/*
 * Queues jobs under one mutex and runs them in order on a thread made by the first call. What a
 * job throws ends in its future, not in the loop.
 */
#include "lanes/worker.hpp"

namespace ridez_desktop::lanes {

Worker::~Worker() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    // Returns only when the queue is empty: after a stop the loop's wait still gives true while
    // jobs are left.
    thread_.join();
}

std::future<void> Worker::run(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    auto done = task.get_future();
    {
        std::lock_guard lock(m_);
        jobs_.push_back(std::move(task));
        if (!thread_.joinable())
            thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    }
    cv_.notify_one();
    return done;
}

bool Worker::started() {
    std::lock_guard lock(m_);
    return thread_.joinable();
}

void Worker::loop(const std::stop_token& stop) {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(m_);
            // Jobs given before the stop still run: their owners wait on them.
            if (!cv_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
            task = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run without the lock, so a job may itself queue another.
        task();
    }
}

}  // namespace ridez_desktop::lanes
