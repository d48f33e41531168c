/*
 * Turns encoded pictures into raw pixels and works out beforehand what that costs. For one format,
 * measuring from a file and decoding from memory share the same header arithmetic, and decoding
 * stops before the pixels are allocated when the need exceeds the limits. The C libraries report
 * errors by jumps or return codes, which end here as an empty optional after their state is
 * released. Orientation is only reported beside the pixels; turning them is a separate last step.
 */
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "photometa/containers.hpp"
#include "photometa/tiff.hpp"
#include "render/jpeg_error.hpp"
#include "render/picture.hpp"

namespace ridez_desktop::render {
namespace {

constexpr std::uint16_t orientation_tag = 274;
constexpr std::uint64_t mib = 1'048'576;

// Zero sides fail here, which png_pixels relies on when it divides by the height.
bool sides_fit(std::uint64_t w, std::uint64_t h, const Limits& l) {
    return w != 0 && h != 0 && w <= l.max_width && h <= l.max_height;
}

// Pixels and working memory count together; a need of exactly max_alloc still passes.
bool need_fits(const Need& n, const Limits& l) {
    return n.pixels + n.work <= l.max_alloc;
}

// A range past the end gives an empty view, so a file shorter than a signature simply does not
// match it.
std::string_view text(ByteView b, std::size_t at, std::size_t n) {
    if (at + n > b.size()) return {};
    return std::string_view(reinterpret_cast<const char*>(b.data() + at), n);
}

// The first bytes of a file, up to `n`.
Bytes head_of(std::FILE* file, std::size_t n) {
    Bytes out(n);
    out.resize(std::fread(out.data(), 1, n, file));
    return out;
}

// Bytes from memory or from a file, for the decoders that pull their input.
struct Input {
    ByteView bytes;
    std::size_t at = 0;
    std::FILE* file = nullptr;

