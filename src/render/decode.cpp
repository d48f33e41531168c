#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "photometa/containers.hpp"
#include "photometa/tiff.hpp"
#include "render/picture.hpp"

namespace ridez_desktop::render {
namespace {

constexpr std::uint16_t orientation_tag = 274;

bool fits(std::uint64_t w, std::uint64_t h, std::uint64_t bytes_per_pixel, const Limits& l) {
    if (w == 0 || h == 0 || w > l.max_width || h > l.max_height) return false;
    return w * h * bytes_per_pixel <= l.max_alloc;
}

std::string_view text(ByteView b, std::size_t at, std::size_t n) {
    if (at + n > b.size()) return {};
    return std::string_view(reinterpret_cast<const char*>(b.data() + at), n);
}

// ---- JPEG ----

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

// Kept outside the function that calls setjmp, so nothing with a destructor
// lives across the jump.
struct JpegState {
    jpeg_decompress_struct info{};
    JpegError error{};
    Picture picture;
    std::uint16_t orientation = 1;
    std::vector<std::uint8_t> row;
};

bool jpeg_run(JpegState& s, ByteView bytes, const Limits& limits) {
    s.info.err = jpeg_std_error(&s.error.mgr);
    s.error.mgr.error_exit = jpeg_fail;
    s.error.mgr.emit_message = jpeg_quiet;
    if (setjmp(s.error.jump)) return false;
    jpeg_create_decompress(&s.info);
    // Progressive pictures keep all their coefficients: bound that too.
    s.info.mem->max_memory_to_use = static_cast<long>(limits.max_alloc);
    jpeg_mem_src(&s.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xffff);
    if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) return false;
    for (auto* m = s.info.marker_list; m; m = m->next) {
        ByteView data(m->data, m->data_length);
        if (m->marker == JPEG_APP0 + 1 && text(data, 0, 6) == std::string_view("Exif\0\0", 6)) {
            s.orientation = exif_orientation(data);
            break;
        }
    }
    const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    if (!fits(s.info.image_width, s.info.image_height, cmyk ? 4 : 3, limits)) return false;
    s.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&s.info);
    const std::size_t w = s.info.output_width, h = s.info.output_height;
    s.picture.width = static_cast<std::uint32_t>(w);
    s.picture.height = static_cast<std::uint32_t>(h);
    s.picture.channels = 3;
    s.picture.data.resize(w * h * 3);
    s.row.resize(w * 4);
    while (s.info.output_scanline < s.info.output_height) {
        std::size_t y = s.info.output_scanline;
        JSAMPROW rows[1] = {cmyk ? s.row.data() : s.picture.data.data() + y * w * 3};
        jpeg_read_scanlines(&s.info, rows, 1);
        if (cmyk) {
            // Stored inverted, as Adobe writes it.
            std::uint8_t* out = s.picture.data.data() + y * w * 3;
            for (std::size_t x = 0; x < w; ++x) {
                unsigned k = s.row[x * 4 + 3];
                for (int c = 0; c < 3; ++c)
                    out[x * 3 + c] = static_cast<std::uint8_t>((s.row[x * 4 + c] * k + 127) / 255);
            }
        }
    }
    jpeg_finish_decompress(&s.info);
    return true;
}

std::optional<Decoded> decode_jpeg(ByteView bytes, const Limits& limits) {
    auto s = std::make_unique<JpegState>();
    bool ok = jpeg_run(*s, bytes, limits);
    jpeg_destroy_decompress(&s->info);
    if (!ok) return std::nullopt;
    return Decoded{std::move(s->picture), s->orientation};
}

// ---- PNG ----

struct PngReader {
    ByteView bytes;
    std::size_t at = 0;
};

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (n > r->bytes.size() - r->at) png_error(png, "short");
    std::memcpy(out, r->bytes.data() + r->at, n);
    r->at += n;
}
void png_quiet(png_structp, png_const_charp) {}
void png_fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReader reader;
    Picture picture;
    std::uint16_t orientation = 1;
    std::vector<png_bytep> rows;
};

