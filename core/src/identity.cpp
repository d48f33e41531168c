/*
 * Wraps and unwraps identity seeds under a key derived from the account key, with the same
 * associated data rebuilt on both sides. Unwrapping with a different account or kind than was used
 * for wrapping therefore fails.
 */
#include "identity.hpp"

#include "keys.hpp"

namespace kovra_ridez_core::identity {

namespace {

// Both the HKDF info of the seed-wrap key and the head of its associated data.
constexpr std::string_view identity_label = "QEL identity v1";
static_assert(identity_label.size() == 15);

Key seed_wrap_key(const Key& account_key) {
    return keys::derive(account_key, std::nullopt, view(identity_label));
}

}  // namespace

std::string_view seed_kind_text(SeedKind kind) {
    return kind == SeedKind::Signing ? "signing" : "receiving";
}

// The label and the account have fixed lengths, so the kind's text can follow them without a
// separator.
Bytes seed_aad(const Id& account, SeedKind kind) {
    return concat({view(identity_label), account, view(seed_kind_text(kind))});
}

Result<wrap::Wrapped> wrap_seed(const Key& account_key, const Key& seed, const Id& account,
                                SeedKind kind) {
    return wrap::wrap(seed_wrap_key(account_key), seed, seed_aad(account, kind));
}

Result<Key> unwrap_seed(const Key& account_key, ByteView wrapped, const Id& account,
                        SeedKind kind) {
    return wrap::unwrap(seed_wrap_key(account_key), wrapped, seed_aad(account, kind));
}

}  // namespace kovra_ridez_core::identity
