// The account's identity seeds, stored wrapped under a key derived from the
// account key and bound to the account and to which seed it is.
#pragma once

#include <cstdint>
#include <string_view>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"
#include "wrap.hpp"

namespace kovra_ridez_core::identity {

enum class SeedKind : std::uint8_t { Signing = 0, Receiving = 1 };

// "signing" or "receiving".
std::string_view seed_kind_text(SeedKind kind);

// Associated data of a seed wrap: label, account, the kind's text (38 or 40
// bytes).
Bytes seed_aad(const Id& account, SeedKind kind);

Result<wrap::Wrapped> wrap_seed(const Key& account_key, const Key& seed, const Id& account,
                                SeedKind kind);
Result<Key> unwrap_seed(const Key& account_key, ByteView wrapped, const Id& account, SeedKind kind);

}  // namespace kovra_ridez_core::identity
