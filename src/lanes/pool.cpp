#include "lanes/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace ridez_desktop::lanes {

struct Pool::State {
    struct Running {
        std::uint64_t started = 0;
        std::stop_source stop;
    };

    State(std::size_t limit, std::uint64_t stall_ms, std::shared_ptr<Clock> clock)
        : limit(limit == 0 ? 1 : limit), stall_ms(stall_ms), clock(std::move(clock)) {}

    const std::size_t limit;
    const std::uint64_t stall_ms;
    const std::shared_ptr<Clock> clock;

    mutable std::mutex m;
    std::condition_variable_any cv;
    std::deque<Job> waiting;
    std::list<Running> running;
    std::size_t idle = 0;
    std::size_t threads = 0;
    bool closing = false;
    std::stop_source end;

    // Running jobs not yet past the stall time, under the lock.
    std::size_t fresh(std::uint64_t now) const {
        std::size_t n = 0;
        for (const auto& r : running) n += now - r.started < stall_ms ? 1 : 0;
        return n;
    }

    // When the first fresh job passes the stall time, under the lock.
    std::uint64_t next_stall(std::uint64_t now) const {
        std::uint64_t at = UINT64_MAX;
        for (const auto& r : running)
            if (now - r.started < stall_ms) at = std::min(at, saturating_add(r.started, stall_ms));
        return at;
    }

    bool may_start() const {
        return !waiting.empty() && fresh(clock->now_ms()) < limit;
    }

    // Makes a thread when jobs wait and none is idle to take them, under the
    // lock. A thread that cannot be made leaves the jobs to the others.
    static void enough_threads(const std::shared_ptr<State>& s) {
        if (s->closing || s->waiting.empty() || s->idle > 0) return;
        try {
            std::thread([s] { serve(s); }).detach();
            ++s->threads;
            // Counted idle from here, so the next post makes no second one.
            ++s->idle;
        } catch (...) {
        }
    }

    // A thread's life. It starts counted idle; it ends at the pool's end, or
    // when enough other threads are idle to take what comes.
    static void serve(const std::shared_ptr<State>& s) {
        std::unique_lock lock(s->m);
        for (;;) {
            while (!s->closing && !s->may_start()) {
                if (s->waiting.empty()) {
                    s->cv.wait(lock);
                } else {
                    // Every thread busy with fresh jobs: wait for one to end
                    // or to pass the stall time.
                    const std::uint64_t at = s->next_stall(s->clock->now_ms());
                    s->clock->wait_until(lock, s->cv, at, s->end.get_token(),
                                         [&] { return s->closing || s->may_start(); });
                }
            }
            --s->idle;
            if (s->closing) {
                --s->threads;
                return;
            }
            Job job = std::move(s->waiting.front());
            s->waiting.pop_front();
            auto at_work = s->running.insert(s->running.end(), Running{s->clock->now_ms(), {}});
            const std::stop_token stop = at_work->stop.get_token();
            enough_threads(s);
            lock.unlock();
            try {
                job(stop);
            } catch (...) {
            }
            // What the job holds goes before its thread is free again.
            job = nullptr;
            lock.lock();
            s->running.erase(at_work);
            if (s->idle >= s->limit && s->waiting.empty()) {
                --s->threads;
                s->cv.notify_all();
                return;
            }
            ++s->idle;
            s->cv.notify_all();
        }
    }
};

Pool::Pool(std::size_t limit, std::uint64_t stall_ms, std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>(limit, stall_ms, std::move(clock))) {}

Pool::~Pool() {
    std::deque<Job> dropped;
    {
        std::lock_guard g(state_->m);
        state_->closing = true;
        for (auto& r : state_->running) r.stop.request_stop();
        dropped.swap(state_->waiting);
    }
    state_->end.request_stop();
    state_->cv.notify_all();
}

void Pool::post(Job job) {
    std::lock_guard g(state_->m);
    if (state_->closing) return;
    state_->waiting.push_back(std::move(job));
    State::enough_threads(state_);
    if (state_->threads == 0) {
        state_->waiting.clear();
        return;
    }
    state_->cv.notify_all();
}

std::size_t Pool::waiting() const {
    std::lock_guard g(state_->m);
    return state_->waiting.size();
}

std::size_t Pool::running() const {
    std::lock_guard g(state_->m);
    return state_->running.size();
}

std::size_t Pool::threads() const {
    std::lock_guard g(state_->m);
    return state_->threads;
}

}  // namespace ridez_desktop::lanes
