/*
 * Serves bounded reads from a file or from memory. FileRanges::read clips a request to the
 * recorded size and to max_read, then either reads a large range straight into the result or
 * answers from a window, refilled when the range is not wholly inside it. It changes the window,
 * its position and the byte count only while holding busy_. Slice::read keeps no such state and
 * just copies out of its buffer.
 */
#include "photometa/ranges.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace ridez_desktop::photometa {

namespace {

// Up to `length` bytes at `offset`, fewer only at the file's end.
std::optional<std::size_t> read_at(int fd, std::uint8_t* into, std::size_t length, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < length) {
        // pread may give fewer bytes than asked, so the loop goes on from what it has.
        const ssize_t n = ::pread(fd, into + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

std::optional<Bytes> FileRanges::read(std::uint64_t offset, std::uint64_t length) {
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    // Keeps the offset plus the largest count within off_t, so the sums and the cast below cannot
    // overflow.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - max_read)
        return std::nullopt;
    const std::uint64_t left = offset < size_ ? size_ - offset : 0;
    const std::uint64_t count = std::min({length, left, max_read});
    const int fd = fileno(file_);
    if (fd < 0) return std::nullopt;
    if (count > window_size) {
        Bytes out(static_cast<std::size_t>(count));
        auto got = read_at(fd, out.data(), out.size(), offset);
        if (!got || *got != out.size()) return std::nullopt;
        bytes_read_ += count;
        return out;
    }
    // With bytes 0 to 65535 in the window, 8 bytes at 65530 would end at 65538, so the window is
    // reloaded from 65530.
    if (offset < window_at_ || offset + count > window_at_ + window_.size()) {
        window_.resize(static_cast<std::size_t>(std::min(window_size, left)));
        auto got = read_at(fd, window_.data(), window_.size(), offset);
        if (!got) {
            // The old bytes may be partly overwritten while window_at_ still names their place, so
            // none may be served again.
            window_.clear();
            return std::nullopt;
        }
        window_.resize(*got);
        window_at_ = offset;
        if (count > *got) return std::nullopt;
    }
    const auto from = window_.begin() + static_cast<std::ptrdiff_t>(offset - window_at_);
    bytes_read_ += count;
    return Bytes(from, from + static_cast<std::ptrdiff_t>(count));
}

std::optional<Bytes> Slice::read(std::uint64_t offset, std::uint64_t length) {
    if (length > std::numeric_limits<std::uint64_t>::max() - offset) return std::nullopt;
    if (offset > bytes_.size()) return std::nullopt;
    std::uint64_t end = std::min<std::uint64_t>(offset + length, bytes_.size());
    return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace ridez_desktop::photometa
