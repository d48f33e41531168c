#include "manifest.hpp"

#include <string_view>

#include "keys.hpp"

namespace kovra_ridez_core::manifest {

// ---- signing identity ---------------------------------------------------------

namespace {

constexpr std::string_view recovery_authority_label = "QEL recovery authority v1";
static_assert(recovery_authority_label.size() == 25);

}  // namespace

SigningIdentity SigningIdentity::from_seed(const Key& seed) {
    return SigningIdentity(seed, prim::ed25519_public(seed));
}

SigningIdentity SigningIdentity::recovery_authority(const Key& recovery_secret) {
    return from_seed(keys::derive(recovery_secret, std::nullopt, view(recovery_authority_label)));
}

prim::Ed25519Signature SigningIdentity::sign(ByteView msg) const {
    return prim::ed25519_sign(seed_, msg);
}

}  // namespace kovra_ridez_core::manifest
