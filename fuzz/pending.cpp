// Every stored change record that reads writes back into bytes that read as
// the same record and write again to the same bytes.
#include <cstdlib>

#include "changes/pending.hpp"

using namespace kovra_ridez_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = changes::Pending::from_bytes(ByteView(data, size));
    if (!record) return 0;
    auto bytes = record->to_bytes();
    if (!bytes) std::abort();
    auto again = changes::Pending::from_bytes(*bytes);
    if (!again || !(*again == *record)) std::abort();
    auto twice = again->to_bytes();
    if (!twice || *twice != *bytes) std::abort();
    return 0;
}
