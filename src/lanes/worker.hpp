// One thread of its own that runs the jobs it is given, one after another,
// for as long as its owner lives. The thread is made at the first job.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace ridez_desktop::lanes {

class Worker {
  public:
    Worker() = default;
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs `job` on the thread; the future is ready once it ran, with what
    // it threw.
    std::future<void> run(std::function<void()> job);
    // Whether a job was ever given, and so the thread made.
    bool started();

  private:
    void loop(const std::stop_token& stop);

    std::mutex m_;
    std::condition_variable_any cv_;
    std::deque<std::packaged_task<void()>> jobs_;
    std::jthread thread_;  // last: stopped and joined first
};

}  // namespace ridez_desktop::lanes
