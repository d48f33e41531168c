// Work lanes: a set of jobs of one result type, driven by one owner, whose
// results it takes in the order they finish; claims that let only one worker
// at a time hold a key; and a shared budget of disk space.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "lanes/clock.hpp"
#include "lanes/notifier.hpp"

namespace ridez_desktop::lanes {

// Jobs belong to one owner, which bounds the work in flight by pushing only
// while it has fewer jobs than its own limit. Each job starts at its push, on a
// thread of the lanes that is idle or else a new one; a thread is kept for the
// next job until the lanes go, since starting one costs more than a small
// job. A job that throws hands its exception to `next`.
template <class T>
class Lanes {
  public:
    using Job = std::move_only_function<T(std::stop_token)>;

    Lanes() = default;
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;
    // Asks every job still running to stop and waits for them.
    ~Lanes() {
        {
            std::lock_guard g(m_);
            closing_ = true;
            for (auto& j : jobs_) j->stop.request_stop();
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void push(Job job) {
        auto slot = std::make_unique<Slot>();
        slot->job = std::move(job);
        std::lock_guard g(m_);
        waiting_.push_back(slot.get());
        jobs_.push_back(std::move(slot));
        // Every job not yet taken has an idle thread of its own waiting.
        if (idle_ >= waiting_.size()) {
            work_.notify_one();
            return;
        }
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (...) {
            waiting_.pop_back();
            jobs_.pop_back();
            throw;
        }
    }

    std::size_t size() {
        std::lock_guard g(m_);
        return jobs_.size();
    }
    bool empty() { return size() == 0; }

    // How many jobs have finished and wait to be taken.
    std::size_t ready() {
        std::lock_guard g(m_);
        std::size_t n = 0;
        for (auto& j : jobs_) n += j->done ? 1 : 0;
        return n;
    }

    // Nothing at once when there are no jobs (or when a stop request ends the
    // wait); otherwise the result of a finished job. When several have
    // finished, the one nearest the front of the list comes first; the last
    // job then takes its place in the list.
    std::optional<T> next(std::stop_token stop = {}) {
        std::unique_lock lock(m_);
        if (jobs_.empty()) return std::nullopt;
        std::size_t found = 0;
        if (!cv_.wait(lock, stop, [&] { return finished(found); })) return std::nullopt;
        return take(lock, found);
    }

    // As `next`, but also nothing once `clock` reaches `deadline_ms`: a wait
    // with a deadline needs no thread of its own to watch the time.
    std::optional<T> next_until(Clock& clock, std::uint64_t deadline_ms, std::stop_token stop = {}) {
        std::unique_lock lock(m_);
        if (jobs_.empty()) return std::nullopt;
        std::size_t found = 0;
        if (!clock.wait_until(lock, cv_, deadline_ms, stop, [&] { return finished(found); }))
            return std::nullopt;
        return take(lock, found);
    }

  private:
    struct Slot {
        Job job;
        std::stop_source stop;
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
    };

    // The first finished job's place, under the lock.
    bool finished(std::size_t& found) const {
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            if (jobs_[i]->done) {
                found = i;
                return true;
            }
        }
        return false;
    }

    std::optional<T> take(std::unique_lock<std::mutex>& lock, std::size_t found) {
        std::unique_ptr<Slot> slot = std::move(jobs_[found]);
        if (found + 1 != jobs_.size()) jobs_[found] = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();
        if (slot->error) std::rethrow_exception(slot->error);
        return std::move(slot->result);
    }

    // A thread's life: jobs as they come, until the lanes go and none waits.
    void serve() {
        std::unique_lock lock(m_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
            --idle_;
            if (waiting_.empty()) return;
            Slot* s = waiting_.front();
            waiting_.erase(waiting_.begin());
            Job job = std::move(s->job);
            const std::stop_token stop = s->stop.get_token();
            lock.unlock();
            std::optional<T> result;
            std::exception_ptr error;
            try {
                result.emplace(job(stop));
            } catch (...) {
                error = std::current_exception();
            }
            // What the job holds goes before its end is told.
            job = nullptr;
            lock.lock();
            s->result = std::move(result);
            s->error = error;
            s->done = true;
            cv_.notify_all();
        }
    }

    // Declared before the threads: they use them until joined.
    std::mutex m_;
    std::condition_variable_any cv_;
    std::condition_variable work_;
    std::vector<std::unique_ptr<Slot>> jobs_;
    std::vector<Slot*> waiting_;  // pushed, not yet taken by a thread
    std::size_t idle_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

using ClaimKey = std::array<std::uint8_t, 32>;

class Claims;

// Holds one claimed key; dropping it gives the key back.
class Claim {
  public:
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    ~Claim();
    const ClaimKey& key() const { return key_; }

  private:
    friend class Claims;
    struct Shared;
    Claim(std::shared_ptr<Shared> shared, const ClaimKey& key);
    void release();
    std::shared_ptr<Shared> shared_;
    ClaimKey key_;
};

// Lets only one worker at a time hold a given key. Every give-back wakes all
// waiters, which compete again; there is no queue among them.
class Claims {
  public:
    Claims();
    // Waits until no `Claim` holds `key`; nothing when a stop request ends the wait.
    std::optional<Claim> claim(const ClaimKey& key, std::stop_token stop = {});
    // How many claimers wait for a give-back.
    std::size_t waiting();

  private:
    std::shared_ptr<Claim::Shared> shared_;
};

class Room;

// A share of a `Room`, given back when dropped.
class Promise {
  public:
    Promise(Promise&& other) noexcept;
    Promise& operator=(Promise&& other) noexcept;
    ~Promise();
    std::uint64_t amount() const { return amount_; }

  private:
    friend class Room;
    struct Shared;
    Promise(std::shared_ptr<Shared> shared, std::uint64_t amount);
    void release();
    std::shared_ptr<Shared> shared_;
    std::uint64_t amount_;
};

// A budget of disk space shared by workers that bring files onto the disk.
class Room {
  public:
    // The free space of the disk now, in bytes; nothing when it cannot be told.
    using Measure = std::function<std::optional<std::uint64_t>()>;

    Room();

    // Reserves `amount` so that at least `floor` bytes stay free beside every
    // promise that is out. While other promises are out and the amount does
    // not fit, waits for one to come back and measures again; with none out
    // it gives nothing at once (waiting cannot help). Unknown free space always
    // fits. Nothing, too, when a stop request ends a wait.
    std::optional<Promise> promise(std::uint64_t amount, std::uint64_t floor,
                                   const Measure& free_space, std::stop_token stop = {});

    // The total reserved now.
    std::uint64_t promised() const;
    // How many reservers wait for a give-back.
    std::size_t waiting();

  private:
    std::shared_ptr<Promise::Shared> shared_;
};

}  // namespace ridez_desktop::lanes
