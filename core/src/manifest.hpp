// Signing identities, and the version manifest.
#pragma once

#include "bytes.hpp"
#include "prim/ed25519.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::manifest {

// ---- signing identity ---------------------------------------------------------

// An Ed25519 key pair made from a 32-byte seed; the seed is wiped when the
// identity is dropped.
class SigningIdentity {
  public:
    static SigningIdentity from_seed(const Key& seed);
    // The account's recovery authority, derived from the recovery secret alone,
    // so the same words give the same authority on any device.
    static SigningIdentity recovery_authority(const Key& recovery_secret);

    const prim::Ed25519Public& public_key() const noexcept { return public_; }
    prim::Ed25519Signature sign(ByteView msg) const;

  private:
    SigningIdentity(const Key& seed, const prim::Ed25519Public& pk) : seed_(seed), public_(pk) {}

    Key seed_;
    prim::Ed25519Public public_;
};

}  // namespace kovra_ridez_core::manifest
