// Any text as an XMP packet: the motion-photo scan never reads outside it, and
// a file of size 0 is never a motion photo.
#include <cstdlib>

#include "photometa/text.hpp"
#include "photometa/xmp.hpp"

using namespace ridez_desktop::photometa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text = text::utf8_lossy(kovra_ridez_core::ByteView(data, size));
    (void)xmp::is_motion_photo(text, 1'000'000);
    if (xmp::is_motion_photo(text, 0)) std::abort();
    for (std::size_t pos = 0; pos <= text.size() && pos < 64; ++pos) (void)xmp::boundary(text, pos);
    (void)xmp::quoted_after_equals(text);
    return 0;
}
