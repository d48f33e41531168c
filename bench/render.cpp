// Renders of a 24-megapixel JPEG (preview and thumbnail each from the full
// picture), against the same libraries alone: libjpeg-turbo decoding plus two
// triangle-filter resizes of the full picture. Then the facts of 1,000 photos
// read through FileRanges, with the bytes read per photo.
#include <benchmark/benchmark.h>
#include <stb_image_resize.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ratio.hpp"

#include "photometa/photometa.hpp"
#include "render/render.hpp"

using namespace ridez_desktop;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t width = 6000, height = 4000;

struct Fixture {
    fs::path path;
    kovra_ridez_core::Bytes bytes;
};

// A photo-like picture (gradients and texture, so the JPEG is not trivial)
// with an Exif segment that holds a camera and a date.
const Fixture& fixture() {
    static Fixture f = [] {
        render::Picture p;
        p.width = width;
        p.height = height;
        p.channels = 3;
        p.data.resize(std::size_t{width} * height * 3);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* o = &p.data[(std::size_t{y} * width + x) * 3];
                o[0] = static_cast<std::uint8_t>(x * 255 / width);
                o[1] = static_cast<std::uint8_t>(y * 255 / height);
                o[2] = static_cast<std::uint8_t>((x * 7 + y * 13) ^ (x >> 3));
            }
        auto jpeg = render::jpeg(p, 90);
        // SOI, then an APP1 with big-endian TIFF: IFD0 with Make "Bench".
        const unsigned char app1[] = {0xff, 0xe1, 0x00, 0x28, 'E', 'x', 'i', 'f', 0, 0,    'M',
                                      'M',  0,    42,   0,    0,   0,   8,   0,   1, 0x01, 0x0f,
                                      0,    2,    0,    0,    0,   6,   0,   0,   0, 26,   0,
                                      0,    0,    0,    'B',  'e', 'n', 'c', 'h', 0};
        Fixture out;
        const kovra_ridez_core::ByteView all(*jpeg);
        out.bytes = kovra_ridez_core::concat(
            {all.first(2), kovra_ridez_core::ByteView(app1), all.subspan(2)});
        out.path = fs::temp_directory_path() / "kovra_bench_render.jpg";
        std::ofstream(out.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.bytes.data()),
                   static_cast<std::streamsize>(out.bytes.size()));
        return out;
    }();
    return f;
}

void Render_Ours(benchmark::State& state) {
    for (auto _ : state) {
        auto r = render::render(fixture().path, "image/jpeg");
        if (!r) state.SkipWithError("no renders");
        benchmark::DoNotOptimize(r);
    }
}

void Render_Bare(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(fixture().path, std::ios::binary);
        kovra_ridez_core::Bytes bytes((std::istreambuf_iterator<char>(in)), {});
        auto d = render::decode(render::Format::Jpeg, bytes, render::Limits{});
        if (!d) state.SkipWithError("no picture");
        const auto& p = d->picture;
        for (auto [w, h] : {std::pair{1600, 1067}, std::pair{480, 320}}) {
            std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
            stbir_resize_uint8_generic(p.data.data(), int(p.width), int(p.height), 0, out.data(), w,
                                       h, 0, 3, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                       STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
            benchmark::DoNotOptimize(out);
        }
    }
}

BENCHMARK(Render_Ours)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(Render_Bare)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

// Reads the facts of the photo 1,000 times, each through a fresh FileRanges.
void facts_read() {
    const auto& f = fixture();
    std::uint64_t read = 0;
    constexpr int photos = 1000;
    for (int i = 0; i < photos; ++i) {
        std::FILE* file = std::fopen(f.path.c_str(), "rb");
        if (!file) return;
        photometa::FileRanges ranges(file, f.bytes.size());
        auto facts = photometa::facts(ranges);
        if (facts.camera != "Bench") std::printf("facts: camera not found\n");
        read += ranges.bytes_read();
        std::fclose(file);
    }
    std::printf("facts of %d photos: %.0f bytes read per photo of %zu bytes\n", photos,
                static_cast<double>(read) / photos, f.bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (auto r = reporter.ratio("Render_Ours", "Render_Bare"))
        std::printf("render_vs_decode_ratio = %.3f (goal <= 1.3)\n", *r);
    facts_read();
    benchmark::Shutdown();
    fs::remove(fixture().path);
    return 0;
}
