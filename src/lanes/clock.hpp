// Time for everything that waits: the current time and stop-aware sleeps and
// timed waits. Production code gets the system clock; tests use the fake clock
// in virtual time so back-offs, polls and deadlines never sleep for real.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>

namespace ridez_desktop::lanes {

// a + b, held at the largest value instead of wrapping.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

class Clock {
  public:
    virtual ~Clock() = default;

    // Milliseconds since the Unix epoch.
    virtual std::uint64_t now_ms() = 0;

    // Sleeps for `ms`. False when a stop request ended the sleep early.
    virtual bool sleep(std::uint64_t ms, std::stop_token stop = {}) = 0;

    // Waits on `cv` (with `lock` held) until `ready()` holds, the clock reaches
    // `deadline_ms` or a stop is requested; gives `ready()`. The lock may be
    // released and taken again on the way, as with any condition wait.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                            std::uint64_t deadline_ms, std::stop_token stop,
                            const std::function<bool()>& ready) = 0;

    // Sleeps until the clock reads `deadline_ms` (at once when it has passed).
    bool sleep_until(std::uint64_t deadline_ms, std::stop_token stop = {});

    // A job that a waiter on this clock waits for on another thread: begun by
    // the waiter before that thread starts, ended by the waiter when it stops
    // waiting, and carried by the job's thread (`Carrying`), so that the job
    // waiting on the clock is told apart from the job at work. Only a fake
    // clock counts them: virtual time must not run out a limit on a job that
    // is merely slow in real time. The system clock gives 0 and keeps nothing.
    virtual std::uint64_t job_begun() { return 0; }
    virtual void job_ended(std::uint64_t /*job*/) {}
};

// Names the calling thread, while this lives, as the one that does `job` of
// `clock` (from `job_begun`). The clock is only compared, never reached
// through: a job may outlive the clock of a waiter that gave up on it.
class Carrying {
  public:
    Carrying(const Clock* clock, std::uint64_t job);
    ~Carrying();
    Carrying(const Carrying&) = delete;
    Carrying& operator=(const Carrying&) = delete;

    // The job the calling thread does for `clock`, or 0.
    static std::uint64_t job_of(const Clock* clock);

  private:
    const Clock* outer_clock_;
    std::uint64_t outer_job_;
};

// A job begun on `clock` for as long as this lives (see `Clock::job_begun`).
// Declared before the lock its waiter takes, it ends after that lock is let
// go: a fake clock takes its own lock before a waiter's, never after.
class ClockJob {
  public:
    explicit ClockJob(Clock& clock) : clock_(clock), id_(clock.job_begun()) {}
    ~ClockJob() { clock_.job_ended(id_); }
    ClockJob(const ClockJob&) = delete;
    ClockJob& operator=(const ClockJob&) = delete;

    std::uint64_t id() const { return id_; }

  private:
    Clock& clock_;
    std::uint64_t id_;
};

class SystemClock final : public Clock {
  public:
    std::uint64_t now_ms() override;
    bool sleep(std::uint64_t ms, std::stop_token stop = {}) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                    std::uint64_t deadline_ms, std::stop_token stop,
                    const std::function<bool()>& ready) override;
};

// Virtual time for tests. Nothing moves until the test calls `advance`; every
// sleeper or timed waiter whose deadline is then reached wakes up. A test can
// wait (in real time) until the code under test has parked N sleepers, and
// see whether a job begun on the clock is still at work.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::uint64_t start_ms = 1'700'000'000'000);

    std::uint64_t now_ms() override;
    bool sleep(std::uint64_t ms, std::stop_token stop = {}) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                    std::uint64_t deadline_ms, std::stop_token stop,
                    const std::function<bool()>& ready) override;
    std::uint64_t job_begun() override;
    void job_ended(std::uint64_t job) override;

    // How many jobs begun and not ended are at work: not parked on this clock.
    // A test moves the time only when none is, as the time a real clock
    // spends is spent by waiting, never by working.
    std::size_t jobs_at_work();

    // Moves the time forward and wakes everyone whose deadline it reached.
    void advance(std::uint64_t ms);
    // Moves the time to the earliest parked deadline; false when nobody sleeps.
    bool advance_to_next();

    // How many sleepers and timed waiters are parked now.
    std::size_t sleepers();
    // The earliest parked deadline, or 0 when nobody sleeps.
    std::uint64_t next_deadline();
    // Waits until at least `n` are parked; false if that took longer than
    // `guard` of real time (a hung test fails instead of blocking forever).
    bool wait_for_sleepers(std::size_t n,
                           std::chrono::milliseconds guard = std::chrono::seconds(20));

  private:
    struct Parked {
        std::uint64_t deadline;
        std::mutex* mutex;
        std::condition_variable_any* cv;
        std::uint64_t job;  // the job the waiter does, or 0
    };

    void wake_due(std::uint64_t now);   // with mu_ held
    void unpark(const Parked& parked);  // with mu_ held: its job is at work again

    // Read without mu_ so that waiters may read it under their own lock while
    // `advance` holds mu_ and takes theirs.
    std::atomic<std::uint64_t> now_;
    std::mutex mu_;
    std::condition_variable parked_changed_;
    std::map<std::uint64_t, Parked> parked_;  // by ticket
    std::uint64_t next_ticket_ = 0;
    std::map<std::uint64_t, std::size_t> jobs_;  // begun jobs: how many of their waits are parked
    std::uint64_t next_job_ = 1;
};

}  // namespace ridez_desktop::lanes
