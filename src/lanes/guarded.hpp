// A value behind a blocking mutex that remembers a holder that failed: when an
// exception leaves a section while it holds the lock, the value may be half
// changed, so every later `lock` is refused for the rest of the process.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace ridez_desktop::lanes {

template <class T>
class Guarded {
  public:
    class Lock {
      public:
        Lock(Lock&& other) noexcept
            : guard_(std::move(other.guard_)),
              owner_(std::exchange(other.owner_, nullptr)),
              unwinding_(other.unwinding_) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Guarded;
        explicit Lock(Guarded& owner)
            : guard_(owner.mutex_), owner_(&owner), unwinding_(std::uncaught_exceptions()) {}

        std::unique_lock<std::mutex> guard_;
        Guarded* owner_;
        int unwinding_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits for the lock; none when an earlier holder failed (the lock is
    // released again at once).
    std::optional<Lock> lock() {
        Lock held(*this);
        if (poisoned_) return std::nullopt;
        return std::optional<Lock>(std::move(held));
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;  // read and written only under `mutex_`
    T value_;
};

}  // namespace ridez_desktop::lanes
