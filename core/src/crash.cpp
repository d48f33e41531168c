#include "crash.hpp"

// Empty steps for every program but the crash tests, whose counting
// definitions replace these at link time. Weak, so never inlined: the steps
// stay calls that those definitions can take over.
namespace kovra_ridez_core::crash {

[[gnu::weak]] void point(const char*) {}

[[gnu::weak]] int write_point(const char*) {
    return 0;
}

[[gnu::weak]] void restart() {}

[[gnu::weak]] bool counted() {
    return false;
}

}  // namespace kovra_ridez_core::crash
