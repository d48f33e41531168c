// Every plain form that `unpad` accepts pads into a form that reads back as
// the same metadata, and padding that again gives the same bytes.
#include <cstdlib>

#include "meta.hpp"

using namespace kovra_ridez_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto m = meta::unpad(ByteView(data, size));
    if (!m) return 0;
    SecretBytes padded;
    padded.reserve(meta::max_padded);
    if (!meta::pad_into(*m, padded)) std::abort();
    auto again = meta::unpad(padded);
    if (!again || !(*again == *m)) std::abort();
    SecretBytes twice;
    twice.reserve(meta::max_padded);
    if (!meta::pad_into(*again, twice) || twice != padded) std::abort();
    return 0;
}
