/*
 * Turns a still picture into a preview, a thumbnail and a placeholder hash, and encodes 8-bit RGB
 * as JPEG. A file passes through header measuring, a memory reservation, decoding and conversion
 * to 8-bit RGB, then `finish`, which shrinks, turns, hashes and encodes; an already decoded
 * picture enters at the conversion. The reservation is the figure `render_need` gives, so a buffer
 * added to a stage, or kept alive longer, has to be counted there. A failure comes back as none,
 * except that a failed hash only leaves its own field empty.
 */
#include "render/render.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include <jpeglib.h>

#include "render/jpeg_error.hpp"
#include "thumbhash.hpp"

namespace ridez_desktop::render {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The whole file; none when it cannot be read or no longer has `size` bytes.
std::optional<Bytes> read_all(std::FILE* file, std::uint64_t size) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return std::nullopt;
    Bytes out(static_cast<std::size_t>(size));
    if (std::fread(out.data(), 1, out.size(), file) != out.size()) return std::nullopt;
    return out;
}

// What a render holds at its largest, by stage: decoding (the file's bytes,
// the decoder's buffers and the picture), bringing the picture to 8-bit RGB
// (both copies), and making the renders from that copy.
std::uint64_t render_need(const Need& n, std::uint64_t file_size) {
    // Zero means the picture is 8-bit RGB already and no second copy is made. A 1000 by 1000
    // picture of 16-bit RGBA has 8,000,000 bytes of pixels and 3,000,000 of rgb: converting holds
    // 11,000,000, making 3,000,000 plus `making_room`. The stages follow one another, so the
    // largest counts and not their sum.
    const std::uint64_t rgb =
        n.channels == 3 && n.depth == 8 ? 0 : std::uint64_t{n.width} * n.height * 3;
    const std::uint64_t decoding = file_size + n.work + n.pixels;
    const std::uint64_t converting = n.pixels + rgb;
    const std::uint64_t making = (rgb ? rgb : n.pixels) + making_room;
    return std::max({decoding, converting, making});
}

// Lives outside `encode`'s own frame, so what libjpeg changed in it after setjmp still has defined
// values once an error has jumped back.
struct Encoder {
    jpeg_compress_struct info{};
    JpegError error{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
};

// False when libjpeg reports an error. Keep objects with destructors out of this function: a
// longjmp would skip them.
bool encode(Encoder& e, const Picture& rgb, int quality) {
    // `jpeg_fail` casts this pointer back to JpegError to find the jump, so it must point at the
    // `mgr` inside one.
    e.info.err = jpeg_std_error(&e.error.mgr);
    e.error.mgr.error_exit = jpeg_fail;
    // Set before the first call that can fail, creating the compressor included; an error raised
    // earlier would jump to an unset buffer.
    if (setjmp(e.error.jump)) return false;
    jpeg_create_compress(&e.info);
    // With `out` null and `size` 0 libjpeg allocates the output itself and grows it as needed.
    jpeg_mem_dest(&e.info, &e.out, &e.size);
    e.info.image_width = rgb.width;
    e.info.image_height = rgb.height;
    e.info.input_components = 3;
    e.info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space and set a quality of their own, so this comes
    // after the one and before the other.
    jpeg_set_defaults(&e.info);
    jpeg_set_quality(&e.info, quality, TRUE);
    jpeg_start_compress(&e.info, TRUE);
    const std::size_t stride = std::size_t{rgb.width} * 3;
    while (e.info.next_scanline < e.info.image_height) {
        JSAMPROW row[1] = {const_cast<std::uint8_t*>(rgb.data.data()) +
                           e.info.next_scanline * stride};
        jpeg_write_scanlines(&e.info, row, 1);
    }
    jpeg_finish_compress(&e.info);
    return true;
}

}  // namespace

bool renders(std::string_view t) {
    return t == "image/png" || t == "image/gif" || t == "image/bmp" || t == "image/jpeg" ||
           t == "image/webp";
}

std::uint32_t scaled(std::uint32_t side, double scale) {
    if (scale >= 1) return side;
    // 1001 at 0.5 is 500.5 and becomes 501; 3 at 0.1 rounds to 0 and is raised to 1, so a very
    // long, thin picture keeps a row.
    double v = std::round(static_cast<double>(side) * scale);
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, static_cast<double>(side)));
}

