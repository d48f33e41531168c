// The memory that renders may hold at once. A render reserves what all of its
// buffers will need, worked out from the picture's header, before it reads
// the pixels; renders that do not fit beside the ones running wait their turn
// in arrival order, so uploads that render together never hold more than the
// one cap between them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace ridez_desktop::render {

// 768 MiB: the most that one render, and all renders together, may hold.
inline constexpr std::uint64_t memory_cap = 805'306'368;

class Budget {
    struct State;

  public:
    // A reservation, given back when dropped; it may outlive the budget.
    class Share {
      public:
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        ~Share();
        std::uint64_t amount() const { return amount_; }

      private:
        friend class Budget;
        Share(std::shared_ptr<State> state, std::uint64_t amount);
        void release();
        std::shared_ptr<State> state_;
        std::uint64_t amount_;
    };

    explicit Budget(std::uint64_t size = memory_cap);
    // The one budget of every render of the process.
    static Budget& shared();

    std::uint64_t size() const { return size_; }

    // Waits until every earlier reserver has been served and `amount` fits
    // beside the shares out. Nothing at once for an amount larger than the
    // whole budget: waiting could never help it.
    std::optional<Share> reserve(std::uint64_t amount);
    // The same, given up (none) once `stop` is requested or `until` passes,
    // the place in line handed on to the next.
    std::optional<Share> reserve(std::uint64_t amount, std::stop_token stop,
                                 std::chrono::steady_clock::time_point until);

    // Reserved now, the most ever reserved at once, and how many wait.
    std::uint64_t held() const;
    std::uint64_t peak() const;
    std::size_t waiting() const;

  private:
    std::uint64_t size_;
    std::shared_ptr<State> state_;
};

}  // namespace ridez_desktop::render
