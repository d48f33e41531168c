// Key wraps: one 32-byte key sealed under another with XChaCha20-Poly1305,
// bound to its place by associated data. Layout: nonce (24) || ciphertext
// (32) || tag (16).
#pragma once

#include <array>
#include <cstdint>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::wrap {

inline constexpr std::size_t wrapped_size = 72;
using Wrapped = std::array<std::uint8_t, wrapped_size>;

// `Random` when no nonce can be drawn.
Result<Wrapped> wrap(const Key& key, const Key& plain, ByteView aad);

// `Format` unless `wrapped` is exactly 72 bytes; `Verify` on a tag mismatch.
Result<Key> unwrap(const Key& key, ByteView wrapped, ByteView aad);

// Associated data of a node-key wrap (59 bytes): label, owner, node, parent
// (all zero for a top-level node).
Bytes node_aad(const Id& owner, const Id& node, const Id& parent);

}  // namespace kovra_ridez_core::wrap
