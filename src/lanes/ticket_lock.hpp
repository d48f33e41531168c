// A lock that is handed out strictly in the order it was asked for. Held
// across network requests, so a waiter can give up its place on a stop request
// without holding up those behind it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>

namespace ridez_desktop::lanes {

class TicketLock {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }

      private:
        friend class TicketLock;
        explicit Guard(TicketLock* lock) : lock_(lock) {}
        void release() {
            if (lock_) lock_->unlock();
            lock_ = nullptr;
        }
        TicketLock* lock_;
    };

    TicketLock() = default;
    TicketLock(const TicketLock&) = delete;
    TicketLock& operator=(const TicketLock&) = delete;

    // Waits for this caller's turn; nothing when a stop request came first.
    std::optional<Guard> lock(std::stop_token stop = {});
    // The lock only if it is free and nobody waits for it.
    std::optional<Guard> try_lock();
    // How many callers wait for their turn (the holder not counted).
    std::size_t waiting();

  private:
    void unlock();
    void skip_abandoned();  // with m_ held

    std::mutex m_;
    std::condition_variable_any cv_;
    std::uint64_t next_ = 0;     // the ticket the next caller draws
    std::uint64_t serving_ = 0;  // the ticket that holds the lock (or may take it)
    std::set<std::uint64_t> abandoned_;
};

// A mutex handed out in the order it was asked for, for `std::lock_guard`.
// A thread that takes it part after part, letting go between parts, cannot
// keep it from one that waits: the waiter's turn comes after the part in hand.
class FairMutex {
  public:
    FairMutex() = default;
    FairMutex(const FairMutex&) = delete;
    FairMutex& operator=(const FairMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    // How many callers wait for their turn (the holder not counted).
    std::size_t waiting();

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace ridez_desktop::lanes
