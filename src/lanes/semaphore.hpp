// A counting semaphore that can be closed: once closed, every waiter and every
// later caller gets nothing. Permits go back when dropped, even after a close,
// and may outlive the semaphore object.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace ridez_desktop::lanes {

class Semaphore {
    struct State {
        std::mutex m;
        std::condition_variable_any cv;
        std::size_t available;
        std::size_t waiting = 0;
        bool closed = false;
    };

  public:
    class Permit {
      public:
        Permit(Permit&&) noexcept = default;
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Permit() { release(); }

      private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void release();
        std::shared_ptr<State> state_;
    };

    explicit Semaphore(std::size_t permits);

    // Waits for a permit; nothing when the semaphore is closed or a stop
    // request came first.
    std::optional<Permit> acquire(std::stop_token stop = {});
    std::optional<Permit> try_acquire();
    void close();
    bool closed() const;
    std::size_t available() const;
    // How many callers wait in `acquire` for a permit.
    std::size_t waiting() const;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace ridez_desktop::lanes
