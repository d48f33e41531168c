// The plaintext of the sealed family state. What reads must write the one
// form that reads back to the same state and writes the same bytes again,
// strict CBOR included.
#include <cstdlib>

#include "cbor.hpp"
#include "family/kept.hpp"

using namespace kovra_ridez_core;
namespace family = ridez_desktop::family;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = family::decode_kept(ByteView(data, size));
    if (!read) return 0;
    // Every text read is UTF-8, so writing cannot fail.
    auto bytes = family::encode_kept(*read);
    if (!bytes || !cbor::decode(*bytes, cbor::Mode::Strict)) std::abort();
    auto again = family::decode_kept(*bytes);
    if (!again || !(*again == *read)) std::abort();
    auto twice = family::encode_kept(*again);
    if (!twice || *twice != *bytes) std::abort();
    return 0;
}
