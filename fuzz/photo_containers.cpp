// Any bytes as a whole file through the container recognition and the still
// and video walks: facts always within their stated limits.
#include <cmath>
#include <cstdlib>

#include "photometa/photometa.hpp"

using namespace ridez_desktop::photometa;

void check(const Facts& f) {
    if (f.location &&
        (std::fabs(f.location->latitude) > 90 || std::fabs(f.location->longitude) > 180))
        std::abort();
    if (f.content_id && (f.content_id->empty() || f.content_id->size() > 128)) std::abort();
    if (f.camera && (f.camera->empty() || f.camera->size() > 255)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Slice in(kovra_ridez_core::ByteView(data, size));
    check(facts(in));
    return 0;
}
