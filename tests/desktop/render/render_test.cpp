/*
 * These tests build pictures in memory or take them from the fixtures, put them through decoding,
 * turning, shrinking and JPEG encoding, then decode the results to check sizes and colours. The
 * helpers produce the input: plain and graded pictures, PNG and JPEG bytes straight from libpng
 * and libjpeg, and small files whose headers claim other sizes. Tests of whole files write a
 * temporary file, render it and remove it, while the others hand a Picture directly to a single
 * step. The memory tests pass in a Budget of their own, so the peak, held and waiting figures they
 * read belong to that test alone.
 */
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>

#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/photometa/builders.hpp"
#include "render/render.hpp"
#include "thumbhash.hpp"
#include "upload/photo.hpp"

namespace render_test_unit {

using namespace ridez_desktop::render;
namespace photo = ridez_desktop::upload::photo;
namespace fs = std::filesystem;

namespace {

using photometa_test::fixtures;

// Fills all samples with `v`, the alpha channel included when `channels` is 4, and leaves the
// sample depth at its default. A side of 0 gives a picture without data, which the size test uses
// as input to be refused.
Picture solid(std::uint32_t w, std::uint32_t h, std::uint8_t channels = 3, std::uint8_t v = 90) {
    Picture p;
    p.width = w;
    p.height = h;
    p.channels = channels;
    p.data.assign(std::size_t{w} * h * channels, v);
    return p;
}

// Measures by decoding the whole JPEG rather than reading its header, so a matching size also
// shows that the bytes decode. A failed decode gives 0 × 0, which matches no expected size.
std::pair<std::uint32_t, std::uint32_t> jpeg_size(const Bytes& jpeg) {
    auto d = decode(Format::Jpeg, jpeg, Limits{});
    if (!d) return {0, 0};
    return {d->picture.width, d->picture.height};
}

// A grey PNG of one byte per pixel, made by calling libpng twice: with no buffer the call only
// reports the size needed, and the second call writes into a buffer of that size. The last resize
// trims the buffer to the length libpng reports as written.
Bytes png_of(std::uint32_t w, std::uint32_t h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(std::size_t{w} * h, 128);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// A JPEG of w × h pixels from libjpeg itself, progressive or not: all grey,
// or with `halves` a red left half and a blue right half.
Bytes encoded_jpeg(std::uint32_t w, std::uint32_t h, bool progressive, bool halves = false,
                   bool cmyk = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the output itself and may move it as it
    // grows, so `out` and `size` are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. The progressive script comes
    // after them, because setting the defaults clears any scan script.
    jpeg_set_defaults(&info);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // One row serves for the whole picture, so nothing changes from top to bottom.
    std::vector<std::uint8_t> row(std::size_t{w} * info.input_components, 120);
    // Writes three samples per pixel, so `halves` goes with RGB input and not with `cmyk`. At a
    // width of 64, columns 0 to 31 become red and 32 to 63 blue.
    if (halves)
        for (std::size_t x = 0; x < w; ++x) {
            row[x * 3] = x < w / 2 ? 255 : 0;
            row[x * 3 + 1] = 0;
            row[x * 3 + 2] = x < w / 2 ? 0 : 255;
        }
    while (info.next_scanline < h) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(out, out + size);
    // The memory destination leaves its buffer to the caller: destroying the compressor does not
    // release it, and it came from malloc, hence free.
    std::free(out);
    return bytes;
}

// The same bytes claiming w × h in their frame header, with Exif orientation
// `turn` in front: the scans cover a few blocks, libjpeg fills the rest.
Bytes claiming(Bytes jpeg, std::uint16_t w, std::uint16_t h, std::uint16_t turn) {
    // Looks for the frame header, marker ff c0 for baseline or ff c2 for progressive, starting
    // after the two bytes of the start marker. Behind the marker come two bytes of length and one
    // of precision, which puts the height at offset 5 and the width at offset 7, high byte first:
    // 16,000 is 0x3e80 and is stored as 3e 80.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8),
                     jpeg[i + 6] = static_cast<std::uint8_t>(h);
            jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8),
                     jpeg[i + 8] = static_cast<std::uint8_t>(w);
            break;
        }
    using namespace photometa_test;
    Bytes value;
    be(value, turn, 2);
    // Tag 274 is the Exif orientation, type 3 a 16-bit number, with a count of 1.
    Bytes app1 = jpeg_segment(0xe1, exif_payload(make_tiff({{274, 3, 1, value}})));
    // The start marker has to stay first in the file, so it is written anew, the Exif segment
    // follows, and the old JPEG continues from its third byte.
    return cat({Bytes{0xff, 0xd8}, app1, Bytes(jpeg.begin() + 2, jpeg.end())});
}

// The CRC-32 that PNG puts at the end of each chunk, worked out bit by bit: it starts from all
// ones, shifts to the right and is inverted at the end.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xffffffff;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// A 1 × 1 PNG of 16-bit RGBA whose header then claims w × h.
Bytes png16_claiming(std::uint32_t w, std::uint32_t h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 1;
    image.height = 1;
    image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
    std::uint16_t pixel[4] = {1000, 2000, 3000, 65535};
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixel, 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixel, 0, nullptr);
    out.resize(size);
    // IHDR: length at 8, type at 12, width at 16, height at 20, CRC at 29.
    for (int i = 0; i < 4; ++i) {
        // PNG numbers are big-endian, so i = 0 takes the top byte: 10,000 is 0x2710 and becomes 00
        // 00 27 10.
        out[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        out[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    // The CRC covers the 4 bytes of chunk type and the 13 bytes of header data, 17 in total from
    // offset 12. Without a new one the file could be refused for a damaged header, and the test
    // would say nothing about its size.
    const std::uint32_t crc = crc32(out.data() + 12, 17);
    for (int i = 0; i < 4; ++i) out[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return out;
}

// Reads one number from the kernel's status file. `field` includes its colon and must begin the
// line; stoull then skips the blanks and stops before the unit. The result is empty if the file
// cannot be opened or has no such line.
std::optional<std::uint64_t> status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
    return std::nullopt;
}

// How far the process's resident memory rose above its level at the start
// while `run` ran, by the kernel's high-water mark; none where that mark
// cannot be reset.
template <class F>
std::optional<std::uint64_t> resident_rise(F&& run) {
    const auto before = status_kib("VmRSS:");
    {
        // Writing 5 here makes Linux set the high-water mark back to the current resident size.
        // The flush pushes the write out before `run` starts and lets a refusal show in the
        // stream's state.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.flush();
        if (!reset) return std::nullopt;
    }
    run();
    const auto peak = status_kib("VmHWM:");
    if (!before || !peak) return std::nullopt;
    // The guard keeps the unsigned difference from wrapping when the peak is below the first
    // reading. The kernel counts in KiB, so the factor of 1024 turns the result into bytes.
    return (*peak > *before ? *peak - *before : 0) * 1024;
}

// The process number in the name keeps test processes that run side by side apart. Within one
// process the same `name` overwrites the earlier file, and the caller removes it. The stream is a
// temporary that closes at the end of its statement, so the file is complete on return.
fs::path write_temp(const std::string& name, const Bytes& bytes) {
    fs::path p =
        fs::temp_directory_path() / ("render_test_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
}

// The preview's longer side is at most 1600. The thumbnail's shorter side is at most 320 and its
// longer side at most 960: 4000 × 3000 scales by 320 / 3000 to 426.67 × 320, rounded to 427, while
// 10,000 × 1,000 would be 3200 wide at that rule and is held to 960 × 96. The height of 1 in
// 30,000 × 1 would round to 0 and stays 1.
TEST(Renders, SizesFollowTheRoundingRule) {
    struct Case {
        std::uint32_t w, h;
        std::pair<std::uint32_t, std::uint32_t> preview, thumb;
    } cases[] = {
        {4000, 3000, {1600, 1200}, {427, 320}}, {10'000, 1'000, {1600, 160}, {960, 96}},
        {1200, 800, {1200, 800}, {480, 320}},   {100, 50, {100, 50}, {100, 50}},
        {30'000, 1, {1600, 1}, {960, 1}},       {1, 1, {1, 1}, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto r = from_picture(solid(c.w, c.h));
        ASSERT_TRUE(r);
        EXPECT_EQ(jpeg_size(r->preview), c.preview);
        EXPECT_EQ(jpeg_size(r->thumb), c.thumb);
        EXPECT_EQ(r->width, c.w);
        EXPECT_EQ(r->height, c.h);
        EXPECT_TRUE(r->thumbhash);
    }
    // The hash input of a 427 × 320 thumbnail and of a 960 × 96 one.
    EXPECT_EQ(scaled(427, 100.0 / 427), 100u);
    // 320 × 100 / 427 is 74.94, which rounds to 75.
    EXPECT_EQ(scaled(320, 100.0 / 427), 75u);
    EXPECT_EQ(scaled(96, 100.0 / 960), 10u);
    EXPECT_EQ(scaled(7, 0.5), 4u) << "half away from zero";
    EXPECT_EQ(scaled(1, 0.001), 1u) << "at least one";
    EXPECT_EQ(scaled(50, 2.0), 50u) << "never enlarged";
    EXPECT_FALSE(from_picture(solid(0, 5)));
}

TEST(Renders, AlphaIsLaidOverWhiteWithIntegerRounding) {
    Picture p = solid(1, 1, 4);
    // The first sample works out as (100 × 128 + 255 × 127) / 255 = 177.2, so 177; the sample of 0
    // gets only the white share, 127, and 255 stays 255.
    p.data = {100, 0, 255, 128};
    EXPECT_EQ(to_rgb8(p).data, (std::vector<std::uint8_t>{177, 127, 255}));
    Picture grey16;
    grey16.width = 2, grey16.height = 1, grey16.channels = 1, grey16.depth = 16;
    // Going from 16 to 8 bits divides by 257: 65535 gives 255 and 32896 gives 128. The single grey
    // sample is then repeated for red, green and blue.
    std::uint16_t samples[2] = {65535, 32896};
    grey16.data.resize(4);
    std::memcpy(grey16.data.data(), samples, 4);
    EXPECT_EQ(to_rgb8(grey16).data, (std::vector<std::uint8_t>{255, 255, 255, 128, 128, 128}));

    // The right half of this PNG is transparent; the left half red.
    auto r = render(fixtures / "transparent.png", "image/png");
    ASSERT_TRUE(r);
    auto d = decode(Format::Jpeg, r->preview, Limits{});
    ASSERT_TRUE(d);
    const auto& px = d->picture.data;
    const std::size_t w = d->picture.width;
    // Samples rows 4, 12 and 20, well inside each half and away from the edge between them. The
    // bounds stop short of 255 and 0 because JPEG coding is lossy.
    for (std::size_t y = 4; y < 28; y += 8) {
        const std::uint8_t* right = &px[(y * w + 56) * 3];
        EXPECT_GE(right[0], 245);
        EXPECT_GE(right[1], 245);
        EXPECT_GE(right[2], 245);
        const std::uint8_t* left = &px[(y * w + 8) * 3];
        EXPECT_GE(left[0], 230);
        EXPECT_LE(left[1], 30);
    }
    auto clear = render(fixtures / "clear.bmp", "image/bmp");
    ASSERT_TRUE(clear);
    auto c = decode(Format::Jpeg, clear->thumb, Limits{});
    ASSERT_TRUE(c);
    for (auto v : c->picture.data) ASSERT_GE(v, 245) << "a clear BMP is white";
}

TEST(Renders, OrientationIsAppliedBeforeMeasuring) {
    auto r = render(fixtures / "turned.jpg", "image/jpeg");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 30u);
    EXPECT_EQ(r->height, 40u);
    EXPECT_EQ(jpeg_size(r->preview), std::pair(30u, 40u));

    // A 4000 × 3000 JPEG of our own with orientation 6 in its Exif.
    using namespace photometa_test;
    auto plain = jpeg(solid(4000, 3000), 50);
    ASSERT_TRUE(plain);
    Bytes value;
    be(value, 6, 2);
    Bytes app1 = jpeg_segment(0xe1, exif_payload(make_tiff({{274, 3, 1, value}})));
    Bytes file{0xff, 0xd8};
    // Drops the encoder's own start marker, since `file` already begins with one, and puts the
    // Exif segment right behind it. Orientation 6 is a quarter turn, so 4000 × 3000 is reported as
    // 3000 × 4000 and the preview, scaled by 0.4, is 1200 × 1600.
    file = cat({file, app1, Bytes(plain->begin() + 2, plain->end())});
    auto path = write_temp("quarter.jpg", file);
    auto q = render(path, "image/jpeg");
    fs::remove(path);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->width, 3000u);
    EXPECT_EQ(q->height, 4000u);
    EXPECT_EQ(jpeg_size(q->preview), std::pair(1200u, 1600u));
}

TEST(Renders, OrientationsTurnAndMirror) {
    // 2 × 1: pixel values 1 and 2; where value 1 ends up.
    Picture p = solid(2, 1, 1);
    // A single row shows where left and right go but not a flip from top to bottom, so
    // orientations 1 and 4, 2 and 3, 5 and 6, and 7 and 8 expect the same data in pairs.
    p.data = {1, 2};
    struct Case {
        std::uint16_t orientation;
        std::uint32_t w, h;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {1, 2, 1, {1, 2}}, {2, 2, 1, {2, 1}}, {3, 2, 1, {2, 1}}, {4, 2, 1, {1, 2}},
        {5, 1, 2, {1, 2}}, {6, 1, 2, {1, 2}}, {7, 1, 2, {2, 1}}, {8, 1, 2, {2, 1}},
    };
    for (const auto& c : cases) {
        Picture o = orient(p, c.orientation);
        EXPECT_EQ(o.width, c.w) << c.orientation;
        EXPECT_EQ(o.height, c.h) << c.orientation;
        EXPECT_EQ(o.data, c.data) << c.orientation;
    }
}

TEST(Renders, FormatsLimitsAndMediaTypes) {
    EXPECT_TRUE(render(fixtures / "animated.gif", "image/gif"));
    EXPECT_TRUE(render(fixtures / "alpha.webp", "image/webp"));
    EXPECT_TRUE(render(fixtures / "photo.webp", "image/webp"));
    EXPECT_FALSE(render(fixtures / "photo.tif", "image/jpeg")) << "TIFF has no decoder here";
    EXPECT_FALSE(render(fixtures / "photo.heic", "image/jpeg"));
    EXPECT_FALSE(render(fixtures / "transparent.png", "image/tiff")) << "media type decides";
    EXPECT_FALSE(render(fixtures / "missing.png", "image/png"));

    auto gif = render(fixtures / "animated.gif", "image/gif");
    auto first = decode(Format::Jpeg, gif->thumb, Limits{});
    ASSERT_TRUE(first);
    // Index 2 is the blue sample of the first pixel, index 0 its red one.
    EXPECT_GE(first->picture.data[2], 200) << "the first frame is the blue one";
    EXPECT_LE(first->picture.data[0], 40);

    // A width of 30,000 is the last one accepted, and one pixel more is refused.
    Bytes widest = png_of(30'000, 1), wide = png_of(30'001, 1);
    auto ok = from_picture(decode(Format::Png, widest, Limits{})->picture);
    ASSERT_TRUE(ok);
    EXPECT_EQ(jpeg_size(ok->preview), std::pair(1600u, 1u));
    EXPECT_FALSE(decode(Format::Png, wide, Limits{})) << "30,001 pixels wide";
    Limits tight;
    // The widest picture alone takes 30,000 bytes at one byte per pixel, so this limit falls short
    // even before anything else is counted.
    tight.max_alloc = 29'999;
    EXPECT_FALSE(decode(Format::Png, widest, tight)) << "over the memory limit";

    for (const char* t : {"image/png", "image/gif", "image/bmp", "image/jpeg", "image/webp"})
        EXPECT_TRUE(renders(t)) << t;
    // Media types are compared exactly: other letter case, a parameter after the type and an empty
    // string are all turned down.
    for (const char* t : {"image/PNG", "image/png; q=1", "image/heic", "image/tiff", ""})
        EXPECT_FALSE(renders(t)) << t;
}

TEST(Renders, FileSizeLimit) {
    Bytes png = png_of(8, 8);
    for (auto [size, expect] : {std::pair{max_file, true}, std::pair{max_file + 1, false}}) {
        auto path = write_temp("big.png", png);
        // Growing the file appends zero bytes behind the complete PNG, so the picture still
        // decodes and only the length decides. A file of exactly `max_file` bytes passes.
        fs::resize_file(path, size);
        EXPECT_EQ(render(path, "image/png").has_value(), expect) << size;
        fs::remove(path);
    }
}

TEST(Renders, RendersForPicksTheFileAndTheMediaType) {
    auto png = write_temp("holds_png.bin", png_of(16, 8));
    // The media type taken from the name only decides whether to render at all. The decoder
    // follows the bytes, so a PNG under a JPEG name still renders.
    EXPECT_TRUE(photo::renders_for(png, "x.jpg", std::nullopt)) << "PNG bytes under a .jpg name";
    EXPECT_FALSE(photo::renders_for(png, "x.txt", std::nullopt)) << "the name's type decides";
    fs::remove(png);

    photo::PhotoFacts facts;
    // When the facts name another file to render from, that file and its name are used in place of
    // the HEIC. The width of 30 is that of the turned fixture.
    facts.render_from = fixtures / "turned.jpg";
    auto r = photo::renders_for(fixtures / "photo.heic", "IMG_0001.HEIC", facts);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 30u);
    EXPECT_FALSE(photo::renders_for(fixtures / "photo.heic", "IMG_0001.HEIC", photo::PhotoFacts{}));
    // The byte ff cannot occur in UTF-8. The file need not exist, as the name is already enough
    // for a refusal.
    facts.render_from = fs::path("/tmp/\xff.jpg");
    EXPECT_FALSE(photo::renders_for(fixtures / "photo.heic", "IMG_0001.HEIC", facts))
        << "a file name that is not UTF-8 has no media type";
}

// Pictures of a few hundred bytes whose header asks for more than one render
// may hold: refused from the header, before the file is read, with nothing
// reserved and no large buffer ever made.
TEST(RenderMemory, PicturesThatCannotFitAreRefusedBeforeDecoding) {
    // Decoded, 16,000 × 16,000 pixels at 3 bytes come to 768,000,000 bytes, and 10,000 × 10,000 at
    // 8 bytes to 800,000,000, while the files themselves hold 16 × 16 pixels and 1 × 1.
    struct Case {
        const char* what;
        const char* name;
        const char* type;
        Bytes bytes;
    } cases[] = {
        {"progressive JPEG 16,000 square, turned a quarter", "big.jpg", "image/jpeg",
         claiming(encoded_jpeg(16, 16, true), 16'000, 16'000, 6)},
        {"baseline JPEG 16,000 square, turned a quarter", "big.jpg", "image/jpeg",
         claiming(encoded_jpeg(16, 16, false), 16'000, 16'000, 6)},
        {"16-bit RGBA PNG 10,000 square", "big.png", "image/png", png16_claiming(10'000, 10'000)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.bytes.size(), 2048u);
        auto path = write_temp(c.name, c.bytes);
        Budget budget;
        std::optional<Renders> r;
        auto rise = resident_rise([&] { r = render(path, c.type, budget); });
        fs::remove(path);
        EXPECT_FALSE(r);
        EXPECT_EQ(budget.peak(), 0u) << "nothing was reserved";
        if (rise) {
            // 64 MiB leaves room for ordinary growth of the process yet is less than a tenth of
            // the picture's size. Where the rise cannot be measured, the test relies on the
            // budget's peak alone.
            EXPECT_LT(*rise, 64u << 20) << "no buffer of the picture's size was made";
        }
    }
}

// The limit of one decoding counts the decoder's own buffers beside the
// picture: the same limit lets a baseline JPEG through and refuses the
// progressive one, which keeps every coefficient of the picture.
// The orientation is applied to the preview and the thumbnail rather than to
// the full picture: the red left half of the stored picture ends up where
// each orientation puts it.
TEST(Renders, EveryOrientationTurnsThePreviewAndTheThumbnail) {
    enum Side { Left, Right, Top, Bottom };
    struct Case {
        std::uint16_t orientation;
        Side red;
    } cases[] = {{1, Left}, {2, Right}, {3, Right},  {4, Left},
                 {5, Top},  {6, Top},   {7, Bottom}, {8, Bottom}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        auto path = write_temp("halves.jpg",
                               claiming(encoded_jpeg(64, 32, false, true), 64, 32, c.orientation));
        auto r = render(path, "image/jpeg");
        fs::remove(path);
        ASSERT_TRUE(r);
        // Orientations 5 to 8 swap width and height.
        const bool turned = c.orientation >= 5;
        EXPECT_EQ(r->width, turned ? 32u : 64u);
        EXPECT_EQ(r->height, turned ? 64u : 32u);
        for (const Bytes* out : {&r->preview, &r->thumb}) {
            auto d = decode(Format::Jpeg, *out, Limits{});
            ASSERT_TRUE(d);
            const auto& p = d->picture;
            // At 64 × 32 neither output is shrunk, so preview and thumbnail both keep the full
            // size.
            ASSERT_EQ(p.width, r->width);
            // The sample sits in the middle of the red half, away from the seam where JPEG blends
            // the colours. For Right in a 64 × 32 picture that is (48, 16), for Bottom in a 32 ×
            // 64 one (16, 48).
            std::size_t x = p.width / 2, y = p.height / 2;
            if (c.red == Left) x = p.width / 4;
            if (c.red == Right) x = p.width * 3 / 4;
            if (c.red == Top) y = p.height / 4;
            if (c.red == Bottom) y = p.height * 3 / 4;
            const std::uint8_t* px = &p.data[(y * p.width + x) * 3];
            EXPECT_GE(px[0], 200) << "red at " << x << "," << y;
            EXPECT_LE(px[2], 60);
        }
    }
}

TEST(RenderMemory, TheDecoderLimitCountsItsOwnBuffers) {
    Limits limits;
    // The picture is only 256 × 256 × 3 = 196,608 bytes, far below this limit, so the progressive
    // file can be refused only for what is counted beside it. The last check shows that the same
    // file passes under the default limits.
    limits.max_alloc = 2'400'000;
    EXPECT_TRUE(decode(Format::Jpeg, encoded_jpeg(256, 256, false), limits));
    EXPECT_FALSE(decode(Format::Jpeg, encoded_jpeg(256, 256, true), limits));
    EXPECT_TRUE(decode(Format::Jpeg, encoded_jpeg(256, 256, true), Limits{}));
}

// What libjpeg is allowed beside the picture is no tighter than what it
// takes: large and wide pictures of several scans, and CMYK, still render.
TEST(RenderMemory, LargePicturesOfSeveralScansStillRender) {
    struct Case {
        std::uint32_t w, h;
        bool progressive, cmyk;
    } cases[] = {{3000, 2000, true, false},
                 {12'000, 64, true, false},
                 {2000, 1500, false, true},
                 {2000, 1500, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) +
                     (c.progressive ? " progressive" : "") + (c.cmyk ? " CMYK" : ""));
        auto path = write_temp("large.jpg", encoded_jpeg(c.w, c.h, c.progressive, false, c.cmyk));
        Budget budget;
        auto r = render(path, "image/jpeg", budget);
        fs::remove(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->width, c.w);
        // The reservation must cover at least the picture at three bytes per pixel, 18,000,000
        // bytes for 3000 × 2000.
        EXPECT_GE(budget.peak(), std::uint64_t{c.w} * c.h * 3);
    }
}

// A 16-bit RGBA PNG: its picture and its 8-bit copy are both reserved, and
// everything is given back at the end.
TEST(RenderMemory, EveryBufferOfARenderIsReserved) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 300;
    image.height = 200;
    image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
    std::vector<std::uint16_t> pixels(300 * 200 * 4, 40'000);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    Bytes png(size);
    png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr);
    png.resize(size);
    auto path = write_temp("deep.png", png);
    Budget budget;
    auto r = render(path, "image/png", budget);
    fs::remove(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 300u);
    // The picture takes 300 × 200 × 8 = 480,000 bytes and the copy 180,000, so holding both at
    // once means a peak of at least 660,000.
    EXPECT_GE(budget.peak(), 300u * 200 * 8 + 300u * 200 * 3) << "the picture and its copy";
    EXPECT_GE(budget.peak(), 300u * 200 * 3 + making_room) << "the copy and the renders";
    EXPECT_LE(budget.peak(), (16u << 20) + making_room);
    // `r` is still alive here, so finished renders do not count against the budget; only the work
    // towards them does.
    EXPECT_EQ(budget.held(), 0u);
}

TEST(RenderMemory, BudgetServesInArrivalOrder) {
    Budget budget(100);
    // Such a request could not be met even with nothing held, so waiting for it would have no end.
    EXPECT_FALSE(budget.reserve(101)) << "more than the whole budget is refused at once";
    auto first = budget.reserve(60);
    ASSERT_TRUE(first);
    std::atomic<int> order{0};
    std::atomic<int> big_at{0}, small_at{0};
    std::jthread big([&] {
        auto s = budget.reserve(70);
        // The number is taken while `s` is still held. The 40 cannot join the 70 within 100, so
        // the small request gets its turn only after this count, which makes the order certain.
        big_at = ++order;
    });
    while (budget.waiting() < 1) std::this_thread::yield();
    std::jthread small([&] {
        // Fits beside the first now, but comes after the big one, and then
        // no longer fits beside it: it is served only once the big one is done.
        auto s = budget.reserve(40);
        small_at = ++order;
    });
    while (budget.waiting() < 2) std::this_thread::yield();
    EXPECT_EQ(order.load(), 0);
    // Until now 60 is held: the 70 does not fit, and the 40 would but stands behind it. Giving the
    // 60 back starts the queue.
    first.reset();
    big.join();
    small.join();
    EXPECT_EQ(big_at.load(), 1);
    EXPECT_EQ(small_at.load(), 2);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_LE(budget.peak(), 100u);
}

// A render that does not fit beside what others hold waits for them; six at
// once (the upload queue's six) never hold more than the budget together.
TEST(RenderMemory, RendersWaitForRoomInTheBudget) {
    auto path = write_temp("wait.png", png_of(64, 48));
    {
        Budget budget;
        // What this leaves is too little for a render, so the job has to queue. The loop below
        // waits until it does, and only then is `done` checked.
        auto others = budget.reserve(memory_cap - making_room / 2);
        ASSERT_TRUE(others);
        std::atomic<bool> done{false};
        std::optional<Renders> r;
        std::jthread job([&] {
            r = render(path, "image/png", budget);
            done = true;
        });
        while (budget.waiting() < 1) std::this_thread::yield();
        EXPECT_FALSE(done.load());
        others.reset();
        // `r` is a plain variable written by the other thread, so it may be read only after the
        // join.
        job.join();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->width, 64u);
    }
    {
        Budget budget(making_room * 5 / 2);  // room for two renders of this picture
        std::atomic<int> made{0};
        {
            // The threads join when the vector goes out of scope, so this inner block makes the
            // checks after it see all six finished. `path`, `budget` and `made` are captured by
            // reference and outlive it.
            std::vector<std::jthread> uploads;
            for (int i = 0; i < 6; ++i)
                uploads.emplace_back([&] {
                    if (render(path, "image/png", budget)) ++made;
                });
        }
        // All six succeed, so a render without room waits for it and is not refused.
        EXPECT_EQ(made.load(), 6);
        EXPECT_LE(budget.peak(), budget.size());
        EXPECT_EQ(budget.held(), 0u);
    }
    fs::remove(path);
}

