// Padded seals: a small record preceded by its length and zero-padded to a
// whole number of blocks, then sealed with XChaCha20-Poly1305, so the sealed
// size tells only the number of blocks. Opening insists on the minimal zero
// padding, so every seal has exactly one valid plain form.
//
// Sealed form: nonce (24) || ciphertext of the padded plain form || tag (16).
#pragma once

#include <cstddef>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::padded {

// Width of the big-endian length prefix (1 to 8), block size (not 0, at least
// `prefix`) and largest padded size, all in bytes.
struct BlockPolicy {
    std::size_t prefix;
    std::size_t block;
    std::size_t max;
};

// Fixed variant: 2-byte prefix, 32-byte blocks; `max` is the largest data
// length accepted (never more than 65,535).
Result<Bytes> seal(const Key& key, ByteView data, ByteView aad, std::size_t max);
Result<SecretBytes> open(const Key& key, ByteView sealed, ByteView aad, std::size_t max);

Result<Bytes> seal_blocks(const BlockPolicy& policy, const Key& key, ByteView data, ByteView aad);
Result<SecretBytes> open_blocks(const BlockPolicy& policy, const Key& key, ByteView sealed,
                                ByteView aad);

}  // namespace kovra_ridez_core::padded
