// A body that parses signs back to the same 165 bytes, and the verifiers never
// accept a record that was not signed by the given keys.
#include <algorithm>
#include <cstdlib>

#include "manifest.hpp"

using namespace kovra_ridez_core;

namespace {

Key seed(std::uint8_t b) {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(b + i);
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto identity = manifest::SigningIdentity::from_seed(seed(1));
    static const auto device = manifest::SigningIdentity::from_seed(seed(2));
    const ByteView in(data, size);
    for (bool restore : {false, true}) {
        auto m = manifest::Manifest::from_body(in, restore);
        if (!m) continue;
        auto record = m->sign_as(restore, identity, device);
        if (!record || !std::equal(record->begin(), record->begin() + manifest::body_size, data))
            std::abort();
        auto back = manifest::Manifest::verify_as(*record, manifest::Kind::Either,
                                                  identity.public_key(), device.public_key());
        if (!back || !(*back == *m)) std::abort();
    }
    // Fuzzed records carry no valid signature of these keys.
    if (manifest::Manifest::verify_as(in, manifest::Kind::Either, identity.public_key(),
                                      device.public_key()))
        std::abort();
    if (manifest::verify_any_by_identity(in, identity.public_key())) std::abort();
    return 0;
}
