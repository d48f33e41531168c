// A video's first frame is decoded in a reader process of its own: FFmpeg's
// limits for outside bytes bound what they can, and the process's limits on
// memory and processor time, with its end at the deadline or the stop, bound
// the rest, whatever the bytes. This header joins the two sides.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "render/frames.hpp"
#include "render/picture.hpp"

namespace ridez_desktop::render {

// The reader program, beside the program or in its libexec folder.
inline constexpr const char* frame_reader_name = "kovra-ridez-frames";
// Streams a container may name before it counts as no video.
inline constexpr int max_streams = 16;
// Pixels of a decoded frame, refused from its header before its buffers are
// taken: 8192 by 4320, the largest frames cameras write.
inline constexpr std::int64_t max_frame_pixels = 35'389'440;
// The largest block FFmpeg may take at once inside the reader.
inline constexpr std::size_t largest_block = 384u << 20;
// Processor seconds of one reader: past the deadline, should its end be missed.
inline constexpr unsigned frame_cpu_seconds = 40;

// The first frame, upright and fitted into `side`, with the upright size of
// the frame as a player shows it.
struct Still {
    Picture picture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint64_t> duration_ms;
};

// In this process, under FFmpeg's limits only: what the reader runs (and the
// fuzz target). None when the file holds no frame within them, on `stop` or
// after the deadline of a read.
std::optional<Still> decode_still(const std::filesystem::path& path, std::uint32_t side,
                                  std::stop_token stop = {});

// The reader's whole work: arguments side and path; the still goes to
// standard output. 0 when a still was written, 1 when there is none.
int serve_still(int argc, char** argv);

// The still in the reader's message, and back; none for a message that is
// not one of a still fitted into `side`.
Bytes still_message(const Still& still);
std::optional<Still> still_of_message(ByteView message, std::uint32_t side);

// A reader process for `path`, its memory reserved from the render budget
// while it runs; ended at `stop` or after `deadline`. A file that gave no
// frame (and not a stop) is remembered by its identity for the rest of the
// process, so the next ask answers at once.
std::expected<Still, FrameError> read_still(const std::filesystem::path& path, std::uint32_t side,
                                            std::stop_token stop, std::chrono::milliseconds deadline);

}  // namespace ridez_desktop::render
