// Identifiers of the tree and the wraps that bind node and representation
// keys to their place in it.
#pragma once

#include <cstdint>
#include <string_view>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"
#include "wrap.hpp"

namespace kovra_ridez_core::tree {

// Which representation of a version a key belongs to.
enum class Rep : std::uint8_t { Original = 0, Preview = 1, Thumb = 2 };

// "original", "preview" or "thumb".
std::string_view rep_text(Rep rep);

// 16 random bytes, never all zero; `Random` when the source fails.
Result<Id> new_id();

Result<wrap::Wrapped> wrap_node_key(const Key& parent_key, const Key& node_key, const Id& owner,
                                    const Id& node, const Id& parent);
Result<Key> unwrap_node_key(const Key& parent_key, ByteView wrapped, const Id& owner,
                            const Id& node, const Id& parent);

// Associated data of a representation-key wrap: label, node, version, the
// representation's text (50, 49 or 47 bytes).
Bytes version_aad(const Id& node, const Id& version, Rep rep);

Result<wrap::Wrapped> wrap_version_key(const Key& node_key, const Key& rep_key, const Id& node,
                                       const Id& version, Rep rep);
Result<Key> unwrap_version_key(const Key& node_key, ByteView wrapped, const Id& node,
                               const Id& version, Rep rep);

}  // namespace kovra_ridez_core::tree
