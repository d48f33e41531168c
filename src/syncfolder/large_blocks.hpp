// Memory for the arrays a pass builds anew each time: tens of megabytes for
// a large pair. A block that large is mapped on its own with huge pages
// asked for, so filling it costs a few page faults instead of one per 4 KiB
// (each a few microseconds on a virtual machine), and it goes back to the
// system once freed. Smaller blocks come from `operator new`.
#pragma once

#include <cstddef>

namespace ridez_desktop::syncfolder {

namespace large_blocks {

// Throws `std::bad_alloc` when no memory is left.
void* allocate(std::size_t bytes);
// `bytes` as given to `allocate`.
void deallocate(void* block, std::size_t bytes) noexcept;

}  // namespace large_blocks

template <class T>
struct LargeBlocks {
    using value_type = T;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    LargeBlocks() = default;
    template <class U>
    LargeBlocks(const LargeBlocks<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(large_blocks::allocate(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept {
        large_blocks::deallocate(block, n * sizeof(T));
    }

    friend bool operator==(const LargeBlocks&, const LargeBlocks&) = default;
};

}  // namespace ridez_desktop::syncfolder
