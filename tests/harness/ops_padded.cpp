// Padded seals (fixed variant) for the differential tests.
#include "harness/ops.hpp"
#include "padded.hpp"
#include "secret.hpp"

namespace harness {
namespace {

using namespace kovra_ridez_core;

// Seals and opens padded data under a key, passing the decoded arguments straight to the library
// and returning its Error when it fails.
HARNESS_OP("padded_seal", [](const json& a) -> std::expected<json, Error> {
    Key key = key_arg(a, "key");
    Bytes data = hex_arg(a, "data"), aad = hex_arg(a, "aad");
    auto sealed = padded::seal(key, data, aad, a.at("max").get<std::size_t>());
    if (!sealed) return std::unexpected(sealed.error());
    return json{{"sealed", hex(*sealed)}};
});

HARNESS_OP("padded_open", [](const json& a) -> std::expected<json, Error> {
    Key key = key_arg(a, "key");
    Bytes sealed = hex_arg(a, "sealed"), aad = hex_arg(a, "aad");
    // For a round trip, give the key, aad and "max" that were used for sealing; none of them is
    // taken from the answer of padded_seal.
    auto data = padded::open(key, sealed, aad, a.at("max").get<std::size_t>());
    if (!data) return std::unexpected(data.error());
    return json{{"data", hex(*data)}};
});

}  // namespace
}  // namespace harness