    // From memory this returns fewer than `n` bytes when they run out and 0 at the end; `at` never
    // passes the size, so the subtraction cannot wrap.
    std::size_t read(std::uint8_t* out, std::size_t n) {
        if (file) return std::fread(out, 1, n, file);
        const std::size_t take = std::min(n, bytes.size() - at);
        std::memcpy(out, bytes.data() + at, take);
        at += take;
        return take;
    }
};

// ---- JPEG ----

void jpeg_quiet(j_common_ptr, int) {}

// Kept outside the functions that call setjmp, so nothing with a destructor
// lives across the jump.
struct JpegState {
    // libjpeg keeps a pointer to `error.mgr` in `info`, so the state has to stay at one address
    // from jpeg_header until it is destroyed.
    jpeg_decompress_struct info{};
    JpegError error{};
    Need need;
    bool cmyk = false;
    Picture picture;
    std::vector<std::uint8_t> row;
};

// A picture of several scans (every progressive one) keeps the coefficients
// of the whole picture; the rest of libjpeg's buffers are a few rows wide.
Need jpeg_need(j_decompress_ptr info, bool cmyk) {
    // Reads the output size, so jpeg_calc_output_dimensions has to run first.
    Need n;
    n.width = info->output_width;
    n.height = info->output_height;
    n.pixels = std::uint64_t{n.width} * n.height * 3;
    std::uint64_t coefficients = 0;
    if (jpeg_has_multiple_scans(info)) {
        // Rounds up to a multiple, as libjpeg pads each component to whole sampling groups: 13
        // blocks at factor 2 become 14. A progressive picture of 1000 by 1000 without subsampling
        // has 125 by 125 blocks of 128 bytes in each of its three components, 6,000,000 bytes in
        // all, twice its pixels.
        auto up = [](std::uint64_t v, std::uint64_t m) { return (v + m - 1) / m * m; };
        for (int c = 0; c < info->num_components; ++c) {
            const jpeg_component_info& comp = info->comp_info[c];
            coefficients +=
                up(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
                up(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor)) *
                sizeof(JBLOCK);
        }
    }
    // For a width of 1000 and three components this is 1064 * 3 * 64 = 204,288 bytes.
    const std::uint64_t rows =
        (std::uint64_t{n.width} + 64) * static_cast<std::uint64_t>(info->num_components) * 64;
    // The CMYK term is the one-line buffer that jpeg_pixels converts from.
    n.work = coefficients + rows + (cmyk ? std::uint64_t{n.width} * 4 : 0) + 2 * mib;
    return n;
}

// Reads the header and fills `need`, and allocates no pixels. On success and on failure alike the
// caller destroys `info`.
bool jpeg_header(JpegState& s, Input& in, const Limits& limits) {
    // The error handlers go in before the decompressor is created, because creating it can already
    // fail.
    s.info.err = jpeg_std_error(&s.error.mgr);
    s.error.mgr.error_exit = jpeg_fail;
    // Warnings about damaged data are dropped and do not stop the decode; only error_exit does.
    s.error.mgr.emit_message = jpeg_quiet;
    // The jump buffer is valid only while this function runs, so jpeg_pixels has to set it again.
    if (setjmp(s.error.jump)) return false;
    jpeg_create_decompress(&s.info);
    if (in.file)
        jpeg_stdio_src(&s.info, in.file);
    else
        jpeg_mem_src(&s.info, in.bytes.data(), static_cast<unsigned long>(in.bytes.size()));
    if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) return false;
    // libjpeg turns YCCK into CMYK but neither of them into RGB, so both come out as CMYK and
    // jpeg_pixels does the rest.
    s.cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    s.info.out_color_space = s.cmyk ? JCS_CMYK : JCS_RGB;
    // Works out the output size without starting the decompressor, so an oversized picture is
    // refused before its large buffers exist.
    jpeg_calc_output_dimensions(&s.info);
    if (!sides_fit(s.info.output_width, s.info.output_height, limits)) return false;
    s.need = jpeg_need(&s.info, s.cmyk);
    // libjpeg has no backing store here: coefficients past this are an error.
    s.info.mem->max_memory_to_use = static_cast<long>(s.need.work);
    return true;
}

// Runs only after jpeg_header has succeeded on the same state.
bool jpeg_pixels(JpegState& s) {
    if (setjmp(s.error.jump)) return false;
    jpeg_start_decompress(&s.info);
    const std::size_t w = s.info.output_width, h = s.info.output_height;
    // The need was checked against the limits for exactly this size, so any other size ends here
    // before the buffer is made.
    if (w != s.need.width || h != s.need.height) return false;
    s.picture.width = static_cast<std::uint32_t>(w);
    s.picture.height = static_cast<std::uint32_t>(h);
    s.picture.channels = 3;
    s.picture.data.resize(w * h * 3);
    if (s.cmyk) s.row.resize(w * 4);
    while (s.info.output_scanline < s.info.output_height) {
        std::size_t y = s.info.output_scanline;
        // RGB lines are written straight into the picture; CMYK lines pass through `row`.
        JSAMPROW rows[1] = {s.cmyk ? s.row.data() : s.picture.data.data() + y * w * 3};
        jpeg_read_scanlines(&s.info, rows, 1);
        if (s.cmyk) {
            // Stored inverted, as Adobe writes it.
            std::uint8_t* out = s.picture.data.data() + y * w * 3;
            for (std::size_t x = 0; x < w; ++x) {
                // In inverted samples 255 means no ink, so a channel is colour times black over
                // 255, with 127 added to round: 200 and 128 give (25,600 + 127) / 255 = 100.
                unsigned k = s.row[x * 4 + 3];
                for (int c = 0; c < 3; ++c)
                    out[x * 3 + c] = static_cast<std::uint8_t>((s.row[x * 4 + c] * k + 127) / 255);
            }
        }
    }
    // An error here still jumps to the setjmp above, and the finished pixels are dropped.
    jpeg_finish_decompress(&s.info);
    return true;
}

// The orientation of the first Exif segment before the scan. Read here rather
// than kept by libjpeg, which would hold every such segment of the file.
std::uint16_t jpeg_orientation(ByteView b) {
    // Skips the two bytes of the start marker. Whatever ends the walk early gives 1, the
    // orientation that leaves a picture as it is.
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xff) {
            ++at;  // stray bytes between segments, as libjpeg skips them
            continue;
        }
        const std::uint8_t marker = b[at + 1];
        // Any number of 0xff bytes may pad a marker, so only one is passed and the next is tried
        // as the marker's start.
        if (marker == 0xff) {
            ++at;
            continue;
        }
        // These markers stand alone; reading a length after them would misplace every segment that
        // follows.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            at += 2;
            continue;
        }
        // The scan or the end of the image has come, and the search stops with it.
        if (marker == 0xda || marker == 0xd9) return 1;
        // The length is big-endian and counts its own two bytes but not the marker: 8 means 6
        // bytes of data, and the next marker lies 10 bytes on.
        const std::size_t length = std::size_t{b[at + 2]} << 8 | b[at + 3];
        // The loop condition leaves at least 4 bytes, so the subtraction cannot wrap, and a length
        // of 2 or more keeps the data size from wrapping.
        if (length < 2 || length > b.size() - at - 2) return 1;
        const ByteView data = b.subspan(at + 4, length - 2);
        // The view is given its length of 6 because the literal contains zero bytes.
        if (marker == 0xe1 && text(data, 0, 6) == std::string_view("Exif\0\0", 6))
            return exif_orientation(data);
        at += 2 + length;
    }
    return 1;
}

