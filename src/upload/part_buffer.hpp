// The memory of the content parts in flight. A buffer is a mapping of its
// own, backed by huge pages where the system offers them and filled in one
// call: faulting 8 MiB in a page at a time costs more than reading and
// sealing it. Buffers go back to the pool of their upload when a part ends,
// so later parts reuse memory already mapped, and to the system with the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace ridez_desktop::upload {

class PartBuffer {
  public:
    // `size` bytes of unspecified content; throws std::bad_alloc when the
    // system has no memory for them.
    explicit PartBuffer(std::size_t size);
    ~PartBuffer();
    PartBuffer(const PartBuffer&) = delete;
    PartBuffer& operator=(const PartBuffer&) = delete;

    std::size_t capacity() const { return capacity_; }
    // The first `size` bytes are the part's; at most the capacity.
    void use(std::size_t size) { size_ = size <= capacity_ ? size : capacity_; }
    std::span<std::uint8_t> span() { return {data_, size_}; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

class PartBuffers {
  public:
    // A buffer of `size` bytes, taken from the pool when one there is large
    // enough; it returns to the pool when its last holder lets go, or to the
    // system once the pool is gone. Throws std::bad_alloc like `PartBuffer`.
    std::shared_ptr<PartBuffer> take(std::size_t size);

  private:
    struct Pool {
        std::mutex mu;
        std::vector<std::unique_ptr<PartBuffer>> free;
    };
    std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};

}  // namespace ridez_desktop::upload
