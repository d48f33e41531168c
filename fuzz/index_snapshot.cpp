// Every index snapshot that reads writes back into bytes that read again and
// write to the same bytes.
#include <cstdlib>

#include "index/rows.hpp"

namespace rows = ridez_desktop::index::rows;
using kovra_ridez_core::ByteView;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto snapshot = rows::decode(ByteView(data, size));
    if (!snapshot) return 0;
    auto bytes = rows::encode(*snapshot);
    if (!bytes) return 0;  // a meta value the writer refuses
    auto again = rows::decode(*bytes);
    if (!again) std::abort();
    auto twice = rows::encode(*again);
    if (!twice || *twice != *bytes) std::abort();
    return 0;
}
