// The facts of a photo or video file, read from its metadata alone: the
// container is told by the first 12 bytes, then the still-image walks or the
// video walk read only the few byte ranges they need, each within a fixed
// bound, so any file however large or malformed is examined quickly. A file
// that is not recognised gives empty facts, never an error.
#pragma once

#include <filesystem>

#include "photometa/facts.hpp"
#include "photometa/ranges.hpp"

namespace ridez_desktop::photometa {

inline constexpr std::uint64_t head_bytes = 12;
inline constexpr std::uint64_t max_bare_tiff = 1'048'576;

// Blocking; a file that cannot be opened or sized gives empty facts.
Facts read(const std::filesystem::path& path);
Facts facts(Ranges& in);

}  // namespace ridez_desktop::photometa
