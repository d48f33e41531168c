// JPEG pictures of media files the renders cannot read themselves: HEIF,
// HEIC and AVIF stills through libheif and a video's first frame through
// FFmpeg, turned upright and fitted into a square, and a video's renders
// from that frame. Sides and memory are checked against the render limits
// before any pixel is decoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "render/picture.hpp"
#include "render/render.hpp"

namespace ridez_desktop::render {

// The upright picture as 8-bit RGB, fitted into `side` by `side`; none when
// the file does not decode or passes a limit.
std::optional<Picture> heif_picture(const std::filesystem::path& path, std::uint32_t side);
// A video is read only as a file of the common video containers, never
// opening another file or address it names, in a reader process of its own
// whose memory the render budget counts; it is given up (none) once `stop`
// is requested or its reading takes more than half a minute. A file that
// gave no frame gives none at once while it stays the same file.
std::optional<Picture> video_frame(const std::filesystem::path& path, std::uint32_t side,
                                   std::stop_token stop = {});

// Why a video gave no frame: none within the limits (the reader's memory,
// its processor time, FFmpeg's bounds), a stop, the deadline, or no reader
// to ask (its program missing, no process to be had).
enum class FrameError { no_frame, stopped, deadline, unavailable };
// How long reading one video for its first frame may take.
inline constexpr std::chrono::milliseconds frame_deadline{30'000};
// The memory a video's reader may map at most, reserved from the render
// budget while it runs.
inline constexpr std::uint64_t frame_memory = 536'870'912;

// True for a media type of a video ("video/" and its subtype).
bool is_video(std::string_view media_type);

// A video's renders, made from its first frame as a still's are: preview,
// thumbnail and placeholder hash, with the upright size of the video's frames
// as a player shows them (pixels that are not square stretched to their aspect).
// None when the file holds no frame that decodes within the limits, or on a
// stop or the deadline as for `video_frame`.
std::optional<Renders> video_renders(const std::filesystem::path& path, std::stop_token stop = {});
// The same with why there are none, and a deadline of the caller's.
std::expected<Renders, FrameError> read_video_renders(const std::filesystem::path& path,
                                                      std::stop_token stop,
                                                      std::chrono::milliseconds deadline);

// The renders of a file by its media type: a still of the five types `render`
// reads, or a video from its first frame; none for any other type.
std::optional<Renders> media_renders(const std::filesystem::path& path, std::string_view media_type,
                                     std::stop_token stop = {});

// Writes a JPEG of the file fitted into `side` (HEIF family, videos, and the
// formats the renders read) to `destination`, readable by this user only;
// false for any other file or a failure, leaving no destination behind.
bool media_jpeg(const std::filesystem::path& source, const std::filesystem::path& destination,
                std::uint32_t side);

}  // namespace ridez_desktop::render
