// Any bytes as a HEIF picture or a video through the decoders of the library's
// previews: the first byte picks which (even: HEIF, odd: video), the rest is
// the file. A picture that comes out is upright 8-bit RGB fitted into the
// square asked for, and every reservation of the render budget is given back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/mem.h>
}

#include "render/budget.hpp"
#include "render/frames.hpp"

using namespace ridez_desktop::render;

namespace {

constexpr std::uint32_t side = 64;

std::filesystem::path folder() {
    std::string dir =
        (std::filesystem::exists("/dev/shm") ? std::string("/dev/shm")
                                             : std::filesystem::temp_directory_path().string()) +
        "/fuzz_frames_XXXXXX";
    if (!::mkdtemp(dir.data())) std::abort();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = folder();
    // FFmpeg's QuickTime demuxer sizes zeroed tables by counts from the file:
    // a 2 KB movie took 1.5 GB and half a minute in its own code. A bound on
    // one of its blocks keeps the runs on our side of the decoders.
    static const bool bounded = (av_max_alloc(64u << 20), true);
    (void)bounded;
    if (size == 0) return 0;
    const bool video = data[0] & 1;
    const auto path = dir / (video ? "frame.mp4" : "picture.heic");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);

    auto picture = video ? video_frame(path, side) : heif_picture(path, side);
    if (Budget::shared().held() != 0) std::abort();
    if (!picture) return 0;
    if (picture->width == 0 || picture->height == 0 || picture->width > side || picture->height > side ||
        picture->channels != 3 || picture->depth != 8 ||
        picture->data.size() != std::size_t{picture->width} * picture->height * 3)
        std::abort();
    return 0;
}
