// Keyed fingerprints of content digests, so the server can spot duplicate
// uploads without learning the digests.
#pragma once

#include <array>
#include <cstdint>

#include "prim/hash.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::fingerprint {

using Fingerprint = std::array<std::uint8_t, 32>;

// Derived from the account key.
Key fingerprint_key(const Key& account_key);

// HMAC-SHA256 under the fingerprint key of the SHA-256 of a version's content.
Fingerprint fingerprint(const Key& fingerprint_key, const prim::Digest& digest);

}  // namespace kovra_ridez_core::fingerprint
