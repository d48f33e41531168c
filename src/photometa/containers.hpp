// The walks of the still-image containers (JPEG, PNG, WebP, HEIF/AVIF): each
// finds the Exif bytes and the XMP text within fixed bounds on the number of
// markers, chunks, boxes and items and on every payload, and hands them to the
// Exif reader. Nothing here decodes pixels.
#pragma once

#include <cstdint>
#include <optional>

#include "photometa/facts.hpp"
#include "photometa/ranges.hpp"

namespace ridez_desktop::photometa::containers {

inline constexpr std::size_t max_markers = 256;
inline constexpr std::size_t max_chunks = 256;
inline constexpr std::uint64_t max_payload = 1'048'576;
inline constexpr std::uint64_t max_meta_box = 4'194'304;
inline constexpr std::uint32_t max_iloc_items = 4'096;

// One file extent of a HEIF item.
struct Place {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

Facts jpeg(Ranges& in);
Facts png(Ranges& in);
Facts webp(Ranges& in);
Facts heif(Ranges& in);

// Exif bytes without their leading "Exif\0\0", when they have it.
Bytes tiff_in(Bytes bytes);

}  // namespace ridez_desktop::photometa::containers
