// Small sealed objects (previews, thumbnails and the like): the content stream
// format sealed and opened whole in memory, at most 16 MiB sealed.
#pragma once

#include <cstddef>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::small {

inline constexpr std::size_t max_sealed_size = 16'777'216;

// The whole stream under a fresh nonce prefix: `Refused` above 16 MiB sealed,
// `Random` without randomness.
Result<Bytes> seal_small_object(const Key& key, const Id& id, ByteView plain);

// `Format` for a length outside 56 to 16 MiB or a bad header or chunk layout,
// `Verify` for another id or a chunk that does not verify. No plain bytes
// remain behind on failure.
Result<SecretBytes> open_small_object(const Key& key, const Id& id, ByteView sealed);

}  // namespace kovra_ridez_core::small
