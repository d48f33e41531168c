// The plaintext of the notice service's sealed state. What reads must write
// the one form that reads back to the same state and writes the same bytes
// again, strict CBOR included.
#include <cstdlib>

#include "cbor.hpp"
#include "notify/kept.hpp"

namespace core = kovra_ridez_core;
namespace kept = ridez_desktop::notify;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = kept::decode_kept(core::ByteView(data, size));
    if (!read) return 0;
    auto bytes = kept::encode_kept(*read);
    if (!bytes || !core::cbor::decode(*bytes, core::cbor::Mode::Strict)) std::abort();
    auto again = kept::decode_kept(*bytes);
    if (!again || !(*again == *read)) std::abort();
    auto twice = kept::encode_kept(*again);
    if (!twice || *twice != *bytes) std::abort();
    return 0;
}