bool png_run(PngState& s, const Limits& limits) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_read_fn(s.png, &s.reader, png_read_mem);
    png_set_user_limits(s.png, limits.max_width, limits.max_height);
    png_read_info(s.png, s.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(s.png, s.info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    png_set_expand(s.png);                 // palette, low-bit grey and tRNS to full samples
    if (depth == 16) png_set_swap(s.png);  // native order on little-endian hosts
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    const auto channels = png_get_channels(s.png, s.info);
    const auto out_depth = png_get_bit_depth(s.png, s.info);
    const std::size_t row_bytes = png_get_rowbytes(s.png, s.info);
    if (!fits(w, h, std::uint64_t{channels} * (out_depth / 8), limits)) return false;
    if (row_bytes != std::size_t{w} * channels * (out_depth / 8)) return false;
    png_bytep exif = nullptr;
    png_uint_32 exif_len = 0;
    if (png_get_eXIf_1(s.png, s.info, &exif_len, &exif) && exif)
        s.orientation = exif_orientation(ByteView(exif, exif_len));
    s.picture.width = w;
    s.picture.height = h;
    s.picture.channels = static_cast<std::uint8_t>(channels);
    s.picture.depth = static_cast<std::uint8_t>(out_depth);
    s.picture.data.resize(row_bytes * h);
    s.rows.resize(h);
    for (std::size_t y = 0; y < h; ++y) s.rows[y] = s.picture.data.data() + y * row_bytes;
    png_read_image(s.png, s.rows.data());
    return true;
}

std::optional<Decoded> decode_png(ByteView bytes, const Limits& limits) {
    auto s = std::make_unique<PngState>();
    s->reader.bytes = bytes;
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!s->png) return std::nullopt;
    s->info = png_create_info_struct(s->png);
    bool ok = s->info && png_run(*s, limits);
    png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
    if (!ok) return std::nullopt;
    return Decoded{std::move(s->picture), s->orientation};
}

// ---- GIF ----

struct GifReader {
    ByteView bytes;
    std::size_t at = 0;
};

int gif_read_mem(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), r->bytes.size() - r->at);
    std::memcpy(out, r->bytes.data() + r->at, take);
    r->at += take;
    return static_cast<int>(take);
}

// The first frame drawn on the logical screen, which starts transparent.
std::optional<Decoded> decode_gif(ByteView bytes, const Limits& limits) {
    GifReader reader{bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, gif_read_mem, &err);
    if (!gif) return std::nullopt;
    struct Close {
        GifFileType* g;
        ~Close() { DGifCloseFile(g, nullptr); }
    } close{gif};
    const std::uint32_t sw = static_cast<std::uint32_t>(gif->SWidth);
    const std::uint32_t sh = static_cast<std::uint32_t>(gif->SHeight);
    if (!fits(sw, sh, 4, limits)) return std::nullopt;
    int transparent = -1;
    GifRecordType record;
    for (int guard = 0; guard < 100'000; ++guard) {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::nullopt;
        if (record == TERMINATE_RECORD_TYPE) return std::nullopt;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::nullopt;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1))
                transparent = ext[4];
            while (ext)
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::nullopt;
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || d.Width <= 0 || d.Height <= 0) return std::nullopt;
        if (static_cast<std::uint64_t>(d.Width) > limits.max_width ||
            static_cast<std::uint64_t>(d.Height) > limits.max_height)
            return std::nullopt;
        Picture p;
        p.width = sw;
        p.height = sh;
        p.channels = 4;
        p.data.assign(std::size_t{sw} * sh * 4, 0);
        std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
        auto draw = [&](int y) {
            int py = d.Top + y;
            if (py < 0 || static_cast<std::uint32_t>(py) >= sh) return;
            for (int x = 0; x < d.Width; ++x) {
                int px = d.Left + x;
                if (px < 0 || static_cast<std::uint32_t>(px) >= sw) continue;
                int index = line[static_cast<std::size_t>(x)];
                if (index == transparent || index >= map->ColorCount) continue;
                std::uint8_t* o =
                    p.data.data() + (std::size_t{static_cast<std::uint32_t>(py)} * sw + px) * 4;
                o[0] = map->Colors[index].Red;
                o[1] = map->Colors[index].Green;
                o[2] = map->Colors[index].Blue;
                o[3] = 255;
            }
        };
        if (d.Interlace) {
            static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < d.Height; y += step[pass]) {
                    if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return std::nullopt;
                    draw(y);
                }
        } else {
            for (int y = 0; y < d.Height; ++y) {
                if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return std::nullopt;
                draw(y);
            }
        }
        return Decoded{std::move(p), 1};
    }
    return std::nullopt;
}