std::optional<Need> measure_jpeg(std::FILE* file, const Limits& limits) {
    auto s = std::make_unique<JpegState>();
    Input in{.bytes = {}, .at = 0, .file = file};
    bool ok = jpeg_header(*s, in, limits);
    // Runs after a failure too and releases whatever libjpeg had allocated up to the jump.
    jpeg_destroy_decompress(&s->info);
    if (!ok) return std::nullopt;
    return s->need;
}

std::optional<Decoded> decode_jpeg(ByteView bytes, const Limits& limits) {
    auto s = std::make_unique<JpegState>();
    Input in{.bytes = bytes};
    // The order matters: the need exists only once the header is read, and the pixel buffer is
    // made only once the need fits.
    bool ok = jpeg_header(*s, in, limits) && need_fits(s->need, limits) && jpeg_pixels(*s);
    jpeg_destroy_decompress(&s->info);
    if (!ok) return std::nullopt;
    return Decoded{std::move(s->picture), jpeg_orientation(bytes)};
}

// ---- PNG ----

// Chunks libpng would otherwise inflate and keep, of no use to a render.
constexpr png_byte png_ignored[] = "iCCP\0iTXt\0sPLT\0tEXt\0zTXt";
// The cap libpng puts on the memory of one chunk; png_allowance counts it twice.
constexpr png_alloc_size_t png_chunk_max = mib;

// libpng expects exactly `n` bytes, so a short read is raised as an error, which does not return.
void png_read_input(png_structp png, png_bytep out, png_size_t n) {
    if (static_cast<Input*>(png_get_io_ptr(png))->read(out, n) != n) png_error(png, "short");
}
void png_quiet(png_structp, png_const_charp) {}
// libpng does not allow its error handler to return, so this one jumps to the setjmp last set for
// the reader.
void png_fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// libpng's own allocations, counted against what the picture allows it:
// past that it is refused memory and gives up.
struct PngMemory {
    std::uint64_t held = 0;
    std::uint64_t limit = 4 * mib;  // until the header tells the width
};
// Room before each block for its size. Sixteen bytes, more than the size itself takes, keep the
// returned pointer as aligned as a 16-byte aligned malloc result.
constexpr std::size_t png_prefix = 16;

png_voidp png_counted_malloc(png_structp png, png_alloc_size_t n) {
    auto* m = static_cast<PngMemory*>(png_get_mem_ptr(png));
    // Testing `n` against the limit first keeps the subtraction from wrapping. With a limit of 4
    // MiB and 3 MiB held, a request for 2 MiB is refused, because 3 is more than 4 - 2.
    if (n > m->limit || m->held > m->limit - n) return nullptr;
    auto* base = static_cast<std::uint8_t*>(std::malloc(n + png_prefix));
    if (!base) return nullptr;
    std::memcpy(base, &n, sizeof n);
    m->held += n;
    return base + png_prefix;
}
// Reads the size back from the prefix, so `held` falls by exactly what the allocation added.
void png_counted_free(png_structp png, png_voidp p) {
    if (!p) return;
    auto* base = static_cast<std::uint8_t*>(p) - png_prefix;
    png_alloc_size_t n;
    std::memcpy(&n, base, sizeof n);
    static_cast<PngMemory*>(png_get_mem_ptr(png))->held -= n;
    std::free(base);
}

