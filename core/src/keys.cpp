/*
 * Makes keys from the system's random source, or by HKDF from another key, extracting first and
 * expanding straight into the result's buffer.
 */
#include "keys.hpp"

#include "prim/hash.hpp"
#include "random.hpp"

namespace kovra_ridez_core::keys {

Result<Key> random_key() {
    Key key;
    if (auto r = random::fill(key.span()); !r) return fail(r.error());
    return key;
}

Key derive(const Key& input, std::optional<ByteView> salt, ByteView label) {
    Key prk = prim::hkdf_extract(salt, input.view());
    Key out;
    prim::hkdf_expand(prk, label, out.span());
    return out;
}

}  // namespace kovra_ridez_core::keys