Picture to_rgb8(const Picture& p) {
    Picture out;
    out.width = p.width;
    out.height = p.height;
    out.channels = 3;
    out.depth = 8;
    const std::size_t n = std::size_t{p.width} * p.height;
    out.data.resize(n * 3);
    // `i` counts samples, not bytes. 65535 is 255 times 257, so adding 128 and dividing by 257
    // rounds to the nearest 8-bit value: 65535 gives 255, 129 gives 1 and 128 gives 0. The bytes
    // are copied out because the buffer is one of bytes, not of 16-bit values.
    auto sample = [&](std::size_t i) -> unsigned {
        if (p.depth == 16) {
            std::uint16_t v;
            std::memcpy(&v, p.data.data() + i * 2, 2);
            return (v + 128u) / 257u;
        }
        return p.data[i];
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t s = i * p.channels;
        unsigned r, g, b, a = 255;
        if (p.channels <= 2) {
            r = g = b = sample(s);
            if (p.channels == 2) a = sample(s + 1);
        } else {
            r = sample(s), g = sample(s + 1), b = sample(s + 2);
            if (p.channels == 4) a = sample(s + 3);
        }
        if (p.has_alpha()) {
            // Adding 127 rounds the division to nearest. Black at alpha 128 gives (0 + 255 * 127 +
            // 127) / 255 = 127; at alpha 0 any colour gives 255.
            auto over_white = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            r = over_white(r), g = over_white(g), b = over_white(b);
        }
        out.data[i * 3] = static_cast<std::uint8_t>(r);
        out.data[i * 3 + 1] = static_cast<std::uint8_t>(g);
        out.data[i * 3 + 2] = static_cast<std::uint8_t>(b);
    }
    return out;
}

std::optional<Bytes> jpeg(const Picture& rgb, int quality) {
    // `encode` walks the rows by pointer with no bounds check, so the data must be exactly width *
    // height * 3 bytes.
    if (rgb.channels != 3 || rgb.depth != 8 || rgb.width == 0 || rgb.height == 0 ||
        rgb.data.size() != std::size_t{rgb.width} * rgb.height * 3)
        return std::nullopt;
    auto e = std::make_unique<Encoder>();
    bool ok = encode(*e, rgb, quality);
    std::optional<Bytes> out;
    // Copied, since the buffer is libjpeg's malloc memory, which destroying the compressor does
    // not release.
    if (ok && e->out) out = Bytes(e->out, e->out + e->size);
    jpeg_destroy_compress(&e->info);
    std::free(e->out);
    return out;
}

namespace {

// The renders of an 8-bit RGB picture stored as `orientation` says: the
// preview and the thumbnail are made from the stored picture and only they
// are turned, so the full picture is never copied for its orientation.
std::optional<Renders> finish(const Picture& rgb, std::uint16_t orientation) {
    // Orientations 5 to 8 swap the sides: 4000 by 3000 stored with orientation 6 is reported as
    // 3000 by 4000.
    const bool turned = orientation >= 5 && orientation <= 8;
    const std::uint32_t w = turned ? rgb.height : rgb.width;
    const std::uint32_t h = turned ? rgb.width : rgb.height;
    if (w == 0 || h == 0) return std::nullopt;
    const double longest = std::max(w, h), shortest = std::min(w, h);
    auto preview = shrink(rgb, preview_side / longest);
    // The smaller scale wins, so both bounds hold. 4000 by 3000 takes 320/3000 and becomes 427 by
    // 320; 9600 by 1000 takes 960/9600 and becomes 960 by 100. A picture within both bounds gets a
    // scale of 1 or more and keeps its size.
    auto thumb = shrink(rgb, std::min(thumb_long_side / longest, thumb_short_side / shortest));
    if (!preview || !thumb) return std::nullopt;
    *preview = orient(std::move(*preview), orientation);
    *thumb = orient(std::move(*thumb), orientation);

    Renders out;
    // Taken from the turned thumbnail, so the hash is upright too. A thumbnail of 320 by 427 goes
    // in at 75 by 100.
    const double small = hash_side / static_cast<double>(std::max(thumb->width, thumb->height));
    if (auto input = shrink(*thumb, small)) {
        // The hash takes RGBA: every byte starts at 255 and only three of each four are
        // overwritten, which leaves the alpha opaque.
        Bytes rgba(std::size_t{input->width} * input->height * 4, 255);
        for (std::size_t i = 0, n = std::size_t{input->width} * input->height; i < n; ++i)
            std::memcpy(&rgba[i * 4], &input->data[i * 3], 3);
        if (auto hash = kovra_ridez_core::thumbhash::encode(input->width, input->height, rgba))
            out.thumbhash = std::move(*hash);
    }
    auto p = jpeg(*preview, preview_quality);
    if (!p) return std::nullopt;
    auto t = jpeg(*thumb, thumb_quality);
    if (!t) return std::nullopt;
    out.preview = std::move(*p);
    out.thumb = std::move(*t);
    out.width = w;
    out.height = h;
    return out;
}

bool is_rgb8(const Picture& p) {
    return p.channels == 3 && p.depth == 8;
}

}  // namespace

