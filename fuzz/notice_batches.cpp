// Every list of notice batches that `Batches::read` accepts writes a form
// that reads back as the same batches and writes the same bytes again.
#include <cstdlib>

#include "cbor.hpp"
#include "notify/sender.hpp"

using namespace kovra_ridez_core;
using ridez_desktop::notify::sender::Batches;

namespace {

SecretBytes written(const Batches& batches) {
    SecretBytes out;
    cbor::SecretWriter w(out);
    batches.write(w);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = cbor::decode(ByteView(data, size), cbor::Mode::Lenient);
    if (!value) return 0;
    auto batches = Batches::read(*value);
    if (!batches) return 0;
    const SecretBytes form = written(*batches);
    auto again_value = cbor::decode(form);
    if (!again_value) std::abort();
    auto again = Batches::read(*again_value);
    if (!again || !(*again == *batches)) std::abort();
    if (written(*again) != form) std::abort();
    return 0;
}
