// Whatever the strict reader accepts, the writer writes back byte for byte;
// whatever the lenient reader accepts, the writer turns into the one encoding
// that the strict reader takes back as the same value.
#include <cstdlib>

#include "cbor.hpp"

using namespace kovra_ridez_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in(data, size);
    if (auto strict = cbor::decode(in, cbor::Mode::Strict)) {
        const Bytes out = cbor::encode(*strict);
        if (out.size() != size || !std::equal(out.begin(), out.end(), data)) std::abort();
    }
    if (auto lenient = cbor::decode(in, cbor::Mode::Lenient)) {
        const Bytes out = cbor::encode(*lenient);
        auto again = cbor::decode(out, cbor::Mode::Strict);
        if (!again || !(*again == *lenient)) std::abort();
    }
    return 0;
}
