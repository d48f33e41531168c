// The memory of one content part in flight. Each part gets a mapping of its
// own, backed by huge pages where the system offers them and filled in one
// call: faulting 8 MiB in a page at a time costs more than reading and
// sealing it. The mapping goes back to the system when the part ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ridez_desktop::upload {

class PartBuffer {
  public:
    // `size` bytes of unspecified content; throws std::bad_alloc when the
    // system has no memory for them.
    explicit PartBuffer(std::size_t size);
    ~PartBuffer();
    PartBuffer(const PartBuffer&) = delete;
    PartBuffer& operator=(const PartBuffer&) = delete;

    std::span<std::uint8_t> span() { return {data_, size_}; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t size_ = 0;
};

}  // namespace ridez_desktop::upload
