// Any bytes as a HEIF picture or a video through the decoders of the library's
// previews: the first byte picks which (even: HEIF, odd: video), the rest is
// the file. A video goes through what the program's frame reader runs, with
// the limits it sets on FFmpeg itself; the reader's process limits stand in
// for libFuzzer's own memory limit. It is read at the two sides the program asks for, the thumbnail's
// and the preview's, so a frame up to the larger is converted at its own size.
// A picture that comes out is upright 8-bit RGB fitted into the square asked
// for, every reservation of the render budget is given back, and no
// conversion writes a byte past the memory it was given.
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "render/budget.hpp"
#include "render/frame_child.hpp"
#include "render/frames.hpp"
#include "scratch.hpp"

using namespace ridez_desktop::render;

namespace {

constexpr std::uint32_t sides[] = {64, 1600};

using Scale = int (*)(SwsContext*, const std::uint8_t* const[], const int[], int, int,
                      std::uint8_t* const[], const int[]);

Scale real_scale() {
    static const Scale real = reinterpret_cast<Scale>(::dlsym(RTLD_NEXT, "sws_scale"));
    if (!real) std::abort();
    return real;
}

// How far into each plane the conversion writes: it is run into scratch
// planes of the same strides, twice over different fills, and the last byte
// that changed in either run marks the end.
std::vector<std::size_t> written_extent(SwsContext* c, const std::uint8_t* const src[],
                                        const int src_stride[], int y, int h,
                                        std::uint8_t* const dst[], const int dst_stride[]) {
    std::int64_t rows = 0;
    if (av_opt_get_int(c, "dsth", 0, &rows) < 0 || rows <= 0) std::abort();
    constexpr std::size_t slack = 4096;
    std::vector<std::size_t> extent(4, 0);
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xff}}) {
        std::vector<std::vector<std::uint8_t>> scratch(4);
        std::uint8_t* planes[4] = {};
        for (int i = 0; i < 4; ++i) {
            if (!dst[i]) continue;
            if (dst_stride[i] <= 0) std::abort();
            scratch[i].assign(static_cast<std::size_t>(dst_stride[i]) * rows + slack, fill);
            planes[i] = scratch[i].data();
        }
        real_scale()(c, src, src_stride, y, h, planes, dst_stride);
        for (int i = 0; i < 4; ++i) {
            if (!dst[i]) continue;
            for (std::size_t n = scratch[i].size(); n > extent[i]; --n)
                if (scratch[i][n - 1] != fill) {
                    extent[i] = n;
                    break;
                }
            // Writes this far past the rows would pass the slack too.
            if (extent[i] > scratch[i].size() - slack / 2) std::abort();
        }
    }
    return extent;
}

}  // namespace

// The program's calls to the converter come here first: each destination
// plane must be memory of the caller's for as far as the conversion writes.
extern "C" int sws_scale(SwsContext* c, const std::uint8_t* const src[], const int src_stride[],
                         int y, int h, std::uint8_t* const dst[], const int dst_stride[]) {
    const auto extent = written_extent(c, src, src_stride, y, h, dst, dst_stride);
    for (int i = 0; i < 4; ++i)
        if (dst[i] && extent[i] && __asan_region_is_poisoned(dst[i], extent[i])) {
            std::fprintf(stderr, "plane %d: the conversion writes %zu bytes, past its memory\n", i,
                         extent[i]);
            std::abort();
        }
    return real_scale()(c, src, src_stride, y, h, dst, dst_stride);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kovra_fuzz::ScratchFolder dir("fuzz_frames");
    if (size == 0) return 0;
    const bool video = data[0] & 1;
    const auto path = dir.path / (video ? "frame.mp4" : "picture.heic");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);

    for (const std::uint32_t side : sides) {
        std::optional<Picture> picture;
        if (video) {
            if (auto still = decode_still(path, side)) picture = std::move(still->picture);
        } else {
            picture = heif_picture(path, side);
        }
        if (Budget::shared().held() != 0) std::abort();
        if (!picture) return 0;
        if (picture->width == 0 || picture->height == 0 || picture->width > side ||
            picture->height > side || picture->channels != 3 || picture->depth != 8 ||
            picture->data.size() != std::size_t{picture->width} * picture->height * 3)
            std::abort();
    }
    return 0;
}
