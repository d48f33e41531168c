// JPEG pictures of media files the renders cannot read themselves: HEIF,
// HEIC and AVIF stills through libheif and a video's first frame through
// FFmpeg, turned upright and fitted into a square. Sides and memory are
// checked against the render limits before any pixel is decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "render/picture.hpp"

namespace ridez_desktop::render {

// The upright picture as 8-bit RGB, fitted into `side` by `side`; none when
// the file does not decode or passes a limit.
std::optional<Picture> heif_picture(const std::filesystem::path& path, std::uint32_t side);
std::optional<Picture> video_frame(const std::filesystem::path& path, std::uint32_t side);

// Writes a JPEG of the file fitted into `side` (HEIF family, videos, and the
// formats the renders read) to `destination`, readable by this user only;
// false for any other file or a failure, leaving no destination behind.
bool media_jpeg(const std::filesystem::path& source, const std::filesystem::path& destination,
                std::uint32_t side);

}  // namespace ridez_desktop::render
