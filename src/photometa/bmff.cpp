/*
 * Finds boxes through a Ranges and checks each size before using it. box_at parses one header,
 * boxes chains headers by starting each where the last box ended, and first searches the result.
 * Only positions and kinds come back, so a caller goes a level deeper by calling boxes on a body.
 */
#include "photometa/bmff.hpp"

#include <limits>

namespace ridez_desktop::photometa::bmff {
namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::uint64_t be(ByteView b, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
    return v;
}

std::optional<Box> box_at(Ranges& in, std::uint64_t pos, std::uint64_t end) {
    // pos is tested before the addition, because pos + 8 could wrap round to a small number.
    if (pos > max_u64 - 8 || pos + 8 > end) return std::nullopt;
    auto head = in.read(pos, 16);
    if (!head || head->size() < 8) return std::nullopt;
    std::uint64_t size = be(*head, 0, 4);
    std::uint64_t header = 8;
    // Size 0 means the box runs to the end of its parent; size 1 means the real size is in bytes 8
    // to 15.
    if (size == 0) {
        size = end - pos;
    } else if (size == 1) {
        if (head->size() < 16) return std::nullopt;
        size = be(*head, 8, 8);
        header = 16;
    }
    if (size < header || size > max_u64 - pos || pos + size > end) return std::nullopt;
    Box box;
    box.start = pos;
    box.body = pos + header;
    box.end = pos + size;
    for (std::size_t i = 0; i < 4; ++i) box.kind[i] = static_cast<char>((*head)[4 + i]);
    return box;
}

std::vector<Box> boxes(Ranges& in, std::uint64_t start, std::uint64_t end) {
    std::vector<Box> out;
    std::uint64_t pos = start;
    while (out.size() < max_boxes) {
        auto box = box_at(in, pos, end);
        // A bad header ends the list but keeps the boxes before it.
        if (!box || box->end <= pos) break;
        out.push_back(*box);
        pos = box->end;
    }
    return out;
}

std::optional<Box> first(const std::vector<Box>& list, std::string_view kind) {
    for (const auto& b : list)
        if (b.is(kind)) return b;
    return std::nullopt;
}

}  // namespace ridez_desktop::photometa::bmff
