// The box walk of the ISO base media file format (HEIF, MP4, QuickTime): one
// level at a time, at most 256 boxes a level, every size checked against the
// end of the enclosing box. The reader is a `Ranges`, so the same walk serves
// a file and a box held in memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "photometa/ranges.hpp"

namespace ridez_desktop::photometa::bmff {

inline constexpr std::size_t max_boxes = 256;

struct Box {
    std::uint64_t start = 0;
    std::uint64_t body = 0;  // start + 8, or start + 16 with a 64-bit size
    std::uint64_t end = 0;
    std::array<char, 4> kind{};
    bool is(std::string_view k) const {
        return k.size() == 4 && std::string_view(kind.data(), 4) == k;
    }
};

// The big-endian number in the `n` bytes at `at` (the caller checks the bounds).
std::uint64_t be(ByteView bytes, std::size_t at, std::size_t n);

// The box at `pos` that ends by `end`; none when its header cannot be read or
// its size overflows, passes `end` or is smaller than its header.
std::optional<Box> box_at(Ranges& in, std::uint64_t pos, std::uint64_t end);
// The boxes that follow each other from `start` up to `end`.
std::vector<Box> boxes(Ranges& in, std::uint64_t start, std::uint64_t end);
// The first box of `kind` in a list.
std::optional<Box> first(const std::vector<Box>& list, std::string_view kind);

}  // namespace ridez_desktop::photometa::bmff
