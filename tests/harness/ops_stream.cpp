// Content streams "QEL1", sealed and opened whole.
#include "harness/ops.hpp"
#include "manifest/content_mac.hpp"
#include "secret.hpp"
#include "small.hpp"

namespace harness {

using namespace kovra_ridez_core;

// Seals and opens a whole content stream under a key and an id, and computes the content MAC from
// a digest. The stream ops hold the full content in memory.
HARNESS_OP("content_seal", [](const json& a) -> std::expected<json, Error> {
    const Key key = key_arg(a, "key");
    const Id id = id_arg(a, "id");
    auto sealed = small::seal_small_object(key, id, hex_arg(a, "pt"));
    if (!sealed) return std::unexpected(sealed.error());
    return json{{"stream", hex(*sealed)}};
});

HARNESS_OP("content_open", [](const json& a) -> std::expected<json, Error> {
    const Key key = key_arg(a, "key");
    const Id id = id_arg(a, "id");
    // The id is not part of the answer of content_seal, so the caller must pass the same one
    // again.
    auto plain = small::open_small_object(key, id, hex_arg(a, "stream"));
    if (!plain) return std::unexpected(plain.error());
    return json{{"pt", hex(*plain)}};
});

HARNESS_OP("content_mac", [](const json& a) -> std::expected<json, Error> {
    const Key key = key_arg(a, "key");
    Bytes digest = hex_arg(a, "digest");
    // The MAC is taken over a ready digest, not the content, so anything but 32 bytes is refused
    // here.
    if (digest.size() != 32) return std::unexpected(Error::Format);
    return json{{"mac", hex(manifest::content_mac(key, take<32>(digest)))}};
});

}  // namespace harness