// Two rows of the widest layout libpng works in (16-bit RGBA), the inflate
// state and window, and one kept chunk (the Exif one) with its copy.
std::uint64_t png_allowance(std::uint64_t width) {
    // A width of 1000 gives 2 * (1008 * 8 + 64) = 16,256 bytes plus 4 MiB, so the allowance always
    // lies above the limit that PngMemory starts with.
    return 2 * ((width + 8) * 8 + 64) + 2 * png_chunk_max + 2 * mib;
}

// libpng holds pointers to `memory` and `input` for as long as the reader lives, so the state must
// not move and must outlive it.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngMemory memory;
    Input input;
    Need need;
    Picture picture;
    std::uint16_t orientation = 1;
    std::vector<png_bytep> rows;
};

bool png_header(PngState& s, const Limits& limits) {
    // Every libpng error below ends here as false. png_pixels sets its own jump, since this one is
    // void once the function returns.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_read_fn(s.png, &s.input, png_read_input);
    // Lets libpng itself refuse a larger picture while it reads the header.
    png_set_user_limits(s.png, limits.max_width, limits.max_height);
    png_set_chunk_malloc_max(s.png, png_chunk_max);
    // The list holds five names of five bytes each, the closing zero included.
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, png_ignored, 5);
    png_read_info(s.png, s.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(s.png, s.info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    if (!sides_fit(w, h, limits)) return false;
    // Has to come before png_read_update_info, which allocates the row buffers that grow with the
    // width.
    s.memory.limit = png_allowance(w);
    png_set_expand(s.png);                 // palette, low-bit grey and tRNS to full samples
    if (depth == 16) png_set_swap(s.png);  // native order on little-endian hosts
    // Makes png_read_image run all passes of an interlaced picture; it has to be set before the
    // update below.
    png_set_interlace_handling(s.png);
    // From here on the info describes the converted output: a palette picture with transparency
    // now counts four channels instead of one.
    png_read_update_info(s.png, s.info);
    const auto channels = png_get_channels(s.png, s.info);
    const auto out_depth = png_get_bit_depth(s.png, s.info);
    if (out_depth != 8 && out_depth != 16) return false;
    const std::size_t row_bytes = png_get_rowbytes(s.png, s.info);
    // The pixels are kept without padding between rows, so the row size must be exact: 100 pixels
    // of 16-bit RGBA are 100 * 4 * 2 = 800 bytes.
    if (row_bytes != std::size_t{w} * channels * (out_depth / 8)) return false;
    s.need.width = w;
    s.need.height = h;
    s.need.channels = static_cast<std::uint8_t>(channels);
    s.need.depth = static_cast<std::uint8_t>(out_depth);
    s.need.pixels = std::uint64_t{row_bytes} * h;
    // The second term is the table of row pointers that png_pixels fills.
    s.need.work = png_allowance(w) + std::uint64_t{h} * sizeof(png_bytep);
    png_bytep exif = nullptr;
    png_uint_32 exif_len = 0;
    // The bytes belong to libpng's info struct, so they are read before png_run destroys it.
    // Reading stopped at the first pixel data, so an eXIf chunk placed after it is not seen.
    if (png_get_eXIf_1(s.png, s.info, &exif_len, &exif) && exif)
        s.orientation = exif_orientation(ByteView(exif, exif_len));
    return true;
}

bool png_pixels(PngState& s) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    // Divides without remainder, since png_header made `pixels` as row size times height.
    const std::size_t row_bytes = s.need.pixels / s.need.height;
    s.picture.width = s.need.width;
    s.picture.height = s.need.height;
    s.picture.channels = s.need.channels;
    s.picture.depth = s.need.depth;
    s.picture.data.resize(s.need.pixels);
    s.rows.resize(s.need.height);
    for (std::size_t y = 0; y < s.need.height; ++y)
        s.rows[y] = s.picture.data.data() + y * row_bytes;
    // Fills every row through the pointers. Chunks after the pixel data are not read.
    png_read_image(s.png, s.rows.data());
    return true;
}

