// A decoded picture in memory and the decoders of the five formats that get
// renders (PNG, JPEG, GIF, WebP, BMP). Every decoder reads the size from the
// header and refuses a picture over the limits before it allocates pixels;
// the memory limit counts the decoder's own buffers as well as the picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "bytes.hpp"

namespace ridez_desktop::render {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;

// Samples interleaved, rows top to bottom; 16-bit samples in native order.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 3;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    std::uint8_t depth = 8;     // bits a sample: 8 or 16
    std::vector<std::uint8_t> data;

    std::size_t sample_bytes() const { return depth / 8; }
    bool has_alpha() const { return channels == 2 || channels == 4; }
};

struct Limits {
    std::uint32_t max_width = 30'000;
    std::uint32_t max_height = 30'000;
    // The picture and the decoder's own buffers together.
    std::uint64_t max_alloc = 805'306'368;
};

enum class Format { Png, Jpeg, Gif, WebP, Bmp, Other };

// By the first bytes: a known signature decides, also of a format without a
// decoder here (Other); none when no signature is known.
std::optional<Format> sniff(ByteView head);
// By a file extension, ASCII case ignored; none for an unknown one.
std::optional<Format> from_extension(std::string_view ext);

struct Decoded {
    Picture picture;
    std::uint16_t orientation = 1;  // Exif orientation, 1 to 8
};

// What decoding a picture holds, told from its header: the decoded picture as
// stored (before its orientation) and the decoder's own buffers at their
// largest, its coefficients of a progressive JPEG among them.
struct Need {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 3;
    std::uint8_t depth = 8;
    std::uint64_t pixels = 0;
    std::uint64_t work = 0;
};

// From the header at the start of an open file, read no further than the
// header; none for a format without a decoder, a header that does not parse,
// or a picture over the side limits. Moves the file's position.
std::optional<Need> measure(Format format, std::FILE* file, const Limits& limits);

// None when the bytes do not decode or the picture passes a limit. GIF and
// WebP give their first frame.
std::optional<Decoded> decode(Format format, ByteView bytes, const Limits& limits);

// The picture turned and mirrored as an Exif orientation asks (1 to 8).
Picture orient(Picture picture, std::uint16_t orientation);

// The Exif orientation in Exif bytes (with or without the "Exif\0\0" head);
// 1 when there is none.
std::uint16_t exif_orientation(ByteView exif);

}  // namespace ridez_desktop::render
