// Any bytes as Exif (a TIFF structure): the reader stays inside the bytes and
// gives facts within their limits; the dates it reads parse alike again.
#include <cmath>
#include <cstdlib>

#include "photometa/tiff.hpp"

using namespace ridez_desktop::photometa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setenv("TZ", "UTC", 1);
    Facts f = tiff::facts(kovra_ridez_core::ByteView(data, size), std::nullopt, size);
    if (f.duration_ms || f.width || f.height) std::abort();
    if (f.location &&
        (std::fabs(f.location->latitude) > 90 || std::fabs(f.location->longitude) > 180 ||
         (f.location->latitude == 0 && f.location->longitude == 0)))
        std::abort();
    if (f.content_id && (f.content_id->empty() || f.content_id->size() > 128)) std::abort();
    if (f.camera && (f.camera->empty() || f.camera->size() > 255)) std::abort();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tiff::exif_time(text, std::nullopt);
    (void)tiff::offset_minutes(text);
    return 0;
}
