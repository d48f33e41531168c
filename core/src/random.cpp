/*
 * Sends each request for random bytes to the source set on this thread, or to getrandom when none
 * is set. ScopedSource remembers the source it displaces and puts it back, so guards nest but must
 * end in reverse order, and a source must outlive its guard.
 */
#include "random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kovra_ridez_core::random {

namespace {

class SystemSource final : public Source {
  public:
    bool fill(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // carries on from `done`.
        while (done < out.size()) {
            ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

thread_local Source* current = nullptr;

}  // namespace

Source& system() {
    static SystemSource source;
    return source;
}

Result<void> fill(std::span<std::uint8_t> out) {
    Source& s = current != nullptr ? *current : system();
    if (!s.fill(out)) return fail(Error::Random);
    return {};
}

ScopedSource::ScopedSource(Source& source) : previous_(current) {
    current = &source;
}
ScopedSource::~ScopedSource() {
    current = previous_;
}

}  // namespace kovra_ridez_core::random