// ---- WebP ----

std::optional<Decoded> decode_webp(ByteView bytes, const Limits& limits) {
    WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return std::nullopt;
    struct Close {
        WebPDemuxer* d;
        ~Close() { WebPDemuxDelete(d); }
    } close{demux};
    const std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    if (!fits(cw, ch, 4, limits)) return std::nullopt;
    std::uint16_t orientation = 1;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        orientation = exif_orientation(ByteView(chunk.chunk.bytes, chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux, 1, &frame)) return std::nullopt;
    struct Release {
        WebPIterator* f;
        ~Release() { WebPDemuxReleaseIterator(f); }
    } release{&frame};
    int fw = 0, fh = 0;
    if (!WebPGetInfo(frame.fragment.bytes, frame.fragment.size, &fw, &fh)) return std::nullopt;
    if (fw <= 0 || fh <= 0 ||
        !fits(static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh), 4, limits))
        return std::nullopt;
    std::vector<std::uint8_t> pixels(std::size_t{static_cast<std::uint32_t>(fw)} *
                                     static_cast<std::uint32_t>(fh) * 4);
    if (!WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, pixels.data(), pixels.size(),
                            fw * 4))
        return std::nullopt;
    Picture p;
    p.width = cw;
    p.height = ch;
    p.channels = 4;
    if (frame.x_offset == 0 && frame.y_offset == 0 && static_cast<std::uint32_t>(fw) == cw &&
        static_cast<std::uint32_t>(fh) == ch) {
        p.data = std::move(pixels);
    } else {
        p.data.assign(std::size_t{cw} * ch * 4, 0);
        for (int y = 0; y < fh; ++y) {
            std::size_t py = static_cast<std::size_t>(frame.y_offset + y);
            if (py >= ch) break;
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(fw),
                                                  cw - static_cast<std::size_t>(frame.x_offset)) *
                            4;
            if (static_cast<std::uint32_t>(frame.x_offset) >= cw) break;
            std::memcpy(p.data.data() + (py * cw + static_cast<std::size_t>(frame.x_offset)) * 4,
                        pixels.data() + std::size_t{static_cast<std::uint32_t>(y)} *
                                            static_cast<std::uint32_t>(fw) * 4,
                        n);
        }
    }
    return Decoded{std::move(p), orientation};
}

// ---- BMP ----

std::optional<Decoded> decode_bmp(ByteView bytes, const Limits& limits) {
    // The library reads other formats too: only a BMP header is let through.
    if (text(bytes, 0, 2) != "BM" || bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    const auto* data = bytes.data();
    const int len = static_cast<int>(bytes.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &comp)) return std::nullopt;
    if (w <= 0 || h <= 0 ||
        !fits(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 4, limits))
        return std::nullopt;
    const int want = comp == 2 || comp == 4 ? 4 : 3;
    int dw = 0, dh = 0, dc = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, len, &dw, &dh, &dc, want);
    if (!pixels) return std::nullopt;
    Picture p;
    p.width = static_cast<std::uint32_t>(dw);
    p.height = static_cast<std::uint32_t>(dh);
    p.channels = static_cast<std::uint8_t>(want);
    p.data.assign(pixels,
                  pixels + std::size_t{p.width} * p.height * static_cast<std::size_t>(want));
    stbi_image_free(pixels);
    return Decoded{std::move(p), 1};
}

}  // namespace

