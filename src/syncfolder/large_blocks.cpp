#include "syncfolder/large_blocks.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace ridez_desktop::syncfolder::large_blocks {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a block comes from the heap: a mapping of its own would only
// waste the rest of its last huge page.
constexpr std::size_t kMapped = 4 * kHugePage;

std::size_t mapped_size(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* allocate(std::size_t bytes) {
    if (bytes < kMapped) return ::operator new(bytes);
    const std::size_t size = mapped_size(bytes);
    // Mapped a huge page longer, then cut down to an aligned start: only
    // whole aligned huge pages can be backed by one.
    const std::size_t span = size + kHugePage;
    void* got = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(got);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(got, aligned - start);
    const std::size_t after = span - (aligned - start) - size;
    if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + size), after);
    void* block = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the block still works, page by page.
    (void)::madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void deallocate(void* block, std::size_t bytes) noexcept {
    if (bytes < kMapped) {
        ::operator delete(block);
        return;
    }
    ::munmap(block, mapped_size(bytes));
}

}  // namespace ridez_desktop::syncfolder::large_blocks
