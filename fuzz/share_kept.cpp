// The plaintext of the sealed sharing state, and an invitation record on its
// own. What reads must write the one form that reads back to the same state
// and writes the same bytes again, strict CBOR included.
#include <cstdlib>

#include "cbor.hpp"
#include "share/kept.hpp"

using namespace kovra_ridez_core;
namespace share = ridez_desktop::share;

namespace {

template <class Decode, class Encode>
void round_trip(ByteView in, Decode decode, Encode encode) {
    auto read = decode(in);
    if (!read) return;
    // Every text read is UTF-8, so writing cannot fail.
    auto bytes = encode(*read);
    if (!bytes || !cbor::decode(*bytes, cbor::Mode::Strict)) std::abort();
    auto again = decode(*bytes);
    if (!again || !(*again == *read)) std::abort();
    auto twice = encode(*again);
    if (!twice || *twice != *bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in(data, size);
    round_trip(in, share::decode_kept, share::encode_kept);
    round_trip(in, share::decode_invite, share::encode_invite);
    return 0;
}
