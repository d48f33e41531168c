#include "photometa/ranges.hpp"

#include <algorithm>
#include <limits>

namespace ridez_desktop::photometa {

std::optional<Bytes> FileRanges::read(std::uint64_t offset, std::uint64_t length) {
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::nullopt;
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return std::nullopt;
    std::uint64_t left = offset < size_ ? size_ - offset : 0;
    std::uint64_t count = std::min({length, left, max_read});
    Bytes out(static_cast<std::size_t>(count));
    if (count > 0 && std::fread(out.data(), 1, out.size(), file_) != out.size()) {
        std::clearerr(file_);
        return std::nullopt;
    }
    bytes_read_ += count;
    return out;
}

std::optional<Bytes> Slice::read(std::uint64_t offset, std::uint64_t length) {
    if (length > std::numeric_limits<std::uint64_t>::max() - offset) return std::nullopt;
    if (offset > bytes_.size()) return std::nullopt;
    std::uint64_t end = std::min<std::uint64_t>(offset + length, bytes_.size());
    return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace ridez_desktop::photometa
