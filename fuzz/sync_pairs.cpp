// The body of the sealed list of sync pairs. What reads must write the one
// form that reads back to the same list, strict CBOR included.
#include <cstdlib>

#include "cbor.hpp"
#include "syncfolder/pairs.hpp"

using namespace kovra_ridez_core;
namespace pairs = ridez_desktop::syncfolder::pairs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto list = pairs::decode(ByteView(data, size));
    if (!list) return 0;
    auto bytes = pairs::encode(*list);
    if (!bytes || !cbor::decode(*bytes, cbor::Mode::Strict)) std::abort();
    auto again = pairs::decode(*bytes);
    if (!again || *again != *list) std::abort();
    return 0;
}
