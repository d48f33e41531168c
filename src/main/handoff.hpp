// GLib's main loops are not built with ThreadSanitizer, which so cannot see
// that a job queued on a loop from one thread runs after it was queued. The
// queueing thread marks the job as handed over just before it queues it, the
// loop's callback marks it as taken first thing. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KOVRA_TSAN_HANDOFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOVRA_TSAN_HANDOFF 1
#endif
#endif

#ifdef KOVRA_TSAN_HANDOFF
#include <sanitizer/tsan_interface.h>
#endif

namespace kovra_ridez::main {

inline void handed_over([[maybe_unused]] void* job) {
#ifdef KOVRA_TSAN_HANDOFF
    __tsan_release(job);
#endif
}

inline void taken_over([[maybe_unused]] void* job) {
#ifdef KOVRA_TSAN_HANDOFF
    __tsan_acquire(job);
#endif
}

}  // namespace kovra_ridez::main
