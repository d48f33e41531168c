/*
 * Derives a MAC key from the content key and uses it to compute or check the HMAC of a content
 * digest; a caller that already holds the derived key skips the derivation.
 */
#include "manifest/content_mac.hpp"

#include "keys.hpp"

namespace kovra_ridez_core::manifest {

static_assert(content_mac_label.size() == 23);

Key content_mac_key(const Key& content_key) {
    return keys::derive(content_key, std::nullopt, view(content_mac_label));
}

ContentMac content_mac(const Key& content_key, const prim::Digest& digest) {
    const Key mac_key = content_mac_key(content_key);
    return content_mac_with(mac_key, digest);
}

ContentMac content_mac_with(const Key& mac_key, const prim::Digest& digest) {
    return prim::hmac_sha256(mac_key.view(), digest);
}

Result<void> check_content_mac(const Key& mac_key, const prim::Digest& digest, ByteView expected) {
    const ContentMac mac = content_mac_with(mac_key, digest);
    // The length test comes first, so `equal_ct` only ever compares inputs of equal size.
    if (expected.size() != mac.size() || !equal_ct(mac, expected)) return fail(Error::Verify);
    return {};
}

}  // namespace kovra_ridez_core::manifest
