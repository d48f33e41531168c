/*
 * Maps anonymous memory for upload parts and recycles it through a pool. take() hands out a shared
 * pointer whose deleter returns the buffer, so the count of buffers in use and the free list
 * change only under the pool's mutex, while mapping and unmapping happen outside it.
 */
#include "net/part_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <utility>

namespace ridez_desktop::net {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

}  // namespace

PartBuffer::PartBuffer(std::size_t size) : capacity_(size), size_(size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // mmap refuses a length of zero, so an empty part still gets one page.
    mapped_ = round_up(size == 0 ? 1 : size, page);
    // Room to place the start on a huge-page boundary; the rest goes back.
    const std::size_t slack = mapped_ >= huge_page ? huge_page : 0;
    void* raw = ::mmap(nullptr, mapped_ + slack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<std::uint8_t*>(raw);
    data_ = start;
    if (slack > 0) {
        const auto at = reinterpret_cast<std::uintptr_t>(start);
        // With the raw mapping at 3 MiB and boundaries every 2 MiB, the start moves to 4 MiB; the
        // 1 MiB skipped in front and the 1 MiB left behind the end are unmapped, so the destructor
        // has exactly mapped_ bytes to release.
        data_ = start + (round_up(at, huge_page) - at);
        if (data_ > start) ::munmap(start, static_cast<std::size_t>(data_ - start));
        std::uint8_t* const end = start + mapped_ + slack;
        if (end > data_ + mapped_)
            ::munmap(data_ + mapped_, static_cast<std::size_t>(end - (data_ + mapped_)));
        // Advice only: without huge pages the part still works, more slowly.
        ::madvise(data_, mapped_ / huge_page * huge_page, MADV_HUGEPAGE);
    }
#ifdef MADV_POPULATE_WRITE
    // Advice only as well: older kernels fault the pages in as they are touched.
    ::madvise(data_, mapped_, MADV_POPULATE_WRITE);
#endif
}

PartBuffer::~PartBuffer() {
    ::munmap(data_, mapped_);
}

PartBuffers::PartBuffers(std::size_t keep) : pool_(std::make_shared<Pool>(keep)) {}

std::shared_ptr<PartBuffer> PartBuffers::take(std::size_t size) {
    std::unique_ptr<PartBuffer> buffer;
    std::unique_ptr<PartBuffer> replaced;  // unmapped outside the lock
    {
        std::lock_guard lock(pool_->mu);
        auto& free = pool_->free;
        auto best = free.end();
        for (auto it = free.begin(); it != free.end(); ++it)
            if ((*it)->capacity() >= size &&
                (best == free.end() || (*it)->capacity() < (*best)->capacity()))
                best = it;
        if (best != free.end()) {
            buffer = std::move(*best);
            free.erase(best);
        } else if (!free.empty() && free.size() + pool_->in_use >= pool_->keep) {
            // With keep at 3, two buffers in use and one free but too small make 3, so the free
            // one goes and the new one takes its place.
            replaced = std::move(free.back());
            free.pop_back();
        }
        // Counted before the mapping is made, so concurrent calls see the place as taken; the
        // catch block gives it back when mapping fails.
        ++pool_->in_use;
    }
    replaced.reset();
    if (!buffer) {
        try {
            buffer = std::make_unique<PartBuffer>(size);
        } catch (...) {
            std::lock_guard lock(pool_->mu);
            --pool_->in_use;
            throw;
        }
    }
    // A reused buffer may be larger than asked for and still carry the size of its last part.
    buffer->use(size);
    // Weak, so a buffer that outlives the pool is simply unmapped.
    const std::weak_ptr<Pool> home = pool_;
    return std::shared_ptr<PartBuffer>(buffer.release(), [home](PartBuffer* b) {
        std::unique_ptr<PartBuffer> owned(b);
        std::vector<std::unique_ptr<PartBuffer>> idle;  // unmapped outside the lock
        if (const auto pool = home.lock()) {
            std::lock_guard lock(pool->mu);
            // After the last return nothing is kept: the free list is swapped out, this buffer
            // stays in owned, and both are unmapped after the lock is released.
            --pool->in_use;
            if (pool->in_use == 0)
                idle.swap(pool->free);
            else if (pool->free.size() + pool->in_use < pool->keep)
                pool->free.push_back(std::move(owned));
        }
    });
}

std::size_t PartBuffers::mapped() const {
    std::lock_guard lock(pool_->mu);
    return pool_->in_use + pool_->free.size();
}

}  // namespace ridez_desktop::net