// Reads the header and, when asked and `limits` allow the picture, its pixels.
bool png_run(PngState& s, const Limits& limits, bool pixels) {
    s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet, &s.memory,
                                     png_counted_malloc, png_counted_free);
    if (!s.png) return false;
    s.info = png_create_info_struct(s.png);
    // Each step runs only if the one before succeeded. When only measuring, the need is not
    // compared with max_alloc, so it can be larger than that.
    bool ok = s.info && png_header(s, limits) &&
              (!pixels || (need_fits(s.need, limits) && png_pixels(s)));
    // Frees through png_counted_free, which still uses `memory`.
    png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
    return ok;
}

std::optional<Need> measure_png(std::FILE* file, const Limits& limits) {
    auto s = std::make_unique<PngState>();
    s->input.file = file;
    if (!png_run(*s, limits, false)) return std::nullopt;
    return s->need;
}

std::optional<Decoded> decode_png(ByteView bytes, const Limits& limits) {
    auto s = std::make_unique<PngState>();
    s->input.bytes = bytes;
    if (!png_run(*s, limits, true)) return std::nullopt;
    return Decoded{std::move(s->picture), s->orientation};
}

// ---- GIF ----

int gif_read_input(GifFileType* gif, GifByteType* out, int n) {
    // A short count is passed on as it is, and giflib takes it as a read error.
    return static_cast<int>(
        static_cast<Input*>(gif->UserData)->read(out, static_cast<std::size_t>(n)));
}

// The logical screen in RGBA; giflib's own state and one line are small.
std::optional<Need> gif_need(const GifFileType* gif, const Limits& limits) {
    const auto sw = static_cast<std::uint32_t>(gif->SWidth);
    const auto sh = static_cast<std::uint32_t>(gif->SHeight);
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || !sides_fit(sw, sh, limits)) return std::nullopt;
    Need n;
    n.width = sw;
    n.height = sh;
    n.channels = 4;
    n.pixels = std::uint64_t{sw} * sh * 4;
    // The line buffer is as wide as the frame, which may be wider than the screen, so the term
    // uses the widest frame that decode_gif accepts, at one byte a pixel.
    n.work = std::uint64_t{limits.max_width} + 2 * mib;
    return n;
}

// Closes the file on every way out. It is declared after the Input that giflib reads from, so that
// one is still alive.
struct GifClose {
    GifFileType* g;
    ~GifClose() { DGifCloseFile(g, nullptr); }
};

std::optional<Need> measure_gif(std::FILE* file, const Limits& limits) {
    Input in{.bytes = {}, .at = 0, .file = file};
    int err = 0;
    GifFileType* gif = DGifOpen(&in, gif_read_input, &err);
    if (!gif) return std::nullopt;
    GifClose close{gif};
    return gif_need(gif, limits);
}

// The first frame drawn on the logical screen, which starts transparent.
std::optional<Decoded> decode_gif(ByteView bytes, const Limits& limits) {
    Input in{.bytes = bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&in, gif_read_input, &err);
    if (!gif) return std::nullopt;
    GifClose close{gif};
    auto need = gif_need(gif, limits);
    if (!need || !need_fits(*need, limits)) return std::nullopt;
    const std::uint32_t sw = need->width, sh = need->height;
    int transparent = -1;
    GifRecordType record;
    // Bounds the records read, so a file made of endless extensions ends in a refusal.
    for (int guard = 0; guard < 100'000; ++guard) {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::nullopt;
        // The file ended without an image.
        if (record == TERMINATE_RECORD_TYPE) return std::nullopt;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::nullopt;
            // The first byte is the block's length, the next its flags, and the fifth the
            // transparent index, which counts only when the lowest flag bit is set.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1))
                transparent = ext[4];
            // All blocks of the extension have to be read before the next record can be; `ext` is
            // null after the last.
            while (ext)
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::nullopt;
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
        const GifImageDesc& d = gif->Image;
        // A frame's own colours take precedence over those of the screen.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || d.Width <= 0 || d.Height <= 0) return std::nullopt;
        // The frame's size is given apart from the screen's, so it needs its own check before a
        // line is allocated.
        if (static_cast<std::uint64_t>(d.Width) > limits.max_width ||
            static_cast<std::uint64_t>(d.Height) > limits.max_height)
            return std::nullopt;
        Picture p;
        p.width = sw;
        p.height = sh;
        p.channels = 4;
        p.data.assign(std::size_t{sw} * sh * 4, 0);
        std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
        // Draws one decoded line, clipped to the screen: a frame 20 wide at 90 on a screen of 100
        // draws its first 10 pixels. Transparent indexes and those beyond the colour map leave the
        // pixel as it was.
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
            // Interlaced lines arrive in four passes. For a height of 10 the order is 0, 8, then
            // 4, then 2, 6, then 1, 3, 5, 7, 9.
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
        // Returns after the first image, so later frames are never decoded.
        return Decoded{std::move(p), 1};
    }
    return std::nullopt;
}

