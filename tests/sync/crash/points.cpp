// The counting crash points, linked only into the crash tests: these
// definitions take the place of the library's empty ones.
#include "crash.hpp"
#include "sync/crash/points.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace kovra_ridez_core::crash {

namespace {

struct Chosen {
    std::uint64_t crash_at = 0;       // 0: none
    std::uint64_t fail_write_at = 0;  // 0: none
    int trace = -1;
};

// A step number from the environment; absent or not a plain number is none.
std::uint64_t step_from(const char* name) {
    const char* text = std::getenv(name);
    if (!text) return 0;
    std::uint64_t n = 0;
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, n);
    return ec == std::errc{} && at == end ? n : 0;
}

Chosen from_environment() {
    Chosen out;
    out.crash_at = step_from("KOVRA_CRASH_AT");
    out.fail_write_at = step_from("KOVRA_FAIL_WRITE_AT");
    if (const char* trace = std::getenv("KOVRA_CRASH_TRACE"); trace && *trace)
        out.trace = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return out;
}

Chosen& chosen() {
    static Chosen c = from_environment();
    return c;
}

std::atomic<std::uint64_t> steps{0};

struct Hook {
    std::mutex lock;
    std::string label;
    std::function<void()> run;
};

Hook& hook() {
    static Hook h;
    return h;
}

// The hook waiting for `label`, taken out; none for any other label.
std::function<void()> hook_for(const char* label) {
    Hook& h = hook();
    std::lock_guard held(h.lock);
    if (!h.run || h.label != label) return {};
    return std::exchange(h.run, {});
}

std::uint64_t count(const char* label) {
    if (auto run = hook_for(label)) run();
    const Chosen& c = chosen();
    const std::uint64_t n = steps.fetch_add(1) + 1;
    if (c.trace >= 0) {
        // One write per line, so lines of several threads do not interleave.
        char line[160];
        const int size = std::snprintf(line, sizeof line, "%llu %s\n",
                                       static_cast<unsigned long long>(n), label);
        if (size > 0)
            (void)!::write(c.trace, line,
                           std::min(static_cast<std::size_t>(size), sizeof line - 1));
    }
    if (n == c.crash_at) ::_exit(crash_exit_code);
    return n;
}

}  // namespace

void before_next(std::string label, std::function<void()> run) {
    Hook& h = hook();
    std::lock_guard held(h.lock);
    h.label = std::move(label);
    h.run = std::move(run);
}

void point(const char* label) {
    count(label);
}

int write_point(const char* label) {
    return count(label) == chosen().fail_write_at ? ENOSPC : 0;
}

void restart() {
    Chosen& c = chosen();
    if (c.trace >= 0) ::close(c.trace);
    c = from_environment();
    steps.store(0);
}

bool counted() {
    return true;
}

}  // namespace kovra_ridez_core::crash
