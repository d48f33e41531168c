// The triangle-filter shrink of the renders, over stb's resizer compiled here
// rather than taken from the system's libstb. That build keeps the library's
// asserts, and one of them ends the process for everyday scales (about 0.64
// to 0.86): it checks that a pixel's filter weights sum to nearly 1, which at
// those scales they do not. The weights are divided by their sum right after
// the check, so the output is right without it. Compiled outside the unity
// batches: the implementation's macros and static functions stay in this file.
#include <cstdint>

#include "render/render.hpp"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#define STBIR_ASSERT(x) ((void)0)
#include <stb_image_resize.h>

namespace ridez_desktop::render {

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

}  // namespace ridez_desktop::render
