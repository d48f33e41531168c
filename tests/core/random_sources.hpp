// Random sources for tests: one that always fails, one that plays back fixed
// bytes before falling back to the system's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>

#include "bytes.hpp"
#include "random.hpp"

namespace kovra_ridez_core::test_support {

class FailingSource final : public random::Source {
  public:
    bool fill(std::span<std::uint8_t>) override { return false; }
};

// Each call takes the next queued draw whole (its size must match the
// request); when none is left it asks the system.
class ScriptedSource final : public random::Source {
  public:
    void push(Bytes draw) { draws_.push_back(std::move(draw)); }
    std::size_t calls() const { return calls_; }

    bool fill(std::span<std::uint8_t> out) override {
        ++calls_;
        if (draws_.empty()) return random::system().fill(out);
        Bytes draw = std::move(draws_.front());
        draws_.pop_front();
        if (draw.size() != out.size()) return false;
        std::copy(draw.begin(), draw.end(), out.begin());
        return true;
    }

  private:
    std::deque<Bytes> draws_;
    std::size_t calls_ = 0;
};

}  // namespace kovra_ridez_core::test_support
