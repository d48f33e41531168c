// Any bytes: a hash that passes the checks decodes fully to at most 32 × 32
// pixels with an average in range; the same bytes as a small picture encode
// to a hash that the checks accept.
#include <cstdlib>

#include "thumbhash.hpp"

using namespace kovra_ridez_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView in(data, size);
    if (auto pic = thumbhash::decode(in)) {
        if (pic->width < 1 || pic->width > 32 || pic->height < 1 || pic->height > 32) std::abort();
        if (pic->rgba.size() != std::size_t{pic->width} * pic->height * 4) std::abort();
        auto avg = thumbhash::average_rgba(in);
        if (!avg || avg->r < 0 || avg->r > 1 || avg->a < 0 || avg->a > 1) std::abort();
    }
    if (size >= 2) {
        std::uint32_t w = data[0] % 100 + 1, h = data[1] % 100 + 1;
        Bytes rgba(std::size_t{w} * h * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = size > 2 ? data[2 + i % (size - 2)] : 0;
        auto hash = thumbhash::encode(w, h, rgba);
        if (!hash || !thumbhash::decode(*hash)) std::abort();
    }
    return 0;
}
