// The memory of the content parts in flight. A buffer is a mapping of its
// own, backed by huge pages where the system offers them and filled in one
// call: faulting 8 MiB in a page at a time costs more than reading and
// sealing it. The account has one pool for the parts of all its uploads:
// buffers go back to it when a part ends, so later parts of any upload reuse
// memory already mapped, and to the system once no part holds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace ridez_desktop::net {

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
    // Keeps at most `keep` buffers mapped, those in use included, as long as
    // no more than `keep` are in use at once (the transfer permits see to it).
    explicit PartBuffers(std::size_t keep);

    // A buffer of `size` bytes: the smallest free one large enough, else a
    // new one, in place of a free one too small when the pool is full. It
    // returns to the pool when its last holder lets go; free buffers go back
    // to the system once none is in use, or once the pool is gone. Throws
    // std::bad_alloc like `PartBuffer`.
    std::shared_ptr<PartBuffer> take(std::size_t size);
    // Buffers mapped now, in use or free.
    std::size_t mapped() const;

  private:
    struct Pool {
        explicit Pool(std::size_t k) : keep(k) {}
        const std::size_t keep;
        mutable std::mutex mu;
        std::size_t in_use = 0;
        std::vector<std::unique_ptr<PartBuffer>> free;
    };
    std::shared_ptr<Pool> pool_;
};

}  // namespace ridez_desktop::net