// Orientation 1 leaves the picture as it is. Nothing is reserved from a budget here.
std::optional<Renders> from_picture(const Picture& picture) {
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    // 8-bit RGB (every JPEG) is used as it is, without a copy.
    if (is_rgb8(picture)) return finish(picture, 1);
    return finish(to_rgb8(picture), 1);
}

std::optional<Bytes> smaller_thumb(ByteView picture, std::uint32_t short_side) {
    // Far above any thumbnail made here, far below what would hurt to decode.
    constexpr Limits thumb_limits{4096, 4096, 67'108'864};
    const auto format = sniff(picture.first(std::min<std::size_t>(picture.size(), 16)));
    if (!format || short_side == 0) return std::nullopt;
    auto decoded = decode(*format, picture, thumb_limits);
    if (!decoded) return std::nullopt;
    const Picture& p = decoded->picture;
    // The shorter side is the same before and after a turn, so the scale can come from the stored
    // picture and only the small one is turned. 960 by 320 with a `short_side` of 160 gives 480 by
    // 160.
    const double scale = short_side / static_cast<double>(std::min(p.width, p.height));
    if (scale >= 1) return std::nullopt;
    auto small = shrink(is_rgb8(p) ? p : to_rgb8(p), scale);
    if (!small) return std::nullopt;
    return jpeg(orient(std::move(*small), decoded->orientation), thumb_quality);
}

std::optional<Renders> render(const std::filesystem::path& path, std::string_view media_type) {
    return render(path, media_type, Budget::shared());
}

std::optional<Renders> render(const std::filesystem::path& path, std::string_view media_type,
                              Budget& budget) {
    // The media type only decides whether to go on; the decoder is chosen further down from the
    // file itself.
    if (!renders(media_type)) return std::nullopt;
    File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return std::nullopt;
    struct stat st {};
    // Asks the open file rather than the path, so the size and type belong to what is read even if
    // the path is replaced meanwhile.
    if (::fstat(::fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_file) return std::nullopt;

    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    auto format = from_extension(ext);
    std::uint8_t head[16];
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    // A known signature overrides the extension, also when it says Other: such a file named .png
    // is not tried as a PNG.
    if (auto sniffed = sniff(ByteView(head, got))) format = sniffed;
    if (!format || std::fseek(file.get(), 0, SEEK_SET) != 0) return std::nullopt;

    // Everything the render will hold is told from the header, and reserved,
    // before the file is read: what can never fit is refused here.
    auto need = measure(*format, file.get(), Limits{});
    if (!need) return std::nullopt;
    // `share` stays in scope until the function returns, so it spans decoding, conversion and
    // `finish`.
    auto share = budget.reserve(render_need(*need, size));
    if (!share) return std::nullopt;

    std::optional<Decoded> decoded;
    {
        // The file's bytes go at the end of this block, because `render_need` counts them for
        // decoding only.
        auto bytes = read_all(file.get(), size);
        if (!bytes) return std::nullopt;
        file.reset();
        Limits limits;
        // Holds the decoder to what was reserved for it, should the content now ask for more than
        // the header first told.
        limits.max_alloc = need->pixels + need->work;
        decoded = decode(*format, *bytes, limits);
    }
    // The file may have changed since its header was read.
    if (!decoded || decoded->picture.width != need->width ||
        decoded->picture.height != need->height || decoded->picture.channels != need->channels ||
        decoded->picture.depth != need->depth)
        return std::nullopt;
    if (is_rgb8(decoded->picture)) return finish(decoded->picture, decoded->orientation);
    Picture rgb = to_rgb8(decoded->picture);
    // Frees the decoded picture before the renders are made; the making stage counts the RGB copy
    // alone.
    decoded->picture = Picture{};
    return finish(rgb, decoded->orientation);
}

}  // namespace ridez_desktop::render
