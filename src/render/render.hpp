// Renders made before a still picture goes up: a preview JPEG, a thumbnail
// JPEG and a placeholder hash, with the upright picture's size. Only five
// formats are decoded, within fixed limits on file size, sides and memory;
// any failure just means no renders, never an error for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "render/budget.hpp"
#include "render/picture.hpp"

namespace ridez_desktop::render {

inline constexpr std::uint64_t max_file = 209'715'200;
inline constexpr std::uint32_t preview_side = 1600;
inline constexpr std::uint32_t thumb_long_side = 960;
inline constexpr std::uint32_t thumb_short_side = 320;
inline constexpr std::uint32_t hash_side = 100;
inline constexpr int preview_quality = 82;
inline constexpr int thumb_quality = 75;
// What making the renders from the full 8-bit RGB picture adds to it at most:
// the preview and the thumbnail before and after their turn, the resampler's
// rows and the JPEG encoder's output.
inline constexpr std::uint64_t making_room = 67'108'864;

struct Renders {
    Bytes preview;
    Bytes thumb;
    std::optional<Bytes> thumbhash;  // absent when the hash could not be made
    std::uint32_t width = 0;         // of the upright picture
    std::uint32_t height = 0;
    // A video's running time as its container gives it; none for a still or
    // a container that does not say.
    std::optional<std::uint64_t> duration_ms;
};

// True exactly for image/png, image/gif, image/bmp, image/jpeg, image/webp.
bool renders(std::string_view media_type);

// Blocking: reads and decodes the file (the format by its first bytes, else
// by its extension), applies its orientation and makes the renders. Every
// buffer of the render is reserved from `budget` (the process's one by
// default) before the pixels are read; a render that can never fit gets
// none at once, one that does not fit now waits for the others.
std::optional<Renders> render(const std::filesystem::path& path, std::string_view media_type);
std::optional<Renders> render(const std::filesystem::path& path, std::string_view media_type,
                              Budget& budget);

// From a decoded, upright picture of any layout.
std::optional<Renders> from_picture(const Picture& picture);

// A thumbnail brought down to `short_side` on its shorter side, as a JPEG of
// the thumbnail's quality: what a tile of that side draws. None when the
// picture is not larger than that already, or does not decode within a
// thumbnail's limits (a few thousand pixels a side).
std::optional<Bytes> smaller_thumb(ByteView picture, std::uint32_t short_side);

// 8-bit RGB, rows top to bottom, as a JPEG of the given quality.
std::optional<Bytes> jpeg(const Picture& rgb, int quality);

// The new size of a side for a scale below 1: rounded half away from zero,
// at least 1 and at most the old side; a scale of 1 or more keeps it.
std::uint32_t scaled(std::uint32_t side, double scale);

// 8-bit RGB over white: alpha laid over a white ground with integer rounding,
// 16-bit samples brought to 8 bits.
Picture to_rgb8(const Picture& picture);

// The triangle-filter resize of 8-bit RGB; a scale of 1 or more gives a copy.
std::optional<Picture> shrink(const Picture& rgb, double scale);

}  // namespace ridez_desktop::render
