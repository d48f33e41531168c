// Facts of a QuickTime or MP4 file from its "moov" box: capture time,
// duration, display size, place, camera and the content identifier that pairs
// a video with a still. Only small boxes are read whole, each within a bound.
#pragma once

#include <optional>
#include <string_view>

#include "photometa/facts.hpp"
#include "photometa/ranges.hpp"

namespace ridez_desktop::photometa::video {

inline constexpr std::uint64_t max_header_body = 4'096;
inline constexpr std::uint64_t max_meta_body = 1'048'576;
inline constexpr std::uint32_t max_keys = 512;
inline constexpr std::uint64_t quicktime_epoch_offset = 2'082'844'800;

// Never fails: a file without "moov" gives empty facts.
Facts facts(Ranges& in);
// A place in the decimal-degree form of ISO 6709 ("+37.3317-122.0302+010.000/").
std::optional<Location> iso6709(std::string_view text);

}  // namespace ridez_desktop::photometa::video
