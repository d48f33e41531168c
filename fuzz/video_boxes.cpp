// Any bytes straight into the video box walk (no recognition in front), so
// the walk sees every shape of box tree.
#include <cmath>
#include <cstdlib>

#include "photometa/video.hpp"

using namespace ridez_desktop::photometa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Slice in(kovra_ridez_core::ByteView(data, size));
    Facts f = video::facts(in);
    if (f.motion) std::abort();
    if (f.location &&
        (std::fabs(f.location->latitude) > 90 || std::fabs(f.location->longitude) > 180))
        std::abort();
    if (f.content_id && (f.content_id->empty() || f.content_id->size() > 128)) std::abort();
    return 0;
}