// ---- WebP ----

// The canvas in RGBA; an animation's first frame in a buffer of its own; and
// libwebp's own buffers: a lossless picture is decoded whole into 32-bit
// pixels beside ours, an alpha plane into two more bytes a pixel.
std::optional<Need> webp_need(const WebPDemuxer* demux, const Limits& limits) {
    const std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    if (!sides_fit(cw, ch, limits)) return std::nullopt;
    const bool animated = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
    Need n;
    n.width = cw;
    n.height = ch;
    n.channels = 4;
    n.pixels = std::uint64_t{cw} * ch * 4;
    // A still picture of 1000 by 1000 needs 4,000,000 bytes of pixels and 6,000,000 + 256,000 +
    // 8,388,608 = 14,644,608 of work; an animation of that size adds another 4,000,000.
    n.work =
        (animated ? n.pixels : 0) + std::uint64_t{cw} * ch * 6 + std::uint64_t{cw} * 256 + 8 * mib;
    return n;
}

struct DemuxClose {
    WebPDemuxer* d;
    ~DemuxClose() { WebPDemuxDelete(d); }
};

constexpr std::size_t webp_head = 65'536;

std::optional<Need> measure_webp(std::FILE* file, const Limits& limits) {
    // The demuxer points into these bytes instead of copying them, so they are declared before it
    // and outlive it.
    const Bytes head = head_of(file, webp_head);
    WebPData data{head.data(), head.size()};
    WebPDemuxState state;
    WebPDemuxer* demux = WebPDemuxPartial(&data, &state);
    if (!demux) return std::nullopt;
    DemuxClose close{demux};
    // Below this state the canvas size is not known yet. A file cut off by the head's length still
    // passes once its header is parsed.
    if (state < WEBP_DEMUX_PARSED_HEADER) return std::nullopt;
    return webp_need(demux, limits);
}

