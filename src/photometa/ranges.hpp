// Random-access reading of the bytes being examined, either a file or a buffer
// in memory, so that the same walks serve a whole file and a box held in
// memory. Every read is bounded by its caller and by the source's size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "bytes.hpp"

namespace ridez_desktop::photometa {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;

class Ranges {
  public:
    virtual ~Ranges() = default;
    virtual std::uint64_t size() const = 0;
    // At most `length` bytes from `offset`; none on failure.
    virtual std::optional<Bytes> read(std::uint64_t offset, std::uint64_t length) = 0;
};

// An open file and the size the file system gave when it was opened. A read
// takes at most 64 MiB and never passes that size; a file that became shorter,
// a failed read, or a read while another is in progress give none. Small
// reads are served from a window read ahead: a walk's many headers of a few
// bytes each cost one read of the file, not one each.
class FileRanges final : public Ranges {
  public:
    static constexpr std::uint64_t max_read = 67'108'864;

    FileRanges(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::optional<Bytes> read(std::uint64_t offset, std::uint64_t length) override;
    // Bytes handed out so far, for measuring how little a walk reads.
    std::uint64_t bytes_read() const { return bytes_read_; }

  private:
    static constexpr std::uint64_t window_size = 65'536;

    std::FILE* file_;  // not owned
    std::uint64_t size_;
    std::mutex busy_;
    std::uint64_t bytes_read_ = 0;
    Bytes window_;
    std::uint64_t window_at_ = 0;
};

// Bytes already in memory (not owned). A read whose end overflows, or that
// starts past the end, gives none; otherwise what lies up to the end.
class Slice final : public Ranges {
  public:
    explicit Slice(ByteView bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::optional<Bytes> read(std::uint64_t offset, std::uint64_t length) override;

  private:
    ByteView bytes_;
};

}  // namespace ridez_desktop::photometa
