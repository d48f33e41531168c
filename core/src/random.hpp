// The one source of randomness of the core: the operating system's, which
// tests may replace for the current thread with a scripted or failing source.
#pragma once

#include <cstdint>
#include <span>

#include "error.hpp"

namespace kovra_ridez_core::random {

class Source {
  public:
    virtual ~Source() = default;
    // Fills all of `out`, or returns false.
    virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// Fills `out` from the current source; a failing source is `Random`.
Result<void> fill(std::span<std::uint8_t> out);

// The operating system's source (getrandom).
Source& system();

// Puts `source` in place of the system's on this thread for the guard's lifetime.
class ScopedSource {
  public:
    explicit ScopedSource(Source& source);
    ~ScopedSource();
    ScopedSource(const ScopedSource&) = delete;
    ScopedSource& operator=(const ScopedSource&) = delete;

  private:
    Source* previous_;
};

}  // namespace kovra_ridez_core::random