std::optional<Decoded> decode_webp(ByteView bytes, const Limits& limits) {
    WebPData data{bytes.data(), bytes.size()};
    // Unlike the partial parse in measure_webp, this one needs the whole file and gives null for a
    // truncated one.
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return std::nullopt;
    DemuxClose close{demux};
    auto need = webp_need(demux, limits);
    if (!need || !need_fits(*need, limits)) return std::nullopt;
    const std::uint32_t cw = need->width, ch = need->height;
    const bool animated = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
    std::uint16_t orientation = 1;
    WebPChunkIterator chunk;
    // Chunks and frames are numbered from 1. The orientation is worked out before the iterator is
    // released, while the chunk's bytes are still reachable.
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        orientation = exif_orientation(ByteView(chunk.chunk.bytes, chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux, 1, &frame)) return std::nullopt;
    // Declared after `close`, so the iterator is released before the demuxer it came from is
    // deleted.
    struct Release {
        WebPIterator* f;
        ~Release() { WebPDemuxReleaseIterator(f); }
    } release{&frame};
    int fw = 0, fh = 0;
    // The size comes from the frame's own bitstream, because that is what the decoder will write.
    if (!WebPGetInfo(frame.fragment.bytes, frame.fragment.size, &fw, &fh)) return std::nullopt;
    // A frame lies within the canvas, and a still picture is the canvas.
    if (fw <= 0 || fh <= 0 || static_cast<std::uint32_t>(fw) > cw ||
        static_cast<std::uint32_t>(fh) > ch)
        return std::nullopt;
    // A frame that covers the canvas becomes the picture without a copy; a smaller one is accepted
    // only from an animation.
    const bool whole = frame.x_offset == 0 && frame.y_offset == 0 &&
                       static_cast<std::uint32_t>(fw) == cw && static_cast<std::uint32_t>(fh) == ch;
    if (!whole && !animated) return std::nullopt;
    std::vector<std::uint8_t> pixels(std::size_t{static_cast<std::uint32_t>(fw)} *
                                     static_cast<std::uint32_t>(fh) * 4);
    if (!WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, pixels.data(), pixels.size(),
                            fw * 4))
        return std::nullopt;
    Picture p;
    p.width = cw;
    p.height = ch;
    p.channels = 4;
    if (whole) {
        p.data = std::move(pixels);
    } else {
        // The canvas starts transparent, and the frame is copied onto it row by row.
        p.data.assign(std::size_t{cw} * ch * 4, 0);
        for (int y = 0; y < fh; ++y) {
            std::size_t py = static_cast<std::size_t>(frame.y_offset + y);
            if (py >= ch) break;
            if (static_cast<std::uint32_t>(frame.x_offset) >= cw) break;
            // Clips the row at the right edge: a frame 500 wide at 600 on a canvas of 1000 copies
            // 400 pixels, 1,600 bytes.
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(fw),
                                                  cw - static_cast<std::size_t>(frame.x_offset)) *
                            4;
            std::memcpy(p.data.data() + (py * cw + static_cast<std::size_t>(frame.x_offset)) * 4,
                        pixels.data() + std::size_t{static_cast<std::uint32_t>(y)} *
                                            static_cast<std::uint32_t>(fw) * 4,
                        n);
        }
    }
    return Decoded{std::move(p), orientation};
}

// ---- BMP ----

// The library decodes into a buffer of its own, which is then copied.
std::optional<Need> bmp_need(ByteView bytes, const Limits& limits) {
    // The library reads other formats too: only a BMP header is let through.
    if (text(bytes, 0, 2) != "BM" || bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp))
        return std::nullopt;
    if (w <= 0 || h <= 0 ||
        !sides_fit(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits))
        return std::nullopt;
    Need n;
    n.width = static_cast<std::uint32_t>(w);
    n.height = static_cast<std::uint32_t>(h);
    // Pictures with alpha become RGBA and all others RGB, grey included.
    n.channels = comp == 2 || comp == 4 ? 4 : 3;
    n.pixels = std::uint64_t{n.width} * n.height * n.channels;
    // Counts the pixels a second time for the library's buffer, which exists beside the copy for a
    // moment.
    n.work = n.pixels + mib;
    return n;
}

std::optional<Need> measure_bmp(std::FILE* file, const Limits& limits) {
    return bmp_need(head_of(file, 65'536), limits);
}

std::optional<Decoded> decode_bmp(ByteView bytes, const Limits& limits) {
    auto need = bmp_need(bytes, limits);
    if (!need || !need_fits(*need, limits)) return std::nullopt;
    // Asking for this channel count makes the returned buffer match the need whatever the file
    // stores, so `dc` is not looked at.
    const int want = need->channels;
    int dw = 0, dh = 0, dc = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &dw, &dh, &dc, want);
    if (!pixels) return std::nullopt;
    // The copy below takes its length from the need, so a buffer of another size must not reach
    // it.
    if (static_cast<std::uint32_t>(dw) != need->width ||
        static_cast<std::uint32_t>(dh) != need->height) {
        stbi_image_free(pixels);
        return std::nullopt;
    }
    Picture p;
    p.width = need->width;
    p.height = need->height;
    p.channels = need->channels;
    p.data.assign(pixels, pixels + need->pixels);
    stbi_image_free(pixels);
    return Decoded{std::move(p), 1};
}

}  // namespace

