/*
 * Derives a separate key from the account key under a fixed label and HMACs content digests with
 * it, so equal digests in one account give equal fingerprints.
 */
#include "fingerprint.hpp"

#include <string_view>

#include "keys.hpp"

namespace kovra_ridez_core::fingerprint {

namespace {

constexpr std::string_view fingerprint_label = "QEL fingerprint v1";
static_assert(fingerprint_label.size() == 18);

}  // namespace

Key fingerprint_key(const Key& account_key) {
    return keys::derive(account_key, std::nullopt, view(fingerprint_label));
}

Fingerprint fingerprint(const Key& fingerprint_key, const prim::Digest& digest) {
    return prim::hmac_sha256(fingerprint_key.view(), digest);
}

}  // namespace kovra_ridez_core::fingerprint
