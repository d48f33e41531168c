// The scan of memory given back to the heap. Replaces the global allocation
// functions, which is why each test that includes it is an executable of its
// own: while a scan is on, every block handed back is searched for a marker
// text before it is released. Include it from one file of the executable.
#pragma once

#include <malloc.h>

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
    inspect(p);
    std::free(p);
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
