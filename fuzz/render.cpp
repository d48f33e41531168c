// Any bytes as a picture file through the renders: the format told by its
// first bytes, the header measured, the picture decoded and shrunk, the
// previews encoded. Renders that come out stay within the limits and are
// well formed. The budget is kept small so that a header claiming a huge
// picture is refused rather than decoded at length.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "render/render.hpp"
#include "scratch.hpp"

using namespace ridez_desktop::render;

namespace {

bool jpeg_of(const Bytes& b) {
    return b.size() > 4 && b[0] == 0xff && b[1] == 0xd8 && b[b.size() - 2] == 0xff &&
           b[b.size() - 1] == 0xd9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kovra_fuzz::ScratchFolder folder("fuzz_render");
    const auto path = folder.path / "picture";
    static Budget budget(making_room + (64u << 20));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    // Any of the five media types lets the file through; the first bytes
    // decide the decoder.
    auto r = render(path, "image/png", budget);
    if (budget.held() != 0) std::abort();
    if (!r) return 0;
    if (r->width == 0 || r->height == 0 || r->width > 30'000 || r->height > 30'000) std::abort();
    if (!jpeg_of(r->preview) || !jpeg_of(r->thumb)) std::abort();
    if (r->thumbhash && (r->thumbhash->size() < 5 || r->thumbhash->size() > 25)) std::abort();
    return 0;
}