std::uint16_t exif_orientation(ByteView exif) {
    kovra_ridez_core::Bytes bytes = photometa::containers::tiff_in(Bytes(exif.begin(), exif.end()));
    if (bytes.size() < 8 ||
        !((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')))
        return 1;
    photometa::TiffView view{bytes, bytes[0] == 'I'};
    if (view.u16(2) != 42) return 1;
    std::uint16_t out = 1;
    for (const auto& e : photometa::Ifd::entries(view, *view.u32(4), 8))
        if (e.tag == orientation_tag && e.kind == 3)
            if (auto v = view.u16(e.value_at); v && *v >= 1 && *v <= 8) out = *v;
    return out;
}

std::optional<Format> sniff(ByteView h) {
    auto is = [&](std::size_t at, std::string_view s) { return text(h, at, s.size()) == s; };
    if (is(0, "\x89PNG\r\n\x1a\n")) return Format::Png;
    if (h.size() >= 3 && h[0] == 0xff && h[1] == 0xd8 && h[2] == 0xff) return Format::Jpeg;
    if (is(0, "GIF87a") || is(0, "GIF89a")) return Format::Gif;
    if (is(0, "RIFF") && is(8, "WEBP")) return Format::WebP;
    if (is(0, "BM")) return Format::Bmp;
    if (is(0, std::string_view("II*\0", 4)) || is(0, std::string_view("MM\0*", 4)) ||
        is(0, std::string_view("\0\0\1\0", 4)) || is(0, "DDS ") || is(0, "#?RADIANCE") ||
        is(0, "\x76\x2f\x31\x01") || is(0, "qoif") || is(0, "farbfeld") || is(4, "ftypavif") ||
        is(4, "ftypheic") || is(4, "ftypmif1") || is(0, "\xff\x0a") ||
        is(0, std::string_view("\0\0\0\x0cjXL \r\n\x87\n", 12)))
        return Format::Other;
    if (h.size() >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') return Format::Other;
    return std::nullopt;
}

std::optional<Format> from_extension(std::string_view ext) {
    std::string e;
    for (char c : ext) e.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (e == "png") return Format::Png;
    if (e == "jpg" || e == "jpeg") return Format::Jpeg;
    if (e == "gif") return Format::Gif;
    if (e == "webp") return Format::WebP;
    if (e == "bmp") return Format::Bmp;
    return std::nullopt;
}

std::optional<Decoded> decode(Format format, ByteView bytes, const Limits& limits) {
    switch (format) {
        case Format::Png:
            return decode_png(bytes, limits);
        case Format::Jpeg:
            return decode_jpeg(bytes, limits);
        case Format::Gif:
            return decode_gif(bytes, limits);
        case Format::WebP:
            return decode_webp(bytes, limits);
        case Format::Bmp:
            return decode_bmp(bytes, limits);
        case Format::Other:
            return std::nullopt;
    }
    return std::nullopt;
}

Picture orient(Picture p, std::uint16_t orientation) {
    if (orientation <= 1 || orientation > 8) return p;
    const std::size_t px = std::size_t{p.channels} * p.sample_bytes();
    const std::size_t w = p.width, h = p.height;
    const bool swap = orientation >= 5;
    Picture out;
    out.width = static_cast<std::uint32_t>(swap ? h : w);
    out.height = static_cast<std::uint32_t>(swap ? w : h);
    out.channels = p.channels;
    out.depth = p.depth;
    out.data.resize(p.data.size());
    const std::size_t ow = out.width;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::size_t dx = x, dy = y;
            switch (orientation) {
                case 2:
                    dx = w - 1 - x;
                    break;  // mirror
                case 3:
                    dx = w - 1 - x, dy = h - 1 - y;
                    break;  // half turn
                case 4:
                    dy = h - 1 - y;
                    break;  // mirror top to bottom
                case 5:
                    dx = y, dy = x;
                    break;  // quarter turn and mirror
                case 6:
                    dx = h - 1 - y, dy = x;
                    break;  // quarter turn clockwise
                case 7:
                    dx = h - 1 - y, dy = w - 1 - x;
                    break;  // three quarters and mirror
                case 8:
                    dx = y, dy = w - 1 - x;
                    break;  // quarter turn anticlockwise
            }
            std::memcpy(out.data.data() + (dy * ow + dx) * px, p.data.data() + (y * w + x) * px,
                        px);
        }
    return out;
}

}  // namespace ridez_desktop::render
