#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "desktop/photometa/builders.hpp"
#include "render/render.hpp"
#include "thumbhash.hpp"
#include "upload/photo.hpp"

using namespace ridez_desktop::render;
namespace photo = ridez_desktop::upload::photo;
namespace fs = std::filesystem;

namespace {

using photometa_test::fixtures;

Picture solid(std::uint32_t w, std::uint32_t h, std::uint8_t channels = 3, std::uint8_t v = 90) {
    Picture p;
    p.width = w;
    p.height = h;
    p.channels = channels;
    p.data.assign(std::size_t{w} * h * channels, v);
    return p;
}

std::pair<std::uint32_t, std::uint32_t> jpeg_size(const Bytes& jpeg) {
    auto d = decode(Format::Jpeg, jpeg, Limits{});
    if (!d) return {0, 0};
    return {d->picture.width, d->picture.height};
}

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

fs::path write_temp(const std::string& name, const Bytes& bytes) {
    fs::path p =
        fs::temp_directory_path() / ("render_test_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
}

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
    EXPECT_EQ(scaled(320, 100.0 / 427), 75u);
    EXPECT_EQ(scaled(96, 100.0 / 960), 10u);
    EXPECT_EQ(scaled(7, 0.5), 4u) << "half away from zero";
    EXPECT_EQ(scaled(1, 0.001), 1u) << "at least one";
    EXPECT_EQ(scaled(50, 2.0), 50u) << "never enlarged";
    EXPECT_FALSE(from_picture(solid(0, 5)));
}

TEST(Renders, AlphaIsLaidOverWhiteWithIntegerRounding) {
    Picture p = solid(1, 1, 4);
    p.data = {100, 0, 255, 128};
    EXPECT_EQ(to_rgb8(p).data, (std::vector<std::uint8_t>{177, 127, 255}));
    Picture grey16;
    grey16.width = 2, grey16.height = 1, grey16.channels = 1, grey16.depth = 16;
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
    EXPECT_GE(first->picture.data[2], 200) << "the first frame is the blue one";
    EXPECT_LE(first->picture.data[0], 40);

    Bytes widest = png_of(30'000, 1), wide = png_of(30'001, 1);
    auto ok = from_picture(decode(Format::Png, widest, Limits{})->picture);
    ASSERT_TRUE(ok);
    EXPECT_EQ(jpeg_size(ok->preview), std::pair(1600u, 1u));
    EXPECT_FALSE(decode(Format::Png, wide, Limits{})) << "30,001 pixels wide";
    Limits tight;
    tight.max_alloc = 29'999;
    EXPECT_FALSE(decode(Format::Png, widest, tight)) << "over the memory limit";

    for (const char* t : {"image/png", "image/gif", "image/bmp", "image/jpeg", "image/webp"})
        EXPECT_TRUE(renders(t)) << t;
    for (const char* t : {"image/PNG", "image/png; q=1", "image/heic", "image/tiff", ""})
        EXPECT_FALSE(renders(t)) << t;
}

TEST(Renders, FileSizeLimit) {
    Bytes png = png_of(8, 8);
    for (auto [size, expect] : {std::pair{max_file, true}, std::pair{max_file + 1, false}}) {
        auto path = write_temp("big.png", png);
        fs::resize_file(path, size);
        EXPECT_EQ(render(path, "image/png").has_value(), expect) << size;
        fs::remove(path);
    }
}

TEST(Renders, RendersForPicksTheFileAndTheMediaType) {
    auto png = write_temp("holds_png.bin", png_of(16, 8));
    EXPECT_TRUE(photo::renders_for(png, "x.jpg", std::nullopt)) << "PNG bytes under a .jpg name";
    EXPECT_FALSE(photo::renders_for(png, "x.txt", std::nullopt)) << "the name's type decides";
    fs::remove(png);

    photo::PhotoFacts facts;
    facts.render_from = fixtures / "turned.jpg";
    auto r = photo::renders_for(fixtures / "photo.heic", "IMG_0001.HEIC", facts);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 30u);
    EXPECT_FALSE(photo::renders_for(fixtures / "photo.heic", "IMG_0001.HEIC", photo::PhotoFacts{}));
    facts.render_from = fs::path("/tmp/\xff.jpg");
    EXPECT_FALSE(photo::renders_for(fixtures / "photo.heic", "IMG_0001.HEIC", facts))
        << "a file name that is not UTF-8 has no media type";
}

TEST(Renders, HashOfTheThumbnailDecodes) {
    auto r = from_picture(solid(4000, 3000));
    ASSERT_TRUE(r && r->thumbhash);
    auto d = kovra_ridez_core::thumbhash::decode(*r->thumbhash);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 32u);
    for (std::size_t i = 3; i < d->rgba.size(); i += 4) ASSERT_EQ(d->rgba[i], 255);
}

}  // namespace
