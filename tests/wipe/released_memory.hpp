// The scan of memory given back to the heap. Replaces the global allocation
// functions and puts itself in front of the C library's free and realloc, for
// the blocks that GLib and the web engine hand back too, which is why each
// test that includes it is an executable of its own: while a scan is on,
// every block handed back is searched for a marker text before it is
// released. Include it from one file of the executable.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

namespace {

// Short enough to live inside a string object, as a short name does.
constexpr std::string_view marker = "wipe-me-7c1e";

std::atomic<bool> scanning{false};
std::atomic<std::size_t> found{0};

void inspect(void* p) noexcept {
    if (p == nullptr || !scanning.load(std::memory_order_relaxed)) return;
    if (memmem(p, malloc_usable_size(p), marker.data(), marker.size()) != nullptr)
        found.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef KOVRA_SANITIZED
namespace {
// The sanitizer's runtime owns free and realloc: only the operators scan.
void give_back(void* p) noexcept {
    inspect(p);
    std::free(p);
}
}  // namespace
#else
// The C library's own entry points, which the two below pass on to.
extern "C" void __libc_free(void*) noexcept;
extern "C" void* __libc_realloc(void*, std::size_t) noexcept;

extern "C" void free(void* p) noexcept {
    inspect(p);
    __libc_free(p);
}

// A block that grows or shrinks is always moved while a scan is on, so the
// old one passes the scan: the C library's realloc gives it back unseen.
extern "C" void* realloc(void* p, std::size_t n) noexcept {
    if (p == nullptr || !scanning.load(std::memory_order_relaxed)) return __libc_realloc(p, n);
    if (n == 0) {
        free(p);
        return nullptr;
    }
    void* moved = std::malloc(n);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, std::min(n, malloc_usable_size(p)));
    free(p);
    return moved;
}

namespace {
void give_back(void* p) noexcept {
    std::free(p);
}
}  // namespace
#endif

// The operators pair malloc with free; inlined into their callers, g++ sees a
// block from new given to free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return ::operator new(n);
}
void operator delete(void* p) noexcept {
    give_back(p);
}
void operator delete[](void* p) noexcept {
    ::operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    ::operator delete(p);
}

namespace {

// How many blocks released while `operation` ran held the marker.
std::size_t released_with_marker(const std::function<void()>& operation) {
    found = 0;
    scanning = true;
    operation();
    scanning = false;
    return found;
}

// Keeps the compiler from dropping a copy that nothing reads.
[[maybe_unused]] void keep(const void* p) {
    asm volatile("" : : "g"(p) : "memory");
}

}  // namespace