// Red across, green down, blue even: every scale has something to average.
Picture gradient(std::uint32_t w, std::uint32_t h) {
    Picture p = solid(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &p.data[(std::size_t{y} * w + x) * 3];
            // The test for a width of 1 avoids dividing by zero. Otherwise the values run from
            // exactly 0 to exactly 255: a width of 3 gives 0, 127 and 255.
            px[0] = static_cast<std::uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
            px[1] = static_cast<std::uint8_t>(h > 1 ? y * 255 / (h - 1) : 0);
            px[2] = 128;
        }
    return p;
}

// Expects packed 8-bit samples in three channels and at least one pixel; an empty picture would
// divide by zero.
std::array<double, 3> mean_rgb(const Picture& p) {
    std::array<double, 3> sum{};
    for (std::size_t i = 0; i < p.data.size(); ++i) sum[i % 3] += p.data[i];
    const double n = static_cast<double>(p.data.size() / 3);
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// Needs a packed picture of three 8-bit channels, since libpng reads the rows as width × 3 bytes
// with no gap between them.
Bytes png_rgb(const Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = p.width;
    image.height = p.height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, p.data.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, p.data.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Scales between about 0.64 and 0.86 once ended the process inside the
// resizer, whatever the pixels. The shrink stays a weighted average: a solid
// picture stays exactly solid, a gradient keeps its average colour.
TEST(Renders, ShrinkAtEveryScale) {
    // Each side is rounded on its own, so the two can shrink by slightly different factors: 3 × 2
    // at 0.8 is 2.4 × 1.6 and becomes 2 × 2, where only the width changes.
    struct Case {
        std::uint32_t w, h;
        double scale;
        std::uint32_t out_w, out_h;
    } cases[] = {
        {640, 480, 320.0 / 480, 427, 320},
        {500, 375, 320.0 / 375, 427, 320},
        {800, 450, 320.0 / 450, 569, 320},
        {2048, 1536, 1600.0 / 2048, 1600, 1200},
        {2304, 1728, 1600.0 / 2304, 1600, 1200},
        {1125, 2436, 1600.0 / 2436, 739, 1600},
        {1920, 1080, 1600.0 / 1920, 1600, 900},
        {427, 320, 100.0 / 427, 100, 75},
        {100, 7, 0.75, 75, 5},
        {3, 2, 0.8, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                     std::to_string(c.scale));
        auto flat = shrink(solid(c.w, c.h, 3, 77), c.scale);
        ASSERT_TRUE(flat);
        EXPECT_EQ(flat->width, c.out_w);
        EXPECT_EQ(flat->height, c.out_h);
        ASSERT_EQ(flat->data.size(), std::size_t{c.out_w} * c.out_h * 3);
        // Exact equality shows that the weights for each output pixel add up to one; a small
        // excess or loss would turn 77 into a neighbouring value.
        for (auto v : flat->data) ASSERT_EQ(v, 77);

        const Picture in = gradient(c.w, c.h);
        auto out = shrink(in, c.scale);
        ASSERT_TRUE(out);
        const auto want = mean_rgb(in), got = mean_rgb(*out);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 2.0) << "channel " << k;
        // The corners keep their colours: nothing is shifted or mirrored.
        const std::uint8_t* first = &out->data[0];
        const std::uint8_t* last = &out->data[(std::size_t{out->width} * out->height - 1) * 3];
        // Red grows to the right and green downwards, so a picture mirrored either way would fail
        // one of these two checks. The sums are worked out as int and cannot wrap at 255.
        EXPECT_LT(first[0] + 100, last[0]);
        EXPECT_LT(first[1] + 100, last[1]);
    }
}

// Everyday picture sizes, the ones that once ended the process among them,
// rendered from files: PNG from screens and older cameras, JPEG from cameras
// and phones, upright and turned.
TEST(Renders, CommonCameraAndPhoneSizes) {
    // Both sizes follow from the full picture: 4624 × 3472 scales by 1600 / 4624 to a height of
    // 1201.4, hence 1201, and by 320 / 3472 to a width of 426.2, hence 426.
    struct Case {
        std::uint32_t w, h;
        std::pair<std::uint32_t, std::uint32_t> preview, thumb;
        bool png;
    } cases[] = {
        {640, 480, {640, 480}, {427, 320}, true},
        {500, 375, {500, 375}, {427, 320}, true},
        {800, 450, {800, 450}, {569, 320}, true},
        {2048, 1536, {1600, 1200}, {427, 320}, true},
        {2160, 1620, {1600, 1200}, {427, 320}, false},
        {2304, 1728, {1600, 1200}, {427, 320}, false},
        {1080, 2340, {738, 1600}, {320, 693}, true},
        {1125, 2436, {739, 1600}, {320, 693}, true},
        {4032, 3024, {1600, 1200}, {427, 320}, false},
        {3024, 4032, {1200, 1600}, {320, 427}, false},
        {4000, 3000, {1600, 1200}, {427, 320}, false},
        {6000, 4000, {1600, 1067}, {480, 320}, false},
        {1920, 1080, {1600, 900}, {569, 320}, true},
        {1280, 720, {1280, 720}, {569, 320}, true},
        {3264, 2448, {1600, 1200}, {427, 320}, false},
        {2592, 1944, {1600, 1200}, {427, 320}, false},
        {1170, 2532, {739, 1600}, {320, 693}, false},
        {1284, 2778, {740, 1600}, {320, 692}, false},
        {1440, 3200, {720, 1600}, {320, 711}, false},
        {4624, 3472, {1600, 1201}, {426, 320}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.png ? " PNG" : " JPEG"));
        const Picture picture = gradient(c.w, c.h);
        Bytes file;
        if (c.png) {
            file = png_rgb(picture);
        } else {
            auto j = jpeg(picture, 90);
            ASSERT_TRUE(j);
            file = std::move(*j);
        }
        auto path = write_temp(c.png ? "camera.png" : "camera.jpg", file);
        auto r = render(path, c.png ? "image/png" : "image/jpeg");
        fs::remove(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->width, c.w);
        EXPECT_EQ(r->height, c.h);
        EXPECT_EQ(jpeg_size(r->preview), c.preview);
        EXPECT_EQ(jpeg_size(r->thumb), c.thumb);
        EXPECT_TRUE(r->thumbhash);
        auto thumb = decode(Format::Jpeg, r->thumb, Limits{});
        ASSERT_TRUE(thumb);
        const auto want = mean_rgb(picture), got = mean_rgb(thumb->picture);
        // The tolerance is wider than for the shrink alone, because the thumbnail has been through
        // JPEG coding as well, and twice when the source file is a JPEG.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 4.0) << "channel " << k;
    }
}

TEST(Renders, HashOfTheThumbnailDecodes) {
    auto r = from_picture(solid(4000, 3000));
    ASSERT_TRUE(r && r->thumbhash);
    auto d = kovra_ridez_core::thumbhash::decode(*r->thumbhash);
    ASSERT_TRUE(d);
    // A decoded ThumbHash has 32 pixels on its longer side, which for a 4:3 picture is the width.
    EXPECT_EQ(d->width, 32u);
    // Checks each fourth byte from index 3, the alpha values: a picture without transparency has
    // to give an opaque hash.
    for (std::size_t i = 3; i < d->rgba.size(); i += 4) ASSERT_EQ(d->rgba[i], 255);
}

}  // namespace

}  // namespace render_test_unit
