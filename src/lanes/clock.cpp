#include "lanes/clock.hpp"

#include <algorithm>

namespace ridez_desktop::lanes {

namespace {

// Real waits are cut into slices so that a huge span never overflows the
// steady clock's arithmetic; the caller's loop checks again after each.
constexpr std::uint64_t slice_ms = 24ull * 3600 * 1000;

struct CarriedJob {
    const Clock* clock = nullptr;
    std::uint64_t job = 0;
};
thread_local CarriedJob carried_job;

}  // namespace

Carrying::Carrying(const Clock* clock, std::uint64_t job)
    : outer_clock_(carried_job.clock), outer_job_(carried_job.job) {
    carried_job = {clock, job};
}

Carrying::~Carrying() {
    carried_job = {outer_clock_, outer_job_};
}

std::uint64_t Carrying::job_of(const Clock* clock) {
    return carried_job.clock == clock ? carried_job.job : 0;
}

bool Clock::sleep_until(std::uint64_t deadline_ms, std::stop_token stop) {
    std::uint64_t now = now_ms();
    if (deadline_ms <= now) return !stop.stop_requested();
    return sleep(deadline_ms - now, stop);
}

// ---- SystemClock -------------------------------------------------------------

std::uint64_t SystemClock::now_ms() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    auto ms = duration_cast<milliseconds>(since).count();
    return static_cast<std::uint64_t>(ms);
}

bool SystemClock::sleep(std::uint64_t ms, std::stop_token stop) {
    // Steady time, so that a change of the wall clock does not stretch a sleep.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    while (ms > 0) {
        std::uint64_t step = std::min(ms, slice_ms);
        // With a false predicate this returns only on time-out or a stop request.
        cv.wait_for(lock, stop, std::chrono::milliseconds(step), [] { return false; });
        if (stop.stop_requested()) return false;
        ms -= step;
    }
    return !stop.stop_requested();
}

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             std::uint64_t deadline_ms, std::stop_token stop,
                             const std::function<bool()>& ready) {
    for (;;) {
        if (ready()) return true;
        if (stop.stop_requested()) return false;
        std::uint64_t now = now_ms();
        if (now >= deadline_ms) return false;
        std::uint64_t step = std::min(deadline_ms - now, slice_ms);
        if (cv.wait_for(lock, stop, std::chrono::milliseconds(step), ready)) return true;
    }
}

// ---- FakeClock ---------------------------------------------------------------

FakeClock::FakeClock(std::uint64_t start_ms) : now_(start_ms) {}

std::uint64_t FakeClock::now_ms() {
    return now_.load();
}

bool FakeClock::sleep(std::uint64_t ms, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    std::uint64_t deadline = saturating_add(now_ms(), ms);
    wait_until(lock, cv, deadline, stop, [] { return false; });
    return now_ms() >= deadline;
}

bool FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                           std::uint64_t deadline_ms, std::stop_token stop,
                           const std::function<bool()>& ready) {
    auto done = [&] { return ready() || now_ms() >= deadline_ms; };
    if (done() || stop.stop_requested()) return ready();

    // mu_ is never taken while the caller's lock is held: `advance` takes them
    // in the other order.
    std::uint64_t ticket;
    lock.unlock();
    {
        std::lock_guard g(mu_);
        ticket = next_ticket_++;
        const std::uint64_t job = Carrying::job_of(this);
        if (auto it = jobs_.find(job); it != jobs_.end()) it->second += 1;
        parked_.emplace(ticket, Parked{deadline_ms, lock.mutex(), &cv, job});
        parked_changed_.notify_all();
    }
    lock.lock();
    cv.wait(lock, stop, done);
    lock.unlock();
    {
        std::lock_guard g(mu_);
        if (auto it = parked_.find(ticket); it != parked_.end()) {
            unpark(it->second);
            parked_.erase(it);
            parked_changed_.notify_all();
        }
    }
    lock.lock();
    return ready();
}

void FakeClock::wake_due(std::uint64_t now) {
    for (auto it = parked_.begin(); it != parked_.end();) {
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        // Taking the waiter's lock orders this wake-up after its last look at
        // the time, so the notification cannot fall between look and sleep.
        { std::lock_guard g(*it->second.mutex); }
        it->second.cv->notify_all();
        // Leaves the count at once, so a test that waits for the next sleeper
        // does not count this one again; its job is at work from here, not
        // from when its thread gets to run.
        unpark(it->second);
        it = parked_.erase(it);
    }
    parked_changed_.notify_all();
}

void FakeClock::unpark(const Parked& parked) {
    if (auto it = jobs_.find(parked.job); it != jobs_.end() && it->second > 0) it->second -= 1;
}

std::uint64_t FakeClock::job_begun() {
    std::lock_guard g(mu_);
    const std::uint64_t job = next_job_++;
    jobs_.emplace(job, 0);
    return job;
}

void FakeClock::job_ended(std::uint64_t job) {
    std::lock_guard g(mu_);
    jobs_.erase(job);
}

std::size_t FakeClock::jobs_at_work() {
    std::lock_guard g(mu_);
    return static_cast<std::size_t>(
        std::ranges::count_if(jobs_, [](const auto& job) { return job.second == 0; }));
}

void FakeClock::advance(std::uint64_t ms) {
    std::lock_guard g(mu_);
    std::uint64_t now = saturating_add(now_.load(), ms);
    now_.store(now);
    wake_due(now);
}

bool FakeClock::advance_to_next() {
    std::lock_guard g(mu_);
    if (parked_.empty()) return false;
    std::uint64_t earliest = UINT64_MAX;
    for (auto& [_, p] : parked_) earliest = std::min(earliest, p.deadline);
    if (earliest > now_.load()) now_.store(earliest);
    wake_due(now_.load());
    return true;
}

std::size_t FakeClock::sleepers() {
    std::lock_guard g(mu_);
    return parked_.size();
}

std::uint64_t FakeClock::next_deadline() {
    std::lock_guard g(mu_);
    std::uint64_t earliest = 0;
    for (auto& [_, p] : parked_)
        if (earliest == 0 || p.deadline < earliest) earliest = p.deadline;
    return earliest;
}

bool FakeClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds guard) {
    std::unique_lock lock(mu_);
    return parked_changed_.wait_for(lock, guard, [&] { return parked_.size() >= n; });
}

}  // namespace ridez_desktop::lanes
