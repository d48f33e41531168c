// Ed25519 operations for the differential tests.
#include "harness/ops.hpp"
#include "prim/ed25519.hpp"
#include "secret.hpp"

namespace harness {
namespace {

using namespace kovra_ridez_core;

HARNESS_OP("ed25519_public", [](const json& a) -> std::expected<json, Error> {
    Key seed = key_arg(a, "seed");
    return json{{"pk", hex(prim::ed25519_public(seed))}};
});

// Ed25519 signatures are deterministic, so the same seed and message must give the same bytes in
// every implementation.
HARNESS_OP("ed25519_sign", [](const json& a) -> std::expected<json, Error> {
    Key seed = key_arg(a, "seed");
    Bytes msg = hex_arg(a, "msg");
    return json{{"sig", hex(prim::ed25519_sign(seed, msg))}};
});

// A signature that does not verify is a normal answer with "valid" false. An error comes back only
// when a field is missing or is not hex.
HARNESS_OP("ed25519_verify", [](const json& a) -> std::expected<json, Error> {
    Bytes pk = hex_arg(a, "pk"), msg = hex_arg(a, "msg"), sig = hex_arg(a, "sig");
    return json{{"valid", prim::ed25519_verify(pk, msg, sig)}};
});

HARNESS_OP("strong_key", [](const json& a) -> std::expected<json, Error> {
    Bytes pk = hex_arg(a, "pk");
    return json{{"strong", prim::strong_key(pk)}};
});

}  // namespace
}  // namespace harness
