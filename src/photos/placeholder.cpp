/*
 * Turns a thumbhash into something paintable: a hex colour, PNG bytes or a data URL. The colour
 * path takes the hash's average and writes two hex digits per channel. The picture path decodes
 * the hash, checks its dimensions against its buffer, has libpng write into a byte vector and, for
 * the URL, wraps that in base64. A hash that does not read or a libpng error comes back as an
 * empty optional, and no state is kept between calls.
 */
#include "photos/placeholder.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <limits>

#include <png.h>
#include <sodium.h>

#include "thumbhash.hpp"

namespace ridez_desktop::photos::placeholder {

namespace core = kovra_ridez_core;

namespace {

// 0.5 gives 128: halves round away from zero.
unsigned channel_byte(double value) {
    const double scaled = std::round(std::clamp(value, 0.0, 1.0) * 255.0);
    return static_cast<unsigned>(std::clamp(scaled, 0.0, 255.0));
}

void png_append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<core::Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void png_flush_none(png_structp) {}
// Takes both errors and warnings. Returning from an error is allowed: libpng then jumps to the
// setjmp in `write_png` itself.
void png_silent(png_structp, png_const_charp) {}

// Kept apart from `encode_png` so that nothing with a destructor lives in
// the frame that longjmp leaves.
bool write_png(png_structp png, png_infop info, core::Bytes& out, const core::Bytes& rgba,
               std::uint32_t width, std::uint32_t height) {
    // Must come before the other libpng calls here: an error in one of them lands back on this
    // line with a nonzero value.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, png_append, png_flush_none);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgba.data() + static_cast<std::size_t>(y) * width * 4);
    png_write_end(png, nullptr);
    return true;
}

std::optional<core::Bytes> encode_png(const core::Bytes& rgba, std::uint32_t width,
                                      std::uint32_t height) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_silent, png_silent);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    core::Bytes out;
    const bool ok = write_png(png, info, out, rgba, width, height);
    // Frees both structs whether the write worked or not, so `ok` is looked at only afterwards.
    png_destroy_write_struct(&png, &info);
    if (!ok) return std::nullopt;
    return out;
}

std::string standard_base64(const core::Bytes& bytes) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    // The length macro counts the NUL: 3 bytes give 4 characters, so it yields 5 and the resize
    // below leaves 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace

std::optional<std::string> tone(core::ByteView hash) {
    auto average = core::thumbhash::average_rgba(hash);
    if (!average) return std::nullopt;
    return tone_of(*average);
}

std::string tone_of(const core::thumbhash::Rgba& colour) {
    constexpr char digits[] = "0123456789abcdef";
    std::string out = "#";
    for (double c : {colour.r, colour.g, colour.b}) {
        const unsigned byte = channel_byte(c);
        // High digit first: 128 is 8 * 16 + 0, so it gives "80".
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::optional<core::Bytes> png(core::ByteView hash) {
    auto picture = core::thumbhash::decode(hash);
    if (!picture || picture->width == 0 || picture->height == 0) return std::nullopt;
    const std::uint64_t w = picture->width, h = picture->height;
    // Dividing keeps the check itself from overflowing, and the zero test above keeps `h` from
    // being a zero divisor.
    if (w > std::numeric_limits<std::size_t>::max() / 4 / h) return std::nullopt;
    // `write_png` reads every row in full, so a shorter buffer has to stop here.
    if (picture->rgba.size() < w * h * 4) return std::nullopt;
    return encode_png(picture->rgba, picture->width, picture->height);
}

std::optional<std::string> data_url(core::ByteView hash) {
    auto bytes = png(hash);
    if (!bytes) return std::nullopt;
    return "data:image/png;base64," + standard_base64(*bytes);
}

}  // namespace ridez_desktop::photos::placeholder
