// Fresh secret keys and HKDF derivation of one key from another.
#pragma once

#include <optional>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::keys {

// 32 bytes from the operating system's random source, or `Random`.
Result<Key> random_key();

// HKDF-SHA256: extract with `salt` (none means 32 zero bytes) over `input`,
// expand with `label` as the only info to 32 bytes.
Key derive(const Key& input, std::optional<ByteView> salt, ByteView label);

}  // namespace kovra_ridez_core::keys