// Gives 1 whenever the data is no TIFF structure or holds no usable orientation, so callers need
// no error case.
std::uint16_t exif_orientation(ByteView exif) {
    kovra_ridez_core::Bytes bytes = photometa::containers::tiff_in(Bytes(exif.begin(), exif.end()));
    // Eight bytes are the TIFF header: the byte order, the number 42 and the offset of the first
    // directory. The reads at 2 and 4 below depend on this check.
    if (bytes.size() < 8 ||
        !((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')))
        return 1;
    photometa::TiffView view{bytes, bytes[0] == 'I'};
    if (view.u16(2) != 42) return 1;
    std::uint16_t out = 1;
    // Only an entry of type 3, a 16-bit number, with a value from 1 to 8 counts; if the tag is
    // repeated, the last such value wins.
    for (const auto& e : photometa::Ifd::entries(view, *view.u32(4), 8))
        if (e.tag == orientation_tag && e.kind == 3)
            if (auto v = view.u16(e.value_at); v && *v >= 1 && *v <= 8) out = *v;
    return out;
}

// `Other` is a picture format recognised by its signature that measure and decode turn down; an
// empty result means that no signature matched.
std::optional<Format> sniff(ByteView h) {
    auto is = [&](std::size_t at, std::string_view s) { return text(h, at, s.size()) == s; };
    if (is(0, "\x89PNG\r\n\x1a\n")) return Format::Png;
    if (h.size() >= 3 && h[0] == 0xff && h[1] == 0xd8 && h[2] == 0xff) return Format::Jpeg;
    if (is(0, "GIF87a") || is(0, "GIF89a")) return Format::Gif;
    if (is(0, "RIFF") && is(8, "WEBP")) return Format::WebP;
    if (is(0, "BM")) return Format::Bmp;
    // Signatures with zero bytes carry an explicit length, since a plain literal would end at the
    // first zero: "MM\0*" would match on "MM" alone.
    if (is(0, std::string_view("II*\0", 4)) || is(0, std::string_view("MM\0*", 4)) ||
        is(0, std::string_view("\0\0\1\0", 4)) || is(0, "DDS ") || is(0, "#?RADIANCE") ||
        is(0, "\x76\x2f\x31\x01") || is(0, "qoif") || is(0, "farbfeld") || is(4, "ftypavif") ||
        is(4, "ftypheic") || is(4, "ftypmif1") || is(0, "\xff\x0a") ||
        is(0, std::string_view("\0\0\0\x0cjXL \r\n\x87\n", 12)))
        return Format::Other;
    if (h.size() >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') return Format::Other;
    return std::nullopt;
}

// Takes the extension without its dot. Only ASCII capitals are lowered, so the result does not
// depend on the locale.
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

// Reads from the file's current position and does not rewind, so the position has moved
// afterwards. The sides are checked against the limits but the memory is not: comparing the need
// with a budget is left to the caller.
std::optional<Need> measure(Format format, std::FILE* file, const Limits& limits) {
    switch (format) {
        case Format::Png:
            return measure_png(file, limits);
        case Format::Jpeg:
            return measure_jpeg(file, limits);
        case Format::Gif:
            return measure_gif(file, limits);
        case Format::WebP:
            return measure_webp(file, limits);
        case Format::Bmp:
            return measure_bmp(file, limits);
        case Format::Other:
            return std::nullopt;
    }
    return std::nullopt;
}

// The pixels come back as stored, with the orientation beside them for orient to apply.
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

// Takes 1 and values above 8 as nothing to do and hands the picture back. Otherwise a second
// buffer of the same size is filled, and both exist until the return.
Picture orient(Picture p, std::uint16_t orientation) {
    if (orientation <= 1 || orientation > 8) return p;
    // Pixels are moved whole, so one loop serves every channel count and depth.
    const std::size_t px = std::size_t{p.channels} * p.sample_bytes();
    const std::size_t w = p.width, h = p.height;
    // From 5 on the picture lies on its side, and width and height change places.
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
            // Each source pixel is sent to its new place. With 6, a picture 3 wide and 2 high
            // becomes 2 wide and 3 high: the pixel at (0, 0) goes to (1, 0), the top right, and
            // the one at (2, 1) to (0, 2), the bottom left.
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
