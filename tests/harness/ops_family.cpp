// The sealed family state's plaintext, for checks against other CBOR codecs.
#include "family/kept.hpp"
#include "harness/ops.hpp"

namespace harness {

// Reads a family state and writes it again: the one form of what was read.
HARNESS_OP("family_kept_roundtrip", [](const json& a) -> std::expected<json, Error> {
    auto kept = ridez_desktop::family::decode_kept(hex_arg(a, "bytes"));
    if (!kept) return std::unexpected(Error::Format);
    auto bytes = ridez_desktop::family::encode_kept(*kept);
    if (!bytes) return std::unexpected(Error::Format);
    return json{{"bytes", hex(kovra_ridez_core::ByteView(bytes->data(), bytes->size()))}};
});

}  // namespace harness
