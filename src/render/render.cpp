#include "render/render.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <stb_image_resize.h>

#include "thumbhash.hpp"

namespace ridez_desktop::render {
namespace {

std::optional<Bytes> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > max_file) return std::nullopt;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return std::nullopt;
    Bytes out(static_cast<std::size_t>(size));
    if (std::fread(out.data(), 1, out.size(), f.get()) != out.size()) return std::nullopt;
    // A file that grew meanwhile is read only as far as its size said.
    return out;
}

struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErr*>(info->err)->jump, 1);
}

struct Encoder {
    jpeg_compress_struct info{};
    JpegErr error{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
};

bool encode(Encoder& e, const Picture& rgb, int quality) {
    e.info.err = jpeg_std_error(&e.error.mgr);
    e.error.mgr.error_exit = jpeg_fail;
    if (setjmp(e.error.jump)) return false;
    jpeg_create_compress(&e.info);
    jpeg_mem_dest(&e.info, &e.out, &e.size);
    e.info.image_width = rgb.width;
    e.info.image_height = rgb.height;
    e.info.input_components = 3;
    e.info.in_color_space = JCS_RGB;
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
            auto over_white = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            r = over_white(r), g = over_white(g), b = over_white(b);
        }
        out.data[i * 3] = static_cast<std::uint8_t>(r);
        out.data[i * 3 + 1] = static_cast<std::uint8_t>(g);
        out.data[i * 3 + 2] = static_cast<std::uint8_t>(b);
    }
    return out;
}

std::optional<Picture> shrink(const Picture& rgb, double scale) {
    if (scale >= 1) return rgb;
    Picture out;
    out.width = scaled(rgb.width, scale);
    out.height = scaled(rgb.height, scale);
    out.channels = 3;
    out.data.resize(std::size_t{out.width} * out.height * 3);
    if (!stbir_resize_uint8_generic(rgb.data.data(), static_cast<int>(rgb.width),
                                    static_cast<int>(rgb.height), 0, out.data.data(),
                                    static_cast<int>(out.width), static_cast<int>(out.height), 0, 3,
                                    STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                    STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr))
        return std::nullopt;
    return out;
}

std::optional<Bytes> jpeg(const Picture& rgb, int quality) {
    if (rgb.channels != 3 || rgb.depth != 8 || rgb.width == 0 || rgb.height == 0 ||
        rgb.data.size() != std::size_t{rgb.width} * rgb.height * 3)
        return std::nullopt;
    auto e = std::make_unique<Encoder>();
    bool ok = encode(*e, rgb, quality);
    std::optional<Bytes> out;
    if (ok && e->out) out = Bytes(e->out, e->out + e->size);
    jpeg_destroy_compress(&e->info);
    std::free(e->out);
    return out;
}

std::optional<Renders> from_picture(const Picture& picture) {
    const std::uint32_t w = picture.width, h = picture.height;
    if (w == 0 || h == 0) return std::nullopt;
    // 8-bit RGB (every JPEG) is used as it is, without a copy.
    Picture converted;
    const bool ready = picture.channels == 3 && picture.depth == 8;
    if (!ready) converted = to_rgb8(picture);
    const Picture& rgb = ready ? picture : converted;
    const double longest = std::max(w, h), shortest = std::min(w, h);
    auto preview = shrink(rgb, preview_side / longest);
    auto thumb = shrink(rgb, std::min(thumb_long_side / longest, thumb_short_side / shortest));
    if (!preview || !thumb) return std::nullopt;

    Renders out;
    const double small = hash_side / static_cast<double>(std::max(thumb->width, thumb->height));
    if (auto input = shrink(*thumb, small)) {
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

std::optional<Renders> render(const std::filesystem::path& path, std::string_view media_type) {
    if (!renders(media_type)) return std::nullopt;
    auto bytes = read_file(path);
    if (!bytes) return std::nullopt;
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    auto format = from_extension(ext);
    if (auto sniffed = sniff(ByteView(*bytes).first(std::min<std::size_t>(bytes->size(), 16))))
        format = sniffed;
    if (!format) return std::nullopt;
    auto decoded = decode(*format, *bytes, Limits{});
    if (!decoded) return std::nullopt;
    bytes.reset();  // the file's bytes are not needed beside the pixels
    return from_picture(orient(std::move(decoded->picture), decoded->orientation));
}

}  // namespace ridez_desktop::render
