// The favorites as the index keeps them: whatever CBOR value the reader
// takes writes a value that reads back as the same record.
#include <cstdlib>

#include "cbor.hpp"
#include "favorites/record.hpp"

using namespace kovra_ridez_core;
using ridez_desktop::favorites::record::Stored;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = cbor::decode(ByteView(data, size), cbor::Mode::Lenient);
    if (!value) return 0;
    auto stored = Stored::read(*value);
    if (!stored) return 0;
    auto again = Stored::read(stored->to_value());
    if (!again || !(*again == *stored)) std::abort();
    return 0;
}
